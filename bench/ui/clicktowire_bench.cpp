// Click-to-wire latency of the Add Trade window: from the click on Send to the moment a server on
// the loopback interface holds the whole Trade report. Prints the median and the 99th percentile,
// and the same for the click alone (connecting, writing and closing), to tell the client's own
// time from the time the server takes to be woken and read.
//
// The floor is the least any client could take: connect, write the same bytes and close with plain
// POSIX sockets. It runs in the same process, one floor send after each click, against the same
// server, and the ratios compare the two. Then the same click again over TLS, to a TLS server made
// with OpenSSL and a certificate of an authority made for the run: after a login, as a trader
// works, so that each report resumes the login's session; its figures are compared with the plain
// click's, and so is the processor time the client and the server spend, which other jobs on the
// machine sway less than the clock. Every thread runs on one core, so that all see the same
// scheduling: the first core the process may use (choose another with taskset).
//
//     clicktowire_bench [sends]      (default 5000; runs headless unless QT_QPA_PLATFORM says otherwise)

#include "ui/addtrade.h"
#include "ui/linksecurity.h"
#include "ui/login.h"
#include "ui/mainwindow.h"
#include "ui/messagedisplay.h"
#include "ui/serverlink.h"
#include "ui/startup.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of the calling thread, in microseconds: unlike the clock, it does not count the
// time the thread waits for the core while other jobs run.
double threadMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

constexpr int warmUpSends = 200;

// A server on 127.0.0.1 with a free port, on a thread of its own: it takes one connection after
// another, reads each to its end, and notes when the last byte of each came in. Given a TLS
// context, it speaks TLS, answers a Logon request with an accepted Login reply and notes whether
// each handshake resumed a session.
class ArrivalRecorder {
public:
    struct Report {
        Clock::time_point lastByte;
        std::string bytes;
        bool resumed = false;
        // The server thread's processor time for the connection, from its accept to its close.
        double serverMicroseconds = 0.0;
    };

    explicit ArrivalRecorder(SSL_CTX* tls = nullptr) : m_tls(tls), m_listener(::socket(AF_INET, SOCK_STREAM, 0))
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
        for (;;) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            const double started = threadMicroseconds();
            Report report = m_tls ? readTls(connection) : readPlain(connection);
            ::close(connection);
            report.serverMicroseconds = threadMicroseconds() - started;
            {
                const std::lock_guard lock(m_mutex);
                m_reports.push_back(report);
            }
            m_arrived.notify_one();
        }
    }

    static Report readPlain(int connection)
    {
        Report report;
        char buffer[4096];
        for (;;) {
            const ssize_t read = ::recv(connection, buffer, sizeof buffer, 0);
            if (read <= 0)
                return report;
            report.lastByte = Clock::now();
            report.bytes.append(buffer, static_cast<std::size_t>(read));
        }
    }

    [[nodiscard]] Report readTls(int connection) const
    {
        static constexpr std::string_view loginReply = "35=LR\x01"
                                                       "58=OK\x01"
                                                       "9001=0\x01";
        Report report;
        SSL* tls = SSL_new(m_tls);
        SSL_set_fd(tls, connection);
        if (SSL_accept(tls) == 1) {
            report.resumed = SSL_session_reused(tls) == 1;
            char buffer[4096];
            for (;;) {
                const int read = SSL_read(tls, buffer, sizeof buffer);
                if (read <= 0)
                    break;
                report.lastByte = Clock::now();
                report.bytes.append(buffer, static_cast<std::size_t>(read));
                if (report.bytes.starts_with("35=A") && report.bytes.find("554=") != std::string::npos)
                    SSL_write(tls, loginReply.data(), static_cast<int>(loginReply.size()));
            }
        }
        SSL_free(tls);
        return report;
    }

    SSL_CTX* m_tls;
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

void printComparison(const char* what, const char* name, const std::vector<double>& measured, const char* baseName,
    const std::vector<double>& base)
{
    const Figures ours = figuresOf(measured);
    const Figures theirs = figuresOf(base);
    std::printf("%s\n", what);
    std::printf("  %-7s p50 %8.1f us   p99 %8.1f us   max %8.1f us\n", name, ours.p50, ours.p99, ours.max);
    std::printf("  %-7s p50 %8.1f us   p99 %8.1f us   max %8.1f us\n", baseName, theirs.p50, theirs.p99, theirs.max);
    std::printf("  ratio   p50 %8.2f      p99 %8.2f\n", ours.p50 / theirs.p50, ours.p99 / theirs.p99);
}

