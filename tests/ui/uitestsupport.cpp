#include "uitestsupport.h"

#include "protocol/username.h"
#include "tests/wiretext.h"
#include "ui/addtrade.h"
#include "ui/login.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#ifdef _WIN32
// Winsock's header goes first: the general Windows header would bring in an older, clashing one.
#include <winsock2.h>

#include <windows.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <initializer_list>

MessageRecorder::MessageRecorder()
{
    // The presenter sorts each text by kind: errors go to m_errors and every other kind to
    // m_messages. The presenter it replaces is kept so that the destructor can put it back.
    m_previous = MessageDisplay::setPresenter([this](MessageDisplay::Kind kind, const QString& text) {
        (kind == MessageDisplay::Kind::Error ? m_errors : m_messages).append(text);
    });
}

MessageRecorder::~MessageRecorder()
{
    MessageDisplay::setPresenter(std::move(m_previous));
}

void MessageRecorder::clear()
{
    m_errors.clear();
    m_messages.clear();
}

ModalBoxStandIn::ModalBoxStandIn()
{
    // m_depth counts presenters currently running on the stack, and m_deepest keeps its highest
    // value. Two boxes shown one after the other each reach depth 1. A box shown from inside the
    // 20 ms loop reaches depth 2.
    m_previous = MessageDisplay::setPresenter([this](MessageDisplay::Kind, const QString& text) {
        m_texts.append(text);
        ++m_depth;
        m_deepest = std::max(m_deepest, m_depth);
        // Only the outermost box spins a loop. A nested one records its text and depth and returns
        // at once, so re-entry cannot recurse without end.
        if (m_depth == 1) {
            QEventLoop box;
            // The timer is parented to the loop, so it cannot fire after the loop is gone.
            QTimer::singleShot(20, &box, &QEventLoop::quit);
            box.exec();
        }
        --m_depth;
    });
}

ModalBoxStandIn::~ModalBoxStandIn()
{
    MessageDisplay::setPresenter(std::move(m_previous));
}

// The saved locale is the default when the object is built, because a default-constructed QLocale
// copies the process default. The clock is replaced in the initializer list, and the previous
// clock is kept from its return value.
PinnedClientState::PinnedClientState()
    : m_savedUsername(talvenor::username), m_savedCounter(talvenor::CtrCross), m_savedClock(talvenor::setUtcClock([] {
          using namespace std::chrono;
          return sys_days{year{2023} / 9 / 25} + hours{12};
      }))
{
    // The user name and counter are cleared only after their old values have been copied into the
    // members.
    talvenor::username.clear();
    talvenor::CtrCross = 0;
}

PinnedClientState::~PinnedClientState()
{
    // State is restored in the reverse of the order it was set.
    talvenor::setUtcClock(std::move(m_savedClock));
    talvenor::CtrCross = m_savedCounter;
    talvenor::username = m_savedUsername;
    QLocale::setDefault(m_savedLocale);
}

void LoopbackServer::incomingConnection(qintptr descriptor)
{
    // Without an identity, the base class queues a plain QTcpSocket.
    if (!m_identity) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto* socket = new QSslSocket(this);
    // If the descriptor cannot be adopted, the connection is dropped and nothing is queued, so
    // newConnection still fires for the next one.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_identity->certificate);
    socket->setPrivateKey(m_identity->key);
    // The handshake starts before the socket is queued, so nextPendingConnection hands out a
    // socket that is already negotiating.
    socket->startServerEncryption();
    addPendingConnection(socket);
}

// The connect runs before listen, so no newConnection can be missed.
LoopbackPeer::LoopbackPeer(Accepting accepting, std::optional<TlsIdentity> identity) : m_server(std::move(identity))
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackPeer::accept);
    // With no room beyond one connection, the one made here fills the queue.
    if (accepting == Accepting::Late)
        m_server.setListenBacklogSize(0);
    // Port 0 lets the system pick a free port, and port() reports it.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on 127.0.0.1: %s", qPrintable(m_server.errorString()));
    // The queue holds one connection and accepting is paused, so the filler connection made here
    // stays queued and occupies the only slot.
    if (accepting == Accepting::Late) {
        m_server.pauseAccepting();
        m_queued.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        if (!m_queued.waitForConnected(5000))
            qFatal(
                "cannot fill the queue of 127.0.0.1:%d: %s", m_server.serverPort(), qPrintable(m_queued.errorString()));
    }
}

LoopbackPeer::~LoopbackPeer()
{
    // The sockets outlive the list of connections and still signal while they are destroyed.
    for (const Connection& connection : m_connections)
        connection.socket->disconnect(this);
}

void LoopbackPeer::accept()
{
    // The filler connection is recognised by its port: the server side's peer port equals
    // m_queued's local port. It is thrown away and never counted.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (m_queued.state() == QAbstractSocket::ConnectedState && socket->peerPort() == m_queued.localPort()) {
            socket->deleteLater();
            continue;
        }
        // The handlers capture the index, not a reference to the element, because push_back may
        // move the vector's elements.
        const std::size_t index = m_connections.size();
        m_connections.push_back({socket, {}, false});
        connect(socket, &QTcpSocket::readyRead, this, [this, index] {
            m_connections[index].received += m_connections[index].socket->readAll();
            emit received(index);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, index] {
            // Bytes still buffered at disconnect are read before the connection is marked closed,
            // so waitForClientClose never returns before they are in received.
            m_connections[index].received += m_connections[index].socket->readAll();
            m_connections[index].closedByClient = true;
        });
    }
}

