#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvenor {

/// Side of a trade as it travels in tag 54: the position of the choice in the side list.
enum class Side : std::uint8_t { Buy = 0, Sell = 1 };

/// The values one Trade report carries.
struct TradeReport {
    Side side = Side::Buy;
    std::u16string_view stock;
    std::int64_t volume = 0;
    double price = 0.0;
    std::u16string_view username;
    /// The whole tag 11 value: the user name followed by the eight identifier characters.
    std::u16string_view clientOrderId;
};

// Every composer refuses a value that holds a character below U+0020: a SOH inside a value would
// end the field early and let the rest of the value pass for fields of its own.

/// \brief Composes the Logon request (type "A"): the two texts go out as typed.
/// \return the message text, fields separated by SOH and no SOH after the last one
/// \throws ControlCharacterError when the user id or the password holds a control character
[[nodiscard]] std::u16string composeLogonRequest(std::u16string_view userId, std::u16string_view password);

/// \brief Composes the Trade report (type "8") with the volume and price in their wire forms.
/// \return the message text, fields separated by SOH and no SOH after the last one
/// \throws ControlCharacterError when the stock, the user name or the client order identifier
///         holds a control character
[[nodiscard]] std::u16string composeTradeReport(const TradeReport& report);

/// \brief Composes the Login reply (type "LR") as the order server sends it, in UTF-8.
/// \param text "OK" to accept the login, otherwise the reason for the refusal
/// \return the message bytes, every field followed by SOH, the last one included
/// \throws ControlCharacterError when the text holds a control character
[[nodiscard]] std::string composeLoginReply(std::string_view text, std::int32_t traderType);

} // namespace talvenor
