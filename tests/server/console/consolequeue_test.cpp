/*
 * Checks `ConsoleQueue`, which holds console lines until they are written. Lines are staged, and
 * only `commit` makes them visible to `nextChunk`. After writing part of a chunk, the reader
 * reports the byte count with `written`. Each line counts toward the bound with its newline, and a
 * line that would pass the bound is dropped and counted. The tests also cover `commitLine` notes,
 * `discardStaged` and `stageBeyondBound`.
 */
#include "server/console/consolequeue.h"

#include <gtest/gtest.h>

#include <string>

namespace talvenor::orderserver {
namespace {

// Everything committed, written as a reader that takes \p portion bytes at a time would.
std::string writeAll(ConsoleQueue& queue, std::size_t portion = 1024 * 1024)
{
    std::string out;
    // An empty chunk means nothing committed is left.
    for (std::string_view chunk = queue.nextChunk(); !chunk.empty(); chunk = queue.nextChunk()) {
        const std::size_t count = std::min(portion, chunk.size());
        out += chunk.substr(0, count);
        // Reporting fewer bytes than the chunk holds imitates a partial write; the next
        // `nextChunk` starts after them.
        queue.written(count);
    }
    return out;
}

TEST(ConsoleQueue, handsOutOnlyCommittedLinesInOrder)
{
    ConsoleQueue queue;
    queue.stage("first");
    queue.stage("second");
    // Staged lines stay invisible until `commit`.
    EXPECT_TRUE(queue.nextChunk().empty());

    queue.commit();
    queue.stage("third, not yet committed");
    // A portion of 4 forces many partial writes, and the line staged after the commit stays out.
    EXPECT_EQ(writeAll(queue, 4), "first\nsecond\n");

    queue.commit();
    EXPECT_EQ(writeAll(queue), "third, not yet committed\n");
    EXPECT_EQ(queue.held(), 0u);
}

TEST(ConsoleQueue, chunkBeingWrittenStaysPutWhileLinesArrive)
{
    ConsoleQueue queue;
    queue.stage("being written");
    queue.commit();
    const std::string_view chunk = queue.nextChunk();
    // The chunk's address is kept to check that its bytes are not moved while later lines grow the
    // queue.
    const char* const where = chunk.data();
    for (int i = 0; i < 1000; ++i) {
        queue.stage("arriving meanwhile, long enough to make a string grow several times over");
        queue.commit();
    }
    EXPECT_EQ(std::string_view(where, chunk.size()), "being written\n");
    queue.written(5);
    // The rest of the current chunk comes back before any of the later lines.
    EXPECT_EQ(queue.nextChunk(), " written\n");
}

TEST(ConsoleQueue, dropsAndCountsLinesBeyondTheBound)
{
    ConsoleQueue queue(20);
    EXPECT_TRUE(queue.stage("0123456789"));
    // "0123456789" plus its newline is 11 bytes, and 11 + 11 = 22 would pass the bound of 20.
    EXPECT_FALSE(queue.stage("0123456789"));
    EXPECT_FALSE(queue.stage("too long for what is left"));
    // 11 + 9 fills the bound of 20 exactly, which is still allowed.
    EXPECT_TRUE(queue.stage("12345678"));
    EXPECT_EQ(queue.held(), 20u);
    EXPECT_EQ(queue.dropped(), 2u);

    // Written text makes room again.
    queue.commit();
    (void)queue.nextChunk();
    // The first 11 bytes are written, leaving 9 held, so another 11-byte line fits: 9 + 11 = 20.
    queue.written(11);
    EXPECT_TRUE(queue.stage("0123456789"));
    // `takeDropped` returns the count and resets it to zero.
    EXPECT_EQ(queue.takeDropped(), 2u);
    EXPECT_EQ(queue.dropped(), 0u);

    // The server's last words are kept, full or not.
    queue.stageBeyondBound("stopped");
    // "stopped" with its newline adds 8, giving 28 held, past the bound of 20.
    EXPECT_EQ(queue.held(), 9u + 11u + 8u);
    EXPECT_EQ(queue.dropped(), 0u);
}

TEST(ConsoleQueue, noteFollowsCommittedLinesAndGoesBeforeStagedOnes)
{
    ConsoleQueue queue;
    queue.stage("written first");
    queue.commit();
    queue.stage("staged");
    // The note is committed at once, between the committed lines and the lines still staged.
    queue.commitLine("2 console lines dropped");
    queue.commit();
    EXPECT_EQ(writeAll(queue), "written first\n2 console lines dropped\nstaged\n");
}

TEST(ConsoleQueue, discardedStagedLinesNeverShow)
{
    ConsoleQueue queue;
    queue.stage("kept");
    queue.commit();
    queue.stage("about a trade the journal could not keep");
    // Only uncommitted lines go; "kept" was already committed and remains.
    queue.discardStaged();
    queue.stage("stopped");
    queue.commit();
    EXPECT_EQ(writeAll(queue), "kept\nstopped\n");
}

} // namespace
} // namespace talvenor::orderserver
