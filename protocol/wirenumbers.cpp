/*
 * Converts volumes, prices and signed integers between their values and locale-independent ASCII
 * wire text, in 8-bit or UTF-16 strings. A price is rounded by roundToSignificantDigits, which
 * takes apart the scientific text of to_chars into digits and a decimal exponent, and formatPrice
 * then chooses fixedForm or scientificForm from that exponent. Text is built as ASCII in
 * std::string and widened at the end. UTF-16 input is narrowed to ASCII first, and every parse
 * goes through from_chars, which must consume the whole text. The templates are defined here, so
 * other files get only the instantiations listed at the end.
 */
#include "protocol/wirenumbers.h"

#include "protocol/conversionerror.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace talvenor {

namespace {

// Scientific to_chars with precision 14 writes exactly this many digits: one before the point and
// 14 after.
constexpr int significantDigits = 15;
// Decimal exponents outside [smallestFixedExponent, significantDigits) are written in scientific form.
constexpr int smallestFixedExponent = -5;

template <WireChar Char> std::basic_string<Char> widen(std::string_view ascii)
{
    return {ascii.begin(), ascii.end()};
}

// A finite non-zero magnitude rounded to 15 significant digits: the digits without trailing
// zeros, and the decimal exponent of the first one.
struct DecimalDigits {
    std::string digits;
    int exponent = 0;
};

DecimalDigits roundToSignificantDigits(double magnitude)
{
    std::array<char, 32> buffer{};
    // For 12.5 this writes "1.25000000000000e+01", which yields digits "125" and exponent 1.
    // Rounding happens here, so any carry already shows in the exponent.
    const auto result = std::to_chars(
        buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific, significantDigits - 1);
    const std::string_view text(buffer.data(), result.ptr);
    const std::size_t e = text.find('e');

    DecimalDigits decimal;
    decimal.digits.reserve(significantDigits);
    for (char c : text.substr(0, e))
        if (c != '.')
            decimal.digits += c;
    // Trailing zeros go, so 100 leaves "1". The digit count never drops below one.
    while (decimal.digits.size() > 1 && decimal.digits.back() == '0')
        decimal.digits.pop_back();
    std::string_view exponent = text.substr(e + 1);
    // from_chars takes no '+', and the exponent comes as "+01" or "-05"; its leading zero reads
    // fine.
    if (exponent.front() == '+')
        exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), decimal.exponent);
    return decimal;
}

std::string scientificForm(const DecimalDigits& decimal)
{
    std::string text(1, decimal.digits.front());
    if (decimal.digits.size() > 1) {
        text += '.';
        text.append(decimal.digits, 1);
    }
    text += 'E';
    text += std::to_string(decimal.exponent);
    return text;
}

std::string fixedForm(const DecimalDigits& decimal)
{
    const auto& digits = decimal.digits;
    // Puts -exponent-1 zeros after the point. For example, 1.5E-5 has digits "15" and exponent -5,
    // and gives "0.000015".
    if (decimal.exponent < 0)
        return "0." + std::string(static_cast<std::size_t>(-decimal.exponent - 1), '0') + digits;

    // The first exponent+1 digits form the integer part. For example, "125" with exponent 1 gives
    // "12.5", and "1" with exponent 2 is padded to "100".
    const auto integerDigits = static_cast<std::size_t>(decimal.exponent) + 1;
    if (digits.size() <= integerDigits)
        return digits + std::string(integerDigits - digits.size(), '0');
    return digits.substr(0, integerDigits) + '.' + digits.substr(integerDigits);
}

// The number from_chars reads in the whole of text; nothing when any of it is left over.
template <typename T> std::optional<T> fromWholeText(std::string_view text)
{
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

template <std::signed_integral T> std::optional<T> parseAscii(std::string_view text)
{
    // from_chars takes a "-" but no "+"; a "+" must be followed by a digit, so that "+-1" stays refused.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return std::nullopt;
    }
    return fromWholeText<T>(text);
}

