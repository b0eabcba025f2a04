/*
 * Tests Journal, an append-only file of JSON lines. Opening it measures a torn last line and
 * closes it off with a newline, and append and tryAppend count only whole records. reopen follows
 * a rename and keeps the old file when it fails. Most cases run twice through a bool parameter,
 * named durable and written_through. FullDisk uses a small mounted file system and is skipped when
 * that cannot be mounted, while JournalRecord checks the JSON text of one trade.
 */
#include "server/journal/journal.h"

#include "tests/rowname.h"
#include "tests/server/smallfilesystem.h"
#include "tests/tablerow.h"
#include "tests/thrownmessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace talvenor::orderserver {
namespace {

std::string contentsOf(const std::string& path)
{
    std::ostringstream text;
    // Binary mode, so bytes compare exactly with no newline translation.
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// The text of a failure, empty for none, so that an unexpected one is shown.
std::string failureText(const std::optional<JournalFailure>& failure)
{
    return failure ? failure->text : std::string();
}

// A journal path in a folder of its own, removed after the test.
class JournalFolder : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "journal_test.XXXXXX").string();
        // mkdtemp replaces XXXXXX in place, so pattern holds the new folder's name afterwards; a
        // null result means the folder was not made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_path = (m_folder / "trades.jsonl").string();
    }

    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // Truncates the file and writes the text exactly, with no newline added.
    void write(const std::string& text) const { std::ofstream(m_path, std::ios::binary) << text; }

    [[nodiscard]] std::string contents() const { return contentsOf(m_path); }

    std::filesystem::path m_folder;
    std::string m_path;
};

// The bool parameter picks the Journal mode; both values are instantiated further down.
class JournalFile : public JournalFolder, public testing::WithParamInterface<bool> { };

TEST_P(JournalFile, appendsWholeRecordsBehindWhatItHeld)
{
    write("{\"old\":1}\n");
    Journal journal(m_path, GetParam());
    journal.append("{\"a\":1}\n");
    journal.append("{\"b\":2}\n");
    journal.sync();

    EXPECT_EQ(contents(), "{\"old\":1}\n{\"a\":1}\n{\"b\":2}\n");
    EXPECT_EQ(journal.appended(), 2U);
}

TEST_P(JournalFile, recordCutOffByACrashIsCountedAndDoesNotSwallowTheNext)
{
    // The second record is cut after its first 5 bytes, {"b":.
    write("{\"a\":1}\n{\"b\":");
    {
        Journal journal(m_path, GetParam());
        EXPECT_EQ(journal.tornTailBytes(), 5U);
        journal.append("{\"c\":3}\n");
    }
    // A newline is added after the torn bytes, so {"c":3} starts a line of its own.
    EXPECT_EQ(contents(), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n");

    const Journal reopened(m_path, GetParam());
    // The file now ends in a newline, so nothing is torn and reopening leaves it unchanged.
    EXPECT_EQ(reopened.tornTailBytes(), 0U);
    EXPECT_EQ(contents(), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n");
}

TEST_P(JournalFile, createsAMissingFile)
{
    Journal journal(m_path, GetParam());
    journal.append("{\"a\":1}\n");
    journal.sync();

    EXPECT_EQ(contents(), "{\"a\":1}\n");
}

TEST_P(JournalFile, reopenFollowsARotationByRenaming)
{
    Journal journal(m_path, GetParam());
    ASSERT_EQ(failureText(journal.tryAppend("{\"a\":1}\n")), "");
    // The file is renamed while the journal still has it open, so writes go to the .1 file until
    // reopen.
    std::filesystem::rename(m_path, m_path + ".1");
    ASSERT_EQ(failureText(journal.reopen()), "");
    ASSERT_EQ(failureText(journal.tryAppend("{\"b\":2}\n")), "");
    ASSERT_EQ(failureText(journal.trySync()), "");

    EXPECT_EQ(contentsOf(m_path + ".1"), "{\"a\":1}\n");
    EXPECT_EQ(contents(), "{\"b\":2}\n");
    // The count carries across the reopen: one record in each file.
    EXPECT_EQ(journal.appended(), 2U);
}

TEST_P(JournalFile, reopenClosesOffATornLineOfTheNewFile)
{
    Journal journal(m_path, GetParam());
    std::filesystem::rename(m_path, m_path + ".1");
    write("{\"c\":");
    ASSERT_EQ(failureText(journal.reopen()), "");
    // reopen measures the new file's torn tail in the same way as opening does.
    EXPECT_EQ(journal.tornTailBytes(), 5U);
    ASSERT_EQ(failureText(journal.tryAppend("{\"d\":4}\n")), "");

    EXPECT_EQ(contents(), "{\"c\":\n{\"d\":4}\n");
}

TEST_P(JournalFile, reopenThatFailsKeepsTheFileItHad)
{
    const std::filesystem::path folder = m_folder / "journal";
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "trades.jsonl").string();
    Journal journal(path, GetParam());
    // Moving the folder makes the path missing, so reopen fails with ENOENT.
    std::filesystem::rename(folder, m_folder / "moved");

    const std::optional<JournalFailure> failure = journal.reopen();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, ENOENT);
    EXPECT_EQ(failure->text, "cannot open the journal " + path + ": No such file or directory");
    // Writes still go to the file opened at the start, now found under moved.
    ASSERT_EQ(failureText(journal.tryAppend("{\"a\":1}\n")), "");
    EXPECT_EQ(contentsOf((m_folder / "moved" / "trades.jsonl").string()), "{\"a\":1}\n");
}

