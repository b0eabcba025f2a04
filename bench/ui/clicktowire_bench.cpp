// Click-to-wire latency of the Add Trade window: from the click on Send to the moment a server on
// the loopback interface holds the whole Trade report. Prints the median and the 99th percentile,
// and the same for the click alone (connecting, writing and closing), to tell the client's own
// time from the time the server takes to be woken and read.
//
// The floor is the least any client could take: connect, write the same bytes and close with plain
// POSIX sockets. It runs in the same process, one floor send after each click, against the same
// server, and the ratios compare the two. Every thread runs on one core, so that both see the same
// scheduling: the first core the process may use (choose another with taskset).
//
//     clicktowire_bench [sends]      (default 5000; runs headless unless QT_QPA_PLATFORM says otherwise)

#include "ui/addtrade.h"
#include "ui/mainwindow.h"
#include "ui/messagedisplay.h"
#include "ui/serverlink.h"
#include "ui/startup.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int warmUpSends = 200;

// A server on 127.0.0.1 with a free port, on a thread of its own: it takes one connection after
// another, reads each to its end, and notes when the last byte of each came in.
class ArrivalRecorder {
public:
    struct Report {
        Clock::time_point lastByte;
        std::string bytes;
    };

    ArrivalRecorder() : m_listener(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~ArrivalRecorder()
    {
        // Wakes the blocked accept().
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    ArrivalRecorder(const ArrivalRecorder&) = delete;
    ArrivalRecorder& operator=(const ArrivalRecorder&) = delete;

    [[nodiscard]] quint16 port() const { return m_port; }

    /// Waits until \p count reports have been read to their end and returns the last one.
    [[nodiscard]] Report waitForReports(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait(lock, [&] { return m_reports.size() >= count; });
        return m_reports[count - 1];
    }

private:
    void run()
    {
        std::vector<char> buffer(4096);
        for (;;) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            Report report;
            for (;;) {
                const ssize_t read = ::recv(connection, buffer.data(), buffer.size(), 0);
                if (read <= 0)
                    break;
                report.lastByte = Clock::now();
                report.bytes.append(buffer.data(), static_cast<std::size_t>(read));
            }
            ::close(connection);
            {
                const std::lock_guard lock(m_mutex);
                m_reports.push_back(report);
            }
            m_arrived.notify_one();
        }
    }

    int m_listener;
    quint16 m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Report> m_reports;
};

// Runs this thread, and every thread it starts from now on, on the first core it may use.
int pinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        throw std::runtime_error("cannot read the process's cores");
    int core = 0;
    while (!CPU_ISSET(core, &allowed))
        ++core;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0)
        throw std::runtime_error("cannot pin the process to one core");
    return core;
}

// The floor: a client with nothing but the system calls a send needs.
void sendWithPlainSockets(quint16 port, const std::string& bytes)
{
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connection < 0 || ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::write(connection, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("the floor's send failed");
    ::close(connection);
}

double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

double percentile(const std::vector<double>& sorted, double fraction)
{
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[index];
}

struct Figures {
    double p50 = 0.0;
    double p99 = 0.0;
    double max = 0.0;
};

Figures figuresOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {percentile(samples, 0.50), percentile(samples, 0.99), samples.back()};
}

void printComparison(const char* what, const std::vector<double>& client, const std::vector<double>& floor)
{
    const Figures ours = figuresOf(client);
    const Figures least = figuresOf(floor);
    std::printf("%s\n", what);
    std::printf("  client  p50 %8.1f us   p99 %8.1f us   max %8.1f us\n", ours.p50, ours.p99, ours.max);
    std::printf("  floor   p50 %8.1f us   p99 %8.1f us   max %8.1f us\n", least.p50, least.p99, least.max);
    std::printf("  ratio   p50 %8.2f      p99 %8.2f\n", ours.p50 / least.p50, ours.p99 / least.p99);
}

void fill(const char* field, const QString& text)
{
    frmAddTrade->findChild<QLineEdit*>(QLatin1String(field))->setText(text);
}

} // namespace

int main(int argc, char* argv[])
{
    // Before any thread starts, so that all of them inherit it.
    const int core = pinToOneCore();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sends = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (sends < 1) {
        std::fprintf(stderr, "usage: clicktowire_bench [sends]\n");
        return 2;
    }

    int errors = 0;
    MessageDisplay::setPresenter([&errors](MessageDisplay::Kind, const QString& text) {
        ++errors;
        std::fprintf(stderr, "error shown: %s\n", qPrintable(text));
    });

    ArrivalRecorder server;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    startUp();
    frmMain->clientPort().setRemotePort(server.port());
    frmAddTrade->show();
    fill("edtSymbol", QStringLiteral("ABC"));
    fill("edtQuantity", QStringLiteral("1000"));
    fill("edtPrice", QStringLiteral("12.5"));
    auto* btnSend = frmAddTrade->findChild<QPushButton*>(QStringLiteral("btnSend"));

    std::vector<double> latencies;
    std::vector<double> clickTimes;
    std::vector<double> floorLatencies;
    std::vector<double> floorCallTimes;
    for (auto* samples : {&latencies, &clickTimes, &floorLatencies, &floorCallTimes})
        samples->reserve(static_cast<std::size_t>(sends));
    std::string firstReport;
    std::size_t reports = 0;
    for (int i = 0; i < warmUpSends + sends; ++i) {
        // The previous send's socket is freed here, outside the measured span.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        const Clock::time_point clicked = Clock::now();
        QTest::mouseClick(btnSend, Qt::LeftButton);
        const Clock::time_point handled = Clock::now();
        const ArrivalRecorder::Report report = server.waitForReports(++reports);
        if (firstReport.empty())
            firstReport = report.bytes;
        if (errors > 0 || report.bytes.size() != firstReport.size()) {
            std::fprintf(stderr, "send %d: a report went missing or arrived incomplete\n", i);
            return 1;
        }

        const Clock::time_point floorStarted = Clock::now();
        sendWithPlainSockets(server.port(), firstReport);
        const Clock::time_point floorReturned = Clock::now();
        const ArrivalRecorder::Report floorReport = server.waitForReports(++reports);
        if (floorReport.bytes != firstReport) {
            std::fprintf(stderr, "floor send %d: the report arrived changed\n", i);
            return 1;
        }

        if (i >= warmUpSends) {
            latencies.push_back(microseconds(report.lastByte - clicked));
            clickTimes.push_back(microseconds(handled - clicked));
            floorLatencies.push_back(microseconds(floorReport.lastByte - floorStarted));
            floorCallTimes.push_back(microseconds(floorReturned - floorStarted));
        }
    }
    shutDown();

    std::printf(
        "%d sends of a %zu-byte Trade report to 127.0.0.1, every thread on core %d\n", sends, firstReport.size(), core);
    printComparison(
        "click-to-wire (floor: connect, write and close with plain sockets, to the last byte at the server)", latencies,
        floorLatencies);
    printComparison("click handled (floor: the three calls returned)", clickTimes, floorCallTimes);
    return 0;
}
