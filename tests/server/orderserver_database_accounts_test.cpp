// The order server with its accounts in PostgreSQL, as a program: each login reads the trader's
// row as it is then, a bad row refuses that login only, the database stopped and started again
// under the running server, and starts that cannot use the table. (The row checks one by one are
// tested in login/databaseaccounts_test.)

#include "serverprocess.h"

#include "server/database/databaseconnection.h"
#include "tests/server/postgres/testdatabase.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <string>

namespace {

using talvenor::orderserver::DatabaseConnection;
using talvenor::orderserver::DatabaseUri;

// Made with hashPassword("pw").
const std::string pwHash
    = "$argon2id$v=19$m=65536,t=2,p=1$4zp9sg3vzALO49W52unQVw$Mvp1cq6P7OuNPKW/Igg7OoH5w3IHT+7wnaMHOaN/aw0";

// The password of the role test_accounts, which only a password file gives the server.
const QString rolePassword = QStringLiteral("Tr0ub4dor-3");

const QByteArray loginRefused = wireBytes("35=LR|58=Unknown user id or wrong password|9001=0|");
const QByteArray serverUnavailable = wireBytes("35=LR|58=order server unavailable|9001=0|");

QByteArray acceptedAs(int traderType)
{
    return wireBytes(QStringLiteral("35=LR|58=OK|9001=%1|").arg(traderType).toUtf8().constData());
}

QByteArray logon(const QByteArray& userId, const QByteArray& password)
{
    return wireBytes("35=A|553=") + userId + wireBytes("|554=") + password;
}

// Runs statements as the test database's superuser, on a connection of their own: the database
// may have been stopped and started since the last.
void runSql(const std::string& statements)
{
    DatabaseConnection admin
        = DatabaseConnection::open(DatabaseUri(talvenor::test::testDatabaseUri()), talvenor::test::patience);
    (void)admin.runScript(statements, talvenor::test::patience);
}

QString databaseUri(const std::string& user = "talvenor", const std::string& database = "talvenor")
{
    return QString::fromStdString(talvenor::test::testDatabaseUri(user, database));
}

} // namespace

class OrderServerDatabaseAccountsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void accountsChangedWhileTheServerRunsCountAtTheNextLogin();
    void badRowRefusesThatLoginOnly_data();
    void badRowRefusesThatLoginOnly();
    void databaseAwayMakesTheServerUnavailableUntilItIsBack();
    void passwordComesFromThePasswordFile();
    void startThatCannotUseTheTableFails_data();
    void startThatCannotUseTheTableFails();

private:
    /// \brief A server whose accounts are those of \p uri, which finds the role's password in the
    /// password file of the test (or none, when \p passwordFile is empty).
    std::unique_ptr<ServerProcess> server(const QString& uri, const QByteArray& passwordFile = {});

    QTemporaryDir m_folder;
};

void OrderServerDatabaseAccountsTest::init()
{
    // A test that failed half-way may have left the database stopped.
    talvenor::test::resumeTestDatabase();
    // The role owns nothing and holds rights on the tables alone, which go with them.
    runSql("DROP TABLE IF EXISTS trades, accounts; DROP ROLE IF EXISTS test_accounts");
    runSql("CREATE TABLE accounts (user_id text PRIMARY KEY, password text NOT NULL, trader_type integer NOT NULL); "
           "INSERT INTO accounts VALUES ('hashed', '"
        + pwHash + "', 0), ('plain', 'pw', 1)");
    runSql("CREATE ROLE test_accounts LOGIN PASSWORD '" + rolePassword.toStdString() + "'");
}

void OrderServerDatabaseAccountsTest::cleanup()
{
    talvenor::test::resumeTestDatabase();
}

std::unique_ptr<ServerProcess> OrderServerDatabaseAccountsTest::server(
    const QString& uri, const QByteArray& passwordFile)
{
    auto process = std::make_unique<ServerProcess>(QStringList{QStringLiteral("--accounts"), uri});
    // The file is the test's own, so that a ~/.pgpass of the machine's never counts.
    const QString path = m_folder.filePath(QStringLiteral("pgpass"));
    QFile file(path);
    QFile::remove(path);
    if (!passwordFile.isEmpty()) {
        file.open(QIODevice::WriteOnly);
        // libpq ignores a password file that others may read.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(passwordFile);
        file.close();
    }
    process->setEnvironmentVariable(QStringLiteral("PGPASSFILE"), path);
    return process;
}

