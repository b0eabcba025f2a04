// The order server's logins as a program: passwords checked on workers so that nobody waits for
// another's login, no check for peers that have gone, hashed and plain-text accounts, and the
// hashing command. (The throttle's delays are tested in login/logons_test, on a clock the test
// moves.)

#include "serverprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray demoTrade = wireBytes("35=8|54=0|55=ABC|32=100|31=12.5|9003=trader|11=trader008KS001");
const QByteArray demoLogon = wireBytes("35=A|553=trader|554=trader1");
const QByteArray demoLoginAccepted = wireBytes("35=LR|58=OK|9001=0|");
const QByteArray loginRefused = wireBytes("35=LR|58=Unknown user id or wrong password|9001=0|");

/// \brief Connections from one address that log in again each time their answer comes, so that
/// the server always has a login from them to check. Their answers count the password checks
/// done for them: the clock the other peers are measured by.
class LoginFlood {
public:
    LoginFlood(const char* source, quint16 port, int connections)
    {
        for (int i = 0; i < connections; ++i) {
            m_sockets.push_back(connectFrom(source, port));
            QTcpSocket* socket = m_sockets.back().get();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_pending[socket] += socket->readAll();
                while (m_pending[socket].count('\x01') >= 3) {
                    const qsizetype end = m_pending[socket].indexOf(demoLoginAccepted);
                    if (end < 0)
                        return;
                    m_pending[socket].remove(0, end + demoLoginAccepted.size());
                    ++m_answers;
                    socket->write(demoLogon);
                }
            });
            socket->write(demoLogon);
        }
    }

    [[nodiscard]] qsizetype answers() const { return m_answers; }

private:
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    QHash<QTcpSocket*, QByteArray> m_pending;
    qsizetype m_answers = 0;
};

// Waits for the whole Login reply of a request sent before, letting the event loop run.
QByteArray waitForReply(QTcpSocket& socket, int timeoutMs = 10000)
{
    QByteArray reply;
    (void)QTest::qWaitFor(
        [&] {
            reply += socket.readAll();
            return reply.count('\x01') >= 3;
        },
        timeoutMs);
    return reply;
}

// Sends \p bytes, ends the stream and waits for the server to close: it has handled the message.
// Waits in the event loop, so that the other peers of the test go on meanwhile.
bool sendAndWaitForTheClose(quint16 port, const QByteArray& bytes)
{
    QTcpSocket socket;
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    QSignalSpy disconnected(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!connected.wait(5000))
        return false;
    QSignalSpy written(&socket, &QTcpSocket::bytesWritten);
    socket.write(bytes);
    while (socket.bytesToWrite() > 0)
        if (!written.wait(5000))
            return false;
    ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR);
    return !disconnected.isEmpty() || disconnected.wait(5000);
}

// The processor time the process \p pid has taken so far, all its threads together, in clock ticks.
qint64 processorTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // utime and stime, fields 14 and 15; the name before them, in parentheses, may hold blanks.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// Milliseconds from sending a Logon request on a connection from \p source to its accepted answer.
qint64 timeOfALogin(quint16 port, const char* source)
{
    const std::unique_ptr<QTcpSocket> socket = connectFrom(source, port);
    QElapsedTimer waited;
    waited.start();
    return askAndWait(*socket, demoLogon) == demoLoginAccepted ? waited.elapsed() : -1;
}

// Connects from \p source, sends \p bytes and resets the connection (SO_LINGER 0, then close).
bool sendAndReset(quint16 port, const char* source, const QByteArray& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool sent = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0
        && ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0
        && ::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
    return sent;
}

QString hashOf(const QByteArray& passwordLine)
{
    QProcess command;
    command.start(QStringLiteral(TALVENOR_ORDER_SERVER), {QStringLiteral("--hash-password")});
    if (!command.waitForStarted())
        return {};
    command.write(passwordLine);
    command.closeWriteChannel();
    if (!command.waitForFinished(10000) || command.exitCode() != 0)
        return {};
    return QString::fromUtf8(command.readAllStandardOutput()).trimmed();
}

} // namespace

