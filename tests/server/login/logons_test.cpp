// Logon requests that wait: for the throttle's delay, or for a worker while the address has a
// check under way. The whole server runs in this process on a clock the test moves, so a delay
// of seconds takes none; its peers are real sockets on loopback.

#include "tests/server/inprocessserver.h"

#include "tests/rowname.h"
#include "tests/wiretext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

namespace talvenor::orderserver {
namespace {

using namespace std::chrono_literals;

const std::string demoLogon = test::wire("35=A|553=trader|554=trader1");
const std::string demoTrade = test::wire("35=8|54=0|55=ABC|32=100|31=12.5|9003=trader|11=trader008KS001");
const std::string wrongLogon = test::wire("35=A|553=trader|554=guess");
const std::string loginAccepted = test::wire("35=LR|58=OK|9001=0|");
const std::string loginRefused = test::wire("35=LR|58=Unknown user id or wrong password|9001=0|");
constexpr std::string_view notAnswered = "Logon request not answered: the peer had closed the connection";

// Waits for the whole Login reply to a request sent before; empty when none came.
std::string reply(InProcessServer& server, TestPeer& peer)
{
    (void)server.runUntil([&] {
        const std::string& received = peer.received();
        return std::count(received.begin(), received.end(), '\x01') >= 3 || peer.closed();
    });
    return peer.takeReceived();
}

std::string ask(InProcessServer& server, TestPeer& peer, const std::string& request)
{
    EXPECT_TRUE(peer.send(request));
    return reply(server, peer);
}

// Five refused logins from \p source: the address's next answer waits a second.
void throttle(InProcessServer& server, const char* source)
{
    TestPeer guesser(server.port(), source);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ask(server, guesser, wrongLogon), loginRefused);
}

TEST(Logons, throttlingHoldsOneAddressAndNotAnother)
{
    InProcessServer server;
    TestPeer guesser(server.port(), "127.0.0.2");
    TestPeer other(server.port(), "127.0.0.3");
    const std::string started = "127.0.0.2:" + std::to_string(guesser.localPort())
        + " logins from 127.0.0.2 throttled after 5 failures in a row";

    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ask(server, guesser, wrongLogon), loginRefused);
        EXPECT_TRUE(server.waitForConsole(started));

        // The sixth guess waits a second; another address is answered meanwhile.
        ASSERT_TRUE(guesser.send(wrongLogon));
        EXPECT_EQ(ask(server, other, demoLogon), loginAccepted);
        server.advance(999ms);
        EXPECT_EQ(guesser.received(), "");
        server.advance(1ms);
        EXPECT_EQ(reply(server, guesser), loginRefused);

        // The console says it once, not once a guess.
        EXPECT_EQ(server.consoleCount("throttled after"), round);
        // A success, once its own delay is over, starts the count again.
        ASSERT_TRUE(guesser.send(demoLogon));
        server.advance(2s);
        EXPECT_EQ(reply(server, guesser), loginAccepted);
    }
}

TEST(Logons, throttledPeerIsNotClosedForTheServersOwnDelay)
{
    InProcessServer server(ConnectionTimeouts{1s, 1s});
    TestPeer guesser(server.port(), "127.0.0.2");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ask(server, guesser, wrongLogon), loginRefused);

    // The answers wait 1 s, then 2 s: as long as both timeouts and longer.
    ASSERT_TRUE(guesser.send(wrongLogon));
    for (int step = 0; step < 10; ++step)
        server.advance(100ms);
    EXPECT_EQ(reply(server, guesser), loginRefused);
    ASSERT_TRUE(guesser.send(demoLogon));
    for (int step = 0; step < 20; ++step)
        server.advance(100ms);
    EXPECT_EQ(reply(server, guesser), loginAccepted);
    EXPECT_FALSE(guesser.closed());
    EXPECT_EQ(server.console().find("closed:"), std::string::npos);

    // The idle time starts again from the answer.
    server.advance(999ms);
    EXPECT_FALSE(guesser.closed());
    server.advance(1ms);
    EXPECT_TRUE(server.runUntil([&] { return guesser.closed(); }));
    EXPECT_TRUE(server.waitForConsole("closed: idle for 1 s"));
}

struct LeavingRow {
    const char* name;
    /// The request the peer leaves behind.
    const std::string& request;
    bool resets;
};

class PeerThatLeaves : public testing::TestWithParam<LeavingRow> {
protected:
    static void leave(TestPeer& peer)
    {
        if (GetParam().resets)
            peer.reset();
        else
            peer.close();
    }
};

