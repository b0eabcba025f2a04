#include "server/net/servertls.h"

#include "server/console/console.h"
#include "server/console/textescaping.h"
#include "server/net/tlserror.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace talvenor::orderserver {

namespace {

// What certbot and most authorities leave for a renewal.
constexpr std::chrono::hours expiryWarning{30 * 24};
// A certificate for more names than this is told with a count of the rest.
constexpr std::size_t namesShown = 8;

std::string describe(const TlsCertificateSummary& certificate, const std::string& file)
{
    std::string names;
    for (std::size_t i = 0; i < certificate.names.size() && i < namesShown; ++i)
        names += (i == 0 ? "" : ", ") + quotedForLog(certificate.names[i]);
    if (certificate.names.size() > namesShown)
        names += " and " + std::to_string(certificate.names.size() - namesShown) + " more";
    return "certificate for " + names + " from " + quotedForLog(certificate.issuer) + ", valid until "
        + utcTimestamp(certificate.notAfter) + " (" + file + ')';
}

bool sameCertificate(const asio::ssl::context& one, const asio::ssl::context& other)
{
    // Contexts made here always hold a certificate.
    return X509_cmp(SSL_CTX_get0_certificate(const_cast<asio::ssl::context&>(one).native_handle()),
               SSL_CTX_get0_certificate(const_cast<asio::ssl::context&>(other).native_handle()))
        == 0;
}

} // namespace

ServerTls::ServerTls(TlsFiles files, std::chrono::system_clock::time_point now)
    : m_files(std::move(files)), m_loaded(loadServerTlsContext(m_files, m_ticketKeys, now))
{
}

std::vector<std::string> ServerTls::consoleLines(std::chrono::system_clock::time_point now) const
{
    std::vector<std::string> lines{"tls: " + describe(m_loaded.certificate, m_files.certificateFile)};
    const auto left = m_loaded.certificate.notAfter - now;
    if (left < expiryWarning) {
        const auto days = std::chrono::duration_cast<std::chrono::days>(left).count();
        lines.push_back("tls: the certificate expires "
            + (days == 0 ? std::string("within a day") : "in " + std::to_string(days) + (days == 1 ? " day" : " days"))
            + "; renew it and send the server SIGHUP");
    }
    return lines;
}

TlsReload ServerTls::reload(std::chrono::system_clock::time_point now)
{
    ServerTlsContext loaded;
    try {
        loaded = loadServerTlsContext(m_files, m_ticketKeys, now);
    } catch (const TlsError& error) {
        return TlsReload{false, {"tls: not renewed, the certificate in use stays: " + std::string(error.what())}};
    }
    const bool unchanged = sameCertificate(*loaded.context, *m_loaded.context);
    m_loaded = std::move(loaded);
    TlsReload reload{true, consoleLines(now)};
    reload.lines.front() = unchanged
        ? "tls: read again; " + m_files.certificateFile + " holds the certificate already in use, valid until "
            + utcTimestamp(m_loaded.certificate.notAfter)
        : "tls: renewed; new connections get the " + describe(m_loaded.certificate, m_files.certificateFile);
    return reload;
}

} // namespace talvenor::orderserver