class OrderServerLoginTest : public QObject {
    Q_OBJECT

private slots:
    void slowHashNeverStallsAnotherPeer();
    void logonRequestsOfPeersThatResetCostNoCheck();
    void hashedAndPlainTextAccountsBothLogIn();
    void accountsFileReadAgainOnSighupCountsAtTheNextLogin();
    void noLoginIsLoggedAfterTheStop();
    void userIdAndPasswordAreComparedExactly();
    void tradeIsJournaledOnlyForAUserLoggedInFromItsAddress();
    void loginFloodIsBoundedAndKnownAddressesGoFirst();
};

void OrderServerLoginTest::slowHashNeverStallsAnotherPeer()
{
    ServerProcess server;
    QVERIFY(server.start());
    // As many logins waiting from one address as connections; each check takes tens of ms.
    LoginFlood flood("127.0.0.2", server.port(), 16);
    QVERIFY(QTest::qWaitFor([&] { return flood.answers() >= 10; }, 20000));

    // Trade reports are journaled in the meantime, one after another, none waiting for a check.
    constexpr int trades = 20;
    qsizetype before = flood.answers();
    for (int i = 0; i < trades; ++i)
        QVERIFY(sendAndWaitForTheClose(server.port(), demoTrade));
    QVERIFY(server.waitForJournal(trades));
    const qsizetype duringTrades = flood.answers() - before;

    // Another address's login waits for about one check (a worker is the flood's at most), not for
    // the flood's queue of them.
    const std::unique_ptr<QTcpSocket> other = connectFrom("127.0.0.3", server.port());
    before = flood.answers();
    other->write(demoLogon);
    QCOMPARE(waitForReply(*other), demoLoginAccepted);
    const qsizetype duringLogin = flood.answers() - before;

    // Not measurements: the flood's answers are the clock. Checked on the I/O thread, a check
    // would hold up each trade; checked in the order they came, the login would wait while most
    // of the 16 connections were answered.
    QVERIFY2(duringTrades <= trades / 4,
        qPrintable(QStringLiteral("%1 flood answers during %2 trades").arg(duringTrades).arg(trades)));
    QVERIFY2(duringLogin <= 5, qPrintable(QStringLiteral("%1 flood answers before the login").arg(duringLogin)));
}

