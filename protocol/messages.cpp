/*
 * Composes outgoing messages. Each composer lists every field's tag prefix, value and user-facing
 * name and hands them to joinFields, which refuses a value holding a C0 control before building
 * anything, then writes the fields in order with SOH between them. The client's messages are
 * 16-bit text without a final SOH; the Login reply is 8-bit bytes with one.
 */
#include "protocol/messages.h"

#include "protocol/controlcharactererror.h"
#include "protocol/controlcharacters.h"
#include "protocol/tags.h"
#include "protocol/wirenumbers.h"

#include <initializer_list>
#include <string>

namespace talvenor {

namespace {

template <WireChar Char> struct Field {
    std::basic_string_view<Char> tagPrefix;
    std::basic_string_view<Char> value;
    /// The field as the user knows it, named when its value cannot be sent.
    std::string_view name;
};

enum class LastField { unterminated, terminated };

// Fields in the given order with SOH between them; behind the last one too when it is terminated.
template <WireChar Char>
std::basic_string<Char> joinFields(std::initializer_list<Field<Char>> fields, LastField last = LastField::unterminated)
{
    // Starts from the separator count: one per field when the last field is terminated, one fewer
    // otherwise. For three fields that is 3 or 2.
    std::size_t size = fields.size() - (last == LastField::unterminated ? 1 : 0);
    for (const Field<Char>& field : fields) {
        // Every value is checked before any text is built, so a refused message leaves nothing
        // half written; the tag prefixes are not checked.
        if (holdsC0Control(field.value))
            throw ControlCharacterError(field.name);
        size += field.tagPrefix.size() + field.value.size();
    }

    std::basic_string<Char> text;
    text.reserve(size);
    for (const Field<Char>& field : fields) {
        // Compares addresses, so a SOH goes before every field but the first.
        if (&field != fields.begin())
            text += Char(SOH);
        text += field.tagPrefix;
        text += field.value;
    }
    if (last == LastField::terminated)
        text += Char(SOH);
    return text;
}

} // namespace

std::u16string composeLogonRequest(std::u16string_view userId, std::u16string_view password)
{
    return joinFields<char16_t>({{tag::msgType, messageType::logonRequest, "message type"},
        {tag::userId, userId, "user id"}, {tag::password, password, "password"}});
}

std::u16string composeTradeReport(const TradeReport& report)
{
    // The wire forms are made first so that the fields can view them while they are joined.
    const std::u16string volume = formatVolume(report.volume);
    const std::u16string price = formatPrice(report.price);
    return joinFields<char16_t>({{tag::msgType, messageType::tradeReport, "message type"},
        {tag::side, report.side == Side::Sell ? sellSide : buySide, "side"}, {tag::symbol, report.stock, "stock"},
        {tag::volume, volume, "volume"}, {tag::price, price, "price"}, {tag::username, report.username, "user name"},
        {tag::clientOrderId, report.clientOrderId, "client order identifier"}});
}

std::string composeLoginReply(std::string_view text, std::int32_t traderType)
{
    const std::string type = std::to_string(traderType);
    return joinFields<char>({{tag::msgType, messageType::loginReply, "message type"}, {tag::text, text, "text"},
                                {tag::traderType, type, "trader type"}},
        LastField::terminated);
}

} // namespace talvenor
