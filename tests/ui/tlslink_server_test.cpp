// The client's TLS link, driven through its windows, against the real order server binary over TLS:
// a login, then Trade reports whose handshakes resume the login's session.
//
// A resumed handshake shows no certificate. So once the client has logged in, the server is given
// a certificate of an authority the client does not trust (SIGHUP, as an operator renewing it):
// a report that still goes through can only have resumed the session of the certificate the
// client checked at login, and a link that has no session to offer is refused.
#include "testcertificates.h"
#include "tests/server/serverprocess.h"
#include "ui/addtrade.h"
#include "ui/login.h"
#include "ui/mainwindow.h"
#include "ui/serverlink.h"
#include "ui/startup.h"
#include "uitestsupport.h"

#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <csignal>

class TlsLinkServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tradeReportsResumeTheLoginsSession();

private:
    // Puts \p certificate and the test's key where the server reads them, as an operator does.
    void install(TestCertificates::Server certificate);
    void sendTrade(const QString& volume);

    std::unique_ptr<TestCertificates> m_certificates;
    // The server's certificate and key, as an operator keeps them.
    std::optional<QTemporaryDir> m_files;
    std::unique_ptr<ServerProcess> m_server;
    std::optional<PinnedClientState> m_state;
    std::optional<MessageRecorder> m_recorder;
};

void TlsLinkServerTest::initTestCase()
{
    m_certificates = std::make_unique<TestCertificates>();
}

void TlsLinkServerTest::init()
{
    m_state.emplace();
    m_recorder.emplace();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    m_files.emplace();
    install(TestCertificates::Server::Valid);
    m_server = std::make_unique<ServerProcess>(
        QStringList{QStringLiteral("--tls-cert"), m_files->filePath(QStringLiteral("server.pem")),
            QStringLiteral("--tls-key"), m_files->filePath(QStringLiteral("server.key"))},
        TradeCheck::LoginRequired);
    QVERIFY2(m_server->start(), qPrintable(m_server->console() + m_server->errors()));
    startUp();
    frmMain->clientPort().setRemotePort(m_server->port());
    frmMain->clientPort().setSecurity({true, QList{m_certificates->authority()}});
    QVERIFY(QTest::qWaitForWindowExposed(frmLogin));
}

void TlsLinkServerTest::cleanup()
{
    shutDown();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_files.reset();
    m_recorder.reset();
    m_state.reset();
    QCOMPARE(QApplication::topLevelWidgets(), QWidgetList{});
}

void TlsLinkServerTest::install(TestCertificates::Server certificate)
{
    const auto copy = [](const QString& from, const QString& to) {
        QFile::remove(to);
        QVERIFY(QFile::copy(from, to));
    };
    copy(m_certificates->certificateFile(certificate), m_files->filePath(QStringLiteral("server.pem")));
    copy(m_certificates->keyFile(), m_files->filePath(QStringLiteral("server.key")));
}

// Sends BUY volume ABC at 12.5 from the Add Trade window.
void TlsLinkServerTest::sendTrade(const QString& volume)
{
    frmAddTrade->show();
    frmAddTrade->findChild<QLineEdit*>(QStringLiteral("edtSymbol"))->setText(QStringLiteral("ABC"));
    frmAddTrade->findChild<QLineEdit*>(QStringLiteral("edtQuantity"))->setText(volume);
    frmAddTrade->findChild<QLineEdit*>(QStringLiteral("edtPrice"))->setText(QStringLiteral("12.5"));
    QTest::mouseClick(frmAddTrade->findChild<QPushButton*>(QStringLiteral("btnSend")), Qt::LeftButton);
}

void TlsLinkServerTest::tradeReportsResumeTheLoginsSession()
{
    frmLogin->findChild<QLineEdit*>(QStringLiteral("edtUsername"))->setText(QStringLiteral("trader"));
    frmLogin->findChild<QLineEdit*>(QStringLiteral("edtPassword"))->setText(QStringLiteral("trader1"));
    QTest::mouseClick(frmLogin->findChild<QPushButton*>(QStringLiteral("btnOk")), Qt::LeftButton);
    QTRY_VERIFY(!frmLogin->isVisible());

    install(TestCertificates::Server::FromAnotherAuthority);
    m_server->signal(SIGHUP);
    QVERIFY(m_server->waitForConsole(QStringLiteral("tls: renewed; new connections get the certificate")));

    // Two in turn: a report's connection closes before any new ticket, so both offer the login's.
    sendTrade(QStringLiteral("100"));
    sendTrade(QStringLiteral("200"));
    QCOMPARE(m_recorder->errors(), QStringList());
    QVERIFY(m_server->waitForJournal(2));
    const QList<QJsonObject> journal = m_server->journal();
    QCOMPARE(journal.size(), 2);
    for (const auto& [record, volume] : {std::pair{journal[0], 100}, std::pair{journal[1], 200}}) {
        QCOMPARE(record.value(QStringLiteral("username")).toString(), QStringLiteral("trader"));
        QCOMPARE(record.value(QStringLiteral("volume")).toInt(), volume);
    }

    // Without a session, the certificate the server now shows is checked, and refused.
    ServerLink fresh;
    fresh.setRemoteHost(frmMain->clientPort().remoteHost());
    fresh.setRemotePort(m_server->port());
    fresh.setSecurity({true, QList{m_certificates->authority()}});
    try {
        fresh.setConnected(true);
        QFAIL("a link without a session connected to a server whose certificate it does not trust");
    } catch (const LinkError& error) {
        QVERIFY2(QString::fromStdString(error.what())
                     .startsWith(QStringLiteral("The order server's certificate is not "
                                                "trusted")),
            error.what());
    }
}

QTEST_MAIN(TlsLinkServerTest)
#include "tlslink_server_test.moc"
