/*
 * Decodes UTF-8 strictly. The lead byte sets the sequence length and the smallest code point that
 * length may carry. Each continuation byte is checked and its six bits are shifted in, and the
 * result is then refused if it is overlong, a surrogate or above U+10FFFF. isValidUtf8 walks the
 * input with the decoder and steps over ASCII bytes directly.
 */
#include "server/messages/utf8decoding.h"

namespace talvenor::orderserver {

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::optional<CodePoint> decodeCodePoint(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes.front());
    if (lead < 0x80)
        return CodePoint{lead, 1};

    CodePoint decoded;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        decoded = {lead & 0x1Fu, 2};
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        decoded = {lead & 0x0Fu, 3};
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        decoded = {lead & 0x07u, 4};
        smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < decoded.length)
        return std::nullopt;
    for (std::size_t k = 1; k < decoded.length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[k]);
        if (!isContinuation(next))
            return std::nullopt;
        decoded.value = (decoded.value << 6) | (next & 0x3Fu);
    }
    const char32_t cp = decoded.value;
    // For example, C0 80 decodes to 0 with length 2, which is below 0x80, so it is refused as
    // overlong.
    if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return decoded;
}

bool isValidUtf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (static_cast<unsigned char>(bytes.front()) < 0x80) {
            bytes.remove_prefix(1);
            continue;
        }
        const std::optional<CodePoint> decoded = decodeCodePoint(bytes);
        if (!decoded)
            return false;
        bytes.remove_prefix(decoded->length);
    }
    return true;
}

} // namespace talvenor::orderserver
