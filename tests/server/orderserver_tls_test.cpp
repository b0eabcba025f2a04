// The order server as a program over TLS, with certificates made for the test run: logins and a
// Trade report through TLS, a plain peer and a handshake that never ends each closed with their
// line while others go on, and a certificate renewed by SIGHUP under a connection that stays open.

#include "serverprocess.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>

namespace {

// The folder of certificates and keys made for the test run, as given by the build.
const QString certificates = QStringLiteral(TALVENOR_TEST_CERTIFICATES);
const QByteArray demoTrade = wireBytes("35=8|54=0|55=ABC|32=100|31=12.5|9003=trader|11=trader008KS001");
const QByteArray traderLogon = wireBytes("35=A|553=trader|554=trader1");
const QByteArray accepted = wireBytes("35=LR|58=OK|9001=0|");

// Path of a named file in that folder.
QString testFile(const char* name)
{
    return certificates + u'/' + QLatin1StringView(name);
}

// Puts \p certificate and its key where the server reads them, as an operator renewing them does.
void installCertificate(const QTemporaryDir& folder, const char* certificate, const char* key)
{
    // Each target is removed first because QFile::copy does not overwrite an existing file; the
    // server's options always point at the fixed names server.pem and server.key.
    for (const auto& [from, to] : {std::pair{certificate, "server.pem"}, std::pair{key, "server.key"}}) {
        const QString target = folder.filePath(QLatin1StringView(to));
        QFile::remove(target);
        QVERIFY(QFile::copy(testFile(from), target));
    }
}

// A TLS client as the trader's is built: it trusts the test authority alone and wants the server
// to be "localhost".
std::unique_ptr<QSslSocket> tlsConnection(quint16 port)
{
    // Held by unique_ptr because a QSslSocket, as a QObject, can be neither copied nor moved.
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(testFile("ca.pem")));
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(configuration);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QStringLiteral("localhost"));
    // A failed handshake is only warned about, with its errors; the socket is returned anyway, and
    // callers then check isEncrypted.
    if (!socket->waitForEncrypted(5000))
        qWarning() << "no TLS:" << socket->errorString() << socket->sslHandshakeErrors();
    return socket;
}

// Bundles a ServerProcess whose TLS certificate and key options point into its own temporary
// folder, with any extra options after them.
class TlsServer {
public:
    // m_files is declared before m_server, so the folder already exists when this initializer
    // reads its paths; swapping the two fields would read from a folder not yet constructed.
    TlsServer(QStringList options = {})
        : m_server(QStringList{QStringLiteral("--tls-cert"), m_files.filePath(QStringLiteral("server.pem")),
                       QStringLiteral("--tls-key"), m_files.filePath(QStringLiteral("server.key"))}
            + options)
    {
        // The files are in place after the process object is built, and before any start a test
        // makes.
        installCertificate(m_files, "server.pem", "server.key");
    }

    // These forward to the process, so tests write server-> as they would with a plain
    // ServerProcess.
    ServerProcess& operator*() { return m_server; }
    ServerProcess* operator->() { return &m_server; }
    [[nodiscard]] const QTemporaryDir& files() const { return m_files; }

private:
    QTemporaryDir m_files;
    ServerProcess m_server;
};

} // namespace

class OrderServerTlsTest : public QObject {
    Q_OBJECT

private slots:
    void logonRequestsAreAnsweredOverTls_data();
    void logonRequestsAreAnsweredOverTls();
    void tradeReportOverTlsIsJournaled();
    void plainPeerIsClosedWithOneLineAndOthersGoOn();
    void handshakeNeverFinishedIsClosedAtTheMessageTimeout();
    void sighupRenewsTheCertificateForNewConnectionsOnly();
    void startUpRefusesAKeyThatDoesNotMatch();
};

void OrderServerTlsTest::logonRequestsAreAnsweredOverTls_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("accepted") << traderLogon << accepted;
    QTest::newRow("wrong password") << wireBytes("35=A|553=trader|554=wrong")
                                    << wireBytes("35=LR|58=Unknown user id or wrong password|9001=0|");
}

void OrderServerTlsTest::logonRequestsAreAnsweredOverTls()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    TlsServer server;
    QVERIFY2(server->start(), qPrintable(server->errors()));
    // At start-up the console names the subject of the certificate it loaded.
    QVERIFY(server->console().contains(QStringLiteral("tls: certificate for \"orders.example.net\"")));
    const auto socket = tlsConnection(server->port());
    QVERIFY(socket->isEncrypted());
    QCOMPARE(askAndWait(*socket, request), reply);
}