INSTANTIATE_TEST_SUITE_P(Journal, JournalFile, testing::Values(false, true),
    [](const auto& row) { return std::string(row.param ? "durable" : "written_through"); });

struct TailRow {
    const char* name;
    std::string contents;
    std::uint64_t tornTailBytes;
};

// Expected torn bytes are those after the last newline; an empty line still ends in a newline, so
// it counts 0.
const TailRow tails[] = {
    {"empty", "", 0},
    {"whole_records", "{\"a\":1}\n{\"b\":2}\n", 0},
    {"empty_last_line", "{\"a\":1}\n\n", 0},
    {"one_byte_torn", "{\"a\":1}\n{", 1},
    {"only_a_torn_line", "{\"a\":", 5},
    {"torn_line_longer_than_a_read", "{\"a\":1}\n" + std::string(40000, 'x'), 40000},
    {"large_journal_without_a_newline", std::string(100000, 'x'), 100000},
    {"newline_just_before_a_read_boundary", std::string(16383, 'x') + "\n" + std::string(16384, 'y'), 16384},
};

TEST_F(JournalFolder, tornLastLineIsMeasuredWhereverItStarts)
{
    for (const TailRow& row : tails) {
        SCOPED_TRACE(row.name);
        write(row.contents);
        const Journal journal(m_path, false);
        EXPECT_EQ(journal.tornTailBytes(), row.tornTailBytes);
        // A torn tail gets a newline appended when the journal opens; otherwise the file is left
        // as written.
        EXPECT_EQ(contents(), row.tornTailBytes > 0 ? row.contents + "\n" : row.contents);
    }
}

TEST(Journal, folderThatDoesNotExistIsNamed)
{
    EXPECT_EQ(test::thrownMessage<JournalError>([] { Journal journal("/nonexistent/trades.jsonl", false); }),
        "cannot open the journal /nonexistent/trades.jsonl: No such file or directory");
}

TEST(Journal, failedWriteIsReportedAndNotCounted)
{
    // On Linux, /dev/full opens, but every write to it fails with ENOSPC.
    Journal journal("/dev/full", false);
    const auto message = test::thrownMessage<JournalError>([&] { journal.append("{\"a\":1}\n"); });
    ASSERT_TRUE(message) << "written";
    EXPECT_TRUE(message->starts_with("cannot write to the journal /dev/full: No space left on device")) << *message;
    EXPECT_EQ(journal.appended(), 0U);
}

using RecordRow = test::TableRow<ReceivedTrade, const char*>;

class JournalRecord : public testing::TestWithParam<RecordRow> { };

TEST_P(JournalRecord, isOneJsonLineWithEveryField)
{
    const RecordRow& row = GetParam();
    EXPECT_EQ(journalRecord("2023-09-25T08:00:01.250Z", "127.0.0.1:40312", row.input), row.expected);
}

