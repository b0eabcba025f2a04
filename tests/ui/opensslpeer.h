#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

struct ssl_ctx_st;

/// \brief A TLS server on 127.0.0.1 with a free port and a thread of its own, made with OpenSSL as an
/// order server would be: one TLS context serves all its connections, so that a client can resume a
/// session (each of Qt's server sockets makes a context of its own, and so resumes none).
///
/// It takes one connection at a time and reads it to its end; a Logon request (the first bytes
/// start with "35=A") is answered with \p loginReply.
class OpenSslPeer {
public:
    struct Connection {
        QByteArray received;
        /// The handshake resumed an earlier session.
        bool resumed = false;
        /// The client ended the connection with TLS's close_notify, not with a bare TCP close.
        bool closeNotify = false;
    };

    OpenSslPeer(const QString& certificateFile, const QString& keyFile, QByteArray loginReply);
    ~OpenSslPeer();
    OpenSslPeer(const OpenSslPeer&) = delete;
    OpenSslPeer& operator=(const OpenSslPeer&) = delete;

    [[nodiscard]] quint16 port() const { return m_port; }
    /// Waits, processing events, until \p count connections have ended; returns those that have.
    [[nodiscard]] std::vector<Connection> waitForEnded(std::size_t count, int timeoutMs = 5000);

private:
    void run();
    [[nodiscard]] Connection serve(int connection) const;

    ssl_ctx_st* m_context = nullptr;
    QByteArray m_loginReply;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Connection> m_ended;
};
