// The order server with its journal in PostgreSQL, as a program against a throwaway database:
// trades read back, a wrong URI or password, the database stopped and started under load, a stop
// while it is away, and two servers on one database with one of them killed.

#include "serverprocess.h"

#include "server/database/schema.h"
#include "server/journal/spillfile.h"
#include "tests/server/postgres/testdatabase.h"
#include "tests/wiretext.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using talvenor::orderserver::DatabaseConnection;
using talvenor::orderserver::DatabaseUri;

namespace {

// Runs the order server as a separate process that journals trades into a throwaway PostgreSQL
// database, then checks the table against what clients saw and what the console showed. Reports
// are sent over plain sockets, either one by one with sendOn or by a Sender thread that keeps
// sending numbered reports and records the numbers whose connection closed cleanly. Since the
// volume is the only field that changes, storedVolumes, shownVolumes and Sender::clean can each be
// sorted and compared directly. query and execute open a new connection for every call, because a
// test may halt and resume the database between them. init rebuilds the tables before each test,
// so every test starts from an empty trades table.
std::string tradeBytes(std::string_view symbol, std::int64_t volume)
{
    // Every report is identical apart from the volume, which is how a report is matched across the
    // table, the console and the sender.
    const std::string readable = "35=8|54=0|55=" + std::string(symbol) + "|32=" + std::to_string(volume)
        + "|31=12.5|9003=trader|11=trader008KS001";
    return talvenor::test::wire(std::string_view(readable));
}

// A connection to the server on 127.0.0.1, or -1 when it is refused.
int connectTo(quint16 port)
{
    // SOCK_CLOEXEC keeps this descriptor out of any server process the test starts by exec while
    // it is open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connect, as when the server has closed its listener while the database is away,
    // returns -1. Sender retries in that case, and the load test expects it.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the report, ends the stream as the client does and waits for the server's end: true when
// the server closed cleanly, having read the whole report; false when it refused or reset.
bool sendOn(int fd, const std::string& bytes)
{
    // With a 10-second receive timeout, a server that never closes makes recv return -1 instead of
    // blocking forever, and the exchange then counts as not clean.
    const timeval patience{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char byte = 0;
    // MSG_NOSIGNAL turns a reset into a send error instead of a SIGPIPE that would kill the test.
    // The chain stops at the first failure: a short send, a failed shutdown, or a recv that gets a
    // byte, an error or a timeout all give false. Only a recv of 0, meaning an orderly close by
    // the server, is clean.
    const bool clean = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())
        && ::shutdown(fd, SHUT_WR) == 0 && ::recv(fd, &byte, 1, 0) == 0;
    ::close(fd);
    return clean;
}

// Sends reports numbered from 1 to a server, one connection each, on a thread of its own, until
// stopped; remembers the numbers of those whose connection closed cleanly.
class Sender {
public:
    // The thread starts inside the member initializer. This works only because m_thread is
    // declared last, so m_stop, m_mutex and m_clean already exist when the lambda runs.
    Sender(quint16 port, std::string symbol)
        : m_thread([this, port, symbol = std::move(symbol)] {
              // A refused connect still uses up a number, so the sent volumes have gaps but never
              // repeat. Because of that, a duplicate in the table can only come from the server
              // storing a report twice.
              for (std::int64_t volume = 1; !m_stop; ++volume) {
                  const int fd = connectTo(port);
                  if (fd < 0) {
                      // A short sleep while the listener is closed keeps the thread from spinning
                      // on refused connects.
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      continue;
                  }
                  if (sendOn(fd, tradeBytes(symbol, volume))) {
                      const std::lock_guard lock(m_mutex);
                      m_clean.push_back(volume);
                  }
              }
          })
    {
    }
    // The destructor stops and joins, so the thread never outlives the members it uses, even when
    // a QVERIFY returns from the test early.
    ~Sender() { stop(); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // m_stop is read only between reports, so stop can wait for one exchange in progress, which is
    // bounded by the 10-second receive timeout.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Returns a copy taken under the lock, since the sending thread may push a number at the same
    // moment.
    [[nodiscard]] std::vector<std::int64_t> clean()
    {
        const std::lock_guard lock(m_mutex);
        return m_clean;
    }
    // The target is counted from now. With 200 clean reports already and more = 200, it waits for
    // 400, for at most 30 seconds, while qWaitFor keeps processing events.
    [[nodiscard]] bool waitForMore(std::size_t more)
    {
        const std::size_t target = clean().size() + more;
        return QTest::qWaitFor([&] { return clean().size() >= target; }, 30000);
    }

private:
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::vector<std::int64_t> m_clean;
    std::thread m_thread;
};

// The time limit for each database open and each statement in these helpers.
constexpr std::chrono::milliseconds patience{10000};

// Values come back as the text libpq returns, one QStringList per row in result order.
std::vector<QStringList> query(const std::string& sql)
{
    DatabaseConnection connection = DatabaseConnection::open(DatabaseUri(talvenor::test::testDatabaseUri()), patience);
    const auto result = connection.run(sql, {}, patience);
    std::vector<QStringList> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        QStringList values;
        for (int column = 0; column < PQnfields(result.get()); ++column)
            values << QString::fromUtf8(PQgetvalue(result.get(), row, column));
        rows.push_back(values);
    }
    return rows;
}

// Used for setup statements whose result is not needed. It throws away the script's return value.
void execute(const std::string& sql)
{
    DatabaseConnection connection = DatabaseConnection::open(DatabaseUri(talvenor::test::testDatabaseUri()), patience);
    (void)connection.runScript(sql, patience);
}

// The volumes of the rows \p server stored, in order.
std::vector<std::int64_t> storedVolumes(const char* server)
{
    std::vector<std::int64_t> volumes;
    // ORDER BY volume returns the volumes sorted, so they compare directly with sorted() lists. A
    // report stored twice stays as two entries and breaks the comparison.
    for (const QStringList& row :
        query("SELECT volume FROM trades WHERE server = '" + std::string(server) + "' ORDER BY volume"))
        volumes.push_back(row.at(0).toLongLong());
    return volumes;
}

std::vector<std::int64_t> sorted(std::vector<std::int64_t> numbers)
{
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The volumes of the trades a console showed.
std::vector<std::int64_t> shownVolumes(const QString& console)
{
    // Captures the number after BUY or SELL on each trade line of the console. The result is
    // sorted to match storedVolumes.
    static const QRegularExpression trade(QStringLiteral(" trade \"[^\"]*\": (?:BUY|SELL) (\\d+) \""));
    std::vector<std::int64_t> volumes;
    for (auto match = trade.globalMatch(console); match.hasNext();)
        volumes.push_back(match.next().captured(1).toLongLong());
    return sorted(std::move(volumes));
}

QString uri()
{
    return QString::fromStdString(talvenor::test::testDatabaseUri());
}

// A server journaling into the test database as \p name, its spill file in its own folder.
QStringList databaseOptions(const char* name, const QString& spillFile)
{
    // Each caller passes its own server name and spill file, so two servers on one database never
    // share a spill file and their rows stay apart in the server column.
    return {QStringLiteral("--journal"), uri(), QStringLiteral("--server-name"), QString::fromLatin1(name),
        QStringLiteral("--spill-file"), spillFile};
}

} // namespace

class OrderServerDatabaseTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void tradesReadBackExactlyWithTheServerName();
    void startRefused_data();
    void startRefused();
    void startRefusedWhenTheSpillFileCannotBeAppendedTo();
    void databaseStoppedAndStartedUnderLoadLosesNothing();
    void stopWhileTheDatabaseIsAwaySpillsAndLoadingStoresOnce();
    void twoServersOneDatabaseOneKilled();
};

// Runs before each test. The database is resumed first because an earlier failed test may have
// left it halted. The role from startRefused is dropped too, so a row's CREATE ROLE never meets a
// leftover role.
void OrderServerDatabaseTest::init()
{
    talvenor::test::resumeTestDatabase();
    execute("DROP TABLE IF EXISTS trades, accounts; DROP ROLE IF EXISTS test_orders");
    DatabaseConnection connection = DatabaseConnection::open(DatabaseUri(talvenor::test::testDatabaseUri()), patience);
    talvenor::orderserver::createTables(connection, patience);
}

// A final resume after all tests, so the database is not left halted.
void OrderServerDatabaseTest::cleanupTestCase()
{
    talvenor::test::resumeTestDatabase();
}

void OrderServerDatabaseTest::tradesReadBackExactlyWithTheServerName()
{
    const QTemporaryDir folder;
    const QString spill = folder.filePath(QStringLiteral("spill.jsonl"));
    ServerProcess desk(databaseOptions("desk-1", spill));
    QVERIFY2(desk.start(), qPrintable(desk.errors()));
    // The start line names both the URI and the server name that rows will carry.
    QVERIFY(desk.console().contains(QStringLiteral("journal: the trades table of %1 as server \"desk-1\"").arg(uri())));

    // These rows cover SQL quoting characters, the largest int64 volume, multi-byte UTF-8 text and
    // an empty username, to check that each value is stored exactly.
    const char* const trades[] = {
        "35=8|54=0|55=ABC|32=100|31=12.5|9003=trader|11=trader008KS001",
        "35=8|54=1|55=O'Brien \"Q\" \\ ;--|32=9223372036854775807|31=0.1|9003=j\xC3\xBCrgen|11=j\xC3\xBCrgen008KS002",
        "35=8|54=0|55=\xF0\x9F\x93\x88 \xE6\xA0\xAA|32=1|31=123456789.12345679|9003=|11=008KS003",
    };
    for (const char* trade : trades)
        QVERIFY(sendAndClose(desk.port(), wireBytes(trade)));
    // The test waits for three console trade lines. The next comment relies on a trade being shown
    // only after it is stored.
    QVERIFY(QTest::qWaitFor([&] { return desk.console().count(QStringLiteral(" trade \"")) == 3; }));
    // Shown on the console, so in the table.
    const std::vector<QStringList> rows
        = query("SELECT to_char(received AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), peer, server, side, "
                "symbol, volume, price, username, client_order_id FROM trades ORDER BY report");
    QCOMPARE(rows.size(), std::size_t{3});
    const QStringList expected[] = {
        {QStringLiteral("desk-1"), QStringLiteral("0"), QStringLiteral("ABC"), QStringLiteral("100"),
            QStringLiteral("12.5"), QStringLiteral("trader"), QStringLiteral("trader008KS001")},
        {QStringLiteral("desk-1"), QStringLiteral("1"), QStringLiteral("O'Brien \"Q\" \\ ;--"),
            QStringLiteral("9223372036854775807"), QStringLiteral("0.1"), QStringLiteral("jürgen"),
            QStringLiteral("jürgen008KS002")},
        {QStringLiteral("desk-1"), QStringLiteral("0"), QStringLiteral("📈 株"), QStringLiteral("1"),
            QStringLiteral("123456789.12345679"), QString(), QStringLiteral("008KS003")},
    };
    const QStringList console = desk.console().split(QLatin1Char('\n'));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // mid(2) drops the time and peer columns, which differ on every run. Those two are checked
        // against the console below.
        QCOMPARE(rows[i].mid(2), expected[i]);
        // The time and the peer the console showed for it.
        const QString shown = rows[i].at(0) + QLatin1Char(' ') + rows[i].at(1) + QStringLiteral(" trade \"")
            + expected[i].at(6) + QLatin1Char('"');
        QVERIFY2(
            std::any_of(console.begin(), console.end(), [&](const QString& line) { return line.startsWith(shown); }),
            qPrintable(shown));
    }
    QCOMPARE(desk.stop(), 0);
    QVERIFY(
        desk.console().contains(QStringLiteral("stopped (SIGTERM); 3 trades stored in the database in this run\n")));
    // The database stayed up the whole time, so nothing was spilled and no spill file may exist.
    QVERIFY(!QFile::exists(spill));
}

