#include "server/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <unistd.h>

namespace talvenor::orderserver {
namespace {

// Real signals to this process, each taken through the event loop as the server takes them.
TEST(ServerSignals, eachSignalDoesWhatOperatorsExpect)
{
    asio::io_context context;
    std::string done;
    ServerSignals signals(context,
        {[&](std::string_view name) { done = "stop " + std::string(name); }, [&] { done = "reload"; },
            [&](std::string_view name) { done = "ignored " + std::string(name); }});
    const struct {
        int number;
        const char* done;
    } rows[] = {
        {SIGHUP, "reload"},
        {SIGUSR1, "ignored SIGUSR1"},
        {SIGUSR2, "ignored SIGUSR2"},
        {SIGINT, "stop SIGINT"},
        {SIGTERM, "stop SIGTERM"},
        {SIGQUIT, "stop SIGQUIT"},
        // Each comes through again after the one before.
        {SIGHUP, "reload"},
    };
    for (const auto& row : rows) {
        done.clear();
        ASSERT_EQ(::kill(::getpid(), row.number), 0);
        // The signal reaches the event loop first, then the handler.
        while (done.empty())
            context.run_one();
        EXPECT_EQ(done, row.done) << "signal " << row.number;
    }
}

TEST(ServerSignals, cancelledTheyEndNeitherTheProcessNorTheWait)
{
    asio::io_context context;
    int actions = 0;
    ServerSignals signals(
        context, {[&](std::string_view) { ++actions; }, [&] { ++actions; }, [&](std::string_view) { ++actions; }});
    // A console reader that has gone.
    ASSERT_EQ(::kill(::getpid(), SIGPIPE), 0);
    // One signal on its way to its handler when the server stops, one after: neither acts, and
    // the event loop ends.
    ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    context.poll_one();
    signals.cancel();
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    context.run();
    EXPECT_EQ(actions, 0);
}

TEST(ServerSignals, ignoredSignalIsNamedWithWhatWouldAct)
{
    EXPECT_EQ(ServerSignals::ignoredText("SIGUSR1"),
        "SIGUSR1 ignored; SIGTERM stops the server, SIGHUP reopens the journal and reads the accounts again");
}

} // namespace
} // namespace talvenor::orderserver
