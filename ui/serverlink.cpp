#include "ui/serverlink.h"

#include <QTcpSocket>

namespace {

constexpr int waitMs = static_cast<int>(ServerLink::maxWait.count());

QString socketFailure(const QTcpSocket& socket)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("the connection was refused (is the order server running?)");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("the host was not found");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no answer within %1 seconds").arg(waitMs / 1000);
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection");
    default:
        return socket.errorString();
    }
}

} // namespace

ServerLink::ServerLink(QObject* parent) : QObject(parent) { }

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
    auto* socket = new QTcpSocket(this);
    // Qt stops reading from the network while this much waits unread, so TCP holds back a
    // server that sends faster than its messages are handled.
    socket->setReadBufferSize(readLimit);
    m_socket = socket;
    m_decoder = QStringDecoder(QStringDecoder::Utf8);
    // Delivered later from the event loop: the socket also signals inside waitForBytesWritten(),
    // and a handler that closed the link there would pull the socket out from under Send().
    const auto deliverLater = [this, current = QPointer(socket)] {
        if (current == m_socket)
            scheduleDelivery();
    };
    connect(socket, &QTcpSocket::readyRead, this, deliverLater);
    connect(socket, &QTcpSocket::disconnected, this, deliverLater);

    socket->connectToHost(m_remoteHost, m_remotePort);
    if (!socket->waitForConnected(waitMs)) {
        const QString failure = socketFailure(*socket);
        close();
        throw LinkError(failureText(QStringLiteral("Cannot connect to"), failure));
    }
}

void ServerLink::close()
{
    if (!m_socket)
        return;
    // Deleted later: this may run inside the socket's own readyRead.
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void ServerLink::Send(const QString& text)
{
    if (!connected())
        throw LinkError(failureText(QStringLiteral("Cannot send to"), QStringLiteral("the link is not open")));

    const QByteArray bytes = text.toUtf8();
    m_socket->write(bytes);
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(waitMs))
            break;
    }
    // A failed write aborts the socket and drops what it had left to write, so an empty buffer
    // alone does not show the text went out. A connected socket with nothing left to write
    // has sent it all, even when the last wait returned false because the buffer was flushed
    // meanwhile.
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_socket->bytesToWrite() > 0)
        throw LinkError(failureText(QStringLiteral("Cannot send to"), socketFailure(*m_socket)));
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
    // A handler still running gets the next piece from its own end below.
    if (m_delivering || !m_socket)
        return;

    QString text;
    if (m_socket->bytesAvailable() > 0) {
        text = m_decoder.decode(m_socket->read(readLimit));
        if (text.isEmpty())
            return;
    } else if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        close();
    } else {
        return;
    }

    const QPointer<ServerLink> alive(this);
    m_delivering = true;
    if (text.isEmpty())
        emit closedByServer();
    else
        emit dataIn(text);
    if (!alive)
        return;
    m_delivering = false;
    // What arrived while the handler ran, unless the handler closed the link.
    if (m_socket && (m_socket->bytesAvailable() > 0 || m_socket->state() == QAbstractSocket::UnconnectedState))
        scheduleDelivery();
}

std::string ServerLink::failureText(const QString& action, const QString& reason) const
{
    return QStringLiteral("%1 the order server at %2:%3: %4.")
        .arg(action, m_remoteHost, QString::number(m_remotePort), reason)
        .toStdString();
}
