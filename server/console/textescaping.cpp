#include "server/console/textescaping.h"

#include "protocol/controlcharacters.h"
#include "server/messages/utf8decoding.h"

#include <optional>

namespace talvenor::orderserver {

namespace {

constexpr std::size_t longestLoggedText = 64;
constexpr char32_t replacementCharacter = 0xFFFD;

enum class ControlForm { jsonShortForms, codeUnitsOnly };

// The line and paragraph separators are no control characters, but would break a console line.
bool isEscaped(char32_t c)
{
    return isControlCharacter(c) || c == 0x2028 || c == 0x2029;
}

void appendCodeUnitEscape(std::string& out, char32_t c)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hexDigits[(c >> shift) & 0xF];
}

std::optional<std::string_view> shortForm(char32_t c)
{
    switch (c) {
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return std::nullopt;
    }
}

// Appends the escaped text in double quotes, at most maxCharacters of it.
// \return whether the whole text was written
bool appendQuoted(std::string& out, std::string_view text, ControlForm form, std::size_t maxCharacters)
{
    out += '"';
    std::size_t written = 0;
    // written counts code points, with each undecodable byte counting as one, so the limit is in
    // characters rather than bytes. npos means no limit.
    for (; !text.empty() && written < maxCharacters; ++written) {
        const std::optional<CodePoint> decoded = decodeCodePoint(text);
        const std::size_t length = decoded ? decoded->length : 1;
        const char32_t c = decoded ? decoded->value : replacementCharacter;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isEscaped(c)) {
            const std::optional<std::string_view> shortened
                = form == ControlForm::jsonShortForms ? shortForm(c) : std::nullopt;
            if (shortened)
                out += *shortened;
            else
                appendCodeUnitEscape(out, c);
        } else if (!decoded) {
            appendCodeUnitEscape(out, c);
        } else {
            out += text.substr(0, length);
        }
        text.remove_prefix(length);
    }
    out += '"';
    return text.empty();
}

} // namespace

void appendJsonString(std::string& out, std::string_view text)
{
    (void)appendQuoted(out, text, ControlForm::jsonShortForms, std::string_view::npos);
}

std::string quotedForLog(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    // The dots follow the closing quote: a 70-character text gives its first 64 characters in
    // quotes, then "...".
    if (!appendQuoted(out, text, ControlForm::codeUnitsOnly, longestLoggedText))
        out += "...";
    return out;
}

} // namespace talvenor::orderserver
