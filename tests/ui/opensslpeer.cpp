#include "opensslpeer.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <utility>

OpenSslPeer::OpenSslPeer(const QString& certificateFile, const QString& keyFile, QByteArray loginReply)
    : m_context(SSL_CTX_new(TLS_server_method())), m_loginReply(std::move(loginReply))
{
    // A client that has gone makes a write fail instead of ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    if (!m_context || SSL_CTX_use_certificate_chain_file(m_context, qPrintable(certificateFile)) != 1
        || SSL_CTX_use_PrivateKey_file(m_context, qPrintable(keyFile), SSL_FILETYPE_PEM) != 1)
        qFatal("cannot load %s and %s into OpenSSL", qPrintable(certificateFile), qPrintable(keyFile));

    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("cannot listen on 127.0.0.1");
    // Binding to port 0 lets the kernel choose a free port, and getsockname() has just read back
    // which one it chose.
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

OpenSslPeer::~OpenSslPeer()
{
    // Wakes the blocked accept().
    ::shutdown(m_listener, SHUT_RDWR);
    // The thread is joined before the listener is closed and the context freed, because it still
    // uses both.
    m_thread.join();
    ::close(m_listener);
    SSL_CTX_free(m_context);
}

std::vector<OpenSslPeer::Connection> OpenSslPeer::waitForEnded(std::size_t count, int timeoutMs)
{
    (void)QTest::qWaitFor(
        [&] {
            const std::lock_guard lock(m_mutex);
            return m_ended.size() >= count;
        },
        timeoutMs);
    const std::lock_guard lock(m_mutex);
    return m_ended;
}

void OpenSslPeer::run()
{
    for (;;) {
        const int connection = ::accept(m_listener, nullptr, nullptr);
        // accept() fails once the destructor has shut the listener down, and that ends the thread.
        if (connection < 0)
            return;
        // A client that never closes holds this peer up for no longer than this.
        const timeval patience{10, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        Connection ended = serve(connection);
        ::close(connection);
        const std::lock_guard lock(m_mutex);
        m_ended.push_back(std::move(ended));
    }
}

OpenSslPeer::Connection OpenSslPeer::serve(int connection) const
{
    Connection served;
    SSL* tls = SSL_new(m_context);
    SSL_set_fd(tls, connection);
    // A failed handshake still records a Connection, with nothing received and both flags false.
    if (SSL_accept(tls) == 1) {
        served.resumed = SSL_session_reused(tls) == 1;
        char buffer[4096];
        for (;;) {
            const int read = SSL_read(tls, buffer, sizeof buffer);
            if (read <= 0) {
                // Any other failure, such as the ten-second receive timeout, leaves closeNotify
                // false.
                served.closeNotify = SSL_get_error(tls, read) == SSL_ERROR_ZERO_RETURN;
                break;
            }
            // Only the first chunk read is checked for a Logon. A first chunk of "35=" followed by
            // "A" in a later chunk gets no reply.
            const bool first = served.received.isEmpty();
            served.received.append(buffer, read);
            if (first && served.received.startsWith("35=A"))
                SSL_write(tls, m_loginReply.constData(), static_cast<int>(m_loginReply.size()));
        }
    }
    SSL_free(tls);
    return served;
}