void OrderServerTlsTest::tradeReportOverTlsIsJournaled()
{
    TlsServer server;
    QVERIFY2(server->start(), qPrintable(server->errors()));
    const auto socket = tlsConnection(server->port());
    QVERIFY(socket->isEncrypted());
    socket->write(demoTrade);
    // The report ends with the stream, closed as TLS closes it.
    socket->disconnectFromHost();
    QVERIFY(server->waitForJournal(1));
    QVERIFY(server->waitForConsole(
        QStringLiteral("trade \"trader008KS001\": BUY 100 \"ABC\" at 12.5 for user \"trader\"")));
    QCOMPARE(
        server->journal().first().value(QStringLiteral("clientOrderId")).toString(), QStringLiteral("trader008KS001"));
}

void OrderServerTlsTest::plainPeerIsClosedWithOneLineAndOthersGoOn()
{
    TlsServer server;
    QVERIFY2(server->start(), qPrintable(server->errors()));
    const auto other = tlsConnection(server->port());
    QVERIFY(other->isEncrypted());

    // A logon sent over plain TCP gets no reply bytes at all.
    QCOMPARE(exchange(server->port(), traderLogon), QByteArray());
    const QString line = QStringLiteral("TLS handshake failed: the peer does not speak TLS; it sent plain text");
    QVERIFY(server->waitForConsole(line));
    // The plain peer gets exactly one console line.
    QCOMPARE(server->console().count(line), 1);
    // The TLS connection opened beforehand is still answered.
    QCOMPARE(askAndWait(*other, traderLogon), accepted);
}

void OrderServerTlsTest::handshakeNeverFinishedIsClosedAtTheMessageTimeout()
{
    // The message timeout of one second also bounds how long a handshake may take.
    TlsServer server({QStringLiteral("--message-timeout"), QStringLiteral("1")});
    QVERIFY2(server->start(), qPrintable(server->errors()));
    QTcpSocket trickle;
    trickle.connectToHost(QHostAddress::LocalHost, server->port());
    QVERIFY(trickle.waitForConnected(5000));
    // The start of a TLS record, and then nothing more.
    trickle.write(QByteArray("\x16\x03\x01", 3));
    // Allows up to 10 s for the server to close the stalled handshake.
    QVERIFY(QTest::qWaitFor([&] { return trickle.state() == QAbstractSocket::UnconnectedState; }, 10000));
    QVERIFY(server->waitForConsole(QStringLiteral("closed: TLS handshake not finished within 1 s")));
}

void OrderServerTlsTest::sighupRenewsTheCertificateForNewConnectionsOnly()
{
    TlsServer server;
    QVERIFY2(server->start(), qPrintable(server->errors()));
    const auto open = tlsConnection(server->port());
    QVERIFY(open->isEncrypted());
    // The certificate of the first connection is kept, to compare against after the renewal.
    const QSslCertificate first = open->peerCertificate();

    installCertificate(server.files(), "renewed.pem", "renewed.key");
    QVERIFY(::kill(static_cast<pid_t>(server->processId()), SIGHUP) == 0);
    QVERIFY(server->waitForConsole(QStringLiteral("tls: renewed; new connections get the certificate")));
    // The connection opened before the renewal keeps working.
    QCOMPARE(askAndWait(*open, traderLogon), accepted);
    const auto renewed = tlsConnection(server->port());
    QVERIFY(renewed->isEncrypted());
    QCOMPARE(renewed->peerCertificate(), QSslCertificate::fromPath(testFile("renewed.pem")).first());
    QVERIFY(renewed->peerCertificate() != first);

    // A key that does not belong to the certificate is not taken; what is in use stays.
    installCertificate(server.files(), "server.pem", "renewed.key");
    // The second SIGHUP finds a certificate and a key that do not belong together.
    QVERIFY(::kill(static_cast<pid_t>(server->processId()), SIGHUP) == 0);
    QVERIFY(server->waitForConsole(QStringLiteral("tls: not renewed, the certificate in use stays")));
    const auto afterFailure = tlsConnection(server->port());
    QVERIFY(afterFailure->isEncrypted());
    // New connections still get the renewed certificate, not the one from start-up.
    QCOMPARE(afterFailure->peerCertificate(), renewed->peerCertificate());
    QCOMPARE(askAndWait(*afterFailure, traderLogon), accepted);
}

void OrderServerTlsTest::startUpRefusesAKeyThatDoesNotMatch()
{
    TlsServer server;
    // The mismatched pair is installed before start, so start must fail with exit code 1 and an
    // error prefixed with the program's name.
    installCertificate(server.files(), "server.pem", "renewed.key");
    QVERIFY(!server->start());
    QVERIFY(server->errors().startsWith(QStringLiteral("talvenor-order-server: ")));
    QCOMPARE(server->waitForExit(), 1);
}

QTEST_GUILESS_MAIN(OrderServerTlsTest)
#include "orderserver_tls_test.moc"
