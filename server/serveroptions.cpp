/*
 * Turns the server's command line into a CommandLine and builds the --help text. Parsing runs in
 * two passes: the first splits the arguments into known options with their raw values and
 * positional words, rejecting unknown names and missing values; the second applies the values in
 * order and checks each against its range. Help, version and hash-password return before the
 * second pass, and the rules that join several options (journal, spill, database, TLS pairs) are
 * checked last. Every rejection leaves as an OptionsError carrying the message the user sees.
 */
#include "server/serveroptions.h"

#include "protocol/controlcharacters.h"
#include "server/database/databaseuri.h"
#include "server/messages/utf8decoding.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace talvenor::orderserver {

namespace {

// One accepted option; both names point into string literals, so the table below can be constexpr.
struct KnownOption {
    std::string_view name;
    /// Empty for an option without a value.
    std::string_view valueName;
};

// The only long options accepted; adding one here does not add it to serverHelpText, which keeps
// its own list.
constexpr KnownOption knownOptions[] = {
    {"help", {}},
    {"version", {}},
    {"hash-password", {}},
    {"listen", "HOST:PORT"},
    {"accounts", "FILE|URI"},
    {"journal", "FILE|URI"},
    {"fsync", {}},
    {"server-name", "NAME"},
    {"spill-file", "FILE"},
    {"load-spill", "FILE"},
    {"init-database", {}},
    {"idle-timeout", "SECONDS"},
    {"message-timeout", "SECONDS"},
    {"max-connections", "N"},
    {"max-connections-per-peer", "N"},
    {"tls-cert", "FILE"},
    {"tls-key", "FILE"},
    {"login-window", "SECONDS"},
    {"trades-without-login", {}},
};

// Marked noreturn so that callers can reject inside a branch and carry on as if the value were
// good.
[[noreturn]] void reject(std::string what)
{
    throw OptionsError(std::move(what));
}

std::string quoted(std::string_view text)
{
    return '"' + std::string(text) + '"';
}

// Linear search by exact name; null for an unknown name, which the caller turns into an error.
const KnownOption* findOption(std::string_view name)
{
    const auto* found = std::find_if(std::begin(knownOptions), std::end(knownOptions),
        [name](const KnownOption& option) { return option.name == name; });
    return found == std::end(knownOptions) ? nullptr : found;
}

// Digits only, no sign, no blanks; nothing when the text is not such a number or is above \p most.
std::optional<std::uint64_t> wholeNumber(std::string_view text, std::uint64_t most)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // Signs are refused before from_chars sees the text, so "+80" and "-1" give nothing.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Trailing text, overflow and values above most all give nothing: "80x" stops early, and
    // "65536" with most 65535 is too large.
    if (error != std::errc() || stop != end || value > most)
        return std::nullopt;
    return value;
}

void readListenAddress(std::string_view text, ServerOptions& options)
{
    // The last colon splits host from port, so "[::1]:9002" gives host "[::1]" and port "9002"; a
    // bare "::1" gives host ":" and port "1" and is then rejected as no IP address.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        reject("--listen wants HOST:PORT, not " + quoted(text));
    std::string_view host = text.substr(0, colon);
    // Brackets around an IPv6 host are stripped; a host without them is used as it stands.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string_view portText = text.substr(colon + 1);
    const std::optional<std::uint64_t> port = wholeNumber(portText, 65535);
    if (!port)
        reject("--listen: " + quoted(portText) + " is not a port number (0 to 65535)");

    asio::error_code error;
    const asio::ip::address address = host == "localhost" ? asio::ip::address(asio::ip::address_v4::loopback())
                                                          : asio::ip::make_address(host, error);
    if (error)
        reject("--listen: " + quoted(host) + " is not an IP address");
    options.address = address;
    // The cast loses nothing because wholeNumber has capped the port at 65535; port 0 passes
    // through.
    options.port = static_cast<std::uint16_t>(*port);
}

