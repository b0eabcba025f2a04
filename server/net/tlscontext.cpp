#include "server/net/tlscontext.h"

#include "server/console/console.h"
#include "server/net/pemfile.h"
#include "server/net/sessionticketkeys.h"
#include "server/net/tlserror.h"

#include <asio/ip/address.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string_view>

namespace talvenor::orderserver {

namespace {

struct OpenSslFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
    void operator()(unsigned char* text) const { OPENSSL_free(text); }
};
template <typename T> using OpenSslPointer = std::unique_ptr<T, OpenSslFree>;

// Forward-secret key exchange and authenticated encryption only, for TLS 1.2; TLS 1.3 offers
// nothing else anyway and keeps OpenSSL's choice.
constexpr const char* tls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// How long a client may resume a session from its first, full handshake on; then it pays for a
// full one again, so that no ticket opens a session for longer than this.
constexpr long sessionLifetimeSeconds = 2 * 60 * 60;

constexpr std::string_view certificateMarker = "-----BEGIN CERTIFICATE-----";
// Ends the first line of every form of private key: PKCS#8, encrypted PKCS#8, EC, RSA.
constexpr std::string_view keyMarker = "PRIVATE KEY-----";

// What OpenSSL said last, in brackets, and a clean error queue for whatever comes next on this thread.
std::string openSslReason()
{
    const unsigned long error = ERR_peek_last_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    ERR_clear_error();
    return reason ? std::string(" (") + reason + ')' : std::string();
}

OpenSslPointer<BIO> memoryReader(const PemFile& file)
{
    OpenSslPointer<BIO> bio(BIO_new_mem_buf(file.text().data(), static_cast<int>(file.text().size())));
    if (!bio)
        throw TlsError("cannot read " + file.path() + ": out of memory" + openSslReason());
    return bio;
}

std::size_t occurrences(std::string_view text, std::string_view what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

std::vector<OpenSslPointer<X509>> readCertificates(const PemFile& file)
{
    const std::size_t expected = occurrences(file.text(), certificateMarker);
    if (expected == 0) {
        if (file.text().find(keyMarker) != std::string_view::npos)
            throw TlsError("the certificate file " + file.path()
                + " holds a private key but no certificate; are --tls-cert and --tls-key the wrong way round?");
        throw TlsError("the certificate file " + file.path() + " holds no certificate in PEM form (a \""
            + std::string(certificateMarker) + "\" line)");
    }
    const OpenSslPointer<BIO> bio = memoryReader(file);
    std::vector<OpenSslPointer<X509>> chain;
    while (chain.size() < expected) {
        X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (!certificate)
            throw TlsError("the certificate file " + file.path() + " holds a damaged or cut-off certificate"
                + (expected > 1 ? " (number " + std::to_string(chain.size() + 1) + ')' : std::string())
                + openSslReason());
        chain.emplace_back(certificate);
    }
    return chain;
}

// A key with a passphrase cannot be used: nobody is there to type it, and OpenSSL would ask on
// the terminal and hold the server up.
int refusePassphrase(char*, int, int, void* asked)
{
    *static_cast<bool*>(asked) = true;
    return -1;
}

OpenSslPointer<EVP_PKEY> readKey(const PemFile& file)
{
    if (file.text().find(keyMarker) == std::string_view::npos) {
        if (file.text().find(certificateMarker) != std::string_view::npos)
            throw TlsError("the key file " + file.path()
                + " holds a certificate but no private key; are --tls-cert and --tls-key the wrong way round?");
        throw TlsError("the key file " + file.path()
            + " holds no private key in PEM form (a \"-----BEGIN PRIVATE KEY-----\" line)");
    }
    const OpenSslPointer<BIO> bio = memoryReader(file);
    bool passphraseAsked = false;
    OpenSslPointer<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, &passphraseAsked));
    if (passphraseAsked) {
        ERR_clear_error();
        throw TlsError("the key in " + file.path()
            + " is protected by a passphrase, which the server cannot ask for; store it without one "
              "(openssl pkey -in FILE -out NEWFILE) in a file only the server can read");
    }
    if (!key)
        throw TlsError("the key file " + file.path() + " holds a damaged or cut-off private key" + openSslReason());
    return key;
}

std::chrono::system_clock::time_point timePoint(const ASN1_TIME* time)
{
    std::tm fields{};
    if (ASN1_TIME_to_tm(time, &fields) != 1)
        return {};
    return std::chrono::system_clock::from_time_t(::timegm(&fields));
}

void checkValidity(X509* certificate, const std::string& path, std::chrono::system_clock::time_point now)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    if (X509_cmp_time(X509_get0_notAfter(certificate), &seconds) < 0)
        throw TlsError("the certificate in " + path + " expired on "
            + utcTimestamp(timePoint(X509_get0_notAfter(certificate))) + "; clients refuse it");
    if (X509_cmp_time(X509_get0_notBefore(certificate), &seconds) > 0)
        throw TlsError("the certificate in " + path + " is valid only from "
            + utcTimestamp(timePoint(X509_get0_notBefore(certificate)))
            + " on; clients refuse it until then (is this machine's clock right?)");
}

