#include "ui/linksecurity.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <utility>

LinkSecurity LinkSecurity::builtIn()
{
    LinkSecurity security;
    security.tls = TALVENOR_SERVER_TLS != 0;
#ifdef TALVENOR_SERVER_CA_RESOURCE
    QFile pem(QStringLiteral(TALVENOR_SERVER_CA_RESOURCE));
    // An authority that cannot be read leaves nothing trusted, never the system's in its place.
    security.authorities
        = pem.open(QIODevice::ReadOnly) ? QSslCertificate::fromData(pem.readAll()) : QList<QSslCertificate>{};
#endif
    return security;
}

QTcpSocket* LinkSockets::make(QObject* owner) const
{
    if (m_security.tls)
        return new QSslSocket(owner);
    return new QTcpSocket(owner);
}

void LinkSockets::connectTo(QTcpSocket& socket, const QString& host, quint16 port)
{
    auto* tls = qobject_cast<QSslSocket*>(&socket);
    if (!tls) {
        socket.connectToHost(host, port);
        return;
    }

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (m_security.authorities)
        configuration.setCaCertificates(*m_security.authorities);
    // Qt keeps no session for another connection unless told to.
    configuration.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (m_session.host == host && m_session.port == port && m_session.security == m_security)
        configuration.setSessionTicket(m_session.ticket);
    tls->setSslConfiguration(configuration);

    // TLS 1.2 hands the ticket over in the handshake. TLS 1.3 sends it after the handshake, so only
    // an exchange that reads, a login, gets a new one; a Trade report's connection is closed first.
    const Session server{{}, host, port, m_security};
    QObject::connect(tls, &QSslSocket::encrypted, tls->parent(), [this, tls, server] { keepSession(*tls, server); });
    QObject::connect(
        tls, &QSslSocket::newSessionTicketReceived, tls->parent(), [this, tls, server] { keepSession(*tls, server); });
    // Each record goes out as soon as it is written. Nagle's algorithm would hold the exchange back
    // until the server acknowledged the handshake's last message, and the close_notify until it
    // acknowledged the exchange: each up to the server's delayed acknowledgement (40 ms on Linux).
    // Qt emits connected() before it starts the handshake, and takes socket options only from then on.
    QObject::connect(
        tls, &QSslSocket::connected, tls, [tls] { tls->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    // The host is also the name the certificate must hold (and the one sent to the server, SNI).
    tls->connectToHostEncrypted(host, port);
}

void LinkSockets::keepSession(const QSslSocket& socket, Session server)
{
    server.ticket = socket.sslConfiguration().sessionTicket();
    if (!server.ticket.isEmpty())
        m_session = std::move(server);
}

bool LinkSockets::isOpening(const QTcpSocket& socket)
{
    switch (socket.state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return true;
    case QAbstractSocket::ConnectedState: {
        const auto* tls = qobject_cast<const QSslSocket*>(&socket);
        return tls && !tls->isEncrypted();
    }
    default:
        return false;
    }
}

bool LinkSockets::isReady(const QTcpSocket& socket)
{
    const auto* tls = qobject_cast<const QSslSocket*>(&socket);
    return socket.state() == QAbstractSocket::ConnectedState && (!tls || tls->isEncrypted());
}

qint64 LinkSockets::unsentBytes(const QTcpSocket& socket)
{
    // A TLS socket counts what it has yet to encrypt; what it has encrypted waits apart.
    const auto* tls = qobject_cast<const QSslSocket*>(&socket);
    return socket.bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void LinkSockets::onProgress(QTcpSocket& socket, QObject* context, const std::function<void()>& check)
{
    QObject::connect(&socket, &QTcpSocket::stateChanged, context, check);
    QObject::connect(&socket, &QTcpSocket::bytesWritten, context, check);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, context, check);
    if (auto* tls = qobject_cast<QSslSocket*>(&socket)) {
        QObject::connect(tls, &QSslSocket::encrypted, context, check);
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, context, check);
    }
}

void LinkSockets::close(QTcpSocket& socket)
{
    auto* tls = qobject_cast<QSslSocket*>(&socket);
    if (tls && tls->isEncrypted() && tls->state() == QAbstractSocket::ConnectedState) {
        tls->disconnectFromHost();
        // Hands the close_notify to the system now, not from the event loop.
        tls->flush();
    }
    socket.abort();
}
