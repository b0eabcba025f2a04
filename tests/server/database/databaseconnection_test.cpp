#include "server/database/databaseconnection.h"

#include "tests/rowname.h"
#include "tests/server/postgres/testdatabase.h"
#include "tests/tablerow.h"
#include "tests/thrownmessage.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace talvenor::orderserver {
namespace {

using UriRow = test::TableRow<std::string, std::optional<std::string>>;

class DatabaseUriText : public testing::TestWithParam<UriRow> { };

TEST_P(DatabaseUriText, isTakenOrRefusedWithoutQuotingAPassword)
{
    const UriRow& row = GetParam();
    const auto message = test::thrownMessage<DatabaseError>([&] { (void)DatabaseUri(row.input); });
    EXPECT_EQ(message, row.expected);
    EXPECT_EQ(message.value_or("").find("s3cret"), std::string::npos);
}

const std::string holdsPassword = "the database URI holds a password; put the password in ~/.pgpass or in the file "
                                  "PGPASSFILE names, never on the command line";

const UriRow uris[] = {
    {"host_and_database", "postgresql://trader@db.example/trades", std::nullopt},
    {"socket_folder_as_parameter", "postgresql:///trades?host=/run/postgresql&user=trader", std::nullopt},
    {"short_scheme", "postgres://db.example:5433/trades", std::nullopt},
    {"password_in_user_part", "postgresql://trader:s3cret@db.example/trades", holdsPassword},
    {"password_as_parameter", "postgresql://trader@db.example/trades?password=s3cret", holdsPassword},
    // libpq quotes a URI it cannot read in its complaint: the password is looked for first.
    {"password_in_a_uri_libpq_cannot_read", "postgresql://trader:s3cret@[::1/trades", holdsPassword},
    {"password_parameter_behind_one_libpq_refuses", "postgresql:///trades?colour=red&password=s3cret", holdsPassword},
    {"password_parameter_with_an_encoded_name", "postgresql:///trades?%70assword=s3cret&colour=red", holdsPassword},
    {"tls_key_passphrase_as_parameter", "postgresql:///trades?sslpassword=s3cret", holdsPassword},
    {"password_like_text_in_the_database_name", "postgresql://db.example/my_password=s3cret", std::nullopt},
    {"key_value_form", "host=db.example password=s3cret", "not a PostgreSQL URI (expected postgresql://...)"},
    {"unknown_parameter", "postgresql:///trades?colour=red",
        "cannot read the database URI postgresql:///trades?colour=red: invalid URI query parameter: \"colour\""},
    {"bad_percent_escape", "postgresql://db.example/tr%zzades",
        "cannot read the database URI postgresql://db.example/tr%zzades: invalid percent-encoded token: \"tr%zzades\""},
};

INSTANTIATE_TEST_SUITE_P(DatabaseUri, DatabaseUriText, testing::ValuesIn(uris), test::rowName);

class Connecting : public test::DatabaseTest {
protected:
    void TearDown() override
    {
        ::unsetenv("PGPASSFILE");
        std::filesystem::remove_all(m_folder);
    }

    // A password file as libpq reads it: readable by its owner alone.
    void usePasswordFile(const std::string& line)
    {
        const std::filesystem::path path = m_folder / "pgpass";
        std::filesystem::create_directories(m_folder);
        std::ofstream(path) << line << '\n';
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        ::setenv("PGPASSFILE", path.c_str(), 1);
    }

    // Why connecting to \p uri fails; nothing when it works.
    static std::optional<std::string> failure(const std::string& uri, std::chrono::milliseconds wait = test::patience)
    {
        return test::thrownMessage<DatabaseError>([&] { (void)DatabaseConnection::open(DatabaseUri(uri), wait); });
    }

    const std::filesystem::path m_folder
        = std::filesystem::temp_directory_path() / ("connecting_test." + std::to_string(::getpid()));
};

TEST_F(Connecting, sayWhichDatabaseAndWhyNot)
{
    const std::string noDatabase = test::testDatabaseUri("talvenor", "nope");
    EXPECT_EQ(failure(noDatabase).value_or("").rfind("cannot connect to the database " + noDatabase + ": ", 0), 0U);
    EXPECT_NE(failure(noDatabase).value_or("").find("database \"nope\" does not exist"), std::string::npos);

    const std::string noServer = "postgresql:///talvenor?host=/nonexistent-folder";
    EXPECT_NE(failure(noServer).value_or("").find("No such file or directory"), std::string::npos);
}

TEST_F(Connecting, passwordComesFromThePasswordFileAndAWrongOneIsNamed)
{
    execute("CREATE ROLE test_trader LOGIN PASSWORD 'right'");
    const std::string uri = test::testDatabaseUri("test_trader");

    usePasswordFile("*:*:*:test_trader:wrong");
    const auto wrong = failure(uri);
    EXPECT_NE(wrong.value_or("").find("password authentication failed for user \"test_trader\""), std::string::npos)
        << wrong.value_or("connected");
    EXPECT_EQ(wrong.value_or("").find("wrong"), std::string::npos);

    usePasswordFile("*:*:*:someone_else:right");
    EXPECT_NE(failure(uri).value_or("").find("no password supplied"), std::string::npos);

    usePasswordFile("*:*:*:test_trader:right");
    DatabaseConnection connection = DatabaseConnection::open(DatabaseUri(uri), test::patience);
    const DatabaseResult user = connection.run("SELECT current_user", {}, test::patience);
    EXPECT_EQ(std::string(PQgetvalue(user.get(), 0, 0)), "test_trader");
}

TEST_F(Connecting, serverThatNeverAnswersIsGivenUpAfterThePatience)
{
    // A socket that takes connections into its backlog and never says a word.
    std::filesystem::create_directories(m_folder);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (m_folder / ".s.PGSQL.5432").string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    EXPECT_EQ(failure("postgresql:///talvenor?host=" + m_folder.string(), std::chrono::milliseconds(200)),
        "cannot connect to the database postgresql:///talvenor?host=" + m_folder.string()
            + ": no answer from the database within 0.2 s");
    ::close(listener);
}

TEST_F(Connecting, statementThatFailsGivesTheDatabasesReason)
{
    EXPECT_EQ(test::thrownMessage<DatabaseError>([&] { (void)admin().run("SELECT 1/0", {}, test::patience); }),
        "division by zero");
    // The connection goes on.
    EXPECT_EQ(query("SELECT 2"), (std::vector<std::vector<std::string>>{{"2"}}));
}

} // namespace
} // namespace talvenor::orderserver
