#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvenor {

/// What a Login reply says: the server's text (tag 58) and the trader type (tag 9001).
struct LoginReply {
    std::u16string text;
    std::int32_t tradertype = 0;

    /// The login is accepted when the text is exactly "OK"; any other text is the reason for a refusal.
    [[nodiscard]] bool accepted() const;
    /// A restricted trader (type 1) loses the "View Traders" and "Edit Trade" buttons.
    [[nodiscard]] bool restricted() const;

    friend bool operator==(const LoginReply&, const LoginReply&) = default;
};

/// \brief Takes the type field (tag 35) out of a received message.
/// \return the type, or the empty text when the message holds no terminated type field
[[nodiscard]] std::u16string takeMessageType(std::u16string& MsgStr);

/// \brief Reads a received message whose type field has already been taken out of \p MsgStr.
///
/// Only a Login reply ("LR", compared exactly) says something; every other type is ignored.
/// \return what the Login reply says, or nothing for another type
/// \throws ConversionError when tag 9001 is missing, unterminated or not an integer
[[nodiscard]] std::optional<LoginReply> FIXParseMsg(std::u16string_view MsgType, std::u16string& MsgStr);

} // namespace talvenor
