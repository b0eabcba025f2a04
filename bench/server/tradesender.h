#pragma once

#include "inflightwindow.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using SSL_CTX = struct ssl_ctx_st;

/// \brief The TLS a sender speaks, as the trader's client does: it trusts one authority, wants
/// the server to be "localhost", and offers each connection the session its last one was given.
class TlsSending {
public:
    /// \throws std::runtime_error when the authority's file cannot be read
    explicit TlsSending(const std::string& authorityFile);
    ~TlsSending();
    TlsSending(const TlsSending&) = delete;
    TlsSending& operator=(const TlsSending&) = delete;

    [[nodiscard]] SSL_CTX* context() const { return m_context; }

private:
    SSL_CTX* m_context;
};

/// What sending the reports took.
struct SendResult {
    /// Connect, send and close, one entry per report sent.
    std::vector<std::chrono::nanoseconds> latencies;
    /// Reports that could not be sent (connect, handshake or send failed).
    std::size_t failures = 0;
    /// Over TLS: connections that resumed a session instead of a full handshake.
    std::size_t resumed = 0;
};

/// \brief Trade report number \p index as the client composes it, with a client order identifier
/// of its own ("bench" followed by eight identifier characters).
[[nodiscard]] std::string benchTradeReport(std::size_t index);

/// \brief Writes the record of logins that the order server with \p journal reads at start: user
/// "bench", whom the reports name, logged in just now from every address the senders send from,
/// so that the server journals their reports as it does a logged-in trader's.
/// \throws std::runtime_error when the file cannot be written
void recordSendersLogins(const std::filesystem::path& journal);

/// \brief Sends reports 0 to count - 1 to 127.0.0.1:port from \p senders threads, each report on a
/// connection of its own that is closed right after sending, as the client does.
/// Each report waits for room in \p window first. With \p tls, each connection is TLS, and each
/// sender resumes the session of its previous connection.
[[nodiscard]] SendResult sendTradeReports(std::uint16_t port, std::size_t count, std::size_t senders,
    InFlightWindow& window, const TlsSending* tls = nullptr);
