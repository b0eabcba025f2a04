#include "protocol/controlcharacters.h"

#include <algorithm>

namespace talvenor {

bool holdsC0Control(std::u16string_view text)
{
    return std::ranges::any_of(text, [](char16_t c) { return isC0Control(c); });
}

bool holdsC0Control(std::string_view text)
{
    return std::ranges::any_of(text, [](char c) { return isC0Control(static_cast<unsigned char>(c)); });
}

bool holdsControlCharacter(std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // A byte below 0x80 is its own code point; C1 takes two bytes, C2 80 to C2 9F.
        if (byte < 0x80 && isControlCharacter(byte))
            return true;
        if (byte == 0xC2 && i + 1 < utf8.size()
            && isControlCharacter(0x80 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)))
            return true;
    }
    return false;
}

} // namespace talvenor
