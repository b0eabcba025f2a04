#include "inprocessserver.h"

#include "server/login/accounts.h"
#include "server/messages/messagehandler.h"
#include "server/net/connectionlimits.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

constexpr auto longestRealWait = std::chrono::seconds(10);

// Long enough for a timer on the server clock to have looked at the time again.
constexpr auto timersLookAgain = std::chrono::milliseconds(3);

} // namespace

const char* const cheapAccounts
    = "trader:$argon2id$v=19$m=8,t=1,p=1$pPq/biV3otsVLKq+guuegw$S0Kj2e+1Zd2rf0dreLuOqr2Gbo+ou5jzZ4TiSjphsZ0:0\n"
      "restricted:$argon2id$v=19$m=8,t=1,p=1$rKeOo/iMwxsRTl8oOzFOEw$iwDFU7n+7RyL1yL3iG/8cb5Tq4f7YwVqmrGykHZo+So:1\n";

ManualClock::ManualClock() : m_ticks(std::chrono::steady_clock::now().time_since_epoch().count())
{
    ServerClock::use(this);
}

ManualClock::~ManualClock()
{
    ServerClock::use(nullptr);
}

ServerClock::time_point ManualClock::now() const noexcept
{
    return ServerClock::time_point(ServerClock::duration(m_ticks.load()));
}

void ManualClock::advance(ServerClock::duration duration)
{
    m_ticks += duration.count();
}

InProcessServer::InProcessServer(ConnectionTimeouts timeouts, std::string_view accounts)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "inprocessserver.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder for the journal");
    m_folder = pattern;
    int console[2] = {-1, -1};
    if (::pipe2(console, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for the console");
    m_consoleRead = console[0];
    m_consoleWrite = console[1];
    ::fcntl(m_consoleRead, F_SETFL, O_NONBLOCK);

    m_consoleWriter.emplace(m_context, m_consoleWrite);
    m_journal.emplace((m_folder / "trades.jsonl").string(), false);
    m_store.emplace(m_context, *m_journal, *m_consoleWriter);
    m_server.emplace(m_context, std::make_shared<const Accounts>(Accounts::parse(accounts, "accounts")), *m_store,
        *m_consoleWriter, timeouts, ConnectionLimits(1000, 1000));
    m_server->listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    m_port = m_server->localEndpoint().port();
    m_server->start();
}

InProcessServer::~InProcessServer()
{
    bool stopped = false;
    m_server->whenStopped([&stopped] { stopped = true; });
    m_server->stop("SIGTERM");
    (void)runUntil([&] {
        (void)console();
        return stopped;
    });
    m_server.reset();
    ::close(m_consoleRead);
    ::close(m_consoleWrite);
    std::filesystem::remove_all(m_folder);
}

bool InProcessServer::runUntil(const std::function<bool()>& done)
{
    const auto giveUp = std::chrono::steady_clock::now() + longestRealWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        m_context.run_one_for(std::chrono::milliseconds(5));
        if (m_context.stopped())
            m_context.restart();
    }
    return true;
}

bool InProcessServer::settle()
{
    // A server that never runs out of things to do is a fault the test is to see, not wait for.
    const auto giveUp = std::chrono::steady_clock::now() + longestRealWait;
    while (m_context.poll_one() > 0) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
    }
    if (m_context.stopped())
        m_context.restart();
    return true;
}

bool InProcessServer::advance(ServerClock::duration duration)
{
    // What peers have sent arrived before the time moved.
    const bool settledBefore = settle();
    m_clock.advance(duration);
    std::this_thread::sleep_for(timersLookAgain);
    return settle() && settledBefore;
}

std::string InProcessServer::console()
{
    char chunk[4096];
    ssize_t count = 0;
    while ((count = ::read(m_consoleRead, chunk, sizeof chunk)) > 0)
        m_console.append(chunk, static_cast<std::size_t>(count));
    return m_console;
}

bool InProcessServer::waitForConsole(std::string_view text)
{
    return runUntil([&] { return console().find(text) != std::string::npos; });
}

std::size_t InProcessServer::consoleCount(std::string_view text)
{
    const std::string all = console();
    std::size_t count = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++count;
    return count;
}

TestPeer::TestPeer(std::uint16_t port, const char* source)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection whether or not the server has accepted it yet.
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
        || ::connect(m_socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        throw std::runtime_error("cannot connect to the server");
    ::fcntl(m_socket, F_SETFL, O_NONBLOCK);
}

TestPeer::~TestPeer()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

bool TestPeer::send(std::string_view bytes)
{
    return m_socket >= 0
        && ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool TestPeer::sendUrgent(char byte)
{
    return m_socket >= 0 && ::send(m_socket, &byte, 1, MSG_NOSIGNAL | MSG_OOB) == 1;
}

const std::string& TestPeer::received()
{
    read();
    return m_received;
}

std::string TestPeer::takeReceived()
{
    read();
    return std::exchange(m_received, {});
}

std::uint16_t TestPeer::localPort() const
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

bool TestPeer::closed()
{
    read();
    return m_closed;
}

void TestPeer::close()
{
    ::close(m_socket);
    m_socket = -1;
}

void TestPeer::reset()
{
    const linger abort{1, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
}

void TestPeer::read()
{
    char chunk[4096];
    while (m_socket >= 0 && !m_closed) {
        const ssize_t count = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (count > 0)
            m_received.append(chunk, static_cast<std::size_t>(count));
        else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        else
            m_closed = true;
    }
}

} // namespace talvenor::orderserver
