#include "tradesender.h"

#include <atomic>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Every connection the senders close waits in TIME_WAIT for a minute. Piled up on one source
// address, tens of thousands of them make the kernel's search for a free port the slowest part
// of connecting; so reports come from 127.0.0.1 to 127.0.0.254 in turn, all of them loopback.
constexpr std::size_t sourceAddresses = 254;

sockaddr_in sourceAddress(std::size_t index)
{
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<in_addr_t>(index % sourceAddresses));
    return source;
}

struct SessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using Session = std::unique_ptr<SSL_SESSION, SessionFree>;

int connectFrom(const sockaddr_in& source, const sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The port is chosen at connect(), for the whole address pair, not at bind().
    const int noPortYet = 1;
    if (::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPortYet, sizeof noPortYet) == 0
        && ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0
        && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// The report over TLS, ended by TLS's own close. The client then reads until the server closes,
// which takes in the session ticket the server sent after the handshake: the next connection
// resumes with it. The session is copied before the connection is freed, as the client keeps its
// ticket apart from the socket: OpenSSL 3.0 takes the server's close without close_notify, which
// SSL_OP_IGNORE_UNEXPECTED_EOF lets through, as an unfinished shutdown, and marks the connection's
// own session as not to be resumed when freeing it.
bool sendOneOverTls(SSL_CTX* context, Session& session, bool& resumed, const sockaddr_in& source,
    const sockaddr_in& address, std::string_view report)
{
    const int fd = connectFrom(source, address);
    if (fd < 0)
        return false;
    // As the client: without it, Nagle's algorithm holds the report until the server acknowledges
    // the handshake, and the close_notify until it acknowledges the report, each up to the server's
    // delayed acknowledgement (40 ms).
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    if (session)
        SSL_set_session(ssl, session.get());
    bool sent = SSL_connect(ssl) == 1
        && SSL_write(ssl, report.data(), static_cast<int>(report.size())) == static_cast<int>(report.size());
    resumed = sent && SSL_session_reused(ssl) == 1;
    if (sent) {
        SSL_shutdown(ssl);
        char ignored[256];
        while (SSL_read(ssl, ignored, sizeof ignored) > 0) { }
        session.reset(SSL_SESSION_dup(SSL_get0_session(ssl)));
    }
    SSL_free(ssl);
    ::close(fd);
    return sent;
}

bool sendOne(const sockaddr_in& source, const sockaddr_in& address, std::string_view report)
{
    const int fd = connectFrom(source, address);
    bool sent = fd >= 0;
    while (sent && !report.empty()) {
        const ssize_t written = ::send(fd, report.data(), report.size(), MSG_NOSIGNAL);
        sent = written > 0;
        if (sent)
            report.remove_prefix(static_cast<std::size_t>(written));
    }
    if (fd >= 0)
        ::close(fd);
    return sent;
}

} // namespace

TlsSending::TlsSending(const std::string& authorityFile) : m_context(SSL_CTX_new(TLS_client_method()))
{
    if (!m_context || SSL_CTX_load_verify_locations(m_context, authorityFile.c_str(), nullptr) != 1) {
        SSL_CTX_free(m_context);
        throw std::runtime_error("cannot read the authority " + authorityFile);
    }
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    // The server closes without TLS's close once it has the report; that is no error here.
    SSL_CTX_set_options(m_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
}

TlsSending::~TlsSending()
{
    SSL_CTX_free(m_context);
}

std::string benchTradeReport(std::size_t index)
{
    static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::string identifier(8, '0');
    for (std::size_t i = 8, rest = index; i-- > 0; rest /= 32)
        identifier[i] = digits[rest % 32];
    return "35=8\x01"
           "54="
        + std::to_string(index % 2) + "\x01" + "55=BENCH\x01" + "32=" + std::to_string(index + 1) + "\x01"
        + "31=12.5\x01" + "9003=bench\x01" + "11=bench" + identifier;
}

void recordSendersLogins(const std::filesystem::path& journal)
{
    std::ofstream record(journal.string() + ".logins", std::ios::trunc);
    for (std::size_t index = 0; index < sourceAddresses; ++index) {
        const sockaddr_in source = sourceAddress(index);
        char address[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &source.sin_addr, address, sizeof address);
        record << std::time(nullptr) << ' ' << address << " bench\n";
    }
    if (!record.flush())
        throw std::runtime_error("cannot write the record of logins next to " + journal.string());
}

SendResult sendTradeReports(
    std::uint16_t port, std::size_t count, std::size_t senders, InFlightWindow& window, const TlsSending* tls)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::atomic<std::size_t> next{0};
    std::mutex merge;
    SendResult result;
    result.latencies.reserve(count);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < senders; ++t) {
        threads.emplace_back([&] {
            std::vector<std::chrono::nanoseconds> latencies;
            std::size_t failures = 0;
            std::size_t resumed = 0;
            Session session;
            for (std::size_t index = next++; index < count; index = next++) {
                const std::string report = benchTradeReport(index);
                const sockaddr_in source = sourceAddress(index);
                if (!window.waitForRoom(index)) {
                    failures += 1;
                    continue;
                }
                const auto start = std::chrono::steady_clock::now();
                bool wasResumed = false;
                if (tls ? sendOneOverTls(tls->context(), session, wasResumed, source, address, report)
                        : sendOne(source, address, report)) {
                    resumed += wasResumed ? 1 : 0;
                    latencies.push_back(std::chrono::steady_clock::now() - start);
                } else {
                    ++failures;
                    window.finished(1);
                }
            }
            const std::lock_guard lock(merge);
            result.latencies.insert(result.latencies.end(), latencies.begin(), latencies.end());
            result.failures += failures;
            result.resumed += resumed;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return result;
}
