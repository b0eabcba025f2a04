#pragma once

#include <string_view>

namespace talvenor {

// The one rule for control characters, shared by the composers, the order server and the client's
// windows. A control character is one of C0 (U+0000 to U+001F), DEL (U+007F) and C1 (U+0080 to
// U+009F). All of them lie below U+00A0, where a UTF-16 code unit is the code point itself; in
// UTF-8, C0 and DEL are single bytes and C1 is the pair C2 80 to C2 9F.
//
// Inside a field's value the wire refuses C0 only: SOH, one of them, ends a field. Text that
// reaches a console, an accounts file or a message box refuses or replaces DEL and C1 too,
// since a terminal reads C1 as commands.

/// \brief Whether \p c, a code point or a UTF-16 code unit, is in C0 (below U+0020).
[[nodiscard]] constexpr bool isC0Control(char32_t c)
{
    return c < 0x20;
}

/// \brief Whether \p c, a code point or a UTF-16 code unit, is a control character: C0, DEL or C1.
[[nodiscard]] constexpr bool isControlCharacter(char32_t c)
{
    return isC0Control(c) || (c >= 0x7F && c <= 0x9F);
}

/// \brief Whether the 16-bit text \p text holds a C0 control.
[[nodiscard]] bool holdsC0Control(std::u16string_view text);

/// \brief Whether the UTF-8 (or any 8-bit) text \p text holds a C0 control: a byte below 0x20,
/// which UTF-8 never uses inside another character.
[[nodiscard]] bool holdsC0Control(std::string_view text);

/// \brief Whether the valid UTF-8 text \p utf8 holds a control character: C0, DEL or C1.
[[nodiscard]] bool holdsControlCharacter(std::string_view utf8);

} // namespace talvenor