void LoopbackPeer::reply(const QByteArray& bytes)
{
    // This requires at least one accepted connection. With none, back() is undefined.
    QTcpSocket* socket = m_connections.back().socket;
    socket->write(bytes);
    socket->flush();
}

bool LoopbackPeer::waitForConnections(std::size_t count, int timeoutMs)
{
    // qWaitFor processes events while polling, and that is how accept() gets to run.
    return QTest::qWaitFor([&] { return m_connections.size() >= count; }, timeoutMs);
}

bool LoopbackPeer::waitForClientClose(std::size_t index, int timeoutMs)
{
    // The bounds check lets the wait start before connection index exists.
    return QTest::qWaitFor(
        [&] { return index < m_connections.size() && m_connections[index].closedByClient; }, timeoutMs);
}

bool LoopbackPeer::resetConnection(std::size_t index)
{
    QTcpSocket* socket = m_connections[index].socket;
    // Signals are cut before the abort, so this close is never recorded as the client's.
    socket->disconnect(this);
    // A close that lingers for no time discards what is unsent and sends a reset instead of FIN.
    const linger reset{1, 0};
#ifdef _WIN32
    // Winsock takes the option as bytes.
    if (::setsockopt(static_cast<SOCKET>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
            reinterpret_cast<const char*>(&reset), sizeof reset)
        != 0)
        return false;
#else
    if (::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0)
        return false;
#endif
    // With a zero linger set, abort() makes the kernel send a reset.
    socket->abort();
    return true;
}

void LoopbackPeer::startAccepting()
{
    m_server.resumeAccepting();
}

StreamingPeer::StreamingPeer(const QByteArray& piece, std::optional<TlsIdentity> identity)
    : m_server(std::move(identity))
{
    // The piece is repeated until the chunk holds at least 64 KiB. For example, a 10-byte piece is
    // repeated 6554 times, giving 65540 bytes.
    while (m_chunk.size() < 64 * 1024)
        m_chunk += piece;
    connect(&m_server, &QTcpServer::newConnection, this, &StreamingPeer::accept);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on 127.0.0.1: %s", qPrintable(m_server.errorString()));
}

StreamingPeer::~StreamingPeer()
{
    // The socket is a child of m_server and may still emit while it is destroyed with it, so its
    // signals to this object are cut here first.
    if (m_socket)
        m_socket->disconnect(this);
}

void StreamingPeer::accept()
{
    QTcpSocket* socket = m_server.nextPendingConnection();
    // Only the first connection is ever streamed to. Any later one is taken from the queue and
    // left alone.
    if (!socket || m_socket)
        return;
    m_socket = socket;
    // Each report of written bytes adds to m_sent and tops the buffer up again.
    const auto sent = [this](qint64 written) {
        m_sent += written;
        fill();
    };
    // A TLS socket tells of what reached the network as encrypted bytes.
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, sent);
    else
        connect(socket, &QTcpSocket::bytesWritten, this, sent);
    // The first fill starts the stream. After that, only the written-bytes signal refills the
    // buffer.
    fill();
}

// Keeps about a megabyte waiting to be written, so the client is never short of data. A TLS
// socket keeps what it has encrypted apart.
void StreamingPeer::fill()
{
    const auto* tls = qobject_cast<const QSslSocket*>(m_socket);
    const auto waiting = [&] { return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); };
    // The loop stops once at least 1 MiB is queued. From empty, with a 65540-byte chunk, it stops
    // after 16 writes at 1,048,640 bytes. It also stops when the socket leaves the connected
    // state, so a closed client ends the stream.
    while (m_socket->state() == QAbstractSocket::ConnectedState && waiting() < 1024 * 1024)
        m_socket->write(m_chunk);
}

RefusingPort::RefusingPort()
{
    // The socket is bound but never listening, so connecting to this port is refused.
    if (!m_socket.bind(QHostAddress::LocalHost, 0))
        qFatal("cannot bind to 127.0.0.1: %s", qPrintable(m_socket.errorString()));
}

QWidget* formNamed(const QString& name)
{
    // Globals that are not created yet are null and are skipped. If no form matches, the result is
    // null.
    for (QWidget* form : std::initializer_list<QWidget*>{frmMain, frmLogin, frmAddTrade}) {
        if (form && form->objectName() == name)
            return form;
    }
    return nullptr;
}

void typeText(QWidget* widget, const QString& text)
{
    // Each character is sent as text with Key_unknown, so characters that have no key code still
    // arrive as typed input.
    for (const QChar character : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(character), Qt::NoModifier);
}

bool runsUnderWine()
{
#ifdef _WIN32
    // Wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Outside Windows, the answer is always false.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

void enterText(QLineEdit* edit, Entry entry, const QString& text)
{
    switch (entry) {
    case Entry::Typed:
        typeText(edit, text);
        break;
    case Entry::InputMethod: {
        // The text is delivered as one committed input-method string, with no key events.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(edit, &commit);
        break;
    }
    case Entry::Pasted:
        // This replaces the system clipboard's text for the rest of the run.
        QApplication::clipboard()->setText(text);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        break;
    case Entry::Inserted:
        // insert() puts the text in directly, with no key, input-method or clipboard event.
        edit->insert(text);
        break;
    }
}