void OrderServerDatabaseTest::startRefused_data()
{
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("passwordFile");
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("message");

    const QString asOrders = QString::fromStdString(talvenor::test::testDatabaseUri("test_orders"));
    // Each row that needs it creates the role again in setUp, because init drops it before every
    // test.
    const QString roleWithPassword = QStringLiteral("CREATE ROLE test_orders LOGIN PASSWORD 'r1ght-pw'");
    // Inserts the user and the password "secret" into the URI. startRefused then checks that the
    // error never repeats it.
    QTest::newRow("password_in_the_uri") << uri().replace(
        QStringLiteral(":///"), QStringLiteral("://talvenor:secret@/"))
                                         << QString() << QString()
                                         << QStringLiteral("the database URI holds a password; put the password in "
                                                           "~/.pgpass or in the file PGPASSFILE names");
    QTest::newRow("wrong_password") << asOrders << QStringLiteral("*:*:*:test_orders:wrong") << roleWithPassword
                                    << QStringLiteral("password authentication failed for user \"test_orders\"");
    // The password is correct but the role has no grant, so only the INSERT permission check at
    // start can refuse it.
    QTest::newRow("no_right_to_insert") << asOrders << QStringLiteral("*:*:*:test_orders:r1ght-pw") << roleWithPassword
                                        << QStringLiteral(
                                               "the database user test_orders may not INSERT on the table trades");
    QTest::newRow("no_such_database") << uri().replace(QStringLiteral(":///talvenor"), QStringLiteral(":///nosuch"))
                                      << QString() << QString() << QStringLiteral("database \"nosuch\" does not exist");
    QTest::newRow("no_trades_table") << uri() << QString() << QStringLiteral("DROP TABLE trades")
                                     << QStringLiteral("the table trades does not fit: relation \"trades\" does not "
                                                       "exist; talvenor-order-server --init-database makes the tables");
    // The unclosed IPv6 bracket makes the URI unparseable, so it fails before any connection
    // attempt.
    QTest::newRow("not_a_database_uri") << QStringLiteral("postgresql://[::1/talvenor") << QString() << QString()
                                        << QStringLiteral("cannot read the database URI");
}

