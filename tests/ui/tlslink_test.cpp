// The client over TLS, driven through its windows, against real TLS servers on 127.0.0.1 that show
// certificates of the test's own authority: what reaches the server, and what the trader is told
// when the server cannot be trusted or does not speak TLS.
#include "opensslpeer.h"
#include "testcertificates.h"
#include "ui/addtrade.h"
#include "ui/login.h"
#include "ui/mainwindow.h"
#include "ui/serverlink.h"
#include "ui/startup.h"
#include "uitestsupport.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

using Authorities = std::optional<QList<QSslCertificate>>;

// Login uses the login window. Send uses the Add Trade window.
enum class Exchange { Login, Send };

// Whether \p bytes are one TLS record holding a ClientHello, and nothing else: the client's
// first flight, before anything of the exchange.
bool isClientHelloAlone(const QByteArray& bytes)
{
    // Six bytes is the minimum: a five-byte record header plus the first handshake byte.
    if (bytes.size() < 6)
        return false;
    // The cast keeps bytes of 0x80 and above from turning negative before shifting.
    const auto byte = [&bytes](int index) { return static_cast<unsigned char>(bytes[index]); };
    // Bytes 3 and 4 are the record's big-endian body length. For example, 0x00 0xC8 gives 200, so
    // the whole buffer must be exactly 205 bytes.
    const int length = byte(3) << 8 | byte(4);
    // A record type of 0x16 means a handshake, and a handshake type of 0x01 means ClientHello. The
    // size check rejects any extra bytes after the record.
    return byte(0) == 0x16 && byte(5) == 0x01 && bytes.size() == 5 + length;
}

// The leading space is there because the text is appended directly to a refusal sentence.
QString nothingSent(quint16 port)
{
    return QStringLiteral(" The connection to the order server at 127.0.0.1:%1 was closed before any login or trade "
                          "was sent.")
        .arg(port);
}

} // namespace

class TlsLinkTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginOverTls();
    void tradeReportOverTls();
    void untrustedServersAreRefused_data();
    void untrustedServersAreRefused();
    void serverWithoutTlsIsRefused_data();
    void serverWithoutTlsIsRefused();
    void handshakeThatNeverEndsIsGivenUpAfterFiveSeconds();
    void serverThatStreamsIsHeldBackAsWithoutTls();
    void laterExchangesResumeTheSession();
    void aSessionNeverStandsInForACertificateCheck();

private:
    void connectTo(quint16 port, const Authorities& authorities);
    void enter(Exchange exchange);

    // This is made once in initTestCase and shared by every test, so openssl runs only once per
    // run.
    std::unique_ptr<TestCertificates> m_certificates;
    std::optional<PinnedClientState> m_state;
    std::optional<MessageRecorder> m_recorder;
};

void TlsLinkTest::initTestCase()
{
    m_certificates = std::make_unique<TestCertificates>();
}

void TlsLinkTest::init()
{
    // Client state and the message recorder are fresh for each test, and are set up before
    // startUp() shows any window.
    m_state.emplace();
    m_recorder.emplace();
    // A fixed locale keeps numbers such as 12.5 in the same format on every machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    startUp();
    QVERIFY(QTest::qWaitForWindowExposed(frmLogin));
}

void TlsLinkTest::cleanup()
{
    shutDown();
    m_recorder.reset();
    m_state.reset();
    // This fails the test if any window outlives shutDown().
    QCOMPARE(QApplication::topLevelWidgets(), QWidgetList{});
}

// Points the client's link at 127.0.0.1:port over TLS, trusting the given authorities.
void TlsLinkTest::connectTo(quint16 port, const Authorities& authorities)
{
    frmMain->clientPort().setRemotePort(port);
    // A std::nullopt list means the system's authorities. An empty list trusts no authority at
    // all.
    frmMain->clientPort().setSecurity({true, authorities});
}

