#include "server/net/listener.h"

#include "tests/rowname.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

struct EndpointRow {
    const char* name;
    const char* address;
    unsigned short port;
    const char* text;
};

class EndpointText : public testing::TestWithParam<EndpointRow> { };

TEST_P(EndpointText, showsAddressAndPortAsTheConsoleAndJournalDo)
{
    const EndpointRow& row = GetParam();
    EXPECT_EQ(endpointText(asio::ip::tcp::endpoint(asio::ip::make_address(row.address), row.port)), row.text);
}

const EndpointRow endpointRows[] = {
    {"ipv4_loopback", "127.0.0.1", 40312, "127.0.0.1:40312"},
    {"ipv4_widest", "255.255.255.255", 65535, "255.255.255.255:65535"},
    {"ipv4_zeros", "0.0.0.0", 0, "0.0.0.0:0"},
    {"ipv6_loopback", "::1", 9002, "[::1]:9002"},
    {"ipv6_mapped_ipv4", "::ffff:192.0.2.7", 1, "[::ffff:192.0.2.7]:1"},
};

INSTANTIATE_TEST_SUITE_P(EndpointText, EndpointText, testing::ValuesIn(endpointRows), test::rowName);

} // namespace
} // namespace talvenor::orderserver
