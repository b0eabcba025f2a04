/*
 * Tests the record of logins, a file of lines "SECONDS ADDRESS USERID". A success is appended and
 * counts for the same user ID and address for one window, here a day. A reopened record reads the
 * file back, drops logins out of the window, keeps each user and address once and writes the file
 * anew. LoginRecordFile gives each test its own temporary folder and raw access to the file, so
 * tests write files by hand or compare what was written. Further tests cover bounds on logins and
 * bytes, lines that are not logins, odd paths and a full disk.
 */
#include "server/login/loginrecord.h"

#include "tests/server/smallfilesystem.h"
#include "tests/thrownmessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace talvenor::orderserver {
namespace {

using namespace std::chrono_literals;
using Clock = LoginRecord::Clock;

// 2027-01-15T08:00:00Z.
const Clock::time_point morning = Clock::time_point(std::chrono::seconds(1'799'996'400));
// The window passed to every record in these tests.
constexpr std::chrono::seconds day = 24h;

// A record's file in a folder of its own, removed after the test.
class LoginRecordFile : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern string then holds the folder's
        // name.
        std::string pattern = (std::filesystem::temp_directory_path() / "loginrecord_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_path = LoginRecord::pathNextTo((m_folder / "trades.jsonl").string());
    }

    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // Binary mode keeps the bytes as given, so \r and bytes that are not UTF-8 reach the file
    // unchanged.
    void write(const std::string& text) const { std::ofstream(m_path, std::ios::binary) << text; }

    [[nodiscard]] std::string contents() const
    {
        std::ostringstream text;
        text << std::ifstream(m_path, std::ios::binary).rdbuf();
        return text.str();
    }

    std::filesystem::path m_folder;
    std::string m_path;
};

TEST_F(LoginRecordFile, loginCountsForItsUserAndAddressWithinTheWindowAcrossARestart)
{
    {
        // The record lives in its own scope so it is destroyed before the file's text is compared.
        LoginRecord record(m_path, day, true, morning);
        EXPECT_EQ(record.recordSuccess("alice", "192.0.2.7", morning), std::nullopt);
        EXPECT_TRUE(record.notesFromOpening().empty());
    }
    EXPECT_EQ(contents(), "1799996400 192.0.2.7 alice\n");

    const LoginRecord restarted(m_path, day, true, morning + 1h);
    EXPECT_TRUE(restarted.notesFromOpening().empty());
    // The window runs from the login at morning up to but not including morning + day, and a time
    // before the login, as after a clock set back, still counts. User ID and address must match
    // exactly, with no trimming and no case folding.
    const struct {
        const char* what;
        std::string_view userId;
        std::string_view address;
        Clock::time_point at;
        bool loggedIn;
    } rows[] = {
        {"same user and address", "alice", "192.0.2.7", morning + 2h, true},
        {"last second of the window", "alice", "192.0.2.7", morning + day - 1s, true},
        {"window over", "alice", "192.0.2.7", morning + day, false},
        {"clock set back", "alice", "192.0.2.7", morning - 1h, true},
        {"another address", "alice", "192.0.2.8", morning + 2h, false},
        {"another user", "bob", "192.0.2.7", morning + 2h, false},
        {"user id with a blank behind", "alice ", "192.0.2.7", morning + 2h, false},
        {"user id in other case", "Alice", "192.0.2.7", morning + 2h, false},
        {"empty user id", "", "192.0.2.7", morning + 2h, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(restarted.loggedIn(row.userId, row.address, row.at), row.loggedIn) << row.what;
}

TEST_F(LoginRecordFile, restartForgetsLoginsOutOfTheWindowAndKeepsEachUserAndAddressOnce)
{
    {
        // Alice logs in twice, so four successes leave three entries.
        LoginRecord record(m_path, day, false, morning);
        for (const auto& [userId, address, at] :
            {std::tuple{"alice", "192.0.2.7", morning}, std::tuple{"bob", "2001:db8::1", morning + 1h},
                std::tuple{"alice", "192.0.2.7", morning + 3h}, std::tuple{"carol", "192.0.2.9", morning + 5h}})
            ASSERT_EQ(record.recordSuccess(userId, address, at), std::nullopt);
        EXPECT_EQ(record.size(), 3U);
    }
    // Reopened at morning + day + 2h, the window starts at morning + 2h: bob at +1h drops out,
    // while alice's newer login at +3h stays. The survivors are written anew: 1799996400 + 10800 =
    // 1800007200 and 1799996400 + 18000 = 1800014400.
    const LoginRecord restarted(m_path, day, false, morning + day + 2h);
    EXPECT_EQ(restarted.size(), 2U);
    EXPECT_TRUE(restarted.loggedIn("alice", "192.0.2.7", morning + day + 2h));
    EXPECT_FALSE(restarted.loggedIn("bob", "2001:db8::1", morning + day + 2h));
    EXPECT_EQ(contents(), "1800007200 192.0.2.7 alice\n1800014400 192.0.2.9 carol\n");
    EXPECT_TRUE(restarted.notesFromOpening().empty());
}

TEST_F(LoginRecordFile, linesThatAreNotLoginsAreLeftOutWithANote)
{
    // Of the 21 lines, 3 are logins, 17 are refused and the last has no newline. The refused lines
    // have a missing field, two blanks between fields, signed, suffixed or overflowing seconds, an
    // incomplete, zero-padded, upper-case or named address, or a user ID that is empty, too long
    // or holds a control or non-UTF-8 byte. A user ID may hold blanks, as bob smith does.
    const std::string longUserId(LoginRecord::longestUserId + 1, 'u');
    write("1799996400 192.0.2.7 alice\n"
          "\n"
          "garbage\n"
          "1799996400 192.0.2.7\n"
          "1799996400  192.0.2.7 alice\n"
          "-1799996400 192.0.2.7 alice\n"
          "+1799996400 192.0.2.7 alice\n"
          "1799996400x 192.0.2.7 alice\n"
          "99999999999999999999 192.0.2.7 alice\n"
          "1799996400 192.0.2 alice\n"
          "1799996400 192.000.2.7 alice\n"
          "1799996400 2001:DB8::1 alice\n"
          "1799996400 example.org alice\n"
          "1799996400 192.0.2.7 \n"
          "1799996400 192.0.2.7 al\rice\n"
          "1799996400 192.0.2.7 al\x7Fice\n"
          "1799996400 192.0.2.7 al\xFFice\n"
          "1799996400 192.0.2.7 "
        + longUserId
        + "\n"
          "1799996400 2001:db8::1 bob smith\n"
          "7000000000 192.0.2.9 carol\n"
          "1799996400 192.0.2.9 dav");

    const LoginRecord record(m_path, day, false, morning);
    EXPECT_EQ(record.notesFromOpening(),
        (std::vector<std::string>{"logins: left out a torn last line of 24 bytes in " + m_path,
            "logins: left out 17 lines of " + m_path + " that are not logins (SECONDS ADDRESS USERID)"}));
    EXPECT_EQ(record.size(), 3U);
    EXPECT_TRUE(record.loggedIn("alice", "192.0.2.7", morning));
    EXPECT_TRUE(record.loggedIn("bob smith", "2001:db8::1", morning));
    // A time ahead of the clock counts from now, for one window.
    EXPECT_TRUE(record.loggedIn("carol", "192.0.2.9", morning + day - 1s));
    EXPECT_FALSE(record.loggedIn("carol", "192.0.2.9", morning + day));
    // Carol is written back at morning, the time her login now counts from, not at 7000000000.
    EXPECT_EQ(contents(), "1799996400 192.0.2.7 alice\n1799996400 2001:db8::1 bob smith\n1799996400 192.0.2.9 carol\n");
}

TEST_F(LoginRecordFile, fileLargerThanItsBoundIsReadFromItsEndOnly)
{
    // The bounds are 100 logins and 1000 bytes; the note shows the read stops at twice the bytes
    // bound, 2000 bytes from the end.
    const LoginRecord::Limits limits{100, 1000};
    std::string text;
    for (int i = 0; text.size() < 5000; ++i)
        text += "1799996400 192.0.2.7 user" + std::to_string(i) + '\n';
    write(text);

    const LoginRecord record(m_path, day, false, morning, limits);
    EXPECT_EQ(record.notesFromOpening(),
        std::vector<std::string>{"logins: " + m_path + " holds " + std::to_string(text.size())
            + " bytes; only the logins in its last 2000 bytes were read"});
    EXPECT_FALSE(record.loggedIn("user0", "192.0.2.7", morning));
    // The last line starts after the newline before the final one; its user ID follows the last
    // blank, with the newline dropped.
    const std::string lastLine = text.substr(text.rfind('\n', text.size() - 2) + 1);
    const std::string lastUserId = lastLine.substr(lastLine.rfind(' ') + 1, lastLine.size() - lastLine.rfind(' ') - 2);
    EXPECT_TRUE(record.loggedIn(lastUserId, "192.0.2.7", morning)) << lastUserId;
    // The file written after reading keeps to the bytes bound.
    EXPECT_LE(contents().size(), limits.bytes);
}

TEST_F(LoginRecordFile, oldestLoginsAreForgottenBeyondTheBounds)
{
    const struct {
        const char* what;
        LoginRecord::Limits limits;
    } rows[] = {{"logins", {3, 4096}}, {"bytes", {100, 3 * (15 + 12)}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts without a file, so the second does not read what the first wrote.
        std::filesystem::remove(m_path);
        LoginRecord record(m_path, day, false, morning, row.limits);
        // Keys "192.0.2.7 userN" of 15 bytes, 12 more for the rest of their lines: three fit the bytes bound.
        for (const char* userId : {"user1", "user2", "user3"})
            ASSERT_EQ(record.recordSuccess(userId, "192.0.2.7", morning), std::nullopt);
        // A login again makes user1 the newest.
        ASSERT_EQ(record.recordSuccess("user1", "192.0.2.7", morning + 1s), std::nullopt);
        ASSERT_EQ(record.recordSuccess("user4", "192.0.2.7", morning + 2s), std::nullopt);

        EXPECT_EQ(record.size(), 3U);
        // user4 pushes out user2, the oldest login now that user1 has been renewed.
        EXPECT_FALSE(record.loggedIn("user2", "192.0.2.7", morning + 3s));
        for (const char* userId : {"user1", "user3", "user4"})
            EXPECT_TRUE(record.loggedIn(userId, "192.0.2.7", morning + 3s)) << userId;
    }
}

TEST_F(LoginRecordFile, fileIsWrittenAnewWhenItHasGrownToItsBound)
{
    // Each success for alice appends a 27-byte line, so the 200-byte bound is reached after a few
    // logins and the file is written anew again and again over the loop.
    const LoginRecord::Limits limits{100, 200};
    LoginRecord record(m_path, day, false, morning, limits);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(record.recordSuccess("alice", "192.0.2.7", morning + std::chrono::seconds(i)), std::nullopt);
        ASSERT_LE(contents().size(), record.maxFileBytes());
    }
    ASSERT_EQ(record.recordSuccess("bob", "192.0.2.8", morning + 100s), std::nullopt);
    // No file named path + ".new" may be left behind once a rewrite is done.
    EXPECT_FALSE(std::filesystem::exists(m_path + ".new"));

    const LoginRecord restarted(m_path, day, false, morning + 101s, limits);
    EXPECT_TRUE(restarted.loggedIn("alice", "192.0.2.7", morning + 101s));
    EXPECT_TRUE(restarted.loggedIn("bob", "192.0.2.8", morning + 101s));
    // Only the newest login per key is kept: alice at morning + 99 s, 1799996499, and bob at
    // 1799996500.
    EXPECT_EQ(contents(), "1799996499 192.0.2.7 alice\n1799996500 192.0.2.8 bob\n");
}

TEST_F(LoginRecordFile, userIdTheFileCannotHoldIsNotRecorded)
{
    LoginRecord record(m_path, day, false, morning);
    const std::string longUserId(LoginRecord::longestUserId + 1, 'u');
    // Neither a user ID one byte over longestUserId nor one holding a newline can be written as a
    // single line. The failure comes back as a message, and the login does not count.
    for (const std::string& userId : {longUserId, std::string("al\nice")}) {
        const std::optional<std::string> failure = record.recordSuccess(userId, "192.0.2.7", morning);
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->starts_with("logins: not recorded: \"")) << *failure;
        EXPECT_FALSE(record.loggedIn(userId, "192.0.2.7", morning));
    }
    EXPECT_EQ(contents(), "");
}

TEST_F(LoginRecordFile, pathThatIsNotARegularFileIsRefused)
{
    // A FIFO at the path must make opening the record throw.
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    EXPECT_EQ(test::thrownMessage<LoginRecordError>([&] { LoginRecord record(m_path, day, false, morning); }),
        "the record of logins " + m_path + " is not a regular file");
}

TEST(LoginRecord, fullDiskIsReportedAndTheLoginStillCounts)
{
    // A 256 KiB file system that can be filled; the test is skipped where it cannot be mounted.
    const test::SmallFileSystem disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const std::string path = disk.path("trades.jsonl.logins");
    // Opened before the disk fills; the later open with the same arguments fails to reserve room,
    // so opening takes its room while space is left.
    LoginRecord record(path, day, true, morning);
    ASSERT_TRUE(disk.fill());

    // The room reserved at the start is taken first.
    const std::string longUserId(LoginRecord::longestUserId - 1, 'u');
    std::optional<std::string> failure;
    int i = 0;
    // Ten user IDs of longestUserId bytes take turns, so every line is as long as allowed and the
    // disk fills within 1000 logins; the loop stops at the first failure.
    for (; i < 1000 && !failure; ++i)
        failure
            = record.recordSuccess(longUserId + std::to_string(i % 10), "192.0.2.7", morning + std::chrono::seconds(i));
    ASSERT_TRUE(failure) << "the disk never filled";
    EXPECT_EQ(*failure,
        "logins: cannot write to the record of logins " + path
            + ": No space left on device; the login counts until the server stops");
    // i was incremented past the failing call, so (i - 1) % 10 picks the user whose write failed;
    // that login still counts an hour later.
    EXPECT_TRUE(record.loggedIn(longUserId + std::to_string((i - 1) % 10), "192.0.2.7", morning + 1h));

    // A second record on the full disk cannot reserve its room, so opening it throws.
    EXPECT_EQ(test::thrownMessage<LoginRecordError>(
                  [&] { LoginRecord other(disk.path("other.logins"), day, true, morning); }),
        "cannot reserve room for a record in the record of logins " + disk.path("other.logins")
            + ": No space left on device");
}

} // namespace
} // namespace talvenor::orderserver
