/*
 * Starts a server binary as a child process with its standard output on a pipe, reads the port
 * from its first line, and notes its processor time at that moment. A drain thread then reads the
 * rest of that output, counts the lines holding the marker, and passes each read's count to the
 * InFlightWindow. stop() takes the processor time used since listening, sends SIGTERM, reaps the
 * child, joins the drain thread once the pipe ends, and closes the pipe.
 */
#include "benchserver.h"

#include <csignal>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string readFirstLine(int fd)
{
    std::string line;
    char c = 0;
    // Reads one byte at a time so that nothing past the first line is taken; the drain thread
    // reads the rest from the same descriptor.
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// The processor time that process \p pid has used so far, all its threads together; none once
// it has ended.
std::optional<std::chrono::nanoseconds> processorTime(pid_t pid)
{
    clockid_t clock{};
    timespec time{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &time) != 0)
        return std::nullopt;
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace

BenchServer::BenchServer(std::vector<std::string> commandLine, std::string finishedMarker, InFlightWindow& window)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw std::runtime_error("cannot create a pipe");
    const std::string binary = commandLine.front();

    m_pid = ::fork();
    // In the child, standard output goes to the pipe and both ends are closed; 127 is the exit
    // code when execv fails.
    if (m_pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        std::vector<char*> argv;
        for (std::string& argument : commandLine)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    m_output = pipeEnds[0];
    if (m_pid < 0)
        throw std::runtime_error("cannot start " + binary);

    const std::string first = readFirstLine(m_output);
    const std::size_t colon = first.rfind(':');
    const std::optional<std::chrono::nanoseconds> cpuTimeWhenListening = processorTime(m_pid);
    if (first.find("listening on") == std::string::npos || colon == std::string::npos || !cpuTimeWhenListening) {
        stop();
        throw std::runtime_error("the server did not start: " + first);
    }
    m_port = static_cast<std::uint16_t>(std::stoi(first.substr(colon + 1)));
    m_cpuTimeWhenListening = *cpuTimeWhenListening;
    m_drain = std::thread([fd = m_output, marker = std::move(finishedMarker), &window] {
        char buffer[65536];
        std::string line;
        ssize_t count = 0;
        while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
            std::size_t trades = 0;
            for (const char c : std::string_view(buffer, static_cast<std::size_t>(count))) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                // A line split between two reads keeps its start in line, so it is counted in the
                // read that brings its newline.
                trades += line.find(marker) != std::string::npos ? 1 : 0;
                line.clear();
            }
            window.finished(trades);
        }
    });
}

BenchServer::~BenchServer()
{
    stop();
}

bool BenchServer::stop()
{
    if (m_pid <= 0)
        return false;
    // Read before the server is told to stop: what it does to stop is no part of the load. One
    // that has ended by itself has failed, and its exit status tells.
    m_cpuTime = processorTime(m_pid).value_or(m_cpuTimeWhenListening) - m_cpuTimeWhenListening;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (m_drain.joinable())
        m_drain.join();
    ::close(m_output);
    // A server that SIGTERM ends without its own handling has not exited, so stop returns false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> orderServerCommandLine(const std::string& binary, const std::filesystem::path& journal)
{
    return {binary, "--listen", "127.0.0.1:0", "--journal", journal.string(), "--max-connections-per-peer", "100000",
        "--trades-without-login"};
}
