#pragma once

#include <openssl/types.h>

#include <array>

namespace talvenor::orderserver {

/// \brief The keys that seal the TLS session tickets the server hands out, so that a returning
/// client resumes its session without a full handshake.
///
/// They are made at random once per run and given to every context the server builds: a ticket
/// sealed before a reload of the certificate still opens after it. They live in memory only and
/// are wiped when the server ends; a restart makes new ones.
class SessionTicketKeys {
public:
    /// \throws TlsError when the random generator fails
    SessionTicketKeys();
    ~SessionTicketKeys();
    SessionTicketKeys(const SessionTicketKeys&) = delete;
    SessionTicketKeys& operator=(const SessionTicketKeys&) = delete;

    /// Makes \p context seal and open its tickets with these keys.
    void installIn(SSL_CTX* context) const;

private:
    // A name, an HMAC key and an AES key, 16 + 32 + 32 bytes, as OpenSSL takes them.
    std::array<unsigned char, 80> m_keys{};
};

} // namespace talvenor::orderserver
