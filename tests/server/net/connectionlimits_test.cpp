#include "server/net/connectionlimits.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

using Verdict = ConnectionLimits::Verdict;

const asio::ip::address first = asio::ip::make_address("192.0.2.1");
const asio::ip::address second = asio::ip::make_address("2001:db8::2");

TEST(ConnectionLimits, refusesBeyondTheLimitPerPeer)
{
    ConnectionLimits limits(10, 2);
    EXPECT_EQ(limits.admit(first), Verdict::Admitted);
    EXPECT_EQ(limits.admit(first), Verdict::Admitted);
    EXPECT_EQ(limits.admit(first), Verdict::PeerLimitReached);
    EXPECT_EQ(limits.admit(second), Verdict::Admitted);
    EXPECT_EQ(limits.open(), 3u);

    limits.release(first);
    EXPECT_EQ(limits.admit(first), Verdict::Admitted);
}

TEST(ConnectionLimits, refusesBeyondTheOverallLimit)
{
    ConnectionLimits limits(2, 5);
    EXPECT_EQ(limits.admit(first), Verdict::Admitted);
    EXPECT_EQ(limits.admit(second), Verdict::Admitted);
    EXPECT_EQ(limits.admit(second), Verdict::OverallLimitReached);

    limits.release(first);
    EXPECT_EQ(limits.admit(second), Verdict::Admitted);
    EXPECT_EQ(limits.open(), 2u);
}

TEST(ConnectionLimits, releasingAPeerNeverAdmittedChangesNothing)
{
    ConnectionLimits limits(1, 1);
    EXPECT_EQ(limits.admit(first), Verdict::Admitted);
    limits.release(second);
    EXPECT_EQ(limits.open(), 1u);
    EXPECT_EQ(limits.admit(second), Verdict::OverallLimitReached);
}

TEST(ConnectionLimits, notesARefusedPeerOnceAMinute)
{
    ConnectionLimits limits(1, 1);
    const auto start = ServerClock::time_point() + std::chrono::hours(1);
    EXPECT_TRUE(limits.noteRefusal(first, start));
    EXPECT_FALSE(limits.noteRefusal(first, start + std::chrono::seconds(59)));
    EXPECT_TRUE(limits.noteRefusal(second, start + std::chrono::seconds(59)));
    EXPECT_TRUE(limits.noteRefusal(first, start + std::chrono::seconds(60)));
    EXPECT_FALSE(limits.noteRefusal(first, start + std::chrono::seconds(61)));
}

TEST(ConnectionLimits, manyRefusedPeersInAMinuteAreNotAllRemembered)
{
    ConnectionLimits limits(1, 1);
    const auto start = ServerClock::time_point() + std::chrono::hours(1);
    std::size_t noted = 0;
    for (std::uint32_t i = 0; i < 10000; ++i)
        noted += limits.noteRefusal(asio::ip::address_v4(0x0A000000 + i), start) ? 1 : 0;
    EXPECT_LT(noted, 10000u);
    EXPECT_GT(noted, 1000u);

    // A minute on, the old notes are forgotten and new peers are noted again.
    EXPECT_TRUE(limits.noteRefusal(asio::ip::address_v4(0x0B000000), start + std::chrono::minutes(1)));
}

struct DescriptorRow {
    std::size_t descriptors;
    std::size_t connections;
};

class DefaultConnectionLimit : public testing::TestWithParam<DescriptorRow> { };

TEST_P(DefaultConnectionLimit, keepsSomeDescriptorsFree)
{
    EXPECT_EQ(connectionLimitBelow(GetParam().descriptors), GetParam().connections);
}

INSTANTIATE_TEST_SUITE_P(ConnectionLimits, DefaultConnectionLimit,
    testing::Values(DescriptorRow{1024, 1008}, DescriptorRow{33, 17}, DescriptorRow{32, 16}, DescriptorRow{10, 5}),
    [](const auto& row) { return std::to_string(row.param.descriptors) + "_descriptors"; });

} // namespace
} // namespace talvenor::orderserver