void checkKeyBelongs(const std::vector<OpenSslPointer<X509>>& chain, EVP_PKEY* key, const TlsFiles& files)
{
    const bool belongs = X509_check_private_key(chain.front().get(), key) == 1;
    ERR_clear_error();
    if (belongs)
        return;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const bool belongsToLater = X509_check_private_key(chain[i].get(), key) == 1;
        ERR_clear_error();
        if (belongsToLater)
            throw TlsError("the key in " + files.keyFile + " belongs to certificate number " + std::to_string(i + 1)
                + " in " + files.certificateFile + "; the server's own certificate must come first");
    }
    throw TlsError("the key in " + files.keyFile + " does not belong to the certificate in " + files.certificateFile);
}

std::string utf8(const ASN1_STRING* text)
{
    unsigned char* converted = nullptr;
    const int length = ASN1_STRING_to_UTF8(&converted, text);
    if (length < 0)
        return {};
    const OpenSslPointer<unsigned char> owner(converted);
    return std::string(reinterpret_cast<const char*>(converted), static_cast<std::size_t>(length));
}

std::string commonName(const X509_NAME* name)
{
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    return index < 0 ? std::string() : utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string wholeName(const X509_NAME* name)
{
    const OpenSslPointer<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0)
        return {};
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    return std::string(text, static_cast<std::size_t>(length));
}

std::string addressText(const ASN1_OCTET_STRING* address)
{
    const unsigned char* bytes = ASN1_STRING_get0_data(address);
    if (ASN1_STRING_length(address) == 4)
        return asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]}).to_string();
    if (ASN1_STRING_length(address) == 16) {
        asio::ip::address_v6::bytes_type v6{};
        std::copy(bytes, bytes + v6.size(), v6.begin());
        return asio::ip::address_v6(v6).to_string();
    }
    return {};
}

TlsCertificateSummary summary(X509* certificate)
{
    TlsCertificateSummary summary;
    const OpenSslPointer<GENERAL_NAMES> alternativeNames(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; alternativeNames && i < sk_GENERAL_NAME_num(alternativeNames.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternativeNames.get(), i);
        if (name->type == GEN_DNS)
            summary.names.push_back(utf8(name->d.dNSName));
        else if (name->type == GEN_IPADD)
            summary.names.push_back(addressText(name->d.iPAddress));
    }
    if (summary.names.empty())
        summary.names.push_back(commonName(X509_get_subject_name(certificate)));
    summary.issuer = commonName(X509_get_issuer_name(certificate));
    if (summary.issuer.empty())
        summary.issuer = wholeName(X509_get_issuer_name(certificate));
    summary.notAfter = timePoint(X509_get0_notAfter(certificate));
    return summary;
}

void applyServerSettings(SSL_CTX* context, const SessionTicketKeys& ticketKeys)
{
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A client that asks to renegotiate makes the server pay for a handshake without a new connection.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    if (SSL_CTX_set_cipher_list(context, tls12Ciphers) != 1)
        throw TlsError("this OpenSSL offers none of the TLS 1.2 ciphers the server uses" + openSslReason());
    // Tickets carry the session to the client; a cache would hold it in the server for every peer
    // that ever completed a handshake, and would not outlive a reload.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    ticketKeys.installIn(context);
    SSL_CTX_set_timeout(context, sessionLifetimeSeconds);
    // The client opens one connection at a time and each one brings a fresh ticket.
    SSL_CTX_set_num_tickets(context, 1);
    // An idle connection gives its read and write buffers back.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
}

void useCertificateAndKey(
    SSL_CTX* context, const std::vector<OpenSslPointer<X509>>& chain, EVP_PKEY* key, const TlsFiles& files)
{
    // OpenSSL refuses keys and signatures too weak for its security level here, and says why.
    if (SSL_CTX_use_certificate(context, chain.front().get()) != 1)
        throw TlsError("cannot use the certificate in " + files.certificateFile + openSslReason());
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (SSL_CTX_add1_chain_cert(context, chain[i].get()) != 1)
            throw TlsError("cannot use certificate number " + std::to_string(i + 1) + " in " + files.certificateFile
                + openSslReason());
    }
    if (SSL_CTX_use_PrivateKey(context, key) != 1)
        throw TlsError("cannot use the key in " + files.keyFile + openSslReason());
}

} // namespace

ServerTlsContext loadServerTlsContext(
    const TlsFiles& files, const SessionTicketKeys& ticketKeys, std::chrono::system_clock::time_point now)
{
    ERR_clear_error();
    const std::vector<OpenSslPointer<X509>> chain = readCertificates(PemFile(files.certificateFile, "certificate"));
    const OpenSslPointer<EVP_PKEY> key = readKey(PemFile(files.keyFile, "key"));
    checkKeyBelongs(chain, key.get(), files);
    checkValidity(chain.front().get(), files.certificateFile, now);

    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    applyServerSettings(context->native_handle(), ticketKeys);
    useCertificateAndKey(context->native_handle(), chain, key.get(), files);
    return ServerTlsContext{std::move(context), summary(chain.front().get())};
}

} // namespace talvenor::orderserver
