#include "protocol/loginreply.h"

#include "protocol/tags.h"
#include "protocol/tagvalue.h"
#include "protocol/wirenumbers.h"

namespace talvenor {

void handleReceivedMessage(std::u16string message, LoginReplyActions& actions)
{
    const std::u16string type = GetFIXTagValue(tag::msgType, message);
    if (!type.empty())
        FIXParseMsg(type, message, actions);
}

void FIXParseMsg(std::u16string_view MsgType, std::u16string& MsgStr, LoginReplyActions& actions)
{
    if (MsgType != messageType::loginReply)
        return;
    const std::u16string text = GetFIXTagValue(tag::text, MsgStr);
    const auto tradertype = readInteger<std::int32_t>(GetFIXTagValue(tag::traderType, MsgStr));
    FIXProcessLoginReply(text, tradertype, actions);
}

void FIXProcessLoginReply(std::u16string_view text, std::int32_t ttype, LoginReplyActions& actions)
{
    if (text == loginAccepted) {
        actions.closeLoginWindow();
        if (ttype == restrictedTraderType)
            actions.hideRestrictedButtons();
    } else {
        actions.showMessage(text);
    }
    actions.closeLink();
}

} // namespace talvenor
