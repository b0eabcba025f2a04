#include "server/console/textescaping.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"

#include <gtest/gtest.h>

namespace talvenor::orderserver {
namespace {

using EscapingRow = test::TableRow<std::string, std::string>;

class QuotedForLog : public testing::TestWithParam<EscapingRow> { };

TEST_P(QuotedForLog, staysOnOneLineAndDrivesNoTerminal)
{
    EXPECT_EQ(quotedForLog(GetParam().input), GetParam().expected);
}

const EscapingRow consoleRows[] = {
    {"plain", "alice", "\"alice\""},
    {"line_breaks_escaped", "a\r\nb", "\"a\\u000d\\u000ab\""},
    {"tab_escaped", "a\tb", "\"a\\u0009b\""},
    {"soh_escaped",
        "a\x01"
        "b",
        "\"a\\u0001b\""},
    {"nul_escaped", std::string("a\0b", 3), "\"a\\u0000b\""},
    {"terminal_escape_escaped", "\x1B[2J", "\"\\u001b[2J\""},
    {"delete_escaped", "a\x7F", "\"a\\u007f\""},
    {"next_line_escaped",
        "a\xC2\x85"
        "b",
        "\"a\\u0085b\""},
    {"control_sequence_introducer_escaped",
        "\xC2\x9B"
        "2J",
        "\"\\u009b2J\""},
    {"line_and_paragraph_separators_escaped",
        "a\xE2\x80\xA8"
        "b\xE2\x80\xA9",
        "\"a\\u2028b\\u2029\""},
    {"no_break_space_kept",
        "a\xC2\xA0"
        "b",
        "\"a\xC2\xA0"
        "b\""},
    {"non_ascii_kept", "j\xC3\xBCrgen \xE6\x97\xA5", "\"j\xC3\xBCrgen \xE6\x97\xA5\""},
    {"quote_and_backslash_escaped", "say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
    {"invalid_utf8_replaced",
        "a\xFF"
        "b\xC3",
        "\"a\\ufffdb\\ufffd\""},
    {"sixty_four_kept", std::string(64, 'x'), "\"" + std::string(64, 'x') + "\""},
    {"longer_cut", std::string(65, 'x'), "\"" + std::string(64, 'x') + "\"..."},
    {"characters_counted_not_bytes", std::string(63, 'x') + "\xF0\x9F\x98\x80",
        "\"" + std::string(63, 'x') + "\xF0\x9F\x98\x80\""},
    {"multibyte_character_not_split", std::string(63, 'x') + "\xF0\x9F\x98\x80" + "z",
        "\"" + std::string(63, 'x') + "\xF0\x9F\x98\x80\"..."},
    {"escapes_count_as_one_character", std::string(65, '\n'),
        "\"" +
            [] {
                std::string escapes;
                for (int i = 0; i < 64; ++i)
                    escapes += "\\u000a";
                return escapes;
            }()
            + "\"..."},
};

INSTANTIATE_TEST_SUITE_P(Console, QuotedForLog, testing::ValuesIn(consoleRows), test::rowName);

class AppendJsonString : public testing::TestWithParam<EscapingRow> { };

TEST_P(AppendJsonString, isOneValidJsonString)
{
    std::string out = "{\"k\":";
    appendJsonString(out, GetParam().input);
    EXPECT_EQ(out, "{\"k\":" + GetParam().expected);
}

const EscapingRow jsonRows[] = {
    {"plain", "ABC", "\"ABC\""},
    {"short_forms", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
    {"other_c0_as_code_units", "\x01\x1F", "\"\\u0001\\u001f\""},
    {"quote_and_backslash", "A\"B\\C", "\"A\\\"B\\\\C\""},
    {"delete_and_c1", "\x7F\xC2\x80\xC2\x9F", "\"\\u007f\\u0080\\u009f\""},
    {"line_and_paragraph_separators", "\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
    {"non_ascii_as_utf8", "\xC3\x84\xF0\x9F\x98\x80", "\"\xC3\x84\xF0\x9F\x98\x80\""},
    {"invalid_utf8_replaced", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
    {"long_text_not_cut", std::string(100, 'x'), "\"" + std::string(100, 'x') + "\""},
};

INSTANTIATE_TEST_SUITE_P(Journal, AppendJsonString, testing::ValuesIn(jsonRows), test::rowName);

} // namespace
} // namespace talvenor::orderserver
