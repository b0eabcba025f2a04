/*
 * Formats a TCP endpoint as text, writing IPv4 bytes and the port by hand with std::to_chars and
 * using the library's text only for IPv6.
 */
#include "server/net/endpointtext.h"

#include <array>
#include <charconv>

namespace talvenor::orderserver {

namespace {

// Every connection needs its peer's text; the library's own goes through sprintf.
void appendNumber(std::string& out, unsigned number)
{
    char digits[8];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, end);
}

} // namespace

std::string endpointText(const asio::ip::tcp::endpoint& endpoint)
{
    const asio::ip::address address = endpoint.address();
    std::string text;
    if (address.is_v4()) {
        const std::array<unsigned char, 4> bytes = address.to_v4().to_bytes();
        text.reserve(21);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0)
                text += '.';
            appendNumber(text, bytes[i]);
        }
    } else {
        // Brackets keep the port's colon apart from the colons inside an IPv6 address.
        text = '[' + address.to_string() + ']';
    }
    text += ':';
    appendNumber(text, endpoint.port());
    return text;
}

} // namespace talvenor::orderserver
