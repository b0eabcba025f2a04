/*
 * Tests writeHeldReports, which writes held report records to a file descriptor within a time
 * limit and returns how many records were written whole. A pipe stands in for standard error: the
 * test reads its other end, lets it fill without reading, or closes the reader.
 */
#include "server/journal/writeheldreports.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace talvenor::orderserver {
namespace {

using namespace std::chrono_literals;

// A pipe standing in for standard error, its reader in the test.
class ErrorPipe : public testing::Test {
protected:
    void SetUp() override
    {
        // A reader that has gone must end the writing, not the process.
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2] = {-1, -1};
        // O_CLOEXEC keeps both ends from being inherited by any program started meanwhile.
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        m_reader = ends[0];
        m_writer = ends[1];
    }
    void TearDown() override
    {
        ::close(m_reader);
        ::close(m_writer);
    }

    // Closes the writer first, so read sees the end of the pipe once the written bytes are drained
    // instead of waiting for more.
    [[nodiscard]] std::string readAll() const
    {
        ::close(m_writer);
        m_writer = -1;
        std::string text;
        char buffer[65536];
        ssize_t count = 0;
        while ((count = ::read(m_reader, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }

    static HeldReports reports(int count, std::size_t recordSize)
    {
        HeldReports held;
        for (int i = 0; i < count; ++i) {
            std::string record = "{\"n\":" + std::to_string(i) + ",\"pad\":\"";
            // Each record is exactly recordSize bytes: for i = 0 the start {"n":0,"pad":" is 14
            // bytes, so a size of 200 gives 183 x's and then the closing "}\n of 3.
            record += std::string(recordSize - record.size() - 3, 'x') + "\"}\n";
            held.hold({std::move(record), "trade"});
        }
        return held;
    }

    int m_reader = -1;
    mutable int m_writer = -1;
};

TEST_F(ErrorPipe, recordsAreWrittenAsTheJournalWouldHoldThem)
{
    const HeldReports held = reports(3, 200);
    EXPECT_EQ(writeHeldReports(m_writer, held, 1s), 3U);
    EXPECT_EQ(readAll(), held.all()[0].record + held.all()[1].record + held.all()[2].record);
}

TEST_F(ErrorPipe, readerThatDoesNotReadHoldsTheStopUpNoLongerThanThePatience)
{
    // Four times what a pipe holds, and nobody reads.
    const HeldReports held = reports(256, 1024);
    // With no patience the call returns once the pipe is full, after writing only some of the
    // records.
    const std::size_t written = writeHeldReports(m_writer, held, 0ms);
    ASSERT_GT(written, 0U);
    ASSERT_LT(written, held.size());
    std::string expected;
    for (std::size_t i = 0; i < written; ++i)
        expected += held.all()[i].record;
    // Part of the next record may follow the counted ones in the pipe, hence starts_with.
    EXPECT_TRUE(readAll().starts_with(expected));
}

TEST_F(ErrorPipe, readerThatHasGoneEndsTheWriting)
{
    ::close(m_reader);
    m_reader = -1;
    // With SIGPIPE ignored, writing to a pipe with no reader fails, and nothing counts as written.
    EXPECT_EQ(writeHeldReports(m_writer, reports(3, 200), 1s), 0U);
}

} // namespace
} // namespace talvenor::orderserver
