#include "ui/serverlink.h"

#include "ui/runninghandlers.h"
#include "ui/tlsrefusal.h"
#include "ui/userinputdiscarder.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

#include <optional>
#include <utility>

namespace {

QString noAnswer(std::chrono::milliseconds wait)
{
    return QStringLiteral("no answer within %1 seconds")
        .arg(QString::number(std::chrono::duration<double>(wait).count()));
}

QString socketFailure(const QTcpSocket& socket, std::chrono::milliseconds wait)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("the connection was refused (is the order server running?)");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("the host was not found");
    case QAbstractSocket::SocketTimeoutError:
        return noAnswer(wait);
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection");
    default:
        return socket.errorString();
    }
}

} // namespace

ServerLink::ServerLink(QObject* parent) : QObject(parent)
{
    connect(&RunningHandlers::instance(), &RunningHandlers::allReturned, this, &ServerLink::resumeDelivery);
}

ServerLink::~ServerLink()
{
    close();
}

bool ServerLink::connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void ServerLink::setConnected(bool connected)
{
    close();
    if (connected)
        open();
}

void ServerLink::open()
{
    QTcpSocket* socket = m_sockets.make(this);
    // Qt stops reading from the network while this much waits unread, so TCP holds back a
    // server that sends faster than its messages are handled.
    socket->setReadBufferSize(readLimit);
    m_socket = socket;
    m_decoder = QStringDecoder(QStringDecoder::Utf8);
    // Delivered later from the event loop, once whatever runs now is over. A closed socket is
    // disconnected from the link first, so only the current one ever schedules a delivery.
    connect(socket, &QTcpSocket::readyRead, this, &ServerLink::scheduleDelivery);
    connect(socket, &QTcpSocket::disconnected, this, &ServerLink::scheduleDelivery);

    m_sockets.connectTo(*socket, m_remoteHost, m_remotePort);
    const bool answered = waitFor([socket] { return !LinkSockets::isOpening(*socket); });
    if (!LinkSockets::isReady(*socket)) {
        const std::optional<QString> refusal = tlsRefusal(*socket, answered, m_remoteHost, m_remotePort, m_waitLimit);
        const std::string text = refusal ? refusal->toStdString()
                                         : failureText(QStringLiteral("Cannot connect to"),
                                             answered ? socketFailure(*socket, m_waitLimit) : noAnswer(m_waitLimit));
        close();
        throw LinkError(text);
    }
}

bool ServerLink::waitFor(const std::function<bool()>& done)
{
    if (done())
        return true;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    const bool wasBusy = std::exchange(m_busy, true);
    const auto restore = qScopeGuard([this, wasBusy] {
        QGuiApplication::restoreOverrideCursor();
        m_busy = wasBusy;
        resumeDelivery();
    });

    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    LinkSockets::onProgress(*m_socket, &loop, check);
    deadline.start(m_waitLimit);
    // Paints, timers and the network go on. The user's input is dropped, not kept for later: a
    // click that the busy cursor seemed to ignore must not act once the wait is over.
    const UserInputDiscarder discarder;
    loop.exec();
    return done();
}

void ServerLink::close()
{
    if (!m_socket)
        return;
    // Deleted later: this may run inside the socket's own readyRead.
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    LinkSockets::close(*socket);
    socket->deleteLater();
}

void ServerLink::Send(const QString& text)
{
    if (!connected())
        throw LinkError(failureText(QStringLiteral("Cannot send to"), QStringLiteral("the link is not open")));

    QTcpSocket* socket = m_socket;
    socket->write(text.toUtf8());
    socket->flush();
    const bool finished = waitFor([socket] {
        return LinkSockets::unsentBytes(*socket) == 0 || socket->state() != QAbstractSocket::ConnectedState;
    });
    // A failed write aborts the socket and drops what it had left to write, so an empty buffer
    // alone does not show the text went out: only a connected socket with nothing left to
    // write has sent it all.
    if (socket->state() != QAbstractSocket::ConnectedState || LinkSockets::unsentBytes(*socket) > 0) {
        const QString failure = finished ? socketFailure(*socket, m_waitLimit) : noAnswer(m_waitLimit);
        close();
        throw LinkError(failureText(QStringLiteral("Cannot send to"), failure));
    }
}

void ServerLink::scheduleDelivery()
{
    if (m_deliveryScheduled)
        return;
    m_deliveryScheduled = true;
    QMetaObject::invokeMethod(this, &ServerLink::deliverNext, Qt::QueuedConnection);
}

void ServerLink::deliverNext()
{
    m_deliveryScheduled = false;
    // A handler still running gets the next piece from its own end below, or once the outermost
    // of the program's handlers has returned.
    if (m_busy || RunningHandlers::instance().any() || !m_socket)
        return;

    QString text;
    if (m_socket->bytesAvailable() > 0) {
        text = m_decoder.decode(m_socket->read(readLimit));
        // Only the first bytes of a character: the rest, or the server's close, comes later.
        if (text.isEmpty()) {
            resumeDelivery();
            return;
        }
    } else if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        close();
    } else {
        return;
    }

    const QPointer<ServerLink> alive(this);
    m_busy = true;
    if (text.isEmpty())
        emit closedByServer();
    else
        emit dataIn(text);
    if (!alive)
        return;
    m_busy = false;
    resumeDelivery();
}

void ServerLink::resumeDelivery()
{
    // What arrived while a handler ran or the link waited, unless the link has been closed since.
    if (!m_busy && !RunningHandlers::instance().any() && m_socket
        && (m_socket->bytesAvailable() > 0 || m_socket->state() == QAbstractSocket::UnconnectedState))
        scheduleDelivery();
}

std::string ServerLink::failureText(const QString& action, const QString& reason) const
{
    return QStringLiteral("%1 the order server at %2:%3: %4.")
        .arg(action, m_remoteHost, QString::number(m_remotePort), reason)
        .toStdString();
}