// Logs in as trader / secret, or sends BUY 100 ABC at 12.5 from the Add Trade window.
void TlsLinkTest::enter(Exchange exchange)
{
    // After returning, the test checks the outcome itself, for example whether the login window
    // has closed.
    if (exchange == Exchange::Login) {
        frmLogin->findChild<QLineEdit*>(QStringLiteral("edtUsername"))->setText(QStringLiteral("trader"));
        frmLogin->findChild<QLineEdit*>(QStringLiteral("edtPassword"))->setText(QStringLiteral("secret"));
        QTest::mouseClick(frmLogin->findChild<QPushButton*>(QStringLiteral("btnOk")), Qt::LeftButton);
        return;
    }
    frmAddTrade->show();
    frmAddTrade->findChild<QLineEdit*>(QStringLiteral("edtSymbol"))->setText(QStringLiteral("ABC"));
    frmAddTrade->findChild<QLineEdit*>(QStringLiteral("edtQuantity"))->setText(QStringLiteral("100"));
    frmAddTrade->findChild<QLineEdit*>(QStringLiteral("edtPrice"))->setText(QStringLiteral("12.5"));
    QTest::mouseClick(frmAddTrade->findChild<QPushButton*>(QStringLiteral("btnSend")), Qt::LeftButton);
}

void TlsLinkTest::loginOverTls()
{
    // LoopbackPeer is given an identity, so it speaks TLS with the Valid certificate.
    LoopbackPeer server(m_certificates->server(TestCertificates::Server::Valid));
    connectTo(server.port(), QList{m_certificates->authority()});

    enter(Exchange::Login);
    QVERIFY(server.waitForConnections(1));
    // QTRY is needed because the decrypted bytes may still be arriving.
    QTRY_COMPARE(server.connections()[0].received, wire("35=A|553=trader|554=secret"));
    server.reply(wire("35=LR|58=OK|9001=0|"));

    QTRY_VERIFY(!frmLogin->isVisible());
    // The client closes the link after the login reply, so no connection stays open.
    QVERIFY(server.waitForClientClose(0));
    QVERIFY(!frmMain->clientPort().connected());
    QCOMPARE(m_recorder->errors(), QStringList());
    QCOMPARE(m_recorder->messages(), QStringList());
}

void TlsLinkTest::tradeReportOverTls()
{
    LoopbackPeer server(m_certificates->server(TestCertificates::Server::Valid));
    connectTo(server.port(), QList{m_certificates->authority()});

    enter(Exchange::Send);

    QVERIFY(server.waitForConnections(1));
    QVERIFY(server.waitForClientClose(0));
    // 9003 is empty because no login has happened in this test.
    QCOMPARE(server.connections()[0].received, wire("35=8|54=0|55=ABC|32=100|31=12.5|9003=|11=008KS001"));
    QCOMPARE(m_recorder->errors(), QStringList());
    QVERIFY(!frmMain->clientPort().connected());
}

void TlsLinkTest::untrustedServersAreRefused_data()
{
    QTest::addColumn<TestCertificates::Server>("certificate");
    QTest::addColumn<bool>("systemAuthorities");
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<QString>("refusal");

    const QString untrusted = QStringLiteral(
        "The order server's certificate is not trusted: no certificate authority this client trusts has issued it.");
    // The expiry is formatted the way the expected refusal text shows it: UTC to the minute.
    const QString expiry = m_certificates->server(TestCertificates::Server::Expired)
                               .certificate.expiryDate()
                               .toUTC()
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
    // Each certificate case runs twice, once for login and once for send, and must be refused the
    // same way both times.
    for (const Exchange exchange : {Exchange::Login, Exchange::Send}) {
        const char* on = exchange == Exchange::Login ? "login" : "send";
        QTest::addRow("%s to a server of another authority", on)
            << TestCertificates::Server::FromAnotherAuthority << false << exchange << untrusted;
        QTest::addRow("%s trusting the system's authorities only", on)
            << TestCertificates::Server::Valid << true << exchange << untrusted;
        QTest::addRow("%s to a server whose certificate has expired", on)
            << TestCertificates::Server::Expired << false << exchange
            << QStringLiteral("The order server's certificate expired on %1.").arg(expiry);
        QTest::addRow("%s to a server whose certificate names another host", on)
            << TestCertificates::Server::NamingAnotherHost << false << exchange
            << QStringLiteral(
                   "The order server's certificate does not name 127.0.0.1, the server this client was built for.");
    }
}