void OrderServerDatabaseAccountsTest::accountsChangedWhileTheServerRunsCountAtTheNextLogin()
{
    const std::unique_ptr<ServerProcess> process = server(databaseUri());
    QVERIFY2(process->start(), qPrintable(process->errors()));
    QVERIFY(process->console().contains(
        QStringLiteral("accounts: the table accounts of %1, read at each login").arg(databaseUri())));
    const quint16 port = process->port();

    QCOMPARE(exchange(port, logon("hashed", "pw")), acceptedAs(0));
    QCOMPARE(exchange(port, logon("plain", "pw")), acceptedAs(1));
    QCOMPARE(exchange(port, logon("hashed", "pW")), loginRefused);
    QCOMPARE(exchange(port, logon("alice", "first")), loginRefused);

    runSql("INSERT INTO accounts VALUES ('alice', 'first', 0)");
    QCOMPARE(exchange(port, logon("alice", "first")), acceptedAs(0));

    runSql("UPDATE accounts SET password = '" + pwHash + "' WHERE user_id = 'alice'");
    QCOMPARE(exchange(port, logon("alice", "first")), loginRefused);
    QCOMPARE(exchange(port, logon("alice", "pw")), acceptedAs(0));

    runSql("UPDATE accounts SET trader_type = 1 WHERE user_id = 'alice'");
    QCOMPARE(exchange(port, logon("alice", "pw")), acceptedAs(1));

    runSql("DELETE FROM accounts WHERE user_id = 'alice'");
    QCOMPARE(exchange(port, logon("alice", "pw")), loginRefused);
    QVERIFY(process->waitForConsole(QStringLiteral("login refused: unknown user id \"alice\"")));

    // Nothing to read again: the table is read at each login anyway.
    process->signal(SIGHUP);
    QVERIFY(process->waitForConsole(
        QStringLiteral("accounts: nothing to read again; each login reads its row from the database")));
    QCOMPARE(exchange(port, logon("plain", "pw")), acceptedAs(1));
    QCOMPARE(process->stop(), 0);
}

void OrderServerDatabaseAccountsTest::badRowRefusesThatLoginOnly_data()
{
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QByteArray>("userId");
    QTest::addColumn<QString>("consoleLine");

    QTest::newRow("empty user id") << QByteArray("'', 'pw', '0'") << QByteArray()
                                   << QStringLiteral("login refused: accounts row \"\": the user id is empty");
    QTest::newRow("control character in the user id")
        << QByteArray("E'al\\x1bice', 'pw', '0'")
        << QByteArray("al\x1b"
                      "ice")
        << QStringLiteral("login refused: accounts row \"al\\u001bice\": the user id holds a control character");
    QTest::newRow("hash cut off") << QByteArray("'alice', '" + QByteArray::fromStdString(pwHash.substr(0, 40))
        + "', '0'") << QByteArray("alice")
                                  << QStringLiteral(
                                         "login refused: accounts row \"alice\": the password hash is malformed");
    QTest::newRow("trader type not a number")
        << QByteArray("'alice', 'pw', 'restricted'") << QByteArray("alice")
        << QStringLiteral("login refused: accounts row \"alice\": the trader type is not a whole number");
}

void OrderServerDatabaseAccountsTest::badRowRefusesThatLoginOnly()
{
    QFETCH(QByteArray, values);
    QFETCH(QByteArray, userId);
    QFETCH(QString, consoleLine);
    // A table made by hand may hold what the one --init-database makes cannot.
    runSql("DROP TABLE accounts; CREATE TABLE accounts (user_id text, password text, trader_type text); "
           "INSERT INTO accounts VALUES ('plain', 'pw', '1'), ("
        + values.toStdString() + ")");
    const std::unique_ptr<ServerProcess> process = server(databaseUri());
    QVERIFY2(process->start(), qPrintable(process->errors()));

    QCOMPARE(exchange(process->port(), logon(userId, "pw")), loginRefused);
    QVERIFY(process->waitForConsole(consoleLine));
    // The server goes on, and everybody else logs in.
    QCOMPARE(exchange(process->port(), logon("plain", "pw")), acceptedAs(1));
    QCOMPARE(process->stop(), 0);
}

