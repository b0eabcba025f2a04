#pragma once

#include "server/console/console.h"
#include "server/journal/filetrades.h"
#include "server/journal/journal.h"
#include "server/net/connection.h"
#include "server/orderserver.h"
#include "server/serverclock.h"

#include <asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

/// \brief The server clock, moved only by advance() for as long as this lives.
class ManualClock final : public TimeSource {
public:
    ManualClock();
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    [[nodiscard]] ServerClock::time_point now() const noexcept override;
    void advance(ServerClock::duration duration);

private:
    std::atomic<ServerClock::rep> m_ticks;
};

/// \brief Accounts whose hashes cost next to nothing to check (Argon2id over 8 KiB, one pass), so
/// that tests of the server's waits spend no time on hashing: "trader" / "trader1" (trader type 0)
/// and "restricted" / "restricted1" (trader type 1).
extern const char* const cheapAccounts;

/// \brief The whole order server in this process, on a clock the test moves, listening on
/// 127.0.0.1 at a free port, its console in a pipe and its journal in a folder of its own.
///
/// Nothing runs by itself: the event loop runs on the test's thread while the test waits in
/// runUntil() or settle(), so the server's time stands still between two steps of a test.
class InProcessServer {
public:
    explicit InProcessServer(ConnectionTimeouts timeouts = {}, std::string_view accounts = cheapAccounts);
    ~InProcessServer();
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }

    /// \brief Runs the event loop until \p done, for 10 seconds of real time at most.
    /// \return whether \p done came true
    bool runUntil(const std::function<bool()>& done);
    /// \brief Lets the server handle everything it can without its clock moving: what peers have
    /// sent, and the timers already due.
    /// \return false when the server was still busy after 10 seconds of real time
    bool settle();
    /// \brief Settles, moves the server's clock on by \p duration, and settles again once the
    /// server's timers have looked at the time.
    /// \return false when the server did not settle (see settle())
    bool advance(ServerClock::duration duration);

    /// Everything the console has written so far.
    [[nodiscard]] std::string console();
    /// Runs the event loop until the console holds \p text.
    bool waitForConsole(std::string_view text);
    /// How often \p text occurs on the console so far.
    [[nodiscard]] std::size_t consoleCount(std::string_view text);
    [[nodiscard]] std::uint64_t journaled() const { return m_journal->appended(); }

private:
    ManualClock m_clock;
    std::filesystem::path m_folder;
    int m_consoleRead = -1;
    int m_consoleWrite = -1;
    std::string m_console;
    asio::io_context m_context{1};
    std::optional<Console> m_consoleWriter;
    std::optional<Journal> m_journal;
    std::optional<FileTrades> m_store;
    std::optional<OrderServer> m_server;
    std::uint16_t m_port = 0;
};

/// \brief A peer on a plain socket, connected from \p source to the server; it never blocks.
class TestPeer {
public:
    TestPeer(std::uint16_t port, const char* source = "127.0.0.1");
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    /// Sends \p bytes whole; false when the connection is gone.
    bool send(std::string_view bytes);
    /// Sends \p byte as TCP urgent data.
    bool sendUrgent(char byte);
    /// Everything received so far.
    [[nodiscard]] const std::string& received();
    /// Everything received so far, which is then forgotten.
    [[nodiscard]] std::string takeReceived();
    /// The port the peer connects from.
    [[nodiscard]] std::uint16_t localPort() const;
    /// Whether the server has closed the connection.
    [[nodiscard]] bool closed();
    /// Ends the stream, as a peer that closes normally.
    void close();
    /// Resets the connection (SO_LINGER 0, then close): the server sees a reset, not an end.
    void reset();

private:
    void read();

    int m_socket = -1;
    std::string m_received;
    bool m_closed = false;
};

} // namespace talvenor::orderserver