void TlsLinkTest::untrustedServersAreRefused()
{
    QFETCH(TestCertificates::Server, certificate);
    QFETCH(bool, systemAuthorities);
    QFETCH(Exchange, exchange);
    QFETCH(QString, refusal);
    LoopbackPeer server(m_certificates->server(certificate));
    // Choosing the system's authorities leaves out the test authority, so even Valid is not
    // trusted.
    connectTo(server.port(), systemAuthorities ? Authorities() : QList{m_certificates->authority()});

    enter(exchange);

    // One box, and the server got the handshake alone: no password, no trade.
    QCOMPARE(m_recorder->errors(), QStringList{refusal + nothingSent(server.port())});
    QVERIFY(server.waitForConnections(1));
    // Exactly one connection shows that the client did not retry after the refusal.
    QCOMPARE(server.connections().size(), std::size_t{1});
    QVERIFY(server.waitForClientClose(0));
    // Nothing decrypted reached the server.
    QCOMPARE(server.connections()[0].received, QByteArray());
    QVERIFY(!frmMain->clientPort().connected());
    // The login window stays up and no wait cursor is left behind, so the trader can try again.
    QVERIFY(frmLogin->isVisible());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TlsLinkTest::serverWithoutTlsIsRefused_data()
{
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("failure");

    QTest::newRow("answers in plain text") << true << QStringLiteral("the TLS handshake failed (");
    QTest::newRow("closes the connection")
        << false << QStringLiteral("the server closed the connection during the TLS handshake");
}

void TlsLinkTest::serverWithoutTlsIsRefused()
{
    QFETCH(bool, answers);
    QFETCH(QString, failure);
    // With no identity given, the peer receives the client's raw TLS bytes.
    LoopbackPeer server;
    // The peer either answers the ClientHello with plain-text data, which breaks the handshake, or
    // hangs up mid-handshake. The two data rows expect different causes in the message.
    connect(&server, &LoopbackPeer::received, &server, [&server, answers](std::size_t index) {
        if (answers)
            server.reply(wire("35=LR|58=Unknown user id or wrong password|9001=0|"));
        else
            server.connections()[index].socket->disconnectFromHost();
    });
    connectTo(server.port(), QList{m_certificates->authority()});

    enter(Exchange::Login);

    QCOMPARE(m_recorder->errors().size(), 1);
    const QString shown = m_recorder->errors()[0];
    const QString start
        = QStringLiteral("Cannot connect securely to the order server at 127.0.0.1:%1: ").arg(server.port()) + failure;
    QVERIFY2(shown.startsWith(start), qPrintable(shown));
    QVERIFY2(
        shown.endsWith(QStringLiteral(". Is it a server without TLS? No login or trade was sent.")), qPrintable(shown));
    // This shows the only thing the client sent was its first TLS record.
    QVERIFY(isClientHelloAlone(server.connections()[0].received));
    QVERIFY(!frmMain->clientPort().connected());
    QVERIFY(frmLogin->isVisible());
    QCOMPARE(m_recorder->messages(), QStringList());
}

void TlsLinkTest::handshakeThatNeverEndsIsGivenUpAfterFiveSeconds()
{
    // The server answers the ClientHello with the start of a record that promises 16 KiB, then
    // trickles one byte every 100 ms: the handshake goes on, and never ends.
    LoopbackPeer server;
    QTimer trickle;
    // The initial record promises a body far longer than five seconds of trickling will deliver.
    QByteArray answer("\x16\x03\x03\x40\x00", 5);
    answer.append(16 * 1024, '\0');
    // The counter is shared with the timer lambda and tells the test how many bytes went out.
    qsizetype answered = 0;
    connect(&trickle, &QTimer::timeout, &server, [&] { server.reply(answer.mid(answered++, 1)); });
    connect(&server, &LoopbackPeer::received, &trickle, [&trickle] { trickle.start(100); });
    connectTo(server.port(), QList{m_certificates->authority()});
    Qt::CursorShape cursor = Qt::ArrowCursor;
    // The cursor is sampled halfway through the wait, while the handshake is still running.
    QTimer::singleShot(500, frmMain, [&cursor] {
        if (const QCursor* overridden = QGuiApplication::overrideCursor())
            cursor = overridden->shape();
    });

    enter(Exchange::Login);

    // More than five bytes means the trickle was running during the client's wait, so the timeout
    // fired on a handshake that was still moving.
    QVERIFY(answered > 5);
    QCOMPARE(cursor, Qt::WaitCursor);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QCOMPARE(m_recorder->errors(),
        QStringList{QStringLiteral("Cannot connect securely to the order server at 127.0.0.1:%1: the TLS handshake was "
                                   "not finished within 5 seconds. Is it a server without TLS? No login or trade was "
                                   "sent.")
                        .arg(server.port())});
    QVERIFY(isClientHelloAlone(server.connections()[0].received));
    QVERIFY(server.waitForClientClose(0));
    QVERIFY(!frmMain->clientPort().connected());
}

void TlsLinkTest::serverThatStreamsIsHeldBackAsWithoutTls()
{
    // StreamingPeer keeps sending that reply over TLS.
    const StreamingPeer server(wire("35=LR|58=OK|9001=x|"), m_certificates->server(TestCertificates::Server::Valid));
    connectTo(server.port(), QList{m_certificates->authority()});
    const ModalBoxStandIn boxes;

    enter(Exchange::Login);

    // The timeout is raised to 20 seconds because each box must be handled in turn.
    QTRY_VERIFY_WITH_TIMEOUT(boxes.texts().size() >= 20, 20000);
    // A nesting depth of one means no box opened inside another box's event loop.
    QCOMPARE(boxes.deepestNesting(), 1);
    QVERIFY(frmMain->clientPort().connected());
    // The client decrypts no more than it handles: what the server got out is what the client took
    // and what the two kernels buffer (at most 36 MiB here), not all it wanted to send.
    QVERIFY2(server.sent() < 64 * 1024 * 1024, qPrintable(QString::number(server.sent())));
}

void TlsLinkTest::laterExchangesResumeTheSession()
{
    // OpenSslPeer reads its certificate and key from files, and reports per connection whether the
    // session was resumed and whether close_notify arrived.
    OpenSslPeer server(m_certificates->certificateFile(TestCertificates::Server::Valid), m_certificates->keyFile(),
        wire("35=LR|58=OK|9001=0|"));
    connectTo(server.port(), QList{m_certificates->authority()});

    // TLS 1.3 hands out a session after the handshake: a login reads it with the reply.
    enter(Exchange::Login);
    QTRY_VERIFY(!frmLogin->isVisible());
    enter(Exchange::Send);
    enter(Exchange::Send);

    // The test waits for three finished connections: the login and two reports.
    const std::vector<OpenSslPeer::Connection> ended = server.waitForEnded(3);
    QCOMPARE(ended.size(), std::size_t{3});
    QCOMPARE(ended[0].received, wire("35=A|553=trader|554=secret"));
    // After login, 9003 carries the trader and 11 is prefixed with the trader, unlike the report
    // sent without a login in tradeReportOverTls.
    QCOMPARE(ended[1].received, wire("35=8|54=0|55=ABC|32=100|31=12.5|9003=trader|11=trader008KS001"));
    QCOMPARE(ended[2].received, wire("35=8|54=0|55=ABC|32=100|31=12.5|9003=trader|11=trader008KS002"));
    // Only the login handshake is a full one. Both reports resume its session.
    QCOMPARE((std::vector{ended[0].resumed, ended[1].resumed, ended[2].resumed}), (std::vector{false, true, true}));
    // Each connection says it has ended, so a report cut short by a lost connection never passes for a whole one.
    for (const OpenSslPeer::Connection& connection : ended)
        QVERIFY(connection.closeNotify);
    QCOMPARE(m_recorder->errors(), QStringList());
}

void TlsLinkTest::aSessionNeverStandsInForACertificateCheck()
{
    OpenSslPeer server(m_certificates->certificateFile(TestCertificates::Server::Valid), m_certificates->keyFile(),
        wire("35=LR|58=OK|9001=0|"));
    connectTo(server.port(), QList{m_certificates->authority()});
    enter(Exchange::Login);
    QTRY_VERIFY(!frmLogin->isVisible());

    // The same server, now to be trusted only if another authority has issued its certificate.
    connectTo(server.port(), Authorities(QList<QSslCertificate>{}));
    enter(Exchange::Send);

    QCOMPARE(m_recorder->errors().size(), 1);
    QVERIFY2(m_recorder->errors()[0].startsWith(QStringLiteral("The order server's certificate is not trusted")),
        qPrintable(m_recorder->errors()[0]));
    // The second connection ended without data, so the refusal came before the report was sent
    // even though a session was available.
    const std::vector<OpenSslPeer::Connection> ended = server.waitForEnded(2);
    QCOMPARE(ended.size(), std::size_t{2});
    QCOMPARE(ended[1].received, QByteArray());
}

QTEST_MAIN(TlsLinkTest)
#include "tlslink_test.moc"
