// The order server against peers that try to take more than their share: one that pipelines
// Logon requests without pause, ones that trickle a message byte by byte, too many connections
// from one address or in all, and a console reader that stops reading.

#include "serverprocess.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const QByteArray demoTrade = wireBytes("35=8|54=0|55=ABC|32=100|31=12.5|9003=trader|11=trader008KS001");
const QByteArray demoLogon = wireBytes("35=A|553=trader|554=trader1");
const QByteArray demoLoginAccepted = wireBytes("35=LR|58=OK|9001=0|");

/// \brief A peer that sends Logon requests without pause and never waits for an answer, from a
/// thread of its own.
///
/// It sends 16 KiB blocks, each a Logon request whose password, not valid UTF-8, fills the
/// block: the server takes each read as one Logon request and ignores it at once (a password it
/// checks would cost it tens of milliseconds, and the flood would measure that). A block goes
/// out as one TCP segment (MSG_EOR; and TCP_NOTSENT_LOWAT makes a send wait for room before a
/// block, never inside one), so whatever the server finds when it reads is whole blocks, each
/// starting with a Logon request. The peer keeps unsent blocks queued, so the server finds more
/// every time it reads; what the server has taken shows in sent().
class FloodingPeer {
public:
    explicit FloodingPeer(quint16 port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const int unsentBytes = 128 * 1024;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentBytes, sizeof unsentBytes);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
        if (m_connected)
            m_thread = std::thread([this] { flood(); });
    }

    ~FloodingPeer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_socket);
    }

    FloodingPeer(const FloodingPeer&) = delete;
    FloodingPeer& operator=(const FloodingPeer&) = delete;

    [[nodiscard]] bool connected() const { return m_connected; }
    /// Bytes sent so far; beyond the socket buffers, the server has read them.
    [[nodiscard]] std::size_t sent() const { return m_sent; }
    [[nodiscard]] bool closedByServer() const { return m_closedByServer; }

private:
    static constexpr std::size_t blockSize = 16 * 1024;
    static constexpr std::size_t blocksPerSend = 8;

    void flood()
    {
        std::string block = std::string("35=A\x01") + "553=trader\x01" + "554=\xFF";
        block.resize(blockSize, 'x');
        iovec piece{block.data(), block.size()};
        std::vector<mmsghdr> batch(blocksPerSend);
        for (mmsghdr& message : batch) {
            message.msg_hdr = {};
            message.msg_hdr.msg_iov = &piece;
            message.msg_hdr.msg_iovlen = 1;
        }
        char unexpected[4096];
        while (!m_stop) {
            pollfd ready{m_socket, POLLIN | POLLOUT, 0};
            if (::poll(&ready, 1, 10) <= 0)
                continue;
            // Nothing is answered; readable means closed.
            if ((ready.revents & (POLLIN | POLLHUP | POLLERR))
                && ::recv(m_socket, unexpected, sizeof unexpected, MSG_DONTWAIT) <= 0) {
                m_closedByServer = true;
                return;
            }
            if (ready.revents & POLLOUT) {
                const int messages
                    = ::sendmmsg(m_socket, batch.data(), static_cast<unsigned>(batch.size()), MSG_EOR | MSG_NOSIGNAL);
                if (messages < 0) {
                    m_closedByServer = true;
                    return;
                }
                m_sent += static_cast<std::size_t>(messages) * blockSize;
            }
        }
    }

    int m_socket = -1;
    bool m_connected = false;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_sent{0};
    std::atomic<bool> m_closedByServer{false};
    std::thread m_thread;
};

/// A connection from \p source, waited for; the server may close it again at once.
std::unique_ptr<QTcpSocket> connectFrom(const char* source, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(QString::fromLatin1(source)));
    socket->connectToHost(QHostAddress::LocalHost, port);
    socket->waitForConnected();
    return socket;
}