void OrderServerLoginTest::logonRequestsOfPeersThatResetCostNoCheck()
{
    ServerProcess server;
    QVERIFY(server.start());
    const qint64 pid = server.processId();

    // A genuine login's usual time, the slowest of three as the machine's load moves them, and
    // what its check costs the server.
    qint64 usual = 0;
    const qint64 beforeChecks = processorTime(pid);
    for (int i = 0; i < 3; ++i) {
        const qint64 time = timeOfALogin(server.port(), "127.0.0.2");
        QVERIFY(time >= 0);
        usual = std::max(usual, time);
    }
    const double checkCost = static_cast<double>(processorTime(pid) - beforeChecks) / 3;
    QVERIFY(checkCost > 0);

    // Sixty peers, from as many addresses, send a Logon request and reset the connection, and a
    // genuine login comes behind them: all before the server reads any, held still meanwhile.
    constexpr int resets = 60;
    const qint64 before = processorTime(pid);
    QCOMPARE(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    for (int i = 1; i <= resets; ++i)
        QVERIFY(sendAndReset(server.port(), qPrintable(QStringLiteral("127.0.1.%1").arg(i)), demoLogon));
    const std::unique_ptr<QTcpSocket> genuine = connectFrom("127.0.0.3", server.port());
    genuine->write(demoLogon);
    QVERIFY(genuine->waitForBytesWritten());
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(::kill(static_cast<pid_t>(pid), SIGCONT), 0);

    QCOMPARE(waitForReply(*genuine), demoLoginAccepted);
    const qint64 answeredAfter = waited.elapsed();
    const QString notAnswered = QStringLiteral("Logon request not answered: the peer had closed the connection");
    QVERIFY(QTest::qWaitFor([&] { return server.console().count(notAnswered) == resets; }));
    const double spent = static_cast<double>(processorTime(pid) - before);

    // None of the sixty was checked.
    QCOMPARE(server.console().count(QStringLiteral("login accepted")), 4);
    QVERIFY2(answeredAfter <= 2 * usual,
        qPrintable(QStringLiteral("answered after %1 ms, usually within %2 ms").arg(answeredAfter).arg(usual)));
    // All the server did meanwhile, but for the genuine login's check, costs less than a tenth of
    // a check for each of the sixty.
    QVERIFY2((spent - checkCost) * 10 < resets * checkCost,
        qPrintable(QStringLiteral("%1 ticks for the resets and a login; a check costs %2").arg(spent).arg(checkCost)));
}

void OrderServerLoginTest::hashedAndPlainTextAccountsBothLogIn()
{
    const QString hash = hashOf("s3cret\n");
    QVERIFY2(hash.startsWith(QStringLiteral("$argon2id$")), qPrintable(hash));

    const QTemporaryDir folder;
    const QString accounts = folder.filePath(QStringLiteral("accounts"));
    {
        QFile file(accounts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("alice:" + hash.toUtf8() + ":0\nbob:b0b-pass:1\n");
    }
    ServerProcess started({QStringLiteral("--accounts"), accounts});
    QVERIFY2(started.start(), qPrintable(started.errors()));
    QVERIFY(started.waitForConsole(QStringLiteral("accounts: 2 from ")));
    const QString console = started.console();
    QVERIFY(console.contains(QStringLiteral("\naccounts: \"bob\" has its password in plain text; replace it with a "
                                            "hash from talvenor-order-server --hash-password\n")));
    QCOMPARE(console.count(QStringLiteral("in plain text")), 1);
    QVERIFY(!console.contains(QStringLiteral("b0b-pass")));

    const quint16 port = started.port();
    QCOMPARE(exchange(port, wireBytes("35=A|553=alice|554=s3cret")), wireBytes("35=LR|58=OK|9001=0|"));
    QCOMPARE(exchange(port, wireBytes("35=A|553=bob|554=b0b-pass")), wireBytes("35=LR|58=OK|9001=1|"));
    // The peer cannot tell an unknown user id from a wrong password; the console can.
    QCOMPARE(exchange(port, wireBytes("35=A|553=alice|554=b0b-pass")), loginRefused);
    QCOMPARE(exchange(port, wireBytes("35=A|553=mallory|554=s3cret")), loginRefused);
    QVERIFY(started.waitForConsole(QStringLiteral("login refused: unknown user id \"mallory\"")));
    QVERIFY(started.console().contains(QStringLiteral("login refused: wrong password for \"alice\"")));
    QVERIFY(!started.console().contains(QStringLiteral("s3cret")));
}

void OrderServerLoginTest::accountsFileReadAgainOnSighupCountsAtTheNextLogin()
{
    const QTemporaryDir folder;
    const QString accounts = folder.filePath(QStringLiteral("accounts"));
    const auto writeAccounts = [&accounts](const QByteArray& text) {
        QFile file(accounts);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    };
    QVERIFY(writeAccounts("alice:first:0\nbob:b0b-pass:1\n"));
    ServerProcess server({QStringLiteral("--accounts"), accounts});
    QVERIFY2(server.start(), qPrintable(server.errors()));
    const quint16 port = server.port();
    QCOMPARE(exchange(port, wireBytes("35=A|553=alice|554=first")), wireBytes("35=LR|58=OK|9001=0|"));

    // Alice removed, Bob's password and trader type changed, Carol added.
    QVERIFY(writeAccounts("bob:second:0\ncarol:c4rol:1\n"));
    server.signal(SIGHUP);
    QVERIFY(server.waitForConsole(QStringLiteral("accounts: read again: 2 from ") + accounts));
    QCOMPARE(exchange(port, wireBytes("35=A|553=alice|554=first")), loginRefused);
    QCOMPARE(exchange(port, wireBytes("35=A|553=bob|554=b0b-pass")), loginRefused);
    QCOMPARE(exchange(port, wireBytes("35=A|553=bob|554=second")), wireBytes("35=LR|58=OK|9001=0|"));
    QCOMPARE(exchange(port, wireBytes("35=A|553=carol|554=c4rol")), wireBytes("35=LR|58=OK|9001=1|"));

    // A file that cannot be used leaves the accounts read before in place.
    QVERIFY(writeAccounts("carol:c4rol\n"));
    server.signal(SIGHUP);
    QVERIFY(server.waitForConsole(QStringLiteral("accounts: not read again: ") + accounts
        + QStringLiteral(":1: expected user:password:tradertype; the accounts read before stay in use")));
    QCOMPARE(exchange(port, wireBytes("35=A|553=carol|554=c4rol")), wireBytes("35=LR|58=OK|9001=1|"));
    QCOMPARE(server.stop(), 0);
}

void OrderServerLoginTest::noLoginIsLoggedAfterTheStop()
{
    ServerProcess server;
    QVERIFY(server.start());
    // Both workers always hold a check when the stop comes.
    LoginFlood first("127.0.0.2", server.port(), 4);
    LoginFlood second("127.0.0.3", server.port(), 4);
    QVERIFY(QTest::qWaitFor([&] { return first.answers() + second.answers() >= 4; }, 20000));

    QCOMPARE(server.stop(SIGTERM), 0);
    // A check that ends after the stop answers nobody: its connection is closed already.
    const QStringList lines = server.console().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.last().endsWith(QStringLiteral(" - stopped (SIGTERM); 0 trades journaled in this run")),
        qPrintable(lines.last()));
}

void OrderServerLoginTest::userIdAndPasswordAreComparedExactly()
{
    // A hashed password with blanks around it, and a plain-text account with blanks around its
    // parts in the file, which the file's reader drops.
    const QString hash = hashOf(" pw \n");
    QVERIFY2(hash.startsWith(QStringLiteral("$argon2id$")), qPrintable(hash));
    const QTemporaryDir folder;
    const QString accounts = folder.filePath(QStringLiteral("accounts"));
    {
        QFile file(accounts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("alice:" + hash.toUtf8() + ":0\n  trader : trader1 : 0  \n");
    }
    ServerProcess server({QStringLiteral("--accounts"), accounts});
    QVERIFY2(server.start(), qPrintable(server.errors()));

    const struct {
        const char* request;
        bool accepted;
    } rows[] = {
        {"35=A|553=alice|554= pw ", true},
        {"35=A|553=alice|554=pw", false},
        {"35=A|553=alice|554= pw", false},
        {"35=A|553=trader|554=trader1", true},
        // As the client sends a blank typed after the user id: refused at once, not accepted for
        // "trader" and then followed by Trade reports that name "trader ".
        {"35=A|553=trader |554=trader1", false},
        {"35=A|553= trader|554=trader1", false},
        {"35=A|553=trader|554=trader1 ", false},
    };
    for (const auto& row : rows)
        QVERIFY2(exchange(server.port(), wireBytes(row.request)) == (row.accepted ? demoLoginAccepted : loginRefused),
            row.request);
    QVERIFY(server.waitForConsole(QStringLiteral("login refused: unknown user id \"trader \"")));
    QVERIFY(server.console().contains(QStringLiteral("login refused: unknown user id \" trader\"")));
}

namespace {

// Sends \p bytes from \p source and closes, as the client sends a Trade report.
void sendFrom(const char* source, quint16 port, const QByteArray& bytes)
{
    const std::unique_ptr<QTcpSocket> socket = connectFrom(source, port);
    socket->write(bytes);
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected();
}

} // namespace

void OrderServerLoginTest::tradeIsJournaledOnlyForAUserLoggedInFromItsAddress()
{
    QTemporaryDir folder;
    const QStringList options{QStringLiteral("--journal"), folder.filePath(QStringLiteral("trades.jsonl"))};
    auto server = std::make_unique<ServerProcess>(options, TradeCheck::LoginRequired);
    QVERIFY(server->start());
    const quint16 port = server->port();

    // No login; a refused login; an empty user name.
    sendFrom("127.0.0.1", port, demoTrade);
    QCOMPARE(exchange(port, wireBytes("35=A|553=trader|554=wrong")), loginRefused);
    sendFrom("127.0.0.1", port, demoTrade);
    sendFrom("127.0.0.1", port, wireBytes("35=8|54=0|55=ABC|32=100|31=12.5|9003=|11=008KS001"));
    QVERIFY(server->waitForConsole(QStringLiteral("user \"\" has not logged in from 127.0.0.1 within 86400 s")));
    QCOMPARE(server->console().count(QStringLiteral(
                 "Trade report refused: user \"trader\" has not logged in from 127.0.0.1 within 86400 s")),
        2);

    // Logged in from one address: its trades count, another address's do not, nor a name with a blank.
    {
        const std::unique_ptr<QTcpSocket> login = connectFrom("127.0.0.1", port);
        QCOMPARE(askAndWait(*login, demoLogon), demoLoginAccepted);
    }
    sendFrom("127.0.0.2", port, demoTrade);
    sendFrom("127.0.0.1", port, wireBytes("35=8|54=0|55=ABC|32=100|31=12.5|9003=trader |11=trader 008KS001"));
    sendFrom("127.0.0.1", port, demoTrade);
    QVERIFY(server->waitForJournal(1));
    QVERIFY(server->waitForConsole(QStringLiteral("user \"trader\" has not logged in from 127.0.0.2")));
    QVERIFY(server->console().contains(QStringLiteral("user \"trader \" has not logged in from 127.0.0.1")));
    QCOMPARE(server->stop(), 0);
    QCOMPARE(server->journal().size(), 1);

    // The login outlives a restart: a running client does not log in again.
    server = std::make_unique<ServerProcess>(options, TradeCheck::LoginRequired);
    QVERIFY(server->start());
    sendFrom("127.0.0.1", server->port(), demoTrade);
    QVERIFY(server->waitForJournal(2));
    QCOMPARE(server->stop(), 0);
}

void OrderServerLoginTest::loginFloodIsBoundedAndKnownAddressesGoFirst()
{
    ServerProcess server({QStringLiteral("--max-connections"), QStringLiteral("4000")});
    QVERIFY(server.start());
    const quint16 port = server.port();
    // 127.0.0.1 has logged in before: the server knows it.
    {
        const std::unique_ptr<QTcpSocket> login = connectFrom("127.0.0.1", port);
        QCOMPARE(askAndWait(*login, demoLogon), demoLoginAccepted);
    }

    // Addresses never seen: 300 that wait for their answers, more than the server lets wait ...
    const QByteArray unknownLogon = wireBytes("35=A|553=nobody|554=guess");
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    for (int i = 0; i < 300; ++i) {
        const QByteArray source = QStringLiteral("127.3.%1.%2").arg(i / 200).arg(i % 200 + 1).toLatin1();
        waiting.push_back(connectFrom(source.constData(), port));
        waiting.back()->write(unknownLogon);
        waiting.back()->flush();
    }
    // ... and 2,000 that send one Logon request each and go.
    for (int i = 0; i < 2000; ++i) {
        const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr
            = htonl(0x7F040000U + static_cast<quint32>(i / 250) * 256 + static_cast<quint32>(i % 250) + 1);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(::bind(peer, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0);
        QVERIFY(::connect(peer, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0);
        QVERIFY(::send(peer, unknownLogon.constData(), static_cast<size_t>(unknownLogon.size()), 0) > 0);
        ::close(peer);
    }

    const std::unique_ptr<QTcpSocket> trader = connectFrom("127.0.0.1", port);
    QElapsedTimer answered;
    answered.start();
    QCOMPARE(askAndWait(*trader, demoLogon, 60000), demoLoginAccepted);
    const qint64 traderMs = answered.elapsed();
    const qint64 residentKiB = server.residentKiB();
    // What the server had sent them by then.
    QTest::qWait(100);

    // Served ahead: when the known address had its answer, addresses never seen still waited.
    const QByteArray busy = wireBytes("35=LR|58=The server is busy; please try again in a moment|9001=0|");
    int busyAnswers = 0;
    int stillWaiting = 0;
    for (const auto& socket : waiting) {
        const QByteArray reply = socket->readAll();
        busyAnswers += reply == busy ? 1 : 0;
        stillWaiting += reply.isEmpty() ? 1 : 0;
    }
    qInfo("known address answered after %lld ms; %d busy answers, %d still waiting; server resident %lld KiB", traderMs,
        busyAnswers, stillWaiting, residentKiB);
    QVERIFY(busyAnswers > 0);
    QVERIFY(stillWaiting > 0);
    // Stated bound: the password workers' memory (64 MiB a check, two workers) and the rest well
    // under 100 MiB, however many addresses flood.
    QVERIFY2(residentKiB > 0 && residentKiB < 256 * 1024, qPrintable(QString::number(residentKiB)));
    QVERIFY(server.console().contains(QStringLiteral("login refused: server busy, not checked")));
    QCOMPARE(server.stop(), 0);
}

QTEST_GUILESS_MAIN(OrderServerLoginTest)
#include "orderserver_login_test.moc"
