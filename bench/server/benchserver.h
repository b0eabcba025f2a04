#pragma once

#include "inflightwindow.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

/// \brief A server binary (the order server or its floor), started for one measurement.
///
/// Its first line names the port it listens on. Its console is read by a thread of its own, so
/// that a full pipe never holds the server up; each line there that holds \p finishedMarker
/// tells the window that one more report is done.
class BenchServer {
public:
    /// \param commandLine the program and its arguments, which make it listen on a free port
    /// \throws std::runtime_error when the server does not start listening
    BenchServer(std::vector<std::string> commandLine, std::string finishedMarker, InFlightWindow& window);
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }

    /// \brief Stops the server with SIGTERM.
    /// \return true when it stopped cleanly (exit code 0)
    bool stop();

    /// \brief Processor time the server used (user and system, all its threads) from the moment
    /// it listened until it was told to stop, known once it has stopped. What it does to start
    /// (the order server hashes a password then) and to stop is left out, so that a server is
    /// compared with its floor for the load alone.
    [[nodiscard]] std::chrono::nanoseconds cpuTime() const { return m_cpuTime; }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::uint16_t m_port = 0;
    std::thread m_drain;
    std::chrono::nanoseconds m_cpuTimeWhenListening{0};
    std::chrono::nanoseconds m_cpuTime{0};
};

/// \brief The order server \p binary's command line for a benchmark: a free port on 127.0.0.1 and
/// \p journal. The senders play many peers from a few loopback addresses (see tradesender.cpp), so
/// the limit of connections per peer, meant for a real network, is lifted. Their logins are
/// recorded before the server starts (recordSendersLogins()), so the server's check that a trader
/// has logged in stays in the measured path.
[[nodiscard]] std::vector<std::string> orderServerCommandLine(
    const std::string& binary, const std::filesystem::path& journal);
