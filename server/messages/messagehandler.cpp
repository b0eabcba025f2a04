/*
 * Turns the raw bytes of one message into an Outcome: a reply to send, a trade to journal and a
 * console line. Each entry point first drops bytes that are not valid UTF-8. It then puts a SOH
 * behind the message so that the field reader sees the last field as ended. A Logon request is
 * handled in two steps: parseLogon takes out the user id and password untrimmed, and loginOutcome
 * builds the reply once the login has been checked elsewhere. finalMessage handles what is left
 * when a stream ends: it passes a Trade report to checkTradeReport and logs any other type with a
 * reason.
 */
#include "server/messages/messagehandler.h"

#include "protocol/tags.h"
#include "protocol/tagvalue.h"
#include "protocol/wirenumbers.h"
#include "server/console/textescaping.h"
#include "server/messages/utf8decoding.h"

namespace talvenor::orderserver {

namespace {

// The message with a SOH behind its last field, so that the field reader finds that one too.
std::string terminatedFields(std::string_view bytes)
{
    std::string fields;
    fields.reserve(bytes.size() + 1);
    fields = bytes;
    // A message that already ends in SOH is left as it is, so no empty field follows it; an empty
    // message becomes a lone SOH.
    if (fields.empty() || fields.back() != SOH)
        fields += static_cast<char>(SOH);
    return fields;
}

// The value as it arrived, blanks included: a user id or password is compared byte for byte, so
// that "trader " is not taken for "trader".
std::string_view untrimmedValueOf(const WireLiteral& tagPrefix, std::string_view fields)
{
    const std::optional<FoundField<char>> field = findField(tagPrefix, fields);
    if (!field)
        return {};
    // For a 3-byte prefix and the value "ab", the field's length is 3 + 2 + 1 = 6, so the value is
    // 6 - 3 - 1 = 2 bytes long.
    const std::size_t valueStart = field->position + tagPrefix.size();
    // The field's length covers its tag prefix, its value and the SOH that ends it.
    return fields.substr(valueStart, field->length - tagPrefix.size() - 1);
}

std::string tradeLogText(const ReceivedTrade& trade)
{
    std::string text = "trade " + quotedForLog(trade.clientOrderId) + ": ";
    text += trade.side == Side::Sell ? "SELL " : "BUY ";
    text += std::to_string(trade.volume) + ' ' + quotedForLog(trade.symbol) + " at " + formatPrice<char>(trade.price);
    text += " for user " + quotedForLog(trade.username);
    return text;
}

} // namespace

std::variant<LogonFields, Outcome> MessageHandler::parseLogon(std::string_view bytes)
{
    if (!isValidUtf8(bytes))
        return Outcome{{}, {}, "Logon request ignored: not valid UTF-8"};

    const std::string fields = terminatedFields(bytes);
    // A missing user id or password becomes an empty string here; the request is not ignored for
    // it.
    return LogonFields{
        std::string(untrimmedValueOf(tag::userId, fields)), std::string(untrimmedValueOf(tag::password, fields))};
}

Outcome MessageHandler::loginOutcome(std::string_view userId, const LoginCheck& check)
{
    // Every refusal carries trader type 0, and an unknown user id and a wrong password get the
    // same reply text; only the console line tells them apart.
    if (check.result == LoginResult::Busy)
        return {composeLoginReply(serverBusyText, 0), {},
            "login refused: server busy, not checked: " + quotedForLog(userId)};
    if (check.result == LoginResult::UnknownUserId)
        return {composeLoginReply(loginRefusedText, 0), {}, "login refused: unknown user id " + quotedForLog(userId)};
    if (check.result == LoginResult::WrongPassword)
        return {
            composeLoginReply(loginRefusedText, 0), {}, "login refused: wrong password for " + quotedForLog(userId)};
    if (check.result == LoginResult::BadAccount)
        return {composeLoginReply(loginRefusedText, 0), {}, "login refused: " + check.problem};
    if (check.result == LoginResult::Unavailable)
        return {composeLoginReply(serverUnavailableText, 0), {},
            "login refused: order server unavailable, the accounts cannot be read for " + quotedForLog(userId) + ": "
                + check.problem};
    // Any result not handled above counts as accepted, so check.account must hold the account at
    // this point.
    const std::int32_t traderType = check.account->traderType;
    return {composeLoginReply(loginAccepted, traderType), {},
        "login accepted: " + quotedForLog(userId) + ", trader type " + std::to_string(traderType)};
}

Outcome MessageHandler::finalMessage(std::string_view bytes) const
{
    if (!isValidUtf8(bytes))
        return {{}, {}, "message ignored: not valid UTF-8"};

    std::string fields = terminatedFields(bytes);
    // takeField removes the type field from fields, so checkTradeReport sees only the rest; a
    // message without tag 35 yields an empty type.
    const std::string type = takeField(tag::msgType, fields).value_or(std::string());
    if (type == messageType::tradeReport) {
        auto checked = checkTradeReport(std::move(fields));
        if (auto* rejection = std::get_if<TradeRejection>(&checked))
            return {{}, {}, "Trade report rejected: " + rejection->reason};
        auto& trade = std::get<ReceivedTrade>(checked);
        std::string logText = tradeLogText(trade);
        return {{}, std::move(trade), std::move(logText)};
    }
    // A Logon request that is complete only when the stream ends gets no reply, because the peer
    // has closed the connection.
    if (type == messageType::logonRequest)
        return {{}, {}, "Logon request not answered: the peer had closed the connection"};
    if (type.empty())
        return {{}, {}, "message ignored: no message type (tag 35)"};
    return {{}, {}, "message ignored: unknown message type " + quotedForLog(type)};
}

} // namespace talvenor::orderserver