void OrderServerDatabaseTest::startRefused()
{
    QFETCH(QString, journal);
    QFETCH(QString, passwordFile);
    QFETCH(QString, setUp);
    QFETCH(QString, message);
    if (!setUp.isEmpty())
        execute(setUp.toStdString());

    ServerProcess server({QStringLiteral("--journal"), journal});
    if (!passwordFile.isEmpty()) {
        const QString path = server.folder() + QStringLiteral("/pgpass");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(passwordFile.toUtf8() + '\n');
        // The file is limited to its owner because libpq ignores a password file that others may
        // read, and this row would then test "no password" instead.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.close();
        server.setEnvironmentVariable(QStringLiteral("PGPASSFILE"), path);
    }
    // Every refusal has the same shape: start fails, the exit code is 1, the errors begin with the
    // program name, and the console stays empty.
    QVERIFY(!server.start());
    QCOMPARE(server.waitForExit(), 1);
    QVERIFY2(server.errors().startsWith(QStringLiteral("talvenor-order-server: ")), qPrintable(server.errors()));
    QVERIFY2(server.errors().contains(message), qPrintable(server.errors()));
    // None of the passwords used in these rows may appear in the error output.
    QVERIFY(!server.errors().contains(QStringLiteral("secret")));
    QVERIFY(!server.errors().contains(QStringLiteral("wrong")));
    QVERIFY(!server.errors().contains(QStringLiteral("r1ght-pw")));
    QCOMPARE(server.console(), QString());
}

