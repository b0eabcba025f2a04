#pragma once

#include "protocol/clientorderid.h"
#include "tests/wiretext.h"
#include "ui/messagedisplay.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

class QLineEdit;
class QWidget;

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// Records what the program would show in modal boxes, for as long as it lives.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    [[nodiscard]] const QStringList& errors() const { return m_errors; }
    [[nodiscard]] const QStringList& messages() const { return m_messages; }
    void clear();

private:
    QStringList m_errors;
    QStringList m_messages;
    MessageDisplay::Presenter m_previous;
};

/// \brief Stands in for the modal boxes as a user who reads each one for a moment: every box runs
/// an event loop of its own for 20 ms, as a modal box does while it is open, and the boxes' texts
/// and how deeply they were ever nested are recorded. A box opened inside another returns at once,
/// so that a fault shows as a depth above 1 instead of a stack that never stops growing.
class ModalBoxStandIn {
public:
    ModalBoxStandIn();
    ~ModalBoxStandIn();
    ModalBoxStandIn(const ModalBoxStandIn&) = delete;
    ModalBoxStandIn& operator=(const ModalBoxStandIn&) = delete;

    [[nodiscard]] const QStringList& texts() const { return m_texts; }
    [[nodiscard]] int deepestNesting() const { return m_deepest; }

private:
    QStringList m_texts;
    int m_depth = 0;
    int m_deepest = 0;
    MessageDisplay::Presenter m_previous;
};

/// Pins what a run of the client reads from the process for one test: an empty user name, the
/// identifier counter at 0 and the clock on 2023-09-25 12:00 UTC (identifiers start with 008KS).
/// Puts them back, and the default locale too, when it goes.
class PinnedClientState {
public:
    PinnedClientState();
    ~PinnedClientState();
    PinnedClientState(const PinnedClientState&) = delete;
    PinnedClientState& operator=(const PinnedClientState&) = delete;

private:
    QLocale m_savedLocale;
    std::u16string m_savedUsername;
    std::int32_t m_savedCounter;
    talvenor::UtcClock m_savedClock;
};

/// What a TLS server shows its clients: its certificate, and the key that goes with it.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

/// A server that speaks TLS with \p identity on every connection it accepts, or plain TCP without one.
class LoopbackServer : public QTcpServer {
public:
    explicit LoopbackServer(std::optional<TlsIdentity> identity) : m_identity(std::move(identity)) { }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::optional<TlsIdentity> m_identity;
};

/// A real order-server stand-in on 127.0.0.1 with a free port: it keeps every accepted
/// connection, the bytes each one sent, and whether the client has closed it. Given an identity,
/// it speaks TLS, and the bytes kept are those that came through it.
class LoopbackPeer : public QObject {
    Q_OBJECT

public:
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray received;
        bool closedByClient = false;
    };

    /// \brief When the peer lets clients in.
    ///
    /// Late: it listens but accepts nothing until startAccepting(). Its queue of connections
    /// waiting to be accepted is full, so the kernel drops a client's requests and the client waits.
    enum class Accepting { AtOnce, Late };

    explicit LoopbackPeer(Accepting accepting = Accepting::AtOnce, std::optional<TlsIdentity> identity = std::nullopt);
    explicit LoopbackPeer(TlsIdentity identity) : LoopbackPeer(Accepting::AtOnce, std::move(identity)) { }
    ~LoopbackPeer() override;
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

    [[nodiscard]] const std::vector<Connection>& connections() const { return m_connections; }
    /// Sends raw bytes to the client on the newest connection.
    void reply(const QByteArray& bytes);
    /// Waits (processing events) until \p count connections have been accepted.
    [[nodiscard]] bool waitForConnections(std::size_t count, int timeoutMs = 5000);
    /// Waits until the client has closed connection \p index.
    [[nodiscard]] bool waitForClientClose(std::size_t index, int timeoutMs = 5000);
    /// Drops connection \p index with a reset, as a server that crashed would; false if the
    /// socket would not take the option that turns its close into a reset.
    [[nodiscard]] bool resetConnection(std::size_t index);
    /// Accepts connections from now on; a waiting client gets in when it next asks (TCP asks
    /// again after 1 s, then after 2 s more).
    void startAccepting();

signals:
    /// Bytes from the client have come in on connection \p index.
    void received(std::size_t index);

private:
    void accept();

    LoopbackServer m_server;
    // Fills the queue of a peer that accepts late; never counted as a client's connection.
    QTcpSocket m_queued;
    std::vector<Connection> m_connections;
};

/// \brief A server on 127.0.0.1 with a free port that writes \p piece to its one connection again
/// and again for as long as it lives, as fast as the client lets it; over TLS given an identity.
class StreamingPeer : public QObject {
    Q_OBJECT

public:
    explicit StreamingPeer(const QByteArray& piece, std::optional<TlsIdentity> identity = std::nullopt);
    ~StreamingPeer() override;
    StreamingPeer(const StreamingPeer&) = delete;
    StreamingPeer& operator=(const StreamingPeer&) = delete;

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    /// The bytes the client has let it hand to the network so far.
    [[nodiscard]] qint64 sent() const { return m_sent; }

private:
    void accept();
    void fill();

    LoopbackServer m_server;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_chunk;
    qint64 m_sent = 0;
};

/// A port on 127.0.0.1 that refuses connections, as with no server running: bound but never
/// listening, so no other process can take it while this lives.
class RefusingPort {
public:
    RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    [[nodiscard]] quint16 port() const { return m_socket.localPort(); }

private:
    QTcpSocket m_socket;
};

/// The window of the run with the object name \p name ("frmMain", "frmLogin", "frmAddTrade"), or null.
[[nodiscard]] QWidget* formNamed(const QString& name);

/// Types \p text into \p widget one key press per character, non-ASCII characters included.
void typeText(QWidget* widget, const QString& text);

/// The ways text reaches a field from the user.
enum class Entry { Typed, InputMethod, Pasted, Inserted };

/// Enters \p text at the cursor of \p edit, which has the focus, the way given.
void enterText(QLineEdit* edit, Entry entry, const QString& text);

/// \brief Whether the tests run as Windows programs under Wine, which does not tell one end of a
/// loopback connection in its own process that the other end reset it.
[[nodiscard]] bool runsUnderWine();

/// Turns "|" into SOH, so that messages in tests read like the examples.
[[nodiscard]] inline QByteArray wire(const char* text)
{
    return QByteArray::fromStdString(talvenor::test::wire(text));
}