// Sends \p bytes on a connection of its own and closes it, with no event loop in between.
bool sendAndCloseAtOnce(quint16 port, const QByteArray& bytes)
{
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool sent = ::connect(socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0
        && ::send(socket, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    ::close(socket);
    return sent;
}

// Sends \p request and waits for the whole Login reply.
QByteArray askAndWait(QTcpSocket& socket, const QByteArray& request)
{
    socket.write(request);
    QByteArray reply;
    while (reply.count('\x01') < 3 && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    return reply;
}

} // namespace

class OrderServerHostileTest : public QObject {
    Q_OBJECT

private slots:
    void pipeliningPeerDelaysNoOtherPeer();
    void tricklingPeerIsClosedAfterTheMessageTimeout_data();
    void tricklingPeerIsClosedAfterTheMessageTimeout();
    void connectionsBeyondALimitAreClosedAtOnce_data();
    void connectionsBeyondALimitAreClosedAtOnce();
    void consoleReaderThatStopsHoldsNothingUp();
    void consoleReaderThatNeverReadsDoesNotHoldUpTheStop();
};

void OrderServerHostileTest::pipeliningPeerDelaysNoOtherPeer()
{
    ServerProcess server;
    QVERIFY(server.start());
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(other.waitForConnected());
    // What a few logins take with no flood: each costs the server a password check.
    constexpr int logins = 3;
    const auto logInAgainAndAgain = [&other] {
        QElapsedTimer took;
        took.start();
        for (int i = 0; i < logins; ++i) {
            if (askAndWait(other, demoLogon) != demoLoginAccepted)
                return std::numeric_limits<qint64>::max();
        }
        return took.elapsed();
    };
    const qint64 aloneMs = logInAgainAndAgain();

    constexpr std::size_t mebibyte = 1024 * 1024;
    FloodingPeer flood(server.port());
    QVERIFY(flood.connected());
    // The server is busy with the flood.
    QVERIFY(QTest::qWaitFor([&] { return flood.sent() >= 8 * mebibyte; }, 10000));
    const qint64 floodedMs = logInAgainAndAgain();

    // The flood is still being read: the logins were not answered by holding it back.
    const std::size_t sentThen = flood.sent();
    QVERIFY(QTest::qWaitFor([&] { return flood.sent() >= sentThen + 8 * mebibyte; }, 10000));
    QVERIFY(!flood.closedByServer());
    // Not a measurement: a peer starved by the flood waits for pauses in it, seconds in all, where
    // a fair turn adds well under a millisecond to each login.
    QVERIFY2(floodedMs < 2 * aloneMs + 500,
        qPrintable(QStringLiteral("%1 logins took %2 ms, %3 ms alone").arg(logins).arg(floodedMs).arg(aloneMs)));
}

void OrderServerHostileTest::tricklingPeerIsClosedAfterTheMessageTimeout_data()
{
    QTest::addColumn<QByteArray>("message");

    // Never whole: the password field never comes.
    QTest::newRow("Logon request") << wireBytes("35=A|553=trader") + QByteArray(200, 'x');
    // Whole, but only the close would end it.
    QTest::newRow("Trade report") << demoTrade;
}

void OrderServerHostileTest::tricklingPeerIsClosedAfterTheMessageTimeout()
{
    QFETCH(QByteArray, message);

    ServerProcess server({QStringLiteral("--message-timeout"), QStringLiteral("1")});
    QVERIFY(server.start());
    QTcpSocket trickle;
    trickle.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(trickle.waitForConnected());
    QSignalSpy disconnected(&trickle, &QTcpSocket::disconnected);

    // A byte every 50 ms keeps the connection far from idle (the idle timeout is 60 s).
    qsizetype sent = 0;
    QTimer nextByte;
    connect(&nextByte, &QTimer::timeout, &trickle, [&] {
        if (sent < message.size())
            trickle.write(message.mid(sent++, 1));
    });
    nextByte.start(50);

    QVERIFY(disconnected.wait(10000));
    QVERIFY(server.waitForConsole(QStringLiteral("closed: message not finished within 1 s; it was dropped")));
    QVERIFY2(sent > 10, "the peer was closed before it had trickled for long");
    QVERIFY2(sent < message.size(), "the message was sent whole before the timeout");
    QCOMPARE(server.journal().size(), 0);
    QVERIFY(!server.console().contains(QStringLiteral("idle")));
}

void OrderServerHostileTest::connectionsBeyondALimitAreClosedAtOnce_data()
{
    QTest::addColumn<QStringList>("options");
    // 0 for the limit the environment gives.
    QTest::addColumn<int>("descriptorLimit");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("logged");
    // Whether a peer from another address is let in while the first is at the limit.
    QTest::addColumn<bool>("otherAddressLetIn");

    QTest::newRow("per peer") << QStringList{QStringLiteral("--max-connections-per-peer"), QStringLiteral("3")} << 0
                              << 3 << QStringLiteral("closed at once: 3 connections from this address are open already")
                              << true;
    QTest::newRow("overall") << QStringList{QStringLiteral("--max-connections"), QStringLiteral("5")} << 0 << 5
                             << QStringLiteral("closed at once: connection limit reached (5 connections)") << false;
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens pipes for its own checks and reports false errors without them.
    QTest::newRow("below the descriptor limit")
        << QStringList() << 32 << 16 << QStringLiteral("closed at once: connection limit reached (16 connections)")
        << false;
#endif
}

void OrderServerHostileTest::connectionsBeyondALimitAreClosedAtOnce()
{
    QFETCH(QStringList, options);
    QFETCH(int, descriptorLimit);
    QFETCH(int, limit);
    QFETCH(QString, logged);
    QFETCH(bool, otherAddressLetIn);

    ServerProcess server(options);
    server.setDescriptorLimit(descriptorLimit);
    QVERIFY(server.start());

    constexpr int beyond = 4;
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < limit + beyond; ++i)
        peers.push_back(connectFrom("127.0.0.1", server.port()));
    const auto closed = [&peers] {
        return std::count_if(peers.begin(), peers.end(),
            [](const auto& peer) { return peer->state() == QAbstractSocket::UnconnectedState; });
    };
    // Connections are accepted in turn: the last ones are over the limit.
    QTRY_COMPARE(closed(), beyond);
    for (int i = 0; i < limit; ++i)
        QCOMPARE(peers[i]->state(), QAbstractSocket::ConnectedState);
    // One line for the address, not one per connection.
    QVERIFY(server.waitForConsole(logged));
    QCOMPARE(server.console().count(QStringLiteral("closed at once")), 1);

    const std::unique_ptr<QTcpSocket> other = connectFrom("127.0.0.2", server.port());
    const QByteArray answer = askAndWait(*other, demoLogon);
    QCOMPARE(answer, otherAddressLetIn ? demoLoginAccepted : QByteArray());

    // Room again once connections have closed.
    peers.clear();
    QTRY_COMPARE(exchange(server.port(), demoLogon), demoLoginAccepted);
}

void OrderServerHostileTest::consoleReaderThatStopsHoldsNothingUp()
{
    // Every peer here connects from 127.0.0.1, faster than the server may close them.
    ServerProcess server({QStringLiteral("--max-connections-per-peer"), QStringLiteral("100000")});
    server.readConsoleOnlyWhenAsked();
    QVERIFY(server.start());

    // Well over the console's 1 MiB and the pipe's own buffer: each message is logged in a line
    // of about 150 bytes, and nobody reads them.
    const QByteArray unknownMessage = wireBytes("35=") + QByteArray(100, 'u');
    for (int i = 0; i < 10000; ++i)
        QVERIFY(sendAndCloseAtOnce(server.port(), unknownMessage));
    // The server goes on: logins are answered and trades journaled.
    QCOMPARE(exchange(server.port(), demoLogon), demoLoginAccepted);
    for (int i = 0; i < 3; ++i)
        QVERIFY(sendAndClose(server.port(), demoTrade));
    QVERIFY(server.waitForJournal(3));

    // Once the console is read again, it says how many lines it dropped, and shows new ones.
    static const QRegularExpression droppedNote(QStringLiteral("\n\\S+Z - (\\d+) console lines dropped\n"));
    QVERIFY(QTest::qWaitFor([&] { return droppedNote.match(server.console()).hasMatch(); }));
    const QString console = server.console();
    const qsizetype dropped = droppedNote.match(console).captured(1).toLongLong();
    QVERIFY2(dropped > 1000, qPrintable(QStringLiteral("%1 lines dropped").arg(dropped)));
    // Everything written before the note is whole lines, about 1 MiB of them.
    const qsizetype beforeNote = console.indexOf(droppedNote);
    QVERIFY(beforeNote > 1000 * 1000 && beforeNote < 1300 * 1000);
    QCOMPARE(console.count(u'\n') - 3, console.count(QStringLiteral("Z ")));
    QCOMPARE(exchange(server.port(), demoLogon), demoLoginAccepted);
    QVERIFY(server.waitForConsole(QStringLiteral("dropped\n")));
    QTRY_VERIFY(server.console().section(QStringLiteral("dropped\n"), 1).contains(QStringLiteral("login accepted")));
    QCOMPARE(server.stop(), 0);
}

void OrderServerHostileTest::consoleReaderThatNeverReadsDoesNotHoldUpTheStop()
{
    ServerProcess server;
    server.readConsoleOnlyWhenAsked();
    QVERIFY(server.start());
    // More than a pipe holds.
    for (int i = 0; i < 1000; ++i)
        QVERIFY(sendAndClose(server.port(), wireBytes("35=8|55=") + QByteArray(100, 's')));
    QVERIFY(sendAndClose(server.port(), demoTrade));
    QVERIFY(server.waitForJournal(1));

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    QCOMPARE(server.waitForExit(10000), 0);
    QCOMPARE(server.journal().size(), 1);
}

QTEST_GUILESS_MAIN(OrderServerHostileTest)
#include "orderserver_hostile_test.moc"