// Seconds as a std::chrono count that no deadline computed from it can overflow.
std::chrono::seconds positiveSeconds(std::string_view option, std::string_view text)
{
    // Capped at the 32-bit maximum, about 136 years; zero is refused along with anything that is
    // not a plain number.
    const std::optional<std::uint64_t> seconds = wholeNumber(text, std::numeric_limits<std::uint32_t>::max());
    if (!seconds || *seconds == 0)
        reject("--" + std::string(option) + " wants a whole number of seconds above zero, not " + quoted(text));
    return std::chrono::seconds(*seconds);
}

std::size_t positiveCount(std::string_view option, std::string_view text)
{
    // Same cap as positiveSeconds, so the cast to size_t loses nothing even where size_t is 32
    // bits.
    const std::optional<std::uint64_t> count = wholeNumber(text, std::numeric_limits<std::uint32_t>::max());
    if (!count || *count == 0)
        reject("--" + std::string(option) + " wants a whole number above zero, not " + quoted(text));
    return static_cast<std::size_t>(*count);
}

// Both or neither: a certificate without its key, or a key without its certificate, serves nobody.
std::optional<TlsFiles> tlsFiles(const std::optional<std::string>& certificate, const std::optional<std::string>& key)
{
    // Missing options are checked before empty names, so "--tls-key=" alone reports the missing
    // --tls-cert first.
    if (!certificate && !key)
        return std::nullopt;
    if (!key)
        reject("--tls-cert needs --tls-key, the file of the certificate's private key");
    if (!certificate)
        reject("--tls-key needs --tls-cert, the file of the server's certificate");
    if (certificate->empty())
        reject("--tls-cert needs a file name");
    if (key->empty())
        reject("--tls-key needs a file name");
    return TlsFiles{*certificate, *key};
}

} // namespace

