#include "protocol/loginreply.h"

#include "protocol/numbertext.h"
#include "protocol/tagvalue.h"

namespace talvenor {

using namespace std::string_view_literals;

bool LoginReply::accepted() const
{
    return text == u"OK"sv;
}

bool LoginReply::restricted() const
{
    return tradertype == 1;
}

std::u16string takeMessageType(std::u16string& MsgStr)
{
    return GetFIXTagValue(u"35="sv, MsgStr);
}

std::optional<LoginReply> FIXParseMsg(std::u16string_view MsgType, std::u16string& MsgStr)
{
    if (MsgType != u"LR"sv)
        return std::nullopt;
    std::u16string text = GetFIXTagValue(u"58="sv, MsgStr);
    const auto tradertype = readInteger<std::int32_t>(GetFIXTagValue(u"9001="sv, MsgStr));
    return LoginReply{.text = std::move(text), .tradertype = tradertype};
}

} // namespace talvenor
