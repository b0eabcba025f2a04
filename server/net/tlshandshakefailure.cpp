#include "server/net/tlshandshakefailure.h"

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace talvenor::orderserver {

namespace {

// Alerts by which a client says it does not accept the certificate it was shown.
bool refusesCertificate(int alert)
{
    switch (alert) {
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
        return true;
    default:
        return false;
    }
}

std::string openSslText(unsigned long code)
{
    const char* text = ERR_reason_error_string(code);
    return text ? text : "reason " + std::to_string(ERR_GET_REASON(code));
}

std::string why(const std::error_code& error)
{
    if (error == asio::ssl::error::stream_truncated || error == asio::error::eof)
        return "the peer closed the connection";
    const auto code = static_cast<unsigned long>(static_cast<unsigned int>(error.value()));
    if (error.category() != asio::error::get_ssl_category() || ERR_GET_LIB(code) != ERR_LIB_SSL)
        return error.message();
    const int reason = ERR_GET_REASON(code);
    switch (reason) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
        return "the peer does not speak TLS; it sent plain text (a client built without TLS?)";
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
        return "the peer does not speak TLS; it sent an HTTP request";
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_VERSION_TOO_LOW:
        return "the peer offers only TLS older than 1.2";
    case SSL_R_EXCESSIVE_MESSAGE_SIZE:
        return "the peer sent a handshake message larger than TLS allows";
    case SSL_R_NO_SHARED_CIPHER:
        return "the peer offers none of the server's ciphers";
    default:
        break;
    }
    if (reason > SSL_AD_REASON_OFFSET && refusesCertificate(reason - SSL_AD_REASON_OFFSET))
        return "the peer refused the server's certificate (" + openSslText(code) + ')';
    return openSslText(code);
}

} // namespace

std::string tlsHandshakeFailureText(const std::error_code& error)
{
    return "TLS handshake failed: " + why(error);
}

} // namespace talvenor::orderserver
