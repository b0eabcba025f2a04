#include "server/net/sessionticketkeys.h"

#include "server/net/tlserror.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

namespace talvenor::orderserver {

SessionTicketKeys::SessionTicketKeys()
{
    if (RAND_bytes(m_keys.data(), static_cast<int>(m_keys.size())) != 1)
        throw TlsError("cannot make the session ticket keys: the random generator failed");
}

SessionTicketKeys::~SessionTicketKeys()
{
    OPENSSL_cleanse(m_keys.data(), m_keys.size());
}

void SessionTicketKeys::installIn(SSL_CTX* context) const
{
    // OpenSSL copies the keys, and refuses any other length.
    if (SSL_CTX_set_tlsext_ticket_keys(
            context, const_cast<unsigned char*>(m_keys.data()), static_cast<long>(m_keys.size()))
        != 1)
        throw TlsError("cannot install the session ticket keys");
}

} // namespace talvenor::orderserver
