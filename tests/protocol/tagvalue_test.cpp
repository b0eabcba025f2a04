/*
 * Checks the three field readers on the same tag=value rules: `GetFIXTagValue` for UTF-16,
 * `takeField` for UTF-8 and `findField`, which reports where a field stands. The rows show that a
 * prefix matches only at the start of a field, and that a value ends at SOH. An unterminated field
 * is never taken. A taken field is removed with its SOH, the first of repeated fields is taken,
 * and the value is trimmed only of code units up to U+0020. One table of rows drives both the
 * UTF-16 and the UTF-8 test, so the two readers must agree on every case.
 */
#include "protocol/tagvalue.h"

#include "protocol/tags.h"
#include "protocol/utf8.h"

#include "tests/rowname.h"
#include "tests/wiretext.h"

#include <gtest/gtest.h>

namespace talvenor {
namespace {

using test::wire;

struct TagValueRow {
    const char* name;
    std::u16string_view prefix;
    std::u16string_view message;
    std::u16string_view value;
    std::u16string_view remaining;
};

class GetFIXTagValueTable : public testing::TestWithParam<TagValueRow> { };

TEST_P(GetFIXTagValueTable, returnsValueAndRemovesOnlyThatField)
{
    const TagValueRow& row = GetParam();
    // The row texts use `|`, so `wire` makes the message the reader sees.
    std::u16string message = wire(row.message);

    EXPECT_EQ(GetFIXTagValue(row.prefix, message), row.value);
    // Comparing the whole remaining message checks that only the taken field and its terminating
    // SOH went.
    EXPECT_EQ(message, wire(row.remaining));
}

// The same rows as UTF-8 bytes, read by the server's reader; a field is taken exactly when the
// message changes.
TEST_P(GetFIXTagValueTable, readsUtf8AlikeAndTellsAbsentFromEmpty)
{
    const TagValueRow& row = GetParam();
    // The text is converted to UTF-8 first and then through `wire`, so that separators are
    // replaced in the byte text.
    const std::string original = wire(std::string_view(toUtf8(row.message)));
    std::string message = original;

    const std::optional<std::string> value = takeField(toUtf8(row.prefix), message);
    EXPECT_EQ(message, wire(std::string_view(toUtf8(row.remaining))));
    // `GetFIXTagValue` returns "" for both an absent and an empty field. Here,
    // "empty_value_removed" gives a present empty value and changes the message, while
    // "absent_field" gives none and leaves it as it was.
    EXPECT_EQ(value.has_value(), message != original);
    EXPECT_EQ(value.value_or(""), toUtf8(row.value));
}

// "|" stands for SOH in message and remaining text.
const TagValueRow tagValueRows[] = {
    {"field_at_start", u"35=", u"35=LR|58=OK|9001=1|", u"LR", u"58=OK|9001=1|"},
    {"field_in_the_middle", u"58=", u"35=LR|58=OK|9001=1|", u"OK", u"35=LR|9001=1|"},
    {"last_field", u"9001=", u"35=LR|58=OK|9001=1|", u"1", u"35=LR|58=OK|"},
    {"field_behind_leading_soh", u"35=", u"|35=LR|", u"LR", u"|"},
    {"prefix_only_inside_another_tag", u"5=", u"35=LR|58=OK|", u"", u"35=LR|58=OK|"},
    {"prefix_inside_longer_tag_then_at_field_start", u"35=", u"9035=X|35=LR|", u"LR", u"9035=X|"},
    {"prefix_inside_value_then_at_field_start", u"35=", u"58=35=X|35=LR|", u"LR", u"58=35=X|"},
    {"prefix_only_inside_value", u"58=", u"9001=58=x|", u"", u"9001=58=x|"},
    {"unterminated_last_field", u"9001=", u"35=LR|58=OK|9001=1", u"", u"35=LR|58=OK|9001=1"},
    {"unterminated_only_field", u"58=", u"58=OK", u"", u"58=OK"},
    {"unterminated_empty_value", u"58=", u"35=LR|58=", u"", u"35=LR|58="},
    {"absent_field", u"58=", u"35=LR|9001=0|", u"", u"35=LR|9001=0|"},
    {"empty_message", u"35=", u"", u"", u""},
    {"spaces_trimmed", u"58=", u"58=  OK |", u"OK", u""},
    {"control_characters_trimmed", u"58=", u"58=\t\x02OK\x1F\r\n|", u"OK", u""},
    {"nul_trimmed", u"58=", std::u16string_view(u"58=\0OK\0|", 8), u"OK", u""},
    {"inner_blanks_kept", u"58=", u"58=Invalid  password|", u"Invalid  password", u""},
    {"code_units_above_space_kept", u"58=", u"58=!OK\x7F|", u"!OK\x7F", u""},
    {"no_break_space_kept", u"58=", u"58=\u00A0OK\u00A0|", u"\u00A0OK\u00A0", u""},
    {"empty_value_removed", u"58=", u"35=LR|58=|9001=0|", u"", u"35=LR|9001=0|"},
    {"blank_value_removed", u"58=", u"35=LR|58=   |9001=0|", u"", u"35=LR|9001=0|"},
    {"value_containing_equals", u"58=", u"58=a=b|", u"a=b", u""},
    {"first_of_two_replies", u"58=", u"35=LR|58=OK|9001=1|35=LR|58=No|9001=0|", u"OK",
        u"35=LR|9001=1|35=LR|58=No|9001=0|"},
    {"non_ascii_value", u"58=", u"58=Grüße 日本|9001=0|", u"Grüße 日本", u"9001=0|"},
    {"surrogate_pair_value", u"58=", u"58=\U0001F600|", u"\U0001F600", u""},
    {"non_ascii_around_field", u"58=", u"55=Ä|58=x|55=Ö|", u"x", u"55=Ä|55=Ö|"},
};

INSTANTIATE_TEST_SUITE_P(Rows, GetFIXTagValueTable, testing::ValuesIn(tagValueRows), test::rowName);

// Each call takes the first remaining match, so repeated calls read the fields in order; once none
// is left, the message stays as it is.
TEST(GetFIXTagValue, samePrefixTwiceIsReadInTurn)
{
    std::u16string message = wire(u"58=first|35=LR|58=second|");

    EXPECT_EQ(GetFIXTagValue(u"58=", message), u"first");
    EXPECT_EQ(message, wire(u"35=LR|58=second|"));
    EXPECT_EQ(GetFIXTagValue(u"58=", message), u"second");
    EXPECT_EQ(message, wire(u"35=LR|"));
    EXPECT_EQ(GetFIXTagValue(u"58=", message), u"");
    EXPECT_EQ(message, wire(u"35=LR|"));
}

struct FindRow {
    const char* name;
    std::string_view message;
    std::optional<std::string_view> value;
    // The index of the field's first character, that is the first character of its tag.
    std::size_t position = 0;
    // Covers the tag prefix, the untrimmed value and the terminating SOH. For example, "58= OK\t|"
    // is 3 + 4 + 1 = 8.
    std::size_t length = 0;
};

class FindField : public testing::TestWithParam<FindRow> { };

TEST_P(FindField, givesTheTrimmedValueAndWhereTheFieldStands)
{
    const FindRow& row = GetParam();
    const std::string message = wire(row.message);
    // The rows expect `tag::text` to find their 58 fields.
    const std::optional<FoundField<char>> field = findField(tag::text, message);

    ASSERT_EQ(field.has_value(), row.value.has_value());
    if (!field)
        return;
    EXPECT_EQ(field->value, *row.value);
    EXPECT_EQ(field->position, row.position);
    EXPECT_EQ(field->length, row.length);

    // The 16-bit reader finds the field at the same place when every byte is one code unit.
    std::u16string wide;
    // Going through `unsigned char` keeps bytes from 0x80 up from widening as negative values. For
    // example, byte 0xC2 becomes code unit U+00C2.
    for (const unsigned char c : message)
        wide += c;
    const std::optional<FoundField<char16_t>> wideField = findField(tag::text, wide);
    // Only rows with a found field get here, so the wide reader must find one too.
    ASSERT_TRUE(wideField);
    EXPECT_EQ(wideField->position, row.position);
    EXPECT_EQ(wideField->length, row.length);
}

// In "utf8_bytes_kept", the bytes 0xC2 and 0xA0 lie above U+0020, so they are not trimmed; the
// length is 3 + 6 + 1 = 10.
const FindRow findRows[] = {
    {"absent", "35=LR|9001=0|", std::nullopt},
    {"unterminated", "35=LR|58=OK", std::nullopt},
    {"unterminated_empty", "35=LR|58=", std::nullopt},
    {"empty", "35=LR|58=|9001=0|", "", 6, 4},
    {"blank", "35=LR|58=  |9001=0|", "", 6, 6},
    {"at_start", "58=OK|", "OK", 0, 6},
    {"trimmed", "35=LR|58= OK\t|", "OK", 6, 8},
    {"utf8_bytes_kept", "58=\xC2\xA0OK\xC2\xA0|", "\xC2\xA0OK\xC2\xA0", 0, 10},
};

INSTANTIATE_TEST_SUITE_P(Rows, FindField, testing::ValuesIn(findRows), test::rowName);

} // namespace
} // namespace talvenor
