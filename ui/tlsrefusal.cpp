/*
 * Turns a TLS connection that failed after TCP was up into a sentence for the user. tlsRefusal()
 * returns nullopt for a plain socket, then puts the handshake's certificate errors first.
 * refusalText() walks the certificateRefusals table in its own order, fills in the host and the
 * certificate's dates, and keeps each sentence once, so the many trust faults that share one text
 * give a single sentence. Errors the table lacks follow with Qt's own wording. Without certificate
 * errors, the socket's state and error choose between an unfinished, a failed and a broken-off
 * handshake; anything else yields nullopt and is reported as a plain connection failure.
 */
#include "ui/tlsrefusal.h"

#include <QDateTime>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace {

// Shared by every fault that comes down to a missing chain of trust, so add() keeps it once
// however many of these faults Qt reports together.
constexpr const char* untrusted
    = "The order server's certificate is not trusted: no certificate authority this client trusts has issued it.";

// What each refusal of the server's certificate tells the user. In the texts, %host stands for the
// host the client was built for, %from and %until for the certificate's dates. The order is the
// order of the sentences when a certificate has several faults.
struct CertificateRefusal {
    QSslError::SslError error;
    const char* text;
};

constexpr CertificateRefusal certificateRefusals[] = {
    {QSslError::UnableToGetLocalIssuerCertificate, untrusted},
    {QSslError::UnableToGetIssuerCertificate, untrusted},
    {QSslError::UnableToVerifyFirstCertificate, untrusted},
    {QSslError::SelfSignedCertificate, untrusted},
    {QSslError::SelfSignedCertificateInChain, untrusted},
    {QSslError::CertificateUntrusted, untrusted},
    {QSslError::CertificateRejected, untrusted},
    {QSslError::InvalidCaCertificate, untrusted},
    {QSslError::PathLengthExceeded, untrusted},
    {QSslError::InvalidPurpose, untrusted},
    {QSslError::CertificateSignatureFailed, untrusted},
    {QSslError::UnableToDecryptCertificateSignature, untrusted},
    {QSslError::UnableToDecodeIssuerPublicKey, untrusted},
    {QSslError::SubjectIssuerMismatch, untrusted},
    {QSslError::AuthorityIssuerSerialNumberMismatch, untrusted},
    {QSslError::CertificateExpired, "The order server's certificate expired on %until."},
    {QSslError::CertificateNotYetValid,
        "The order server's certificate is not valid before %from; check this computer's date and time."},
    {QSslError::HostNameMismatch,
        "The order server's certificate does not name %host, the server this client was built for."},
    {QSslError::CertificateRevoked, "The order server's certificate has been revoked."},
    {QSslError::CertificateBlacklisted, "The order server's certificate is one that must never be trusted."},
    {QSslError::NoPeerCertificate, "The order server sent no certificate."},
};

// Converted to UTC first, so a date reads the same whatever the computer's time zone; seconds are
// dropped.
QString utcMinute(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

QString refusalText(const QList<QSslError>& errors, const QString& host)
{
    QStringList sentences;
    // Two errors can yield the same sentence, as the trust faults do, and the user should read it
    // once.
    const auto add = [&sentences](const QString& sentence) {
        if (!sentences.contains(sentence))
            sentences.append(sentence);
    };
    // The table is the outer loop, so sentences follow its order whatever order Qt reports: errors
    // HostNameMismatch then CertificateExpired give the expiry sentence first.
    for (const CertificateRefusal& refusal : certificateRefusals) {
        for (const QSslError& error : errors) {
            // Every placeholder is replaced in every text, and a text without it passes unchanged;
            // the dates come from the certificate the error is about.
            if (error.error() == refusal.error)
                add(QString::fromLatin1(refusal.text)
                        .replace(QLatin1String("%host"), host)
                        .replace(QLatin1String("%from"), utcMinute(error.certificate().effectiveDate()))
                        .replace(QLatin1String("%until"), utcMinute(error.certificate().expiryDate())));
        }
    }
    // A fault the table does not know is still told, in Qt's words, so no refusal ends up without
    // a reason.
    for (const QSslError& error : errors) {
        const bool known = std::any_of(std::begin(certificateRefusals), std::end(certificateRefusals),
            [&error](const CertificateRefusal& refusal) { return refusal.error == error.error(); });
        if (!known)
            add(QStringLiteral("The order server's certificate could not be checked: %1.").arg(error.errorString()));
    }
    return sentences.join(QLatin1Char(' '));
}

} // namespace

std::optional<QString> tlsRefusal(
    const QTcpSocket& socket, bool answered, const QString& host, quint16 port, std::chrono::milliseconds wait)
{
    // A plain QTcpSocket fails the cast and keeps the caller's own wording.
    const auto* tls = qobject_cast<const QSslSocket*>(&socket);
    if (!tls)
        return std::nullopt;
    const QString server = QStringLiteral("%1:%2").arg(host).arg(port);
    // Certificate errors come first: when they are present, the socket's error only reflects that
    // the handshake was aborted because of them.
    if (!tls->sslHandshakeErrors().isEmpty())
        return QStringLiteral(
            "%1 The connection to the order server at %2 was closed before any login or trade was sent.")
            .arg(refusalText(tls->sslHandshakeErrors(), host), server);

    QString failure;
    // Connected but not answered means TCP stood and the handshake was still running at the
    // deadline; a wait of 5000 ms reads "5 seconds".
    if (!answered && tls->state() == QAbstractSocket::ConnectedState)
        failure = QStringLiteral("the TLS handshake was not finished within %1 seconds")
                      .arg(QString::number(std::chrono::duration<double>(wait).count()));
    else if (answered && tls->error() == QAbstractSocket::SslHandshakeFailedError)
        failure = QStringLiteral("the TLS handshake failed (%1)").arg(tls->errorString());
    else if (answered && tls->error() == QAbstractSocket::RemoteHostClosedError)
        failure = QStringLiteral("the server closed the connection during the TLS handshake");
    else
        return std::nullopt;
    // The question hints that a TLS client may have reached a server speaking plain TCP.
    return QStringLiteral("Cannot connect securely to the order server at %1: %2. Is it a server without TLS? No login "
                          "or trade was sent.")
        .arg(server, failure);
}
