/*
 * Checks parseServerOptions and serverHelpText with table-driven googletest suites. Each accepted
 * row starts from default ServerOptions with maxConnections set to the default passed to the
 * parser and applies its change lambda; the parse must then give Action::Run and equal options.
 * Each rejected row must throw OptionsError with exactly its message. The action rows check that
 * help, version, password hashing and database setup are picked, with help winning even over bad
 * values, and PrintTo lets googletest show a whole ServerOptions when a comparison fails.
 */
#include "server/serveroptions.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"
#include "tests/thrownmessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace talvenor::orderserver {

// googletest finds this overload by argument-dependent lookup, so it has to stay in ServerOptions'
// namespace; unset optionals and a missing TLS pair print a placeholder in parentheses, and TLS
// prints the certificate file before the key file.
void PrintTo(const ServerOptions& options, std::ostream* out)
{
    *out << options.address.to_string() << ':' << options.port << " accounts " << options.accounts.value_or("(demo)")
         << " journal " << options.journal << " fsync " << options.fsync << " idle " << options.idleTimeout.count()
         << " message " << options.messageTimeout.count() << " max " << options.maxConnections << " per peer "
         << options.maxConnectionsPerPeer << " tls "
         << (options.tls ? options.tls->certificateFile + " " + options.tls->keyFile : "(plain)") << " login window "
         << options.loginWindow.count() << " trades without login " << options.tradesWithoutLogin << " server name "
         << options.serverName.value_or("(host name)") << " spill file " << options.spillFile << " load spill "
         << options.loadSpill.value_or("(none)");
}

