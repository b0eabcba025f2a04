/*
 * Validates a decoded trade report and turns it into a ReceivedTrade, or into a rejection with a
 * readable reason. All known fields are taken out of the message first. The checks then run in a
 * fixed order, and the first failure is the reason returned. Whatever text is left after the known
 * fields are removed counts as an unexpected field.
 */
#include "tools/order-server/tradereportcheck.h"

#include "protocol/clientorderid.h"
#include "protocol/conversionerror.h"
#include "protocol/tagvalue.h"
#include "protocol/wirenumbers.h"
#include "tools/order-server/logtext.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace talvenor::orderserver {

namespace {

constexpr std::size_t identifierLength = 8;

// GetFIXTagValue gives the empty text both for an absent field and for an empty value; only an
// absent field leaves the message unchanged.
std::optional<std::u16string> takeField(std::u16string_view prefix, std::u16string& fields)
{
    // Comparing sizes is how an absent field is told apart from an empty value. For example, "55="
    // with nothing after it still shrinks the text, so it gives an empty value rather than
    // nullopt.
    const std::size_t before = fields.size();
    std::u16string value = GetFIXTagValue(prefix, fields);
    if (fields.size() == before)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> readVolume(std::u16string_view text)
{
    try {
        const auto volume = readInteger<std::int64_t>(text);
        // Zero and negative volumes are rejected like text that is not a number.
        return volume > 0 ? std::optional(volume) : std::nullopt;
    } catch (const ConversionError&) {
        return std::nullopt;
    }
}

std::optional<double> readPrice(std::u16string_view text)
{
    std::string ascii;
    for (char16_t c : text) {
        // Any non-ASCII character rejects the price before parsing.
        if (c > 0x7F)
            return std::nullopt;
        ascii += static_cast<char>(c);
    }
    double price = 0.0;
    const char* end = ascii.data() + ascii.size();
    const auto [stop, error] = std::from_chars(ascii.data(), end, price);
    // The whole text must parse, so "12.5x" fails. Leading blanks or "+" also fail, because
    // from_chars does not accept them. Out-of-range, infinite and non-positive values are rejected
    // too.
    if (error != std::errc() || stop != end || !std::isfinite(price) || price <= 0.0)
        return std::nullopt;
    return price;
}

bool isIdentifierCharacter(char16_t c)
{
    // Only the first 32 characters of lookuptable count as identifier characters.
    return lookuptable.substr(0, 32).find(c) != std::u16string_view::npos;
}

bool isUsernameWithIdentifier(std::u16string_view clientOrderId, std::u16string_view username)
{
    // The identifier is the last eight characters, and everything before them must equal the user
    // name. For example, "alice" followed by eight identifier characters matches "alice". Any
    // value shorter than eight characters fails at once.
    if (clientOrderId.size() < identifierLength)
        return false;
    const std::u16string_view identifier = clientOrderId.substr(clientOrderId.size() - identifierLength);
    for (char16_t c : identifier) {
        if (!isIdentifierCharacter(c))
            return false;
    }
    // The protocol trims both values, so blanks around the user name are compared away.
    return trimBlanks(clientOrderId.substr(0, clientOrderId.size() - identifierLength)) == username;
}

TradeRejection missing(const char* what)
{
    return {std::string("no ") + what};
}

TradeRejection badValue(const char* what, std::u16string_view value, const char* expected)
{
    return {std::string(what) + ' ' + quotedForLog(value) + " is not " + expected};
}

} // namespace

std::variant<ReceivedTrade, TradeRejection> checkTradeReport(std::u16string fields)
{
    // Every field is taken before any check, so the leftover test below sees only what no check
    // reads.
    const std::optional<std::u16string> side = takeField(u"54=", fields);
    const std::optional<std::u16string> symbol = takeField(u"55=", fields);
    const std::optional<std::u16string> volumeText = takeField(u"32=", fields);
    const std::optional<std::u16string> priceText = takeField(u"31=", fields);
    std::optional<std::u16string> username = takeField(u"9003=", fields);
    std::optional<std::u16string> clientOrderId = takeField(u"11=", fields);

    // The order of these checks decides which fault is reported when several are present.
    if (!side)
        return missing("side (tag 54)");
    if (*side != u"0" && *side != u"1")
        return badValue("side", *side, "0 (buy) or 1 (sell)");
    if (!symbol || symbol->empty())
        return missing("symbol (tag 55)");
    if (!volumeText)
        return missing("volume (tag 32)");
    const std::optional<std::int64_t> volume = readVolume(*volumeText);
    if (!volume)
        return badValue("volume", *volumeText, "a whole number above zero");
    if (!priceText)
        return missing("price (tag 31)");
    const std::optional<double> price = readPrice(*priceText);
    if (!price)
        return badValue("price", *priceText, "a finite number above zero");
    // An empty user name is accepted as long as the tag is present.
    if (!username)
        return missing("user name (tag 9003)");
    if (!clientOrderId || clientOrderId->empty())
        return missing("client order identifier (tag 11)");
    if (!isUsernameWithIdentifier(*clientOrderId, *username))
        return badValue(
            "client order identifier", *clientOrderId, "the user name followed by eight identifier characters");
    // Blanks are trimmed first, so separators left behind by removed fields do not count as a
    // field.
    if (const std::u16string_view rest = trimBlanks(fields); !rest.empty()) {
        // Only the tag is quoted: the value of a field that does not belong here is nobody's business.
        return TradeRejection{"unexpected field " + quotedForLog(rest.substr(0, rest.find_first_of(u"=\x01")))};
    }

    // Tag 54 value "1" means Sell, and "0" means Buy.
    return ReceivedTrade{*side == u"1" ? Side::Sell : Side::Buy, *symbol, *volume, *price, std::move(*username),
        std::move(*clientOrderId)};
}

} // namespace talvenor::orderserver
