#include "protocol/tagvalue.h"

#include <type_traits>

namespace talvenor {

namespace {

template <WireChar Char> bool isBlank(Char c)
{
    return static_cast<std::make_unsigned_t<Char>>(c) <= 0x20;
}

template <WireChar Char> std::basic_string_view<Char> trimmed(std::basic_string_view<Char> text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return {text.data() + first, last - first};
}

// Whether the prefix stands at position at (at most the text's size). A plain loop: prefixes are a
// few characters, and this runs for every field start tried.
template <WireChar Char>
bool startsWith(std::basic_string_view<Char> text, std::size_t at, std::basic_string_view<Char> prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (text[at + i] != prefix[i])
            return false;
    }
    return true;
}

// The first field start (the text's start or right behind a SOH) at which the prefix stands; this
// is the first occurrence if that starts a field, otherwise the first one behind a SOH.
template <WireChar Char>
std::size_t findFieldStart(std::basic_string_view<Char> prefix, std::basic_string_view<Char> text)
{
    std::size_t start = 0;
    while (!startsWith(text, start, prefix)) {
        start = text.find(Char(SOH), start);
        if (start == text.npos)
            return text.npos;
        ++start;
    }
    return start;
}

template <WireChar Char>
std::optional<FoundField<Char>> find(std::basic_string_view<Char> prefix, std::basic_string_view<Char> text)
{
    const std::size_t start = findFieldStart(prefix, text);
    if (start == text.npos)
        return std::nullopt;
    // A tag prefix holds no SOH, so the SOH that ends the field lies behind it.
    const std::size_t valueStart = start + prefix.size();
    const std::size_t end = text.find(Char(SOH), valueStart);
    if (end == text.npos)
        return std::nullopt;
    return FoundField<Char>{
        trimmed(std::basic_string_view<Char>(text.data() + valueStart, end - valueStart)), start, end - start + 1};
}

template <WireChar Char>
std::optional<std::basic_string<Char>> take(std::basic_string_view<Char> prefix, std::basic_string<Char>& text)
{
    const std::optional<FoundField<Char>> field = find(prefix, std::basic_string_view<Char>(text));
    std::optional<std::basic_string<Char>> value;
    if (field) {
        value.emplace(field->value);
        text.erase(field->position, field->length);
    }
    return value;
}

} // namespace

std::string_view trimBlanks(std::string_view text)
{
    return trimmed(text);
}

std::u16string_view trimBlanks(std::u16string_view text)
{
    return trimmed(text);
}

std::optional<FoundField<char>> findField(std::string_view prefix, std::string_view text)
{
    return find(prefix, text);
}

std::optional<FoundField<char16_t>> findField(std::u16string_view prefix, std::u16string_view text)
{
    return find(prefix, text);
}

std::optional<std::string> takeField(std::string_view prefix, std::string& text)
{
    return take(prefix, text);
}

std::optional<std::u16string> takeField(std::u16string_view prefix, std::u16string& text)
{
    return take(prefix, text);
}

std::u16string GetFIXTagValue(std::u16string_view strMsgType, std::u16string& strValue)
{
    const std::optional<FoundField<char16_t>> field = find(strMsgType, std::u16string_view(strValue));
    std::u16string value;
    if (field) {
        value = field->value;
        strValue.erase(field->position, field->length);
    }
    return value;
}

} // namespace talvenor
