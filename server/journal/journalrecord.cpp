/*
 * Builds one journal line from a received trade, key by key in a fixed order, closing it with a
 * newline.
 */
#include "server/journal/journalrecord.h"

#include "server/console/textescaping.h"

#include <array>
#include <charconv>

namespace talvenor::orderserver {

namespace {

template <typename Number> void appendNumber(std::string& out, Number number)
{
    std::array<char, 32> buffer{};
    // to_chars writes no terminator; only the characters up to result.ptr are appended.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out.append(buffer.data(), result.ptr);
}

// The text goes between quotes unchanged, unlike the report's own texts, which go through
// appendJsonString.
void appendAscii(std::string& out, std::string_view text)
{
    out += '"';
    out += text;
    out += '"';
}

} // namespace

std::string journalRecord(std::string_view receivedAt, std::string_view peer, const ReceivedTrade& trade)
{
    std::string record;
    // The fixed part is estimated at 160 bytes; escaped texts may need more, and the string then
    // grows.
    record.reserve(160 + trade.symbol.size() + trade.username.size() + trade.clientOrderId.size());
    record += "{\"received\":";
    appendAscii(record, receivedAt);
    record += ",\"peer\":";
    appendAscii(record, peer);
    record += ",\"side\":";
    // Any side other than Sell is written as 0.
    record += trade.side == Side::Sell ? '1' : '0';
    record += ",\"symbol\":";
    appendJsonString(record, trade.symbol);
    record += ",\"volume\":";
    appendNumber(record, trade.volume);
    record += ",\"price\":";
    appendNumber(record, trade.price);
    record += ",\"username\":";
    appendJsonString(record, trade.username);
    record += ",\"clientOrderId\":";
    appendJsonString(record, trade.clientOrderId);
    record += "}\n";
    return record;
}

} // namespace talvenor::orderserver
