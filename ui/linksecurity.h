#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <optional>

class QObject;
class QSslSocket;
class QTcpSocket;

/// \brief How the link protects its connections to the order server: plain TCP, as the protocol
/// has it, or TLS 1.2 or later, whose server certificate must come from one of \c authorities and
/// name the host the link connects to.
struct LinkSecurity {
    bool tls = false;
    /// The certificate authorities a TLS link trusts; none given: the system's. An empty list
    /// trusts nothing.
    std::optional<QList<QSslCertificate>> authorities;

    /// What the program was built with: TALVENOR_SERVER_TLS and TALVENOR_SERVER_CA.
    [[nodiscard]] static LinkSecurity builtIn();

    friend bool operator==(const LinkSecurity&, const LinkSecurity&) = default;
};

/// \brief Makes the link's sockets, plain or TLS as chosen, and keeps the newest TLS session of the
/// server, which the next connection offers, so that it skips most of the handshake: the link opens
/// a connection for every exchange.
///
/// With tlsRefusal(), the only code that tells a TLS socket from a plain one.
class LinkSockets {
public:
    void setSecurity(const LinkSecurity& security) { m_security = security; }

    /// A socket owned by \p owner, plain or TLS; connectTo() starts it.
    [[nodiscard]] QTcpSocket* make(QObject* owner) const;
    /// Starts connecting \p socket, made by make(), to \p host:port; over TLS the handshake follows,
    /// which offers the session kept for that server and checks that the certificate names \p host.
    void connectTo(QTcpSocket& socket, const QString& host, quint16 port);

    /// Still looking up the host, connecting or, over TLS, in the handshake.
    [[nodiscard]] static bool isOpening(const QTcpSocket& socket);
    /// Connected and, over TLS, past the handshake: ready for the exchange.
    [[nodiscard]] static bool isReady(const QTcpSocket& socket);
    /// Bytes written to the socket that the system has not yet taken.
    [[nodiscard]] static qint64 unsentBytes(const QTcpSocket& socket);
    /// Calls \p check whenever \p socket makes progress or fails, for as long as \p context lives.
    static void onProgress(QTcpSocket& socket, QObject* context, const std::function<void()>& check);
    /// Closes at once. A TLS connection says so first (close_notify), so that the server can tell
    /// the end of a message from a connection cut short.
    static void close(QTcpSocket& socket);

private:
    struct Session {
        QByteArray ticket;
        QString host;
        quint16 port = 0;
        LinkSecurity security;
    };

    void keepSession(const QSslSocket& socket, Session server);

    LinkSecurity m_security;
    // Offered only to the server and under the trust it came from, so that a session never stands
    // in for a certificate check the current settings would make.
    Session m_session;
};
