#include "serverprocess.h"

#include "tests/wiretext.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

// --trades-without-login is appended after the caller's options.
ServerProcess::ServerProcess(QStringList options, TradeCheck tradeCheck) : m_options(std::move(options))
{
    if (tradeCheck == TradeCheck::WithoutLogin)
        m_options << QStringLiteral("--trades-without-login");
    // Both channels are drained through readOutput whenever the event loop runs, and not only when
    // console() or errors() is called.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { readOutput(); });
}

ServerProcess::~ServerProcess()
{
    // Killing a server that is still running keeps it from outliving the test, and waiting reaps
    // it before QProcess is destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
    if (m_consolePipe >= 0)
        ::close(m_consolePipe);
}

void ServerProcess::setEnvironmentVariable(const QString& name, const QString& value)
{
    // processEnvironment() is empty until one has been set, and an environment holding just the
    // new variable would leave the child nothing else, so the first call starts from the system
    // environment.
    QProcessEnvironment environment = m_process.processEnvironment();
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
}

QString ServerProcess::journalPath() const
{
    const qsizetype journal = m_options.indexOf(QStringLiteral("--journal"));
    // The value after --journal is the next option; if --journal comes last, value() gives an
    // empty string.
    return journal >= 0 ? m_options.value(journal + 1) : m_folder.filePath(QStringLiteral("trades.jsonl"));
}

bool ServerProcess::start()
{
    // Port 0 lets the system pick a free port; the caller's options are placed after these
    // arguments.
    QStringList arguments = {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    if (!m_options.contains(QStringLiteral("--journal")))
        arguments << QStringLiteral("--journal") << journalPath();
    int consoleEnds[2] = {-1, -1};
    if (m_consoleOnlyWhenAsked) {
        // O_CLOEXEC keeps both ends from staying open in the server after exec, except the copy
        // that dup2 puts on standard output, since dup2 clears that flag on the copy; only the
        // reading end is made non-blocking, so the server's writes still block once the pipe is
        // full and nobody reads it.
        if (::pipe2(consoleEnds, O_CLOEXEC) != 0)
            return false;
        ::fcntl(consoleEnds[0], F_SETFL, O_NONBLOCK);
    }
    // Runs in the child between fork and exec, after QProcess has set up its channels.
    m_process.setChildProcessModifier([descriptors = m_descriptorLimit, console = consoleEnds[1]] {
        // Replaces the standard output channel that QProcess set up, so readAllStandardOutput then
        // receives nothing.
        if (console >= 0)
            ::dup2(console, STDOUT_FILENO);
        if (descriptors > 0) {
            // Soft and hard limits are both set, so the server cannot raise its limit again.
            const rlimit few{static_cast<rlim_t>(descriptors), static_cast<rlim_t>(descriptors)};
            ::setrlimit(RLIMIT_NOFILE, &few);
        }
    });
    m_process.start(QStringLiteral(TALVENOR_ORDER_SERVER), arguments + m_options);
    // The parent's copy of the write end is closed once the child holds its own, leaving the
    // server as the pipe's only writer.
    if (consoleEnds[1] >= 0)
        ::close(consoleEnds[1]);
    // Stays -1 when the console is not piped, which tells readOutput to read from QProcess.
    m_consolePipe = consoleEnds[0];
    if (!m_process.waitForStarted())
        return false;

    // Static, so the pattern is compiled once; ^ requires the listening line to be the very first
    // output, and the group captures the port.
    static const QRegularExpression listening(
        QStringLiteral("^talvenor-order-server listening on 127\\.0\\.0\\.1:(\\d+)\n"));
    QRegularExpressionMatch match;
    // qWaitFor keeps the event loop running for up to its default timeout and stops early when the
    // server has exited without listening.
    const bool listens = QTest::qWaitFor([&] {
        readOutput();
        match = listening.match(m_console);
        return match.hasMatch() || m_process.state() == QProcess::NotRunning;
    });
    // toUShort gives 0 for digits beyond 65535, which start() then reports as failure, just like a
    // missing match.
    m_port = listens && match.hasMatch() ? match.captured(1).toUShort() : 0;
    return m_port != 0;
}

void ServerProcess::readOutput()
{
    // With the console piped, the stdout channel of QProcess carries nothing, so only standard
    // error still comes from it.
    if (m_consolePipe >= 0)
        readConsolePipe();
    else
        m_console += QString::fromUtf8(m_process.readAllStandardOutput());
    m_errors += QString::fromUtf8(m_process.readAllStandardError());
}

void ServerProcess::readConsolePipe()
{
    char chunk[65536];
    ssize_t count = 0;
    // Reads until the non-blocking pipe is empty (read fails with EAGAIN) or closed by the server
    // (read returns 0).
    while ((count = ::read(m_consolePipe, chunk, sizeof chunk)) > 0)
        m_consoleBytes.append(chunk, count);
    // Only whole lines, so that a character is never cut in two.
    const qsizetype lineEnd = m_consoleBytes.lastIndexOf('\n');
    // Bytes after the last newline wait in m_consoleBytes until their line is finished: "ab\ncd"
    // adds "ab\n" and keeps "cd".
    if (lineEnd >= 0) {
        m_console += QString::fromUtf8(m_consoleBytes.left(lineEnd + 1));
        m_consoleBytes.remove(0, lineEnd + 1);
    }
}

QString ServerProcess::console()
{
    // Draining first picks up output that has not yet been delivered through the signals.
    readOutput();
    return m_console;
}

QString ServerProcess::errors()
{
    readOutput();
    return m_errors;
}

bool ServerProcess::waitForConsole(const QString& text, int timeoutMs)
{
    // Each poll calls console(), which reads new output, so a piped console is read while waiting.
    return QTest::qWaitFor([&] { return console().contains(text); }, timeoutMs);
}

QList<QJsonObject> ServerProcess::journal() const
{
    // Reads the whole file on each call; a journal given as a database URI names no file, so the
    // list comes back empty.
    QFile file(journalPath());
    QList<QJsonObject> records;
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Skips the empty piece after the final newline; a line that is not JSON gives an empty
        // object.
        if (!line.isEmpty())
            records.append(QJsonDocument::fromJson(line).object());
    }
    return records;
}

