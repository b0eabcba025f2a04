#pragma once

#include <string>
#include <system_error>

namespace talvenor::orderserver {

/// \brief Why a TLS handshake with a peer failed, in the words of the console line that closes
/// it, for example "TLS handshake failed: the peer does not speak TLS; it sent plain text (a
/// client built without TLS?)".
///
/// Plain text, an HTTP request, TLS older than 1.2, a handshake message larger than TLS allows
/// and a peer that refused the server's certificate each have words of their own; anything else
/// gets OpenSSL's.
[[nodiscard]] std::string tlsHandshakeFailureText(const std::error_code& error);

} // namespace talvenor::orderserver
