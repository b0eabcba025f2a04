#pragma once

#include "protocol/tags.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvenor {

/// \brief Removes every character up to U+0020 (blanks and control characters) at both ends.
///
/// In 8-bit text only bytes up to 0x20 go, so the bytes of a UTF-8 character are never cut.
[[nodiscard]] std::string_view trimBlanks(std::string_view text);
[[nodiscard]] std::u16string_view trimBlanks(std::u16string_view text);

/// Where a field stands in a message, and its value.
template <WireChar Char> struct FoundField {
    /// The value with blanks and control characters trimmed at both ends; may be empty.
    std::basic_string_view<Char> value;
    /// Position of the field's tag prefix.
    std::size_t position = 0;
    /// Length of the whole field: tag prefix, raw value and the SOH that ends it.
    std::size_t length = 0;
};

/// \brief Finds one field of a received message, changing nothing.
///
/// The field is found by its tag prefix (for example "35=") at a field start only: at the start
/// of the text or right behind a SOH, so "35=" never matches inside "9035=". The first such
/// field is taken.
/// \param prefix the tag prefix, tag digits followed by "="
/// \return the field, or nothing when it is absent or has no terminating SOH
[[nodiscard]] std::optional<FoundField<char>> findField(std::string_view prefix, std::string_view text);
[[nodiscard]] std::optional<FoundField<char16_t>> findField(std::u16string_view prefix, std::u16string_view text);

/// \brief Takes one field out of a received message, as findField finds it.
/// \param text the message; the whole field and its terminating SOH are removed from it when a
///        value is returned, and it is left as it was otherwise
/// \return the trimmed value (which may be empty), or nothing when the field is absent or has no
///         terminating SOH
[[nodiscard]] std::optional<std::string> takeField(std::string_view prefix, std::string& text);
[[nodiscard]] std::optional<std::u16string> takeField(std::u16string_view prefix, std::u16string& text);

/// \brief Takes one field out of a received message; the client's reader.
///
/// \param strMsgType the tag prefix, tag digits followed by "="
/// \param strValue the message text; the whole field and its terminating SOH are removed from
///        it when a value is returned, and it is left as it was otherwise
/// \return the value trimmed of blanks, or the empty text when the field is absent or has no
///         terminating SOH
[[nodiscard]] std::u16string GetFIXTagValue(std::u16string_view strMsgType, std::u16string& strValue);

} // namespace talvenor
