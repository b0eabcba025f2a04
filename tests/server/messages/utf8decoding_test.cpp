/*
 * Checks decodeCodePoint, which reads the first code point of a byte string with its length in
 * bytes or gives nothing, and isValidUtf8, which judges the whole string. Each row tests both, so
 * a string may start with a good code point yet fail as a whole.
 */
#include "server/messages/utf8decoding.h"

#include "tests/rowname.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

// An empty code point means the bytes must be refused.
struct DecodingRow {
    const char* name;
    std::string_view bytes;
    std::optional<char32_t> first;
    // Refused rows give only name, bytes and an empty code point; length 0 and valid false then
    // come from these defaults.
    std::size_t length = 0;
    bool valid = false;
};

class DecodeUtf8 : public testing::TestWithParam<DecodingRow> { };

TEST_P(DecodeUtf8, acceptsOnlyWellFormedUtf8)
{
    const DecodingRow& row = GetParam();
    const std::optional<CodePoint> decoded = decodeCodePoint(row.bytes);
    ASSERT_EQ(decoded.has_value(), row.first.has_value());
    if (decoded) {
        EXPECT_EQ(decoded->value, *row.first);
        EXPECT_EQ(decoded->length, row.length);
    }
    EXPECT_EQ(isValidUtf8(row.bytes), row.valid);
}

// The empty string has no first code point yet is valid. NUL, a byte order mark, a C1 control and
// a line separator pass, so only the encoding is judged. Overlong forms, surrogates, values past
// the largest code point, five-byte leads and cut sequences are refused.
const DecodingRow decodingRows[] = {
    {"empty", "", std::nullopt, 0, true},
    {"ascii_with_soh", "35=A\x01", U'3', 1, true},
    {"soh", "\x01", U'\x01', 1, true},
    {"two_byte", "\xC3\xA4", U'\u00E4', 2, true},
    {"three_byte", "\xE6\x97\xA5", U'\u65E5', 3, true},
    {"four_byte", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
    {"largest_code_point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
    {"nul_kept", std::string_view("\0b", 2), U'\0', 1, true},
    {"byte_order_mark_kept",
        "\xEF\xBB\xBF"
        "35=8",
        U'\uFEFF', 3, true},
    {"c1_control", "\xC2\x85", U'\u0085', 2, true},
    {"line_separator", "\xE2\x80\xA8", U'\u2028', 3, true},
    {"stray_continuation", "\x80", std::nullopt},
    {"stray_continuation_after_ascii", "a\x80", U'a', 1, false},
    {"overlong_two_byte", "\xC0\x80", std::nullopt},
    {"overlong_three_byte", "\xE0\x80\xAF", std::nullopt},
    {"overlong_four_byte", "\xF0\x8F\xBF\xBF", std::nullopt},
    {"encoded_surrogate", "\xED\xA0\x80", std::nullopt},
    {"beyond_largest_code_point", "\xF4\x90\x80\x80", std::nullopt},
    {"five_byte_lead", "\xF8\x88\x80\x80\x80", std::nullopt},
    {"cut_at_the_end", "\xE2\x82", std::nullopt},
    {"cut_after_ascii", "abc\xE2\x82", U'a', 1, false},
    {"lead_followed_by_ascii",
        "\xC3"
        "A",
        std::nullopt},
    {"latin1_text",
        "Gr\xFC\xDF"
        "e",
        U'G', 1, false},
};

INSTANTIATE_TEST_SUITE_P(Utf8, DecodeUtf8, testing::ValuesIn(decodingRows), test::rowName);

} // namespace
} // namespace talvenor::orderserver
