#pragma once

#include "server/net/tlsfiles.h"

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talvenor::orderserver {

/// A command line that cannot be used; what() says what is wrong with it.
class OptionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What the command line asks for.
struct ServerOptions {
    asio::ip::address address = asio::ip::address_v4::loopback();
    std::uint16_t port = 9002;
    /// \brief An accounts file, or a PostgreSQL URI ("postgresql://..." or "postgres://...") whose
    /// accounts table is read at each login; without either, the demonstration accounts.
    std::optional<std::string> accounts;
    /// A file, or a PostgreSQL connection URI ("postgresql://..." or "postgres://...").
    std::string journal = "trades.jsonl";
    /// With a journal file, each record durable before it is acknowledged; with a database, each commit.
    bool fsync = false;
    /// The name the rows of a database journal carry; without it, the host name.
    std::optional<std::string> serverName;
    /// \brief With a database journal, where reports go that the database cannot take (while it is
    /// away, past the bound of reports waiting in memory, or a text it cannot hold).
    std::string spillFile = "trades.spill.jsonl";
    /// A spill file to load into the database journal before listening.
    std::optional<std::string> loadSpill;
    /// Connections on which nothing arrives for this long are closed.
    std::chrono::seconds idleTimeout{60};
    /// A message that has begun must be whole within this time.
    std::chrono::seconds messageTimeout{10};
    std::size_t maxConnections = 0;
    /// Counted by the peer's IP address.
    std::size_t maxConnectionsPerPeer = 32;
    /// Without files, plain TCP; with them, TLS only.
    std::optional<TlsFiles> tls;
    /// \brief A Trade report is journaled only for a user who logged in from the report's IP
    /// address within this time.
    std::chrono::seconds loginWindow{std::chrono::hours(24)};
    /// Journal Trade reports whatever user they name, for sites whose traders are checked elsewhere.
    bool tradesWithoutLogin = false;

    friend bool operator==(const ServerOptions&, const ServerOptions&) = default;
};

/// What the program is to do.
struct CommandLine {
    /// InitDatabase makes the tables in the --journal database and exits.
    enum class Action { Run, ShowHelp, ShowVersion, HashPassword, InitDatabase };
    Action action = Action::Run;
    ServerOptions options;
};

/// \brief Reads the command line, program name left out.
/// \param defaultMaxConnections the value of --max-connections when it is not given
/// \throws OptionsError for an unknown option or a value that cannot be used
[[nodiscard]] CommandLine parseServerOptions(
    const std::vector<std::string_view>& arguments, std::size_t defaultMaxConnections);

/// The text "--help" prints, defaults included.
[[nodiscard]] std::string serverHelpText(std::string_view programName, std::size_t defaultMaxConnections);

} // namespace talvenor::orderserver
