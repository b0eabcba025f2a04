/*
 * Runs the order server as a child process for the tests and exposes its console, its error output
 * and its journal. start launches it on a system-chosen loopback port and reads that port from the
 * first console line. console() and errors() pull whatever the pipes hold into strings that only
 * grow, so waitForConsole can wait for a text to appear. journal() rereads the journal file on
 * each call, one JSON object per line. exchange, sendAndClose and wireBytes are free helpers that
 * each use a single short connection.
 */
#include "serverprocess.h"

#include "tests/wiretext.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <sys/types.h>

ServerProcess::ServerProcess(QStringList options) : m_options(std::move(options))
{
    // Both signals drain the pipes into m_console and m_errors whenever the event loop runs, not
    // only when a test asks.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { readOutput(); });
}

ServerProcess::~ServerProcess()
{
    // kill rather than a signal the server handles, so a test that ends early does not wait on the
    // server's own shutdown.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QString ServerProcess::journalPath() const
{
    // A --journal given by the test wins, taking the path from the next option; otherwise the
    // journal is trades.jsonl in m_folder.
    const qsizetype journal = m_options.indexOf(QStringLiteral("--journal"));
    return journal >= 0 ? m_options.value(journal + 1) : m_folder.filePath(QStringLiteral("trades.jsonl"));
}

bool ServerProcess::start()
{
    // Port 0 lets the system choose a free port, which the server then prints in its listening
    // line.
    QStringList arguments = {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    // --journal is added only when the test gave none, so journalPath and the server name the same
    // file.
    if (!m_options.contains(QStringLiteral("--journal")))
        arguments << QStringLiteral("--journal") << journalPath();
    m_process.start(QStringLiteral(TALVENOR_ORDER_SERVER), arguments + m_options);
    if (!m_process.waitForStarted())
        return false;

    // Anchored at the start of the console: the listening line must be the first thing the server
    // prints.
    static const QRegularExpression listening(
        QStringLiteral("^talvenor-order-server listening on 127\\.0\\.0\\.1:(\\d+)\n"));
    QRegularExpressionMatch match;
    const bool listens = QTest::qWaitFor([&] {
        readOutput();
        match = listening.match(m_console);
        // Also stops waiting when the server has exited, so a failed start does not use up the
        // whole qWaitFor timeout.
        return match.hasMatch() || m_process.state() == QProcess::NotRunning;
    });
    // A port of 0 marks failure, both for a timeout and for an exit before listening.
    m_port = listens && match.hasMatch() ? match.captured(1).toUShort() : 0;
    return m_port != 0;
}

void ServerProcess::readOutput()
{
    m_console += QString::fromUtf8(m_process.readAllStandardOutput());
    m_errors += QString::fromUtf8(m_process.readAllStandardError());
}

QString ServerProcess::console()
{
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
    return QTest::qWaitFor([&] { return console().contains(text); }, timeoutMs);
}

QList<QJsonObject> ServerProcess::journal() const
{
    QFile file(journalPath());
    QList<QJsonObject> records;
    if (!file.open(QIODevice::ReadOnly))
        return records;
    // Empty pieces, including the one after the final newline, are skipped. A line that is not
    // valid JSON still adds an entry, an empty object.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            records.append(QJsonDocument::fromJson(line).object());
    }
    return records;
}

bool ServerProcess::waitForJournal(qsizetype records, int timeoutMs)
{
    return QTest::qWaitFor([&] { return journal().size() >= records; }, timeoutMs);
}

int ServerProcess::stop(int signal)
{
    ::kill(static_cast<pid_t>(m_process.processId()), signal);
    // Sends the given signal and then waits and reports just as waitForExit does.
    return waitForExit();
}

int ServerProcess::waitForExit(int timeoutMs)
{
    // -1 stands for both a timeout and a crash, so the return alone cannot tell them apart.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return -1;
    readOutput();
    // The exit code counts only for a normal exit; death by a signal gives -1.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray exchange(quint16 port, const QByteArray& bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    QByteArray reply;
    // The reply counts as whole once it ends in byte 0x01, which ends each field, or once the
    // server has closed. An empty array means no answer came within the wait.
    const bool answered = QTest::qWaitFor([&] {
        reply += socket.readAll();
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
    // waitForBytesWritten returns false when nothing is left to write, so an empty write buffer
    // also counts as sent.
    const bool sent = socket.waitForBytesWritten(5000) || socket.bytesToWrite() == 0;
    socket.disconnectFromHost();
    return sent;
}

QByteArray wireBytes(const char* text)
{
    // wire gives the bytes for the readable message text; this only wraps them in a QByteArray for
    // Qt.
    return QByteArray::fromStdString(talvenor::test::wire(text));
}