// A certificate authority and a server certificate for 127.0.0.1 from it, made with the openssl
// program in a folder that goes with this; and the server's TLS context.
class TlsServerIdentity {
public:
    TlsServerIdentity()
    {
        const QString ecKey = QStringLiteral("ec_paramgen_curve:P-256");
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", ecKey, "-nodes", "-keyout", path("ca.key"), "-out",
            path("ca.pem"), "-subj", "/CN=clicktowire_bench authority", "-days", "1"});
        run({"req", "-newkey", "ec", "-pkeyopt", ecKey, "-nodes", "-keyout", path("server.key"), "-out",
            path("server.csr"), "-subj", "/CN=clicktowire_bench server"});
        QFile extensions(path("server.ext"));
        if (!extensions.open(QIODevice::WriteOnly) || extensions.write("subjectAltName=IP:127.0.0.1\n") < 0)
            throw std::runtime_error("cannot write the certificate's extensions");
        extensions.close();
        run({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"), "-set_serial",
            "1", "-days", "1", "-extfile", path("server.ext"), "-out", path("server.pem")});
        if (!m_context || SSL_CTX_use_certificate_chain_file(m_context, qPrintable(path("server.pem"))) != 1
            || SSL_CTX_use_PrivateKey_file(m_context, qPrintable(path("server.key")), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load the server's certificate into OpenSSL");
    }

    ~TlsServerIdentity() { SSL_CTX_free(m_context); }
    TlsServerIdentity(const TlsServerIdentity&) = delete;
    TlsServerIdentity& operator=(const TlsServerIdentity&) = delete;

    [[nodiscard]] SSL_CTX* context() const { return m_context; }
    [[nodiscard]] QList<QSslCertificate> authority() const { return QSslCertificate::fromPath(path("ca.pem")); }

private:
    [[nodiscard]] QString path(const char* name) const { return m_folder.filePath(QLatin1String(name)); }

    static void run(const QStringList& arguments)
    {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral(TALVENOR_OPENSSL), arguments);
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
            throw std::runtime_error("openssl " + arguments.join(QLatin1Char(' ')).toStdString() + " failed");
    }

    QTemporaryDir m_folder;
    SSL_CTX* m_context = SSL_CTX_new(TLS_server_method());
};

void fill(const char* field, const QString& text)
{
    frmAddTrade->findChild<QLineEdit*>(QLatin1String(field))->setText(text);
}

} // namespace

