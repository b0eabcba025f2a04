/*
 * Makes, for one test run, two throwaway certificate authorities, one server key, and four server
 * certificates for that key, by running the openssl program in a temporary folder owned by the
 * object. The constructor does all of the openssl work. It first makes the authorities, then the
 * key and its signing request, then has issue() sign that request once per Server value. The
 * authority(), server(), certificateFile() and keyFile() calls only read files that the
 * constructor has already written. Any openssl or file failure ends the test process through
 * qFatal.
 */
#include "testcertificates.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace {

void runOpenssl(const QStringList& arguments)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral(TALVENOR_OPENSSL), arguments);
    // Channels are merged so that openssl's error text is part of readAll() for the fatal message.
    // The run is failed on a 30-second timeout, a crash or a non-zero exit.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        qFatal("openssl %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), openssl.readAll().constData());
}

QString nameOf(TestCertificates::Server server)
{
    switch (server) {
    case TestCertificates::Server::Valid:
        return QStringLiteral("valid");
    case TestCertificates::Server::Expired:
        return QStringLiteral("expired");
    case TestCertificates::Server::NamingAnotherHost:
        return QStringLiteral("another-host");
    case TestCertificates::Server::FromAnotherAuthority:
        return QStringLiteral("another-authority");
    }
    // Each of the four enumerators returns above, so this is reached only by a value outside them.
    return {};
}

} // namespace

TestCertificates::TestCertificates()
{
    if (!m_folder.isValid())
        qFatal("cannot make a temporary folder: %s", qPrintable(m_folder.errorString()));
    // Both authorities are self-signed, each with its own P-256 key. Nothing is ever issued by
    // "other-authority" except FromAnotherAuthority.
    for (const QString& authority : {QStringLiteral("authority"), QStringLiteral("other-authority")})
        runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), path(authority + QStringLiteral(".key")), QStringLiteral("-out"),
            path(authority + QStringLiteral(".pem")), QStringLiteral("-subj"),
            QStringLiteral("/CN=Talvenor test ") + authority, QStringLiteral("-days"), QStringLiteral("2")});
    // One key and one request serve every server certificate, so keyFile() fits each of them.
    runOpenssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
        path(QStringLiteral("server.key")), QStringLiteral("-out"), path(QStringLiteral("server.csr")),
        QStringLiteral("-subj"), QStringLiteral("/CN=Talvenor test order server")});

    const QString here = QStringLiteral("IP:127.0.0.1,DNS:localhost");
    issue(Server::Valid, QStringLiteral("authority"), here, QStringLiteral("2"));
    // Made today, with its end a day before: an expired certificate, as the client sees it.
    issue(Server::Expired, QStringLiteral("authority"), here, QStringLiteral("-1"));
    issue(Server::NamingAnotherHost, QStringLiteral("authority"), QStringLiteral("DNS:orders.example.net"),
        QStringLiteral("2"));
    // This has the same names as Valid, so the only thing that can cause a refusal is the issuer.
    issue(Server::FromAnotherAuthority, QStringLiteral("other-authority"), here, QStringLiteral("2"));
}

// Each server gets its own .ext file, which is how the certificates come to differ in
// subjectAltName. The serial is the enum value plus one: Valid 1, Expired 2, NamingAnotherHost 3,
// FromAnotherAuthority 4.
void TestCertificates::issue(Server server, const QString& authority, const QString& names, const QString& days) const
{
    const QString extensions = path(nameOf(server) + QStringLiteral(".ext"));
    QFile file(extensions);
    if (!file.open(QIODevice::WriteOnly) || file.write(QStringLiteral("subjectAltName=%1\n").arg(names).toUtf8()) < 0)
        qFatal("cannot write %s", qPrintable(extensions));
    // The file is closed so that its contents are on disk before openssl reads it.
    file.close();
    runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
        path(QStringLiteral("server.csr")), QStringLiteral("-CA"), path(authority + QStringLiteral(".pem")),
        QStringLiteral("-CAkey"), path(authority + QStringLiteral(".key")), QStringLiteral("-set_serial"),
        QString::number(static_cast<int>(server) + 1), QStringLiteral("-days"), days, QStringLiteral("-extfile"),
        extensions, QStringLiteral("-out"), certificateFile(server)});
}

QSslCertificate TestCertificates::authority() const
{
    // value(0) gives a null certificate if the file holds none.
    return QSslCertificate::fromPath(path(QStringLiteral("authority.pem"))).value(0);
}

TlsIdentity TestCertificates::server(Server server) const
{
    QFile key(keyFile());
    if (!key.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(keyFile()));
    // The key is read as PEM elliptic-curve data, matching the -newkey ec key made in the
    // constructor.
    return {QSslCertificate::fromPath(certificateFile(server)).value(0), QSslKey(key.readAll(), QSsl::Ec)};
}

QString TestCertificates::certificateFile(Server server) const
{
    return path(nameOf(server) + QStringLiteral(".pem"));
}

QString TestCertificates::keyFile() const
{
    return path(QStringLiteral("server.key"));
}