void OrderServerDatabaseAccountsTest::databaseAwayMakesTheServerUnavailableUntilItIsBack()
{
    const std::unique_ptr<ServerProcess> process = server(databaseUri());
    QVERIFY2(process->start(), qPrintable(process->errors()));
    const quint16 port = process->port();
    QCOMPARE(exchange(port, logon("plain", "pw")), acceptedAs(1));

    talvenor::test::haltTestDatabase();
    // More than the throttle lets fail in a row: logins that could not be checked are no
    // guesses, and must not keep the trader waiting once the database is back.
    for (int attempt = 0; attempt < 7; ++attempt)
        QCOMPARE(exchange(port, logon("plain", "pw")), serverUnavailable);
    QVERIFY(process->waitForConsole(QStringLiteral(
        "login refused: order server unavailable, the accounts cannot be read for \"plain\": cannot connect to the "
        "database ")));
    QVERIFY(!process->console().contains(QStringLiteral("throttled")));

    talvenor::test::resumeTestDatabase();
    QCOMPARE(exchange(port, logon("plain", "pw")), acceptedAs(1));
    QCOMPARE(exchange(port, logon("hashed", "pw")), acceptedAs(0));
    QCOMPARE(process->stop(), 0);
}

void OrderServerDatabaseAccountsTest::passwordComesFromThePasswordFile()
{
    runSql("GRANT SELECT ON accounts TO test_accounts");
    const QString uri = databaseUri("test_accounts");
    const std::unique_ptr<ServerProcess> process = server(uri, "*:*:*:test_accounts:" + rolePassword.toUtf8() + '\n');
    QVERIFY2(process->start(), qPrintable(process->errors()));
    QVERIFY(
        process->console().contains(QStringLiteral("accounts: the table accounts of %1, read at each login").arg(uri)));
    QCOMPARE(exchange(process->port(), logon("hashed", "pw")), acceptedAs(0));
    QCOMPARE(process->stop(), 0);
    QVERIFY(!process->console().contains(rolePassword));
}

void OrderServerDatabaseAccountsTest::startThatCannotUseTheTableFails_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QByteArray>("change");
    QTest::addColumn<QByteArray>("passwordFile");
    QTest::addColumn<QString>("error");

    const QByteArray rightPassword = "*:*:*:test_accounts:" + rolePassword.toUtf8() + '\n';
    const QByteArray grant = "GRANT SELECT ON accounts TO test_accounts";
    QTest::newRow("no such database") << databaseUri("talvenor", "nowhere") << QByteArray() << QByteArray()
                                      << QStringLiteral("database \"nowhere\" does not exist");
    QTest::newRow("wrong password") << databaseUri("test_accounts") << grant
                                    << QByteArray("*:*:*:test_accounts:wrong\n")
                                    << QStringLiteral("password authentication failed for user \"test_accounts\"");
    QTest::newRow("no password") << databaseUri("test_accounts") << grant << QByteArray()
                                 << QStringLiteral("no password supplied");
    QTest::newRow("password in the URI")
        << databaseUri("test_accounts") + QStringLiteral("&password=") + rolePassword << grant << QByteArray()
        << QStringLiteral("the database URI holds a password; put the password in ~/.pgpass or in the file "
                          "PGPASSFILE names, never on the command line");
    QTest::newRow("table missing") << databaseUri("test_accounts") << QByteArray("DROP TABLE accounts") << rightPassword
                                   << QStringLiteral("the table accounts does not fit: relation \"accounts\" does not "
                                                     "exist; talvenor-order-server --init-database makes the tables");
    QTest::newRow("table not readable") << databaseUri("test_accounts") << QByteArray() << rightPassword
                                        << QStringLiteral("the database user test_accounts may not SELECT on the "
                                                          "table accounts");
}

void OrderServerDatabaseAccountsTest::startThatCannotUseTheTableFails()
{
    QFETCH(QString, uri);
    QFETCH(QByteArray, change);
    QFETCH(QByteArray, passwordFile);
    QFETCH(QString, error);
    if (!change.isEmpty())
        runSql(change.toStdString());

    const std::unique_ptr<ServerProcess> process = server(uri, passwordFile);
    QVERIFY(!process->start());
    QCOMPARE(process->waitForExit(), 1);
    QVERIFY2(process->errors().startsWith(QStringLiteral("talvenor-order-server: ")), qPrintable(process->errors()));
    QVERIFY2(process->errors().contains(error), qPrintable(process->errors()));
    QVERIFY(!process->errors().contains(rolePassword));
    QVERIFY(process->console().isEmpty());
}

QTEST_GUILESS_MAIN(OrderServerDatabaseAccountsTest)
#include "orderserver_database_accounts_test.moc"
