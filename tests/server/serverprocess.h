#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

class QTcpSocket;

/// Whether the server journals a Trade report only for a user logged in from its address.
enum class TradeCheck {
    /// --trades-without-login: for the tests of everything else, which send reports on their own.
    WithoutLogin,
    /// As the server runs by default.
    LoginRequired,
};

/// \brief The real order server, started on 127.0.0.1 with a free port and a journal in a folder
/// of its own that goes with it.
class ServerProcess {
public:
    /// \param options added to the command line; without "--journal" the journal goes in folder()
    explicit ServerProcess(QStringList options = {}, TradeCheck tradeCheck = TradeCheck::WithoutLogin);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /// \brief Gives the server at most \p descriptors open files (RLIMIT_NOFILE); before start().
    void setDescriptorLimit(int descriptors) { m_descriptorLimit = descriptors; }
    /// Sets \p name to \p value in the server's environment; before start().
    void setEnvironmentVariable(const QString& name, const QString& value);
    /// \brief Sends the server's standard output into a pipe that is read only when console() is
    /// called, as a terminal or a pipe whose reader has stopped; before start().
    void readConsoleOnlyWhenAsked() { m_consoleOnlyWhenAsked = true; }

    /// \brief Starts the server and reads the port from its first line.
    /// \return false when it does not come up listening; console() and errors() say why
    [[nodiscard]] bool start();

    [[nodiscard]] quint16 port() const { return m_port; }
    /// A folder for the test's own files (accounts files), removed with the server.
    [[nodiscard]] QString folder() const { return m_folder.path(); }
    [[nodiscard]] QString journalPath() const;

    /// Everything the server has written to standard output so far.
    [[nodiscard]] QString console();
    /// Everything the server has written to standard error so far.
    [[nodiscard]] QString errors();
    [[nodiscard]] bool waitForConsole(const QString& text, int timeoutMs = 5000);

    /// The journal's lines, each read as a JSON object (an empty object for a line that is not one).
    [[nodiscard]] QList<QJsonObject> journal() const;
    [[nodiscard]] bool waitForJournal(qsizetype records, int timeoutMs = 5000);

    /// \brief Stops the server with \p signal and waits for it.
    /// \return its exit code, or -1 when it did not exit of its own accord
    [[nodiscard]] int stop(int signal = SIGTERM);
    /// Waits for the server to exit by itself; the exit code, or -1.
    [[nodiscard]] int waitForExit(int timeoutMs = 5000);

    [[nodiscard]] qint64 processId() const { return m_process.processId(); }
    /// Sends \p signal to the server and returns at once.
    void signal(int signal);
    /// The server's resident memory (VmRSS of /proc), in KiB; 0 when it cannot be read.
    [[nodiscard]] qint64 residentKiB() const;

private:
    void readOutput();
    void readConsolePipe();

    QTemporaryDir m_folder;
    QStringList m_options;
    QProcess m_process;
    quint16 m_port = 0;
    int m_descriptorLimit = 0;
    bool m_consoleOnlyWhenAsked = false;
    /// The reading end of the console pipe, when the console is read only when asked.
    int m_consolePipe = -1;
    QByteArray m_consoleBytes;
    QString m_console;
    QString m_errors;
};

/// \brief Sends \p bytes on a new connection to 127.0.0.1:\p port and waits for the server's reply.
/// \return the reply, or nothing when none came within five seconds
[[nodiscard]] QByteArray exchange(quint16 port, const QByteArray& bytes);

/// \brief Sends \p bytes on a new connection and closes it, as the client sends a Trade report.
/// \return false when the bytes could not be sent
[[nodiscard]] bool sendAndClose(quint16 port, const QByteArray& bytes);

/// \brief Sends \p bytes on a new connection, ends the stream and waits for the server to close its
/// end, which it does once it has read them.
/// \return false when the server never took the connection: refused, or reset from its listen
///         backlog by a listener closing at that moment, or no close within five seconds
[[nodiscard]] bool sendAndSeeTaken(quint16 port, const QByteArray& bytes);

/// A connection from \p source to 127.0.0.1:\p port, waited for; the server may close it again at once.
[[nodiscard]] std::unique_ptr<QTcpSocket> connectFrom(const char* source, quint16 port);

/// \brief Sends \p request on \p socket and waits for the whole Login reply.
/// \return what came within \p timeoutMs, whole or not
[[nodiscard]] QByteArray askAndWait(QTcpSocket& socket, const QByteArray& request, int timeoutMs = 5000);

/// Turns "|" into SOH, so that messages in tests read like the examples.
[[nodiscard]] QByteArray wireBytes(const char* text);
