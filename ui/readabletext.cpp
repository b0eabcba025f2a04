#include "ui/readabletext.h"

#include "protocol/controlcharacters.h"

namespace {

constexpr char16_t replacement = u'\uFFFD';
constexpr char16_t ellipsis = u'\u2026';
constexpr char16_t zeroWidthSpace = u'\u200B';

// Embeddings, overrides and isolates make a text read in an order other than the one it has.
bool isDirectionControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

char16_t readableCharacter(char16_t c)
{
    if (c == u'\t')
        return u' ';
    if (talvenor::isControlCharacter(c) || isDirectionControl(c))
        return replacement;
    return c;
}

bool onlyBlanksFrom(const QString& text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i)
        if (!text[i].isSpace())
            return false;
    return true;
}

} // namespace

QString readableText(const QString& text, const ReadableLimits& limits)
{
    QString readable;
    int line = 1;
    int run = 0;
    bool cut = false;
    // One character beyond the longest text shows whether it must be cut.
    for (qsizetype i = 0; i < text.size() && readable.size() <= limits.characters; ++i) {
        const char16_t c = text[i].unicode();
        if (!isLineBreak(c)) {
            const char16_t shown = readableCharacter(c);
            run = QChar::isSpace(shown) ? 0 : run + 1;
            // A character of two code units is never broken in half.
            if (run > limits.unbrokenRun && !QChar::isLowSurrogate(c)) {
                readable += zeroWidthSpace;
                run = 1;
            }
            readable += shown;
            continue;
        }
        run = 0;
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        if (line == limits.lines) {
            cut = !onlyBlanksFrom(text, i + 1);
            break;
        }
        ++line;
        readable += u'\n';
    }
    if (readable.size() > limits.characters) {
        readable.truncate(limits.characters - 1);
        cut = true;
    }
    if (!cut)
        return readable;
    // Half a character would show as a box of its own.
    if (!readable.isEmpty() && readable.back().isHighSurrogate())
        readable.chop(1);
    while (!readable.isEmpty() && readable.back().isSpace())
        readable.chop(1);
    return readable + ellipsis;
}
