/*
 * Checks the fields of a Trade report and builds a ReceivedTrade from them. Every expected field
 * is taken out of the field string first, which leaves behind only the fields that do not belong.
 * The checks then run in a fixed order, so the first problem found is the one reported. Volume and
 * price must parse and be above zero, and the client order identifier must be the user name
 * followed by identifierLength identifier characters. Anything still left after that rejects the
 * report, and only the leftover field's tag is named.
 */
#include "server/messages/tradereportcheck.h"

#include "protocol/clientorderid.h"
#include "protocol/tags.h"
#include "protocol/tagvalue.h"
#include "protocol/wirenumbers.h"
#include "server/console/textescaping.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace talvenor::orderserver {

namespace {

std::optional<std::int64_t> readVolume(std::string_view text)
{
    const std::optional<std::int64_t> volume = parseInteger<std::int64_t>(text);
    // "0" and negative volumes are both refused, as is any text parseInteger cannot read.
    return volume && *volume > 0 ? volume : std::nullopt;
}

std::optional<double> readPrice(std::string_view text)
{
    const std::optional<double> price = parsePrice(text);
    // isfinite refuses infinity and NaN, which would otherwise reach the journal as a price.
    return price && std::isfinite(*price) && *price > 0.0 ? price : std::nullopt;
}

bool isUsernameWithIdentifier(std::string_view clientOrderId, std::string_view username)
{
    // For user "ann", the identifier must be 3 + identifierLength bytes long, begin with "ann" and
    // have only identifier characters after that.
    return clientOrderId.size() == username.size() + identifierLength && clientOrderId.starts_with(username)
        && std::ranges::all_of(clientOrderId.substr(username.size()),
            [](char c) { return isIdentifierDigit(static_cast<unsigned char>(c)); });
}

TradeRejection missing(const char* what)
{
    return {std::string("no ") + what};
}

TradeRejection badValue(const char* what, std::string_view value, const char* expected)
{
    return {std::string(what) + ' ' + quotedForLog(value) + " is not " + expected};
}

} // namespace

std::variant<ReceivedTrade, TradeRejection> checkTradeReport(std::string fields)
{
    const std::optional<std::string> side = takeField(tag::side, fields);
    std::optional<std::string> symbol = takeField(tag::symbol, fields);
    const std::optional<std::string> volumeText = takeField(tag::volume, fields);
    const std::optional<std::string> priceText = takeField(tag::price, fields);
    // The user name as it arrived, blanks included: it is matched with a login, which compares exactly.
    std::optional<std::string> username;
    // The value is read before takeField removes the field, because takeField trims it. A field
    // with an empty value still counts as present.
    if (const std::optional<FoundField<char>> found = findField(tag::username, fields)) {
        const std::size_t prefix = std::string_view(tag::username).size();
        // The same length arithmetic as untrimmedValueOf: the prefix and the ending SOH are cut
        // off.
        username = fields.substr(found->position + prefix, found->length - prefix - 1);
        (void)takeField(tag::username, fields);
    }
    std::optional<std::string> clientOrderId = takeField(tag::clientOrderId, fields);

    if (!side)
        return missing("side (tag 54)");
    if (*side != buySide && *side != sellSide)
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
    // An empty user name passes; then the identifier must consist of identifier characters alone.
    if (!username)
        return missing("user name (tag 9003)");
    if (!clientOrderId || clientOrderId->empty())
        return missing("client order identifier (tag 11)");
    if (!isUsernameWithIdentifier(*clientOrderId, *username))
        return badValue(
            "client order identifier", *clientOrderId, "the user name followed by eight identifier characters");
    // Trimming first keeps blanks alone from counting as a field. For a leftover "9999=x" followed
    // by SOH, the rejection quotes just "9999".
    if (const std::string_view rest = trimBlanks(fields); !rest.empty()) {
        // Only the tag is quoted: the value of a field that does not belong here is nobody's business.
        return TradeRejection{"unexpected field " + quotedForLog(rest.substr(0, rest.find_first_of("=\x01")))};
    }

    return ReceivedTrade{*side == sellSide ? Side::Sell : Side::Buy, std::move(*symbol), *volume, *price,
        std::move(*username), std::move(*clientOrderId)};
}

} // namespace talvenor::orderserver
