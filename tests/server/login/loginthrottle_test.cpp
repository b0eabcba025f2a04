/*
 * Tests a per-address login throttle by running scripts of steps. Each Logon request asks answerAt
 * when to answer, and refused or accepted logins are reported to recordFailure or recordSuccess.
 * The scripts show that five refusals in a row start a delay of one second that doubles with each
 * further refusal up to 60 s. They also show that a success, or fifteen minutes without a refusal,
 * forgets the address, and that answers to one address are spaced by the delay. Separate tests
 * bound the table of addresses and check the text that announces a throttle.
 */
#include "server/login/loginthrottle.h"

#include "tests/rowname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvenor::orderserver {
namespace {

using namespace std::chrono_literals;

// Time zero; every step's time is given in seconds from it.
const LoginThrottle::Clock::time_point start{};

enum class Event { Request, Failure, Success };

// What happens at a time: a Logon request (expected: its answer's delay in seconds), a refused
// login (expected: 1 when it starts throttling, else 0) or an accepted one.
struct Step {
    Event event;
    const char* address;
    int atSecond;
    int expected = 0;
};

Step request(const char* address, int atSecond, int delaySeconds)
{
    return {Event::Request, address, atSecond, delaySeconds};
}

Step failure(const char* address, int atSecond, bool starts = false)
{
    return {Event::Failure, address, atSecond, starts ? 1 : 0};
}

Step success(const char* address, int atSecond)
{
    return {Event::Success, address, atSecond};
}

// Five requests answered at once and refused, starting at \p atSecond.
std::vector<Step> fiveFailures(const char* address, int atSecond)
{
    std::vector<Step> steps;
    for (int i = 0; i < 5; ++i) {
        steps.push_back(request(address, atSecond + i, 0));
        steps.push_back(failure(address, atSecond + i, i == 4));
    }
    return steps;
}

// The first vector is taken by value so scripts can be joined with + into a new one.
std::vector<Step> operator+(std::vector<Step> first, const std::vector<Step>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct ScriptRow {
    const char* name;
    std::vector<Step> steps;
};

class Throttle : public testing::TestWithParam<ScriptRow> { };

TEST_P(Throttle, delaysAnswersAsScripted)
{
    LoginThrottle throttle;
    int stepNumber = 0;
    for (const Step& step : GetParam().steps) {
        ++stepNumber;
        const auto now = start + std::chrono::seconds(step.atSecond);
        switch (step.event) {
        case Event::Request:
            // answerAt gives a time point, and the delay is its distance from now.
            EXPECT_EQ(throttle.answerAt(step.address, now) - now, std::chrono::seconds(step.expected))
                << "step " << stepNumber;
            break;
        case Event::Failure:
            EXPECT_EQ(throttle.recordFailure(step.address, now), step.expected == 1) << "step " << stepNumber;
            break;
        case Event::Success:
            throttle.recordSuccess(step.address);
            break;
        }
    }
}

const ScriptRow scripts[] = {
    {"five_failures_answered_at_once_the_fifth_starts_throttling", fiveFailures("10.0.0.1", 0)},
    {"then_one_second_doubling_up_to_a_minute",
        fiveFailures("10.0.0.1", 0)
            + std::vector<Step>{request("10.0.0.1", 10, 1), failure("10.0.0.1", 11), request("10.0.0.1", 12, 2),
                failure("10.0.0.1", 14), request("10.0.0.1", 15, 4), failure("10.0.0.1", 19),
                request("10.0.0.1", 20, 8), failure("10.0.0.1", 28), request("10.0.0.1", 30, 16),
                failure("10.0.0.1", 46), request("10.0.0.1", 50, 32), failure("10.0.0.1", 82),
                request("10.0.0.1", 90, 60), failure("10.0.0.1", 150), request("10.0.0.1", 160, 60),
                failure("10.0.0.1", 220), request("10.0.0.1", 230, 60)}},
    {"one_address_held_not_another",
        fiveFailures("10.0.0.1", 0)
            + std::vector<Step>{request("10.0.0.1", 10, 1), request("10.0.0.2", 10, 0), failure("10.0.0.2", 10),
                request("10.0.0.2", 11, 0), request("::1", 11, 0)}},
    {"four_failures_hold_nothing",
        std::vector<Step>{failure("10.0.0.1", 0), failure("10.0.0.1", 1), failure("10.0.0.1", 2),
            failure("10.0.0.1", 3), request("10.0.0.1", 4, 0)}},
    {"success_forgets_and_a_new_run_is_reported_again",
        fiveFailures("10.0.0.1", 0)
            + std::vector<Step>{request("10.0.0.1", 10, 1), success("10.0.0.1", 11), request("10.0.0.1", 12, 0)}
            + fiveFailures("10.0.0.1", 20) + std::vector<Step>{request("10.0.0.1", 30, 1)}},
    {"success_between_failures_starts_the_count_again",
        std::vector<Step>{failure("10.0.0.1", 0), failure("10.0.0.1", 1), failure("10.0.0.1", 2),
            failure("10.0.0.1", 3), success("10.0.0.1", 4)}
            + fiveFailures("10.0.0.1", 5)},
    {"fifteen_minutes_without_a_failure_forgets",
        fiveFailures("10.0.0.1", 0) + std::vector<Step>{request("10.0.0.1", 903, 1), request("10.0.0.1", 905, 0)}},
    {"a_failure_within_fifteen_minutes_keeps_the_count",
        fiveFailures("10.0.0.1", 0) + std::vector<Step>{failure("10.0.0.1", 800), request("10.0.0.1", 1600, 2)}},
    {"concurrent_requests_are_answered_in_turn",
        fiveFailures("10.0.0.1", 0)
            + std::vector<Step>{request("10.0.0.1", 10, 1), request("10.0.0.1", 10, 2), request("10.0.0.1", 10, 3),
                request("10.0.0.1", 11, 3)}},
    {"a_later_request_is_not_held_by_an_answer_long_sent",
        fiveFailures("10.0.0.1", 0) + std::vector<Step>{request("10.0.0.1", 10, 1), request("10.0.0.1", 100, 1)}},
};

INSTANTIATE_TEST_SUITE_P(LoginThrottle, Throttle, testing::ValuesIn(scripts), test::rowName);

TEST(LoginThrottle, fullTableForgetsTheAddressWhoseLastFailureIsOldest)
{
    LoginThrottle throttle(3);
    for (int i = 0; i < 5; ++i)
        (void)throttle.recordFailure("10.0.0.1", start + std::chrono::seconds(i));
    (void)throttle.recordFailure("10.0.0.2", start + 10s);
    (void)throttle.recordFailure("10.0.0.3", start + 11s);
    (void)throttle.recordFailure("10.0.0.1", start + 12s);
    EXPECT_EQ(throttle.answerAt("10.0.0.1", start + 13s), start + 13s + 2s);

    (void)throttle.recordFailure("10.0.0.4", start + 14s);
    EXPECT_EQ(throttle.size(), 3U);
    EXPECT_EQ(throttle.answerAt("10.0.0.1", start + 15s), start + 15s + 2s) << "forgot the wrong address";
    (void)throttle.recordFailure("10.0.0.5", start + 16s);
    (void)throttle.recordFailure("10.0.0.6", start + 17s);
    EXPECT_EQ(throttle.size(), 3U);
    EXPECT_EQ(throttle.answerAt("10.0.0.1", start + 18s), start + 18s);
}

TEST(LoginThrottle, addressesWithoutAFailureForFifteenMinutesAreDropped)
{
    LoginThrottle throttle;
    for (int i = 0; i < 1000; ++i)
        (void)throttle.recordFailure("10.0.0." + std::to_string(i), start);
    EXPECT_EQ(throttle.size(), 1000U);
    (void)throttle.recordFailure("10.0.1.1", start + 15min);
    EXPECT_EQ(throttle.size(), 1U);
}

TEST(LoginThrottle, startedTextNamesTheAddressAndTheDelays)
{
    EXPECT_EQ(LoginThrottle::startedText("203.0.113.7"),
        "logins from 203.0.113.7 throttled after 5 failures in a row: each answer waits 1 s, doubling up to 60 s");
}

} // namespace
} // namespace talvenor::orderserver
