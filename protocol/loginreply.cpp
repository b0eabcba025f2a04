#include "protocol/loginreply.h"

#include "protocol/tags.h"
#include "protocol/tagvalue.h"
#include "protocol/wirenumbers.h"

namespace talvenor {

namespace {

// Trader type of a Login reply that loses the "View Traders" and "Edit Trade" buttons.
constexpr std::int32_t restrictedTraderType = 1;

} // namespace

bool LoginReply::accepted() const
{
    return loginAccepted == text;
}

bool LoginReply::restricted() const
{
    return tradertype == restrictedTraderType;
}

std::u16string takeMessageType(std::u16string& MsgStr)
{
    return GetFIXTagValue(tag::msgType, MsgStr);
}

std::optional<LoginReply> FIXParseMsg(std::u16string_view MsgType, std::u16string& MsgStr)
{
    if (messageType::loginReply != MsgType)
        return std::nullopt;
    std::u16string text = GetFIXTagValue(tag::text, MsgStr);
    const auto tradertype = readInteger<std::int32_t>(GetFIXTagValue(tag::traderType, MsgStr));
    return LoginReply{.text = std::move(text), .tradertype = tradertype};
}

} // namespace talvenor
