// The order server against peers that try to take more than their share: one that pipelines
// Logon requests without pause, too many connections from one address or in all, and a console
// reader that stops reading. (Peers that trickle a message byte by byte are in net/connection_test,
// on a clock the test moves.)

#include "serverprocess.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <atomic>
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

/// \brief A peer that sends Logon requests without pause, never waiting for an answer, from a
/// thread of its own.
///
/// It sends 16 KiB blocks, each a Logon request with the right password behind a field that
/// fills the block (a refused one would soon be throttled). A block goes out as one TCP segment
/// (MSG_EOR; and TCP_NOTSENT_LOWAT makes a send wait for room before a block, never inside one),
/// so whatever the server finds when it reads is whole blocks: every read starts with a Logon
/// request and is answered, once its password has been checked. Replies are read as they come.
/// The peer sends blocksAhead blocks first and then more with each answer, so the server finds
/// some every time it reads; more would fill the server's receive window while a password is
/// checked, and a window that opens by less than a block would cut blocks in two.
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
    [[nodiscard]] std::size_t replies() const { return m_replies; }
    [[nodiscard]] bool closedByServer() const { return m_closedByServer; }

private:
    static constexpr std::size_t blockSize = 16 * 1024;
    static constexpr std::size_t blocksPerSend = 2;
    static constexpr std::size_t blocksAhead = 6;

    void flood()
    {
        const std::string credentials = "553=trader\x01"
                                        "554=trader1\x01";
        std::string block = std::string("35=A\x01") + "58=";
        // Two-byte characters: the block costs the server what it can to read.
        while (block.size() + 2 + 1 + credentials.size() <= blockSize)
            block += "\xC3\xA9";
        block.resize(blockSize - credentials.size() - 1, 'x');
        block += '\x01' + credentials;
        iovec piece{block.data(), block.size()};
        std::vector<mmsghdr> batch(blocksPerSend);
        for (mmsghdr& message : batch) {
            message.msg_hdr = {};
            message.msg_hdr.msg_iov = &piece;
            message.msg_hdr.msg_iovlen = 1;
        }
        std::size_t separators = 0;
        std::size_t sent = 0;
        std::size_t repliesAtLastSend = 0;
        char replies[4096];
        while (!m_stop) {
            const bool room = sent < blocksAhead || m_replies != repliesAtLastSend;
            pollfd ready{m_socket, static_cast<short>(room ? POLLIN | POLLOUT : POLLIN), 0};
            if (::poll(&ready, 1, 10) <= 0)
                continue;
            if (ready.revents & POLLIN) {
                const ssize_t count = ::recv(m_socket, replies, sizeof replies, MSG_DONTWAIT);
                if (count == 0 || (count < 0 && errno != EAGAIN)) {
                    m_closedByServer = true;
                    return;
                }
                // A Login reply holds three fields, each ended by SOH.
                separators
                    += static_cast<std::size_t>(std::count(replies, replies + std::max<ssize_t>(count, 0), '\x01'));
                m_replies = separators / 3;
            }
            if (ready.revents & POLLOUT) {
                const int count
                    = ::sendmmsg(m_socket, batch.data(), static_cast<unsigned>(batch.size()), MSG_EOR | MSG_NOSIGNAL);
                if (count < 0) {
                    m_closedByServer = true;
                    return;
                }
                sent += static_cast<std::size_t>(count);
                repliesAtLastSend = m_replies;
            }
        }
    }

    int m_socket = -1;
    bool m_connected = false;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_replies{0};
    std::atomic<bool> m_closedByServer{false};
    std::thread m_thread;
};

} // namespace

class OrderServerHostileTest : public QObject {
    Q_OBJECT

private slots:
    void pipeliningPeerDelaysNoOtherPeer();
    void connectionsBeyondALimitAreClosedAtOnce_data();
    void connectionsBeyondALimitAreClosedAtOnce();
    void consoleReaderThatStopsHoldsNothingUp();
    void consoleReaderThatNeverReadsDoesNotHoldUpTheStop();
};

void OrderServerHostileTest::pipeliningPeerDelaysNoOtherPeer()
{
    ServerProcess server;
    QVERIFY(server.start());
    FloodingPeer flood(server.port());
    QVERIFY(flood.connected());
    // The server is busy with the flood.
    QVERIFY(QTest::qWaitFor([&] { return flood.replies() >= 5; }, 10000));

    // Another peer logs in again and again meanwhile, each time waiting for its answer.
    const std::unique_ptr<QTcpSocket> other = connectFrom("127.0.0.2", server.port());
    const std::size_t floodRepliesBefore = flood.replies();
    constexpr std::size_t logins = 10;
    for (std::size_t i = 0; i < logins; ++i)
        QCOMPARE(askAndWait(*other, demoLogon), demoLoginAccepted);
    const std::size_t floodRepliesMeanwhile = flood.replies() - floodRepliesBefore;

    // Both went on side by side: the flood was answered too, and it is still going.
    QVERIFY(QTest::qWaitFor([&] { return flood.replies() >= floodRepliesBefore + logins + 5; }, 20000));
    QVERIFY(!flood.closedByServer());
    // The flood's answers are the clock, not a measurement: each login is a password check for
    // either peer, on workers of their own, so they take turns at about the same pace. A peer
    // starved by the flood would see many of the flood's answers go by for each of its own.
    QVERIFY2(floodRepliesMeanwhile <= 3 * logins,
        qPrintable(QStringLiteral("%1 answers to the flood during %2 logins").arg(floodRepliesMeanwhile).arg(logins)));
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
    ServerProcess server;
    server.readConsoleOnlyWhenAsked();
    QVERIFY(server.start());

    // Well over the console's 1 MiB and the pipe's own buffer: each rejection is a line of about
    // 150 bytes, and nobody reads them. (Refused logins would be throttled, so reports it is.)
    const QByteArray badSide = wireBytes("35=8|54=") + QByteArray(100, 's');
    for (int i = 0; i < 10000; ++i)
        QVERIFY(sendAndClose(server.port(), badSide));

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
