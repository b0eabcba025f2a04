// A connection's timeouts, on the server's clock moved by the test: the whole server runs in this
// process and its peers are real sockets on loopback.

#include "tests/server/inprocessserver.h"

#include "tests/rowname.h"
#include "tests/wiretext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace talvenor::orderserver {
namespace {

using namespace std::chrono_literals;

TEST(Connection, silentPeerIsClosedOnceIdleForTheTimeout)
{
    InProcessServer server(ConnectionTimeouts{1s, 10s});
    TestPeer silent(server.port());
    server.settle();

    server.advance(999ms);
    EXPECT_FALSE(silent.closed());
    server.advance(1ms);
    EXPECT_TRUE(server.runUntil([&] { return silent.closed(); }));
    EXPECT_TRUE(server.waitForConsole("closed: idle for 1 s"));
}

struct TrickleRow {
    const char* name;
    std::string message;
};

class TricklingPeer : public testing::TestWithParam<TrickleRow> { };

TEST_P(TricklingPeer, isClosedAfterTheMessageTimeout)
{
    const std::string& message = GetParam().message;
    InProcessServer server(ConnectionTimeouts{60s, 1s});
    TestPeer trickle(server.port());

    // A byte every 50 ms keeps the connection far from idle (the idle timeout is 60 s).
    std::size_t sent = 0;
    while (sent < message.size() && !trickle.closed()) {
        ASSERT_TRUE(trickle.send(message.substr(sent++, 1)));
        server.settle();
        server.advance(50ms);
    }

    EXPECT_TRUE(server.runUntil([&] { return trickle.closed(); }));
    EXPECT_TRUE(server.waitForConsole("closed: message not finished within 1 s; it was dropped"));
    EXPECT_GT(sent, 10U) << "the peer was closed before it had trickled for long";
    EXPECT_LT(sent, message.size()) << "the message was sent whole before the timeout";
    EXPECT_EQ(server.journaled(), 0U);
    EXPECT_EQ(server.console().find("idle"), std::string::npos);
}

const TrickleRow trickleRows[] = {
    // Never whole: the password field never comes.
    {"logon_request", test::wire("35=A|553=trader") + std::string(200, 'x')},
    // Whole, but only the close would end it.
    {"trade_report", test::wire("35=8|54=0|55=ABC|32=100|31=12.5|9003=trader|11=trader008KS001")},
};

INSTANTIATE_TEST_SUITE_P(Connection, TricklingPeer, testing::ValuesIn(trickleRows), test::rowName);

} // namespace
} // namespace talvenor::orderserver