CommandLine parseServerOptions(const std::vector<std::string_view>& arguments, std::size_t defaultMaxConnections)
{
    // The last value given for an option counts.
    std::vector<std::pair<const KnownOption*, std::string_view>> given;
    std::vector<std::string_view> positional;
    bool optionsEnded = false;
    // Values stay views into arguments here; the second pass copies each kept value into a
    // std::string.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // A lone "-", any word not starting with '-', and everything after "--" are positional;
        // they are refused only later, after help and version have had their say.
        if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
            positional.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument.starts_with("--")) {
            const std::string_view nameAndValue = argument.substr(2);
            const std::size_t equals = nameAndValue.find('=');
            const std::string_view name = nameAndValue.substr(0, equals);
            const KnownOption* option = findOption(name);
            if (!option)
                reject("Unknown option '" + std::string(name) + "'.");
            // A flag given a value, such as "--fsync=1", is refused rather than ignored.
            if (option->valueName.empty() && equals != std::string_view::npos)
                reject("Unexpected value after '--" + std::string(name) + "'.");
            std::string_view value;
            if (!option->valueName.empty()) {
                // The value comes from "=..." or else the next argument, taken even when it starts
                // with '-': "--journal --fsync" names a journal called "--fsync".
                if (equals != std::string_view::npos)
                    value = nameAndValue.substr(equals + 1);
                else if (i + 1 < arguments.size())
                    value = arguments[++i];
                else
                    reject("Missing value after '--" + std::string(name) + "'.");
            }
            given.emplace_back(option, value);
        } else {
            // Short options may be run together, as in "-hv".
            for (const char letter : argument.substr(1)) {
                // Each letter must be h or v: "-hx" fails on x although h came first.
                if (letter != 'h' && letter != 'v')
                    reject("Unknown option '" + std::string(1, letter) + "'.");
                given.emplace_back(findOption(letter == 'h' ? "help" : "version"), std::string_view());
            }
        }
    }

    CommandLine commandLine;
    const auto isGiven = [&given](std::string_view name) {
        return std::any_of(
            given.begin(), given.end(), [name](const auto& option) { return option.first->name == name; });
    };
    // Help outranks version, which outranks hash-password; these return before values are checked,
    // so "--help --idle-timeout 0" shows help, while an unknown option or a missing value has
    // already been rejected.
    if (isGiven("help")) {
        commandLine.action = CommandLine::Action::ShowHelp;
        return commandLine;
    }
    if (isGiven("version")) {
        commandLine.action = CommandLine::Action::ShowVersion;
        return commandLine;
    }
    if (isGiven("hash-password")) {
        commandLine.action = CommandLine::Action::HashPassword;
        return commandLine;
    }
    if (!positional.empty())
        reject("unexpected argument " + quoted(positional.front()));
    if (isGiven("init-database"))
        commandLine.action = CommandLine::Action::InitDatabase;

    ServerOptions& options = commandLine.options;
    // Set before the values are applied, so a given --max-connections replaces it.
    options.maxConnections = defaultMaxConnections;
    std::optional<std::string> tlsCertificate;
    std::optional<std::string> tlsKey;
    // Applied in command-line order, so the last value wins; each is checked as it comes, and an
    // invalid earlier --listen is rejected even when a later one is valid.
    for (const auto& [option, value] : given) {
        const std::string_view name = option->name;
        if (name == "listen")
            readListenAddress(value, options);
        else if (name == "accounts")
            options.accounts = std::string(value);
        else if (name == "journal")
            options.journal = std::string(value);
        else if (name == "server-name")
            options.serverName = std::string(value);
        else if (name == "spill-file")
            options.spillFile = std::string(value);
        else if (name == "load-spill")
            options.loadSpill = std::string(value);
        else if (name == "fsync")
            options.fsync = true;
        else if (name == "idle-timeout")
            options.idleTimeout = positiveSeconds(name, value);
        else if (name == "message-timeout")
            options.messageTimeout = positiveSeconds(name, value);
        else if (name == "max-connections")
            options.maxConnections = positiveCount(name, value);
        else if (name == "max-connections-per-peer")
            options.maxConnectionsPerPeer = positiveCount(name, value);
        else if (name == "tls-cert")
            tlsCertificate = std::string(value);
        else if (name == "tls-key")
            tlsKey = std::string(value);
        else if (name == "login-window")
            options.loginWindow = positiveSeconds(name, value);
        else if (name == "trades-without-login")
            options.tradesWithoutLogin = true;
    }
    // Catches "--journal=" or an empty next argument; the default name is not empty.
    if (options.journal.empty())
        reject("--journal needs a file name");
    // The name goes into every row and onto the console.
    if (options.serverName
        && (options.serverName->empty() || !isValidUtf8(*options.serverName)
            || talvenor::holdsControlCharacter(*options.serverName)))
        reject("--server-name needs a name in UTF-8 without control characters");
    if (options.spillFile.empty())
        reject("--spill-file needs a file name");
    if (options.loadSpill && options.loadSpill->empty())
        reject("--load-spill needs a file name");
    // Loading a spill file and an init-database run both need a journal that isDatabaseUri
    // accepts.
    if (options.loadSpill && !isDatabaseUri(options.journal))
        reject("--load-spill needs --journal postgresql://USER@HOST/DBNAME");
    if (commandLine.action == CommandLine::Action::InitDatabase && !isDatabaseUri(options.journal))
        reject("--init-database needs --journal postgresql://USER@HOST/DBNAME");
    // Resolved after the loop so that --tls-cert and --tls-key may come in either order and each
    // may be given more than once.
    options.tls = tlsFiles(tlsCertificate, tlsKey);
    return commandLine;
}

