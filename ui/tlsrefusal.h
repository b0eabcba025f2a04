#pragma once

#include <QString>

#include <chrono>
#include <optional>

class QTcpSocket;

/// \brief What to tell the user when a TLS connection to the order server at \p host:\p port failed
/// once connected: the server's certificate was refused, the handshake failed or broke off, or it was
/// not finished within \p waitSeconds (\p answered false). Said in words a trader can pass on, ending
/// with the fact that no login or trade was sent.
///
/// nullopt for a plain socket and for a failure before TLS began (no connection at all), which read
/// as they do without TLS.
[[nodiscard]] std::optional<QString> tlsRefusal(
    const QTcpSocket& socket, bool answered, const QString& host, quint16 port, std::chrono::milliseconds wait);