void OrderServerDatabaseTest::startRefusedWhenTheSpillFileCannotBeAppendedTo()
{
    const QTemporaryDir folder;
    // The parent folder does not exist, so the append open fails with ENOENT before the server
    // serves anything.
    const QString spillFile = folder.path() + QStringLiteral("/missing/trades.spill.jsonl");
    ServerProcess server(databaseOptions("desk-1", spillFile));
    QVERIFY(!server.start());
    QCOMPARE(server.waitForExit(), 1);
    QVERIFY2(server.errors().contains(QStringLiteral("cannot open the spill file ") + spillFile
                 + QStringLiteral(" for appending: No such file or directory")),
        qPrintable(server.errors()));
    QCOMPARE(server.console(), QString());
}

void OrderServerDatabaseTest::databaseStoppedAndStartedUnderLoadLosesNothing()
{
    const QTemporaryDir folder;
    ServerProcess server(databaseOptions("desk-1", folder.filePath(QStringLiteral("spill.jsonl"))));
    QVERIFY2(server.start(), qPrintable(server.errors()));
    Sender sender(server.port(), "ABC");
    QVERIFY(sender.waitForMore(200));

    talvenor::test::haltTestDatabase();
    // With the database halted, the server keeps incoming reports in memory and refuses new
    // connections.
    QVERIFY(server.waitForConsole(QStringLiteral("reports waiting in memory, new connections refused"), 30000));
    // The listener is closed meanwhile: a trader's Send fails visibly.
    QCOMPARE(connectTo(server.port()), -1);

    talvenor::test::resumeTestDatabase();
    QVERIFY(server.waitForConsole(QStringLiteral("database: written again; accepting connections again"), 30000));
    // 200 more clean reports after the database returns show that writing and accepting really
    // resumed.
    QVERIFY(sender.waitForMore(200));
    // The sender stops before the server does, so no report is mid-exchange when SIGTERM arrives.
    sender.stop();
    QCOMPARE(server.stop(), 0);

    // Every report whose connection closed cleanly is in the table, once, and nothing else is.
    QCOMPARE(storedVolumes("desk-1"), sorted(sender.clean()));
    QCOMPARE(shownVolumes(server.console()), sorted(sender.clean()));
}