std::string serverHelpText(std::string_view programName, std::size_t defaultMaxConnections)
{
    const std::string options[][2] = {
        {"-h, --help", "Displays help on commandline options."},
        {"-v, --version", "Displays version information."},
        {"--hash-password",
            "Read a password line from standard input (not echoed on a terminal), print its hash for an "
            "accounts file, and exit."},
        {"--listen <HOST:PORT>",
            "Address and port to listen on (default 127.0.0.1:9002); port 0 picks a free one, [::1]:PORT is IPv6."},
        {"--accounts <FILE|URI>",
            "Accounts, one user:HASH:tradertype a line, HASH from --hash-password (default: the "
            "demonstration accounts); or a PostgreSQL URI, postgresql://USER@HOST/DBNAME, whose accounts table "
            "is read at each login (password from ~/.pgpass or PGPASSFILE, never in the URI)."},
        {"--journal <FILE|URI>",
            "Journal of the valid Trade reports: a file, JSON Lines (default trades.jsonl), or the trades table of a "
            "PostgreSQL database, postgresql://USER@HOST/DBNAME (the password from ~/.pgpass or PGPASSFILE)."},
        {"--fsync",
            "Make each journal record durable before it is acknowledged; in a database, commit with "
            "synchronous_commit on."},
        {"--server-name <NAME>", "The name the database rows of this server's trades carry (default: the host name)."},
        {"--spill-file <FILE>",
            "With a database journal, where reports go that the database cannot take (default trades.spill.jsonl)."},
        {"--load-spill <FILE>",
            "With a database journal, load a spill file into the database before listening; removed once loaded."},
        {"--init-database", "Make the tables in the --journal database, say which, and exit."},
        {"--idle-timeout <SECONDS>", "Close connections on which nothing arrives for this long (default 60)."},
        {"--message-timeout <SECONDS>",
            "Close connections that do not finish a message they have begun within this time (default 10)."},
        {"--max-connections <N>",
            "Connections open at once; more are closed at once (default " + std::to_string(defaultMaxConnections)
                + ", a little below the file-descriptor limit)."},
        {"--max-connections-per-peer <N>",
            "Connections open at once from one IP address; more are closed at once (default 32)."},
        {"--tls-cert <FILE>",
            "Speak TLS only, with this certificate (PEM, followed by any intermediate authorities'); "
            "needs --tls-key. Without both, plain TCP."},
        {"--tls-key <FILE>",
            "The certificate's private key (PEM, no passphrase). Both files are read at start and again on SIGHUP."},
        {"--login-window <SECONDS>",
            "Journal a Trade report only for a user who logged in successfully from its IP address within "
            "this time, across restarts (default 86400, a day)."},
        {"--trades-without-login",
            "Journal Trade reports whatever user they name, logged in or not, for sites whose traders are "
            "checked elsewhere."},
    };
    // Full width of a help line; descriptions are wrapped to fit within it.
    constexpr std::size_t lineWidth = 79;
    std::size_t column = 0;
    for (const auto& option : options)
        column = std::max(column, option[0].size());
    // The description column starts four past the widest option name: "--max-connections-per-peer
    // <N>" has 30 characters, so the column is 34 and each line holds 45 characters of
    // description.
    column += 4;

    std::string text = "Usage: " + std::string(programName)
        + " [options]\n"
          "Order server for the Talvenor client: answers Logon requests and journals Trade reports.\n\n"
          "Options:\n";
    for (const auto& [name, description] : options) {
        // The two-space indent always fits, as the column is four wider than any name.
        std::string line = "  " + name;
        std::size_t start = 0;
        while (start < description.size()) {
            // Pads the name out to the column on the first line, and fills a cleared line with
            // blanks on continuation lines.
            line.resize(column, ' ');
            std::size_t end = std::min(description.size(), start + lineWidth - column);
            // When more text follows, the break backs up to the last blank at or before end; a
            // word with no blank after start is cut at the width.
            if (end < description.size()) {
                const std::size_t blank = description.rfind(' ', end);
                end = blank != std::string::npos && blank > start ? blank : end;
            }
            line += description.substr(start, end - start);
            text += line + '\n';
            line.clear();
            // Skips the blanks at the break; npos when only blanks remain, which ends the loop.
            start = description.find_first_not_of(' ', end);
        }
    }
    return text;
}

} // namespace talvenor::orderserver
