#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace talvenor::orderserver {

/// One character of UTF-8 text.
struct CodePoint {
    char32_t value = 0;
    /// How many bytes encode it, 1 to 4.
    std::size_t length = 0;
};

/// \brief Decodes the character at the start of \p bytes strictly, as received from a peer.
///
/// Overlong forms, encoded surrogates, code points above U+10FFFF, stray continuation bytes and
/// sequences cut at the end are all refused.
/// \return the character, or nothing when \p bytes is empty or does not start with valid UTF-8
[[nodiscard]] std::optional<CodePoint> decodeCodePoint(std::string_view bytes);

/// \brief Whether \p bytes are valid UTF-8 throughout, by the rules of decodeCodePoint.
///
/// A byte order mark is an ordinary character here.
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

} // namespace talvenor::orderserver