void OrderServerDatabaseTest::stopWhileTheDatabaseIsAwaySpillsAndLoadingStoresOnce()
{
    const QTemporaryDir folder;
    const QString spill = folder.filePath(QStringLiteral("spill.jsonl"));
    ServerProcess server(databaseOptions("desk-1", spill));
    QVERIFY2(server.start(), qPrintable(server.errors()));
    // Connected while the database is there; they send once it has gone.
    std::vector<int> peers;
    // The connections are made before the halt, because once the database is away the listener
    // refuses new ones.
    for (int i = 0; i < 3; ++i)
        peers.push_back(connectTo(server.port()));
    talvenor::test::haltTestDatabase();
    for (std::size_t i = 0; i < peers.size(); ++i)
        QVERIFY(sendOn(peers[i], tradeBytes("ABC", static_cast<std::int64_t>(i) + 1)));
    QVERIFY(server.waitForConsole(QStringLiteral("reports waiting in memory, new connections refused"), 30000));

    QCOMPARE(server.stop(), 0);
    QVERIFY2(server.console().contains(
                 QStringLiteral("database: the server stops while the database is away; 3 reports written to the "
                                "spill file %1 (talvenor-order-server --load-spill %1 puts them into the database)")
                     .arg(spill)),
        qPrintable(server.console()));
    QVERIFY(server.console().endsWith(QStringLiteral(
        "stopped (SIGTERM); 0 trades stored in the database in this run; 3 written to the spill file %1\n")
                                          .arg(spill)));
    // The spill file holds exactly the three reports that could not be written.
    QCOMPARE(talvenor::orderserver::SpillFile::reportsIn(spill.toStdString()), std::size_t{3});

    talvenor::test::resumeTestDatabase();
    // A start without --load-spill only prints a reminder about the spill file, so the table stays
    // empty afterwards.
    ServerProcess reminded(databaseOptions("desk-1", spill));
    QVERIFY2(reminded.start(), qPrintable(reminded.errors()));
    QVERIFY(reminded.console().contains(
        QStringLiteral("database: the spill file %1 holds 3 reports that may not be in the database; "
                       "talvenor-order-server --load-spill %1 puts them there, each once")
            .arg(spill)));
    QCOMPARE(reminded.stop(), 0);
    QVERIFY(storedVolumes("desk-1").empty());

    // --load-spill stores each spilled report once and then removes the file.
    ServerProcess loading(databaseOptions("desk-1", spill) << QStringLiteral("--load-spill") << spill);
    QVERIFY2(loading.start(), qPrintable(loading.errors()));
    QVERIFY(loading.console().contains(
        QStringLiteral("database: loaded the spill file %1: 3 reports added, 0 were in the database already; the "
                       "file is removed")
            .arg(spill)));
    QCOMPARE(loading.stop(), 0);
    QCOMPARE(storedVolumes("desk-1"), (std::vector<std::int64_t>{1, 2, 3}));
    QVERIFY(!QFile::exists(spill));
}

void OrderServerDatabaseTest::twoServersOneDatabaseOneKilled()
{
    const QTemporaryDir folder;
    ServerProcess killed(databaseOptions("desk-a", folder.filePath(QStringLiteral("a.jsonl"))));
    ServerProcess survivor(databaseOptions("desk-b", folder.filePath(QStringLiteral("b.jsonl"))));
    QVERIFY2(killed.start(), qPrintable(killed.errors()));
    QVERIFY2(survivor.start(), qPrintable(survivor.errors()));
    Sender toKilled(killed.port(), "AAA");
    Sender toSurvivor(survivor.port(), "BBB");
    QVERIFY(toKilled.waitForMore(300));
    QVERIFY(toSurvivor.waitForMore(300));

    // SIGKILL gives the server no chance to finish writing. In this test, waitForExit returns -1
    // for a process ended this way.
    killed.signal(SIGKILL);
    QCOMPARE(killed.waitForExit(), -1);
    toKilled.stop();
    QVERIFY(toSurvivor.waitForMore(300));
    toSurvivor.stop();
    QCOMPARE(survivor.stop(), 0);

    // What the killed server showed it had committed is in the table, once; what it had not
    // committed may be missing, but nothing it stored is there twice.
    const std::vector<std::int64_t> shown = shownVolumes(killed.console());
    const std::vector<std::int64_t> stored = storedVolumes("desk-a");
    QVERIFY(!shown.empty());
    // std::includes needs both ranges sorted: stored is sorted by ORDER BY, and shown is sorted by
    // shownVolumes.
    QVERIFY(std::includes(stored.begin(), stored.end(), shown.begin(), shown.end()));
    // On a sorted list, no two equal neighbours means no report was stored twice.
    QVERIFY(std::adjacent_find(stored.begin(), stored.end()) == stored.end());
    // The other served on, and lost nothing.
    QCOMPARE(storedVolumes("desk-b"), sorted(toSurvivor.clean()));
}

QTEST_GUILESS_MAIN(OrderServerDatabaseTest)
#include "orderserver_database_test.moc"