const RecordRow recordRows[] = {
    {"as_the_client_sends_it", {Side::Buy, "ABC", 100, 12.5, "t1", "t1008KS001"},
        R"({"received":"2023-09-25T08:00:01.250Z","peer":"127.0.0.1:40312","side":0,"symbol":"ABC","volume":100,)"
        R"("price":12.5,"username":"t1","clientOrderId":"t1008KS001"})"
        "\n"},
    {"sell_with_large_numbers", {Side::Sell, "X", 9223372036854775807, 1e20, "", "008KS001"},
        R"({"received":"2023-09-25T08:00:01.250Z","peer":"127.0.0.1:40312","side":1,"symbol":"X",)"
        R"("volume":9223372036854775807,"price":1e+20,"username":"","clientOrderId":"008KS001"})"
        "\n"},
    {"price_keeps_every_digit", {Side::Buy, "X", 1, 0.1 + 0.2, "", "u008KS001"},
        R"({"received":"2023-09-25T08:00:01.250Z","peer":"127.0.0.1:40312","side":0,"symbol":"X","volume":1,)"
        R"("price":0.30000000000000004,"username":"","clientOrderId":"u008KS001"})"
        "\n"},
    {"texts_escaped", {Side::Buy, "A\"B\\C", 1, 1.5e-6, "tab\there\nnl\x01soh\x7f", "x008KS001"},
        R"({"received":"2023-09-25T08:00:01.250Z","peer":"127.0.0.1:40312","side":0,"symbol":"A\"B\\C","volume":1,)"
        R"("price":1.5e-06,"username":"tab\there\nnl\u0001soh\u007f","clientOrderId":"x008KS001"})"
        "\n"},
    {"non_ascii_as_utf8", {Side::Buy, "\u00C4\U0001F600", 1, 2, "\u65E5", "\u65E5008KS001"},
        R"({"received":"2023-09-25T08:00:01.250Z","peer":"127.0.0.1:40312","side":0,"symbol":")"
        "\xC3\x84\xF0\x9F\x98\x80"
        R"(","volume":1,"price":2,"username":")"
        "\xE6\x97\xA5"
        R"(","clientOrderId":")"
        "\xE6\x97\xA5"
        R"(008KS001"})"
        "\n"},
};

INSTANTIATE_TEST_SUITE_P(Journal, JournalRecord, testing::ValuesIn(recordRows), test::rowName);

// A journal on a file system that is really full.
class FullDisk : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!m_disk.mounted())
            GTEST_SKIP() << m_disk.why();
    }

    // A file system of 256 KiB, filled or freed by each test.
    test::SmallFileSystem m_disk{256 * 1024};
    std::string m_path = m_disk.path("trades.jsonl");
};

TEST_P(FullDisk, journalWithoutRoomForARecordIsNotOpened)
{
    // With no room left, the constructor fails when it reserves room for a record.
    ASSERT_TRUE(m_disk.fill());
    EXPECT_EQ(test::thrownMessage<JournalError>([&] { Journal journal(m_path, GetParam()); }),
        "cannot reserve room for a record in the journal " + m_path + ": No space left on device");
}

TEST_P(FullDisk, failedWritesLeaveWholeRecordsAndWritingGoesOnOnceThereIsRoom)
{
    Journal journal(m_path, GetParam());
    ASSERT_TRUE(m_disk.fill());
    // Not a divisor of the room reserved at the start, so that the last write is cut half-way.
    const std::string record = std::string(999, 'r') + '\n';
    std::optional<JournalFailure> failure;
    for (int i = 0; i < 1000 && !failure; ++i)
        failure = journal.tryAppend(record);
    ASSERT_TRUE(failure) << "the disk never filled";
    EXPECT_EQ(failure->error, ENOSPC);
    EXPECT_EQ(failure->text, "cannot write to the journal " + m_path + ": No space left on device");
    const std::uint64_t written = journal.appended();
    // Journal::roomChecked minus one record must have been written, so the room reserved at the
    // start was used.
    EXPECT_GE(written * record.size(), Journal::roomChecked - record.size()) << "less than the room reserved";
    const std::string whole = contentsOf(m_path);
    // The file holds exactly the whole records counted; a partial last write is not left behind.
    EXPECT_EQ(whole.size(), written * record.size()) << "a record cut off half-way is left behind";

    // Still full: the same failure, and the journal as it was.
    ASSERT_TRUE(journal.tryAppend(record));
    EXPECT_EQ(contentsOf(m_path), whole);

    m_disk.freeUp();
    ASSERT_EQ(failureText(journal.tryAppend(record)), "");
    ASSERT_EQ(failureText(journal.trySync()), "");
    EXPECT_EQ(contentsOf(m_path), whole + record);
    // Once room is freed, writing resumes and the count grows by exactly one.
    EXPECT_EQ(journal.appended(), written + 1);
}

TEST_P(FullDisk, rotationOntoAFullDiskIsRefusedAndTheOldFileKept)
{
    Journal journal(m_path, GetParam());
    std::filesystem::rename(m_path, m_path + ".1");
    ASSERT_TRUE(m_disk.fill());

    // reopen on the full disk fails while reserving room for the new file.
    const std::optional<JournalFailure> failure = journal.reopen();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, ENOSPC);
    EXPECT_EQ(failure->text, "cannot reserve room for a record in the journal " + m_path + ": No space left on device");
    // The room reserved at the start is still the old file's.
    ASSERT_EQ(failureText(journal.tryAppend("{\"a\":1}\n")), "");
    EXPECT_EQ(contentsOf(m_path + ".1"), "{\"a\":1}\n");
}

INSTANTIATE_TEST_SUITE_P(Journal, FullDisk, testing::Values(false, true),
    [](const auto& row) { return std::string(row.param ? "durable" : "written_through"); });

} // namespace
} // namespace talvenor::orderserver