namespace {

// Passed to the parser as its default connection limit and written into each expectation, so a row
// only states what its own arguments change.
constexpr std::size_t defaultMaxConnections = 1000;

// One accepted command line: name names the test case, and change is applied to the defaults to
// give the expected options.
struct AcceptedRow {
    const char* name;
    std::vector<std::string_view> arguments;
    /// Turns the defaults into what the arguments ask for.
    std::function<void(ServerOptions&)> change;
};

class AcceptedCommandLine : public testing::TestWithParam<AcceptedRow> { };

TEST_P(AcceptedCommandLine, givesTheOptionsAskedFor)
{
    const AcceptedRow& row = GetParam();
    ServerOptions expected;
    // The parser receives defaultMaxConnections, so the expectation must carry the same value
    // before the row's changes are applied.
    expected.maxConnections = defaultMaxConnections;
    row.change(expected);

    // Both the action and every option are compared, so an accepted row also proves that nothing
    // else switched to help, version or another action.
    const CommandLine commandLine = parseServerOptions(row.arguments, defaultMaxConnections);
    EXPECT_EQ(commandLine.action, CommandLine::Action::Run);
    EXPECT_EQ(commandLine.options, expected);
}

// The localhost row expects only the port to change, so the address stays at its default there,
// while a host name such as the one in the rejected rows is refused.
const AcceptedRow acceptedRows[] = {
    {"nothing_given", {}, [](ServerOptions&) {}},
    {"listen_every_interface", {"--listen", "0.0.0.0:9100"},
        [](ServerOptions& o) {
            o.address = asio::ip::make_address("0.0.0.0");
            o.port = 9100;
        }},
    {"listen_ipv6_in_brackets", {"--listen", "[::1]:0"},
        [](ServerOptions& o) {
            // The brackets are stripped, so the colons of an IPv6 address are not taken for the
            // separator; port 0 lies within the accepted range of 0 to 65535.
            o.address = asio::ip::make_address("::1");
            o.port = 0;
        }},
    {"listen_localhost", {"--listen", "localhost:9003"}, [](ServerOptions& o) { o.port = 9003; }},
    {"value_after_equals_sign", {"--listen=127.0.0.2:1"},
        [](ServerOptions& o) {
            // The "--name=value" form reads the same as the value in the next argument.
            o.address = asio::ip::make_address("127.0.0.2");
            o.port = 1;
        }},
    {"files_and_fsync", {"--accounts", "accounts.txt", "--fsync", "--journal", "/var/lib/t.jsonl"},
        [](ServerOptions& o) {
            o.accounts = "accounts.txt";
            o.journal = "/var/lib/t.jsonl";
            // --fsync takes no value, so the --journal after it is read as the next option and not
            // as the value of --fsync.
            o.fsync = true;
        }},
    {"accounts_in_a_database", {"--accounts", "postgresql://talvenor@db.example.org/talvenor"},
        [](ServerOptions& o) { o.accounts = "postgresql://talvenor@db.example.org/talvenor"; }},
    {"database_journal", {"--journal", "postgresql://orders@db.example.net/talvenor", "--server-name", "desk-1"},
        [](ServerOptions& o) {
            o.journal = "postgresql://orders@db.example.net/talvenor";
            // --server-name is taken as given with a database journal.
            o.serverName = "desk-1";
        }},
    {"spill_files",
        {"--journal", "postgresql:///talvenor", "--spill-file", "/var/lib/o/spill.jsonl", "--load-spill=old.jsonl"},
        [](ServerOptions& o) {
            o.journal = "postgresql:///talvenor";
            o.spillFile = "/var/lib/o/spill.jsonl";
            // --load-spill is accepted here because the journal is a database URI; with a file
            // journal the same option is rejected below.
            o.loadSpill = "old.jsonl";
        }},
    {"timeouts", {"--idle-timeout", "5", "--message-timeout", "2"},
        [](ServerOptions& o) {
            o.idleTimeout = std::chrono::seconds(5);
            // The values are whole seconds, kept as std::chrono::seconds.
            o.messageTimeout = std::chrono::seconds(2);
        }},
    {"connection_limits", {"--max-connections", "10", "--max-connections-per-peer", "3"},
        [](ServerOptions& o) {
            o.maxConnections = 10;
            // Both limits are whole numbers above zero; the global one replaces the default passed
            // to the parser.
            o.maxConnectionsPerPeer = 3;
        }},
    {"login_window", {"--login-window", "3600"}, [](ServerOptions& o) { o.loginWindow = std::chrono::hours(1); }},
    {"trades_without_login", {"--trades-without-login"}, [](ServerOptions& o) { o.tradesWithoutLogin = true; }},
    {"last_value_counts", {"--idle-timeout", "5", "--idle-timeout", "7"},
        [](ServerOptions& o) { o.idleTimeout = std::chrono::seconds(7); }},
    {"tls_files", {"--tls-key", "/etc/o/key.pem", "--tls-cert", "/etc/o/cert.pem"},
        [](ServerOptions& o) {
            // TlsFiles holds the certificate first and the key second, whatever their order on the
            // command line.
            o.tls = TlsFiles{"/etc/o/cert.pem", "/etc/o/key.pem"};
        }},
    {"tls_certificate_and_key_in_one_file", {"--tls-cert=both.pem", "--tls-key=both.pem"},
        [](ServerOptions& o) {
            // One file may serve as both certificate and key, as long as both options name it.
            o.tls = TlsFiles{"both.pem", "both.pem"};
        }},
};

// rowName supplies each instance's name, so a failure shows up as
// ServerOptions/AcceptedCommandLine.givesTheOptionsAskedFor followed by the row's name.
INSTANTIATE_TEST_SUITE_P(ServerOptions, AcceptedCommandLine, testing::ValuesIn(acceptedRows), test::rowName);

using RejectedRow = test::TableRow<std::vector<std::string_view>, const char*>;

class RejectedCommandLine : public testing::TestWithParam<RejectedRow> { };

TEST_P(RejectedCommandLine, saysWhatIsWrong)
{
    const RejectedRow& row = GetParam();
    // The message is compared whole, so any change of wording in the parser fails its row.
    EXPECT_EQ(test::thrownMessage<OptionsError>([&] { (void)parseServerOptions(row.input, defaultMaxConnections); }),
        row.expected);
}

// "::1" without brackets splits at its last colon, leaving ":" as the host and "1" as the port,
// which is why that row's message names ":"; "99999999999999999999" is beyond any 64-bit count,
// yet it gets the same message as "0".
const RejectedRow rejectedRows[] = {
    {"unknown_option", {"--verbose"}, "Unknown option 'verbose'."},
    {"unknown_short_option", {"-x"}, "Unknown option 'x'."},
    {"value_missing", {"--listen"}, "Missing value after '--listen'."},
    {"value_for_a_switch", {"--fsync=yes"}, "Unexpected value after '--fsync'."},
    {"argument_without_option", {"trades.jsonl"}, "unexpected argument \"trades.jsonl\""},
    {"listen_without_port", {"--listen", "127.0.0.1"}, "--listen wants HOST:PORT, not \"127.0.0.1\""},
    {"listen_port_too_large", {"--listen", "127.0.0.1:65536"}, "--listen: \"65536\" is not a port number (0 to 65535)"},
    {"listen_port_signed", {"--listen", "127.0.0.1:+80"}, "--listen: \"+80\" is not a port number (0 to 65535)"},
    {"listen_host_name", {"--listen", "example.org:9002"}, "--listen: \"example.org\" is not an IP address"},
    {"listen_ipv6_without_port", {"--listen", "::1"}, "--listen: \":\" is not an IP address"},
    {"idle_timeout_zero", {"--idle-timeout", "0"},
        "--idle-timeout wants a whole number of seconds above zero, not \"0\""},
    {"message_timeout_negative", {"--message-timeout", "-1"},
        "--message-timeout wants a whole number of seconds above zero, not \"-1\""},
    {"message_timeout_fraction", {"--message-timeout", "1.5"},
        "--message-timeout wants a whole number of seconds above zero, not \"1.5\""},
    {"max_connections_zero", {"--max-connections", "0"},
        "--max-connections wants a whole number above zero, not \"0\""},
    {"max_connections_per_peer_not_a_number", {"--max-connections-per-peer", "many"},
        "--max-connections-per-peer wants a whole number above zero, not \"many\""},
    {"max_connections_beyond_any_count", {"--max-connections", "99999999999999999999"},
        "--max-connections wants a whole number above zero, not \"99999999999999999999\""},
    {"journal_empty", {"--journal="}, "--journal needs a file name"},
    {"server_name_empty", {"--server-name", ""}, "--server-name needs a name in UTF-8 without control characters"},
    {"server_name_with_a_newline", {"--server-name", "desk\n1"},
        "--server-name needs a name in UTF-8 without control characters"},
    {"server_name_not_utf8", {"--server-name", "desk\xff"},
        "--server-name needs a name in UTF-8 without control characters"},
    {"spill_file_empty", {"--spill-file="}, "--spill-file needs a file name"},
    {"load_spill_empty", {"--load-spill", ""}, "--load-spill needs a file name"},
    {"load_spill_into_a_journal_file", {"--load-spill", "old.jsonl"},
        "--load-spill needs --journal postgresql://USER@HOST/DBNAME"},
    {"init_database_of_a_journal_file", {"--init-database", "--journal", "trades.jsonl"},
        "--init-database needs --journal postgresql://USER@HOST/DBNAME"},
    {"tls_certificate_without_key", {"--tls-cert", "cert.pem"},
        "--tls-cert needs --tls-key, the file of the certificate's private key"},
    {"tls_key_without_certificate", {"--tls-key", "key.pem"},
        "--tls-key needs --tls-cert, the file of the server's certificate"},
    {"tls_certificate_empty", {"--tls-cert=", "--tls-key", "key.pem"}, "--tls-cert needs a file name"},
    {"tls_key_empty", {"--tls-cert", "cert.pem", "--tls-key="}, "--tls-key needs a file name"},
    {"tls_key_missing_its_value", {"--tls-cert", "cert.pem", "--tls-key"}, "Missing value after '--tls-key'."},
    {"login_window_zero", {"--login-window", "0"},
        "--login-window wants a whole number of seconds above zero, not \"0\""},
    {"login_window_with_a_unit", {"--login-window", "24h"},
        "--login-window wants a whole number of seconds above zero, not \"24h\""},
    {"value_for_trades_without_login", {"--trades-without-login=no"},
        "Unexpected value after '--trades-without-login'."},
};

// Rejected rows share the ServerOptions prefix with the accepted ones, so both suites are listed
// together.
INSTANTIATE_TEST_SUITE_P(ServerOptions, RejectedCommandLine, testing::ValuesIn(rejectedRows), test::rowName);

using ActionRow = test::TableRow<std::vector<std::string_view>, CommandLine::Action>;

class CommandLineAction : public testing::TestWithParam<ActionRow> { };

TEST_P(CommandLineAction, helpAndVersionComeBeforeCheckingValues)
{
    // Only the action is checked: the rows mix bad or irrelevant values with --help, --version or
    // --hash-password, and none of them may throw.
    EXPECT_EQ(parseServerOptions(GetParam().input, defaultMaxConnections).action, GetParam().expected);
}

const ActionRow actionRows[] = {
    {"help", {"--help"}, CommandLine::Action::ShowHelp},
    {"help_short", {"-h"}, CommandLine::Action::ShowHelp},
    {"version", {"--version"}, CommandLine::Action::ShowVersion},
    {"short_options_together", {"-vh"}, CommandLine::Action::ShowHelp},
    {"help_with_a_bad_value", {"--idle-timeout", "0", "--help"}, CommandLine::Action::ShowHelp},
    {"hash_password", {"--hash-password"}, CommandLine::Action::HashPassword},
    {"hash_password_ignores_the_server_options", {"--hash-password", "--listen", "nowhere"},
        CommandLine::Action::HashPassword},
    {"help_before_hash_password", {"--hash-password", "--help"}, CommandLine::Action::ShowHelp},
    {"init_database", {"--init-database", "--journal", "postgres:///talvenor"}, CommandLine::Action::InitDatabase},
};

INSTANTIATE_TEST_SUITE_P(ServerOptions, CommandLineAction, testing::ValuesIn(actionRows), test::rowName);

TEST(ServerHelp, namesEveryOptionWithItsDefault)
{
    // 4080 stands in for the connection limit the program would pass, and "(default 4080," checks
    // that the help shows that value rather than a fixed one.
    const std::string help = serverHelpText("talvenor-order-server", 4080);
    for (const char* expected : {"--listen <HOST:PORT>", "127.0.0.1:9002", "--accounts <FILE|URI>",
             "--journal <FILE|URI>", "default trades.jsonl", "--fsync", "--idle-timeout <SECONDS>", "(default 60)",
             "--message-timeout <SECONDS>", "(default 10)", "--max-connections <N>", "(default 4080,",
             "--max-connections-per-peer <N>", "(default 32)", "--tls-cert <FILE>", "--tls-key <FILE>",
             "--login-window <SECONDS>", "86400", "--trades-without-login", "--server-name <NAME>",
             "--spill-file <FILE>", "trades.spill.jsonl", "--load-spill <FILE>", "--init-database", "--hash-password",
             "--help", "--version"})
        EXPECT_NE(help.find(expected), std::string::npos) << expected;
    // The options' descriptions are wrapped to fit a terminal.
    const std::size_t options = help.find("\nOptions:\n");
    // ASSERT ends the test here, so the loop never starts from npos + 1, which wraps to 0.
    ASSERT_NE(options, std::string::npos);
    // start = options + 1 skips the newline before "Options:", so the first line measured is
    // "Options:" itself, and each pass moves past the next newline.
    for (std::size_t start = options + 1, end = 0; start < help.size(); start = end + 1) {
        end = help.find('\n', start);
        // end - start leaves out the newline, so a line of exactly 79 characters passes.
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    }
}

} // namespace
} // namespace talvenor::orderserver
