#pragma once

#include "protocol/tags.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvenor {

/// \brief The wire form of a volume: decimal digits, a "-" for negatives, no leading zeros, no grouping.
template <WireChar Char = char16_t> [[nodiscard]] std::basic_string<Char> formatVolume(std::int64_t volume);

/// \brief The wire form of a price, the same whatever the user's locale.
///
/// At most 15 significant digits, "." as the decimal separator, no grouping, trailing zeros
/// dropped (12.50 gives "12.5", 100.00 gives "100"). Scientific form ("1E20", "1.5E-6") when the
/// integer part needs more than 15 digits or a non-zero value is below 0.00001.
template <WireChar Char = char16_t> [[nodiscard]] std::basic_string<Char> formatPrice(double price);

/// \brief Reads a decimal integer: an optional "-" or "+" followed by digits only, within the range of T.
/// \return the value, or nothing for any other text (blanks and non-ASCII digits included)
template <std::signed_integral T> [[nodiscard]] std::optional<T> parseInteger(std::string_view text);
template <std::signed_integral T> [[nodiscard]] std::optional<T> parseInteger(std::u16string_view text);

/// \brief Reads a price as formatPrice writes it: the whole text is one decimal number with an
/// optional "-", "." as the decimal separator and an optional exponent ("1E20", "1.5E-6").
///
/// "INF" and "NAN" read as the values they name; a number beyond the range of double reads as nothing.
/// \return the value, or nothing for any other text
[[nodiscard]] std::optional<double> parsePrice(std::string_view text);

/// \brief Reads a decimal integer as parseInteger does.
/// \throws ConversionError "'text' is not a valid integer value" for anything else
template <std::signed_integral T> [[nodiscard]] T readInteger(std::u16string_view text);

extern template std::u16string formatVolume<char16_t>(std::int64_t);
extern template std::string formatVolume<char>(std::int64_t);
extern template std::u16string formatPrice<char16_t>(double);
extern template std::string formatPrice<char>(double);
extern template std::optional<std::int32_t> parseInteger<std::int32_t>(std::string_view);
extern template std::optional<std::int64_t> parseInteger<std::int64_t>(std::string_view);
extern template std::optional<std::int32_t> parseInteger<std::int32_t>(std::u16string_view);
extern template std::optional<std::int64_t> parseInteger<std::int64_t>(std::u16string_view);
extern template std::int32_t readInteger<std::int32_t>(std::u16string_view);
extern template std::int64_t readInteger<std::int64_t>(std::u16string_view);

} // namespace talvenor
