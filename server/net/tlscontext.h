#pragma once

#include "server/net/tlsfiles.h"

#include <asio/ssl/context.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace talvenor::orderserver {

class SessionTicketKeys;

/// What the console tells about the certificate a context serves.
struct TlsCertificateSummary {
    /// The host names and addresses it is for: its subject alternative names, or its common name
    /// when it has none. As the file has them; quote them before they reach the console.
    std::vector<std::string> names;
    /// The common name of the authority that signed it, or its whole name when it has none.
    std::string issuer;
    std::chrono::system_clock::time_point notAfter;
};

/// A TLS server context made from the files, and the certificate it serves.
struct ServerTlsContext {
    /// Shared with every connection that handshakes with it, so that a connection keeps its
    /// context when new connections get another.
    std::shared_ptr<asio::ssl::context> context;
    TlsCertificateSummary certificate;
};

/// \brief Builds a TLS server context from the PEM files: the certificate chain and its key,
/// TLS 1.2 at least with forward-secret AEAD ciphers only, no renegotiation, and session tickets
/// sealed with \p ticketKeys (no per-session state kept in the server).
///
/// Each file must be a regular file of at most 1 MiB; the key is read into memory that is wiped
/// once OpenSSL holds it, and is never written anywhere.
/// \param now the time against which the certificate's validity is checked
/// \throws TlsError naming the file, when a file cannot be read, holds no certificate or key in
///         PEM form or a damaged one, holds a key protected by a passphrase, when the key does not
///         belong to the certificate, or when the certificate has expired or is not valid yet
[[nodiscard]] ServerTlsContext loadServerTlsContext(
    const TlsFiles& files, const SessionTicketKeys& ticketKeys, std::chrono::system_clock::time_point now);

} // namespace talvenor::orderserver
