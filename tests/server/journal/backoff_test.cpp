#include "server/journal/backoff.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

using namespace std::chrono_literals;

TEST(BackOff, waitDoublesUpToTheLongestAndStartsOverAfterASuccess)
{
    BackOff backOff;
    const BackOff::Clock::time_point now{1h};
    const struct {
        std::uint32_t failures;
        std::chrono::milliseconds delay;
    } rows[] = {{1, 100ms}, {2, 200ms}, {3, 400ms}, {7, 6400ms}, {8, 10s}, {9, 10s}, {100, 10s}};
    for (const auto& row : rows) {
        BackOff::Clock::time_point tryAt{};
        while (backOff.failures() < row.failures)
            tryAt = backOff.failed(now);
        EXPECT_EQ(tryAt, now + row.delay) << row.failures << " failures";
    }

    backOff.succeeded();
    EXPECT_EQ(backOff.failed(now), now + 100ms);
}

} // namespace
} // namespace talvenor::orderserver