TEST_P(PeerThatLeaves, whileThrottledCostsNoCheckAndCountsNeitherWay)
{
    InProcessServer server;
    throttle(server, "127.0.0.2");
    {
        TestPeer leaving(server.port(), "127.0.0.2");
        ASSERT_TRUE(leaving.send(GetParam().request));
        server.settle();
        leave(leaving);
    }
    EXPECT_TRUE(server.waitForConsole(notAnswered));
    // Long past the time its answer was due.
    server.advance(2s);
    EXPECT_EQ(server.consoleCount("login "), 5U) << server.console();

    // A failure would have doubled the address's delay to 2 s, a success ended it.
    TestPeer genuine(server.port(), "127.0.0.2");
    ASSERT_TRUE(genuine.send(demoLogon));
    server.advance(999ms);
    EXPECT_EQ(genuine.received(), "");
    server.advance(1ms);
    EXPECT_EQ(reply(server, genuine), loginAccepted);
}

TEST_P(PeerThatLeaves, whileItsAddressHasACheckUnderWayCostsNoCheck)
{
    // Plain-text accounts cost a full check, so the first request's check outlasts the steps below.
    InProcessServer server(ConnectionTimeouts{}, "trader:trader1:0\n");
    TestPeer first(server.port(), "127.0.0.2");
    TestPeer leaving(server.port(), "127.0.0.2");
    ASSERT_TRUE(first.send(demoLogon));
    ASSERT_TRUE(leaving.send(GetParam().request));
    server.settle();
    leave(leaving);

    EXPECT_TRUE(server.waitForConsole(notAnswered));
    EXPECT_EQ(reply(server, first), loginAccepted);
    EXPECT_EQ(server.consoleCount("login "), 1U) << server.console();
}

TEST(Logons, tradeReportSentBehindAWithdrawnRequestIsStillJournaled)
{
    InProcessServer server;
    throttle(server, "127.0.0.2");
    TestPeer peer(server.port(), "127.0.0.2");
    ASSERT_TRUE(peer.send(demoLogon));
    server.settle();
    ASSERT_TRUE(peer.send(demoTrade));
    peer.close();

    EXPECT_TRUE(server.waitForConsole(notAnswered));
    EXPECT_TRUE(server.waitForConsole("trade \"trader008KS001\": BUY 100 \"ABC\" at 12.5 for user \"trader\""));
    EXPECT_EQ(server.journaled(), 1U);
    EXPECT_EQ(server.consoleCount("login "), 5U) << server.console();
}

struct SendingRow {
    const char* name;
    bool urgent;
};

class PeerThatSendsMore : public testing::TestWithParam<SendingRow> {
protected:
    // Processor time of this thread, which runs the server's event loop.
    static double threadSeconds()
    {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
};

TEST_P(PeerThatSendsMore, whileItsRequestWaitsKeepsTheServerIdle)
{
    InProcessServer server;
    throttle(server, "127.0.0.2");
    TestPeer peer(server.port(), "127.0.0.2");
    ASSERT_TRUE(peer.send(demoLogon));
    server.settle();
    ASSERT_TRUE(peer.send("more"));
    if (GetParam().urgent) {
        ASSERT_TRUE(peer.sendUrgent('!'));
    }

    // A connection that watched its peer by waking at every byte left unread would keep the event
    // loop busy for as long as the request waits.
    const auto realStart = std::chrono::steady_clock::now();
    const double processorStart = threadSeconds();
    (void)server.runUntil([&] { return std::chrono::steady_clock::now() - realStart > 200ms; });
    const double busy = (threadSeconds() - processorStart)
        / std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
    EXPECT_LT(busy, 0.2) << "the event loop was busy for this share of the wait";

    EXPECT_TRUE(server.advance(1s)) << "the server never settled";
    EXPECT_EQ(reply(server, peer), loginAccepted);
}

const SendingRow sendingRows[] = {{"more_bytes", false}, {"more_bytes_and_urgent_data", true}};

INSTANTIATE_TEST_SUITE_P(Logons, PeerThatSendsMore, testing::ValuesIn(sendingRows), test::rowName);

const LeavingRow leavingRows[] = {
    {"right_password_then_close", demoLogon, false},
    {"right_password_then_reset", demoLogon, true},
    {"wrong_password_then_close", wrongLogon, false},
    {"wrong_password_then_reset", wrongLogon, true},
};

INSTANTIATE_TEST_SUITE_P(Logons, PeerThatLeaves, testing::ValuesIn(leavingRows), test::rowName);

} // namespace
} // namespace talvenor::orderserver