// Copies ASCII text into out, which holds text.size() characters.
// \return false, with out partly written, when the text holds anything else
bool narrowAscii(std::u16string_view text, char* out)
{
    // A unit above 0x7F is refused before the cast, so no UTF-16 unit is cut down into an ASCII
    // byte.
    for (char16_t c : text) {
        if (c > 0x7F)
            return false;
        *out++ = static_cast<char>(c);
    }
    return true;
}

// Only ASCII can be a sign or a digit. Short texts are narrowed on the stack; longer ones (leading
// zeros) are rare.
template <std::signed_integral T> std::optional<T> parseNarrowed(std::u16string_view text)
{
    constexpr std::size_t stackLength = 32;
    if (text.size() > stackLength) {
        std::string ascii(text.size(), '\0');
        return narrowAscii(text, ascii.data()) ? parseAscii<T>(ascii) : std::nullopt;
    }
    std::array<char, stackLength> buffer;
    return narrowAscii(text, buffer.data()) ? parseAscii<T>(std::string_view(buffer.data(), text.size()))
                                            : std::nullopt;
}

} // namespace

template <WireChar Char> std::basic_string<Char> formatVolume(std::int64_t volume)
{
    // Enough for the 20 characters of the most negative int64.
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), volume);
    return widen<Char>(std::string_view(buffer.data(), result.ptr));
}

template <WireChar Char> std::basic_string<Char> formatPrice(double price)
{
    // NaN and the infinities have no digits to round. -0.0 compares equal to 0.0 and also gives
    // "0".
    if (std::isnan(price))
        return widen<Char>("NAN");
    if (std::isinf(price))
        return widen<Char>(price > 0 ? "INF" : "-INF");
    if (price == 0.0)
        return widen<Char>("0");

    const DecimalDigits decimal = roundToSignificantDigits(std::fabs(price));
    // The choice uses the rounded exponent. For example, 1e15 (exponent 15) gives "1E15", 0.00001
    // (exponent -5) gives "0.00001", and 0.0000015 gives "1.5E-6".
    const bool scientific = decimal.exponent >= significantDigits || decimal.exponent < smallestFixedExponent;
    const std::string text = scientific ? scientificForm(decimal) : fixedForm(decimal);
    return widen<Char>(price < 0 ? "-" + text : text);
}

template <std::signed_integral T> std::optional<T> parseInteger(std::string_view text)
{
    return parseAscii<T>(text);
}

template <std::signed_integral T> std::optional<T> parseInteger(std::u16string_view text)
{
    return parseNarrowed<T>(text);
}

std::optional<double> parsePrice(std::string_view text)
{
    // from_chars accepts no leading '+' or blanks, and reports a value beyond the range of double
    // as an error, so these read as nothing.
    return fromWholeText<double>(text);
}

template <std::signed_integral T> T readInteger(std::u16string_view text)
{
    const std::optional<T> value = parseNarrowed<T>(text);
    if (!value)
        throw ConversionError::invalidInteger(text);
    return *value;
}

// Other files reach these templates only through the header's extern declarations; a new type or
// character type needs a line both here and there.
template std::u16string formatVolume<char16_t>(std::int64_t);
template std::string formatVolume<char>(std::int64_t);
template std::u16string formatPrice<char16_t>(double);
template std::string formatPrice<char>(double);
template std::optional<std::int32_t> parseInteger<std::int32_t>(std::string_view);
template std::optional<std::int64_t> parseInteger<std::int64_t>(std::string_view);
template std::optional<std::int32_t> parseInteger<std::int32_t>(std::u16string_view);
template std::optional<std::int64_t> parseInteger<std::int64_t>(std::u16string_view);
template std::int32_t readInteger<std::int32_t>(std::u16string_view);
template std::int64_t readInteger<std::int64_t>(std::u16string_view);

} // namespace talvenor
