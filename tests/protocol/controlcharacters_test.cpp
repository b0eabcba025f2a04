/*
 * Checks the C0 and control classification of single code points, and the matching scans over
 * whole texts, against tables of expected answers. Each character row pairs one code point with
 * both answers at once, so a row shows how the two classes relate. The text rows run the scans on
 * UTF-16 and, after `toUtf8`, on the same text as UTF-8 bytes. Each parameterised case is named
 * after its row.
 */
#include "protocol/controlcharacters.h"

#include "protocol/utf8.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace talvenor {
namespace {

/// Which of the two classes a character, or a text, falls in.
struct Classes {
    // True only for U+0000 to U+001F in the rows below.
    bool c0 = false;
    // True for C0, DEL and C1 in the rows below, so every C0 character is also a control
    // character.
    bool control = false;

    friend bool operator==(const Classes&, const Classes&) = default;
};

// The three combinations the rows use; a C0 character that is not a control character does not
// occur.
constexpr Classes neither{false, false};
constexpr Classes c0{true, true};
// DEL (0x7F) and C1 (0x80 to 0x9F) are control characters without being C0.
constexpr Classes delOrC1{false, true};

// gtest finds this printer by argument-dependent lookup and uses it to show both flags when an
// expectation fails.
void PrintTo(const Classes& classes, std::ostream* out)
{
    *out << "{c0 " << classes.c0 << ", control " << classes.control << "}";
}

using CharacterRow = test::TableRow<char32_t, Classes>;

class ControlCharacter : public testing::TestWithParam<CharacterRow> { };

TEST_P(ControlCharacter, isClassedByItsCodePoint)
{
    const CharacterRow& row = GetParam();
    // The braced initialiser is wrapped in parentheses so that the macro does not split its
    // arguments at the comma inside it.
    EXPECT_EQ((Classes{isC0Control(row.input), isControlCharacter(row.input)}), row.expected);
}

// The rows sit on both sides of each class edge: 0x1F and 0x20, 0x7E and 0x7F, 0x9F and 0xA0. A
// lone surrogate code unit and a code point above 16 bits are also classed as neither.
const CharacterRow characters[] = {
    {"nul", U'\0', c0},
    {"soh", U'\x01', c0},
    {"tab", U'\t', c0},
    {"unit_separator", U'\x1F', c0},
    {"space", U' ', neither},
    {"tilde", U'~', neither},
    {"del", U'\x7F', delOrC1},
    {"first_c1", U'\x80', delOrC1},
    {"next_line", U'\x85', delOrC1},
    {"last_c1", U'\x9F', delOrC1},
    {"no_break_space", U'\xA0', neither},
    {"line_separator", U'\u2028', neither},
    {"high_surrogate_code_unit", char32_t{0xD800}, neither},
    {"replacement_character", U'\uFFFD', neither},
    {"beyond_16_bits", U'\U0001F600', neither},
};

INSTANTIATE_TEST_SUITE_P(Rule, ControlCharacter, testing::ValuesIn(characters), test::rowName);

using TextRow = test::TableRow<std::u16string_view, Classes>;

class TextWithControlCharacter : public testing::TestWithParam<TextRow> { };

// The same text in UTF-16 and in UTF-8 falls in the same classes: in UTF-8, bytes that carry
// pieces of a longer character look like C1 (0x80 to 0x9F) and must not count as one.
TEST_P(TextWithControlCharacter, isFoundInUtf16AndUtf8Alike)
{
    const TextRow& row = GetParam();
    // The UTF-8 copy is what exposes continuation bytes in the 0x80 to 0x9F range.
    const std::string utf8 = toUtf8(row.input);
    // Only the C0 answer is checked on the UTF-16 text.
    EXPECT_EQ(holdsC0Control(row.input), row.expected.c0);
    EXPECT_EQ((Classes{holdsC0Control(utf8), holdsControlCharacter(utf8)}), row.expected);
}

// The non-ASCII rows would fail a plain byte test. For example, U+00C5 encodes as 0xC3 0x85, and
// 0x85 taken alone is the C1 next-line code.
const TextRow texts[] = {
    {"empty", u"", neither},
    {"plain", u"ABC", neither},
    {"soh_inside", u"ABC\x01XYZ", c0},
    {"nul_first", std::u16string_view(u"\0A", 2), c0},
    {"escape_sequence", u"\x1B[2J", c0},
    {"del_last", u"ab\x7F", delOrC1},
    {"next_line_inside", u"a\x85z", delOrC1},
    {"last_c1", u"\x9F", delOrC1},
    {"no_break_space", u"\xA0", neither},
    {"a_ring_ends_in_byte_85", u"\xC5", neither},
    {"four_per_em_space_ends_in_byte_85", u"\u2005", neither},
    {"emoji_holds_byte_9F", u"\U0001F600", neither},
    {"non_ascii_then_tab", u"J\xFCrgen\t", c0},
};

INSTANTIATE_TEST_SUITE_P(Rule, TextWithControlCharacter, testing::ValuesIn(texts), test::rowName);

} // namespace
} // namespace talvenor