int main(int argc, char* argv[])
{
    // Before any thread starts, so that all of them inherit it.
    const int core = pinToOneCore();
    // The TLS server's writes to a client that has gone fail instead of ending the run.
    std::signal(SIGPIPE, SIG_IGN);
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
    const TlsServerIdentity identity;
    ArrivalRecorder tlsServer(identity.context());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    startUp();
    ServerLink& link = frmMain->clientPort();
    const LinkSecurity plain;
    const LinkSecurity tls{true, identity.authority()};
    const auto sendTo = [&link](const ArrivalRecorder& recorder, const LinkSecurity& security) {
        link.setRemotePort(recorder.port());
        link.setSecurity(security);
    };

    // A trader logs in first: over TLS 1.3 the login's connection brings the session that the
    // reports resume.
    sendTo(tlsServer, tls);
    frmMain->InitializeConnection(QStringLiteral("trader"), QStringLiteral("secret"));
    const Clock::time_point loginGivenUp = Clock::now() + std::chrono::seconds(10);
    while (frmLogin->isVisible() && errors == 0 && Clock::now() < loginGivenUp)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    if (frmLogin->isVisible()) {
        std::fprintf(stderr, "the login over TLS was not accepted\n");
        return 1;
    }
    std::size_t tlsReports = 1;

    frmAddTrade->show();
    fill("edtSymbol", QStringLiteral("ABC"));
    fill("edtQuantity", QStringLiteral("1000"));
    fill("edtPrice", QStringLiteral("12.5"));
    auto* btnSend = frmAddTrade->findChild<QPushButton*>(QStringLiteral("btnSend"));

    struct Click {
        ArrivalRecorder::Report report;
        double latency;
        double handled;
        double clientMicroseconds;
    };
    // Clicks Send and waits until the server holds the whole report.
    const auto click = [btnSend](ArrivalRecorder& recorder, std::size_t reports) {
        // The previous send's socket is freed here, outside the measured span.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double processorBefore = threadMicroseconds();
        const Clock::time_point clicked = Clock::now();
        QTest::mouseClick(btnSend, Qt::LeftButton);
        const Clock::time_point handled = Clock::now();
        const double processor = threadMicroseconds() - processorBefore;
        ArrivalRecorder::Report report = recorder.waitForReports(reports);
        const double latency = microseconds(report.lastByte - clicked);
        return Click{std::move(report), latency, microseconds(handled - clicked), processor};
    };

    std::vector<double> latencies;
    std::vector<double> clickTimes;
    std::vector<double> floorLatencies;
    std::vector<double> floorCallTimes;
    std::vector<double> tlsLatencies;
    std::vector<double> tlsClickTimes;
    std::vector<double> clientProcessor;
    std::vector<double> serverProcessor;
    std::vector<double> tlsClientProcessor;
    std::vector<double> tlsServerProcessor;
    for (auto* samples : {&latencies, &clickTimes, &floorLatencies, &floorCallTimes, &tlsLatencies, &tlsClickTimes,
             &clientProcessor, &serverProcessor, &tlsClientProcessor, &tlsServerProcessor})
        samples->reserve(static_cast<std::size_t>(sends));
    std::string firstReport;
    std::size_t reports = 0;
    int resumed = 0;
    for (int i = 0; i < warmUpSends + sends; ++i) {
        sendTo(server, plain);
        const Click sent = click(server, ++reports);
        if (firstReport.empty())
            firstReport = sent.report.bytes;
        if (errors > 0 || sent.report.bytes.size() != firstReport.size()) {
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

        sendTo(tlsServer, tls);
        const Click sentOverTls = click(tlsServer, ++tlsReports);
        if (errors > 0 || sentOverTls.report.bytes.size() != firstReport.size()) {
            std::fprintf(stderr, "send %d over TLS: a report went missing or arrived incomplete\n", i);
            return 1;
        }

        if (i >= warmUpSends) {
            latencies.push_back(sent.latency);
            clickTimes.push_back(sent.handled);
            floorLatencies.push_back(microseconds(floorReport.lastByte - floorStarted));
            floorCallTimes.push_back(microseconds(floorReturned - floorStarted));
            tlsLatencies.push_back(sentOverTls.latency);
            tlsClickTimes.push_back(sentOverTls.handled);
            clientProcessor.push_back(sent.clientMicroseconds);
            serverProcessor.push_back(sent.report.serverMicroseconds);
            tlsClientProcessor.push_back(sentOverTls.clientMicroseconds);
            tlsServerProcessor.push_back(sentOverTls.report.serverMicroseconds);
            resumed += sentOverTls.report.resumed ? 1 : 0;
        }
    }
    shutDown();

    std::printf(
        "%d sends of a %zu-byte Trade report to 127.0.0.1, every thread on core %d\n", sends, firstReport.size(), core);
    printComparison(
        "click-to-wire (floor: connect, write and close with plain sockets, to the last byte at the server)", "client",
        latencies, "floor", floorLatencies);
    printComparison("click handled (floor: the three calls returned)", "client", clickTimes, "floor", floorCallTimes);
    printComparison("click-to-wire over TLS, against the same client over plain TCP above", "TLS", tlsLatencies,
        "plain", latencies);
    printComparison("click handled over TLS", "TLS", tlsClickTimes, "plain", clickTimes);
    printComparison(
        "processor time of the click (the client's thread)", "TLS", tlsClientProcessor, "plain", clientProcessor);
    printComparison("processor time of the report at the server (its thread, accept to close)", "TLS",
        tlsServerProcessor, "plain", serverProcessor);
    std::printf("TLS handshakes that resumed the login's session: %d of %d\n", resumed, sends);
    return 0;
}
