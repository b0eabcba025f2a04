#pragma once

#include "server/net/sessionticketkeys.h"
#include "server/net/tlscontext.h"
#include "server/net/tlsfiles.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace talvenor::orderserver {

/// What a reload did, and what the console is to say about it.
struct TlsReload {
    /// Whether new connections get what was read; when not, they keep getting what they got.
    bool renewed = false;
    /// One console line each.
    std::vector<std::string> lines;
};

/// \brief The TLS context that new connections get, and its renewal from the same files while the
/// server runs.
///
/// A connection takes the context when it is accepted and holds it for its whole life, so that a
/// renewal changes nothing for the connections already open. All session tickets are sealed with
/// the same keys, made once per run: a client resumes its session across a renewal, since the
/// server it resumes with is the one it verified, whatever certificate that server shows now.
/// Used by one thread.
class ServerTls {
public:
    /// \throws TlsError as loadServerTlsContext() does
    ServerTls(TlsFiles files, std::chrono::system_clock::time_point now);

    /// The context for a connection accepted now.
    [[nodiscard]] std::shared_ptr<asio::ssl::context> context() const { return m_loaded.context; }
    /// The certificate that context serves.
    [[nodiscard]] const TlsCertificateSummary& certificate() const { return m_loaded.certificate; }

    /// \brief The console lines that describe the certificate in use: for which names, from which
    /// authority, until when, from which file, and a warning when it expires within 30 days.
    [[nodiscard]] std::vector<std::string> consoleLines(std::chrono::system_clock::time_point now) const;

    /// \brief Reads both files again and builds a new context from them; only when that succeeds
    /// do new connections get it. When a file cannot be read or used, everything stays as it was
    /// and the lines say why.
    [[nodiscard]] TlsReload reload(std::chrono::system_clock::time_point now);

private:
    TlsFiles m_files;
    SessionTicketKeys m_ticketKeys;
    ServerTlsContext m_loaded;
};

} // namespace talvenor::orderserver