bool ServerProcess::waitForJournal(qsizetype records, int timeoutMs)
{
    // Counting lines is enough, and cheap enough to do often while the journal grows fast.
    QFile file(journalPath());
    return QTest::qWaitFor(
        [&] {
            // The file may not exist until the server writes its first record, so opening is tried
            // again on every poll.
            if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
                return false;
            // readAll leaves the position at the end, so each poll counts from the start of the
            // file.
            file.seek(0);
            return file.readAll().count('\n') >= records;
        },
        timeoutMs);
}

int ServerProcess::stop(int signal)
{
    ::kill(static_cast<pid_t>(m_process.processId()), signal);
    // The exit code is whatever waitForExit returns, including -1 for a timeout or a death by
    // signal.
    return waitForExit();
}

int ServerProcess::waitForExit(int timeoutMs)
{
    // -1 stands both for a timeout here and, below, for a crash exit.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return -1;
    // Collects the last output the server wrote before it exited.
    readOutput();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray exchange(quint16 port, const QByteArray& bytes)
{
    QTcpSocket socket;
    // A failed connection and a reply that is not finished within qWaitFor's default timeout both
    // give an empty array.
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    QByteArray reply;
    const bool answered = QTest::qWaitFor([&] {
        reply += socket.readAll();
        // A reply counts as complete once it ends in SOH, or once the server has closed the
        // connection.
        return reply.endsWith('\x01') || socket.state() != QAbstractSocket::ConnectedState;
    });
    return answered ? reply : QByteArray();
}

bool sendAndClose(quint16 port, const QByteArray& bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(bytes);
    // If the bytes already went out, waitForBytesWritten can return false with nothing pending, so
    // an empty write buffer also counts as sent.
    const bool sent = socket.waitForBytesWritten(5000) || socket.bytesToWrite() == 0;
    // disconnectFromHost closes only after pending data has been written.
    socket.disconnectFromHost();
    return sent;
}

bool sendAndSeeTaken(quint16 port, const QByteArray& bytes)
{
    // Plain sockets: Qt reports the server's close and its reset as one error.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0)
        return false;
    // Five-second timeouts on receive and send make the calls below fail instead of blocking when
    // the server stays silent.
    const timeval patience{5, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // shutdown(SHUT_WR) ends the stream, so the server can read the whole message; MSG_NOSIGNAL
    // makes a send to a reset connection fail instead of raising SIGPIPE.
    bool taken = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0
        && ::send(descriptor, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size()
        && ::shutdown(descriptor, SHUT_WR) == 0;
    if (taken) {
        char unread[256];
        ssize_t received = 0;
        // Discards whatever the server answers until recv stops returning data.
        while ((received = ::recv(descriptor, unread, sizeof unread, 0)) > 0) { }
        // 0 is the server's orderly close; -1 is a reset or the timeout.
        taken = received == 0;
    }
    ::close(descriptor);
    return taken;
}

std::unique_ptr<QTcpSocket> connectFrom(const char* source, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(QString::fromLatin1(source)));
    socket->connectToHost(QHostAddress::LocalHost, port);
    socket->waitForConnected();
    return socket;
}

QByteArray askAndWait(QTcpSocket& socket, const QByteArray& request, int timeoutMs)
{
    socket.write(request);
    QByteArray reply;
    QElapsedTimer waited;
    waited.start();
    // A Login reply holds three fields, each ended by SOH.
    while (reply.count('\x01') < 3 && waited.elapsed() < timeoutMs
        && socket.waitForReadyRead(static_cast<int>(timeoutMs - waited.elapsed())))
        reply += socket.readAll();
    return reply;
}

QByteArray wireBytes(const char* text)
{
    return QByteArray::fromStdString(talvenor::test::wire(text));
}

void ServerProcess::signal(int signal)
{
    ::kill(static_cast<pid_t>(m_process.processId()), signal);
}

qint64 ServerProcess::residentKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}
