#pragma once

#include "server/console/consolequeue.h"
#include "server/serverclock.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

/// \brief The server's console: lines written to standard output without ever blocking the server.
///
/// Lines are staged, and written once flush() commits them: the server flushes at the end of a
/// pass of its event loop, after the journal has made durable what the lines report. A reader
/// that falls behind (a paused terminal, a full pipe) lets lines queue up to a bound; beyond it
/// they are dropped and counted, and "N console lines dropped" follows once the reader has caught
/// up. Output that nobody reads any more (a closed pipe) is given up quietly.
class Console {
public:
    /// \param output where the lines go: standard output, or a pipe in tests; it is not closed here
    explicit Console(asio::io_context& context, int output);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    /// Stages one line; the newline is added here.
    void line(std::string_view text);
    /// Stages the line of an event: "TIME PEER TEXT", PEER "-" for the server itself.
    void eventLine(std::string_view time, std::string_view peer, std::string_view text);
    /// \brief Stages the server's last line, which is never dropped; a note of the lines dropped
    /// goes before it.
    void lastLine(std::string_view text);
    /// Commits every staged line and writes as much as the reader takes.
    void flush();
    /// Drops the staged lines: what they report could not be made durable.
    void discardStaged() { m_queue.discardStaged(); }
    /// \brief Lets the lines still queued be written, for \p patience at most; after that the
    /// console writes no more and leaves the event loop free to end.
    void finish(std::chrono::milliseconds patience);

private:
    void writeNext();
    void written(const asio::error_code& error, std::size_t count);

    asio::posix::stream_descriptor m_output;
    ServerTimer m_patience;
    ConsoleQueue m_queue;
    bool m_writing = false;
    /// The output is gone or failed: lines are dropped quietly.
    bool m_closed = false;
    bool m_finishing = false;
};

/// \brief The UTC time as ISO 8601 with milliseconds, for example "2025-03-07T09:41:05.042Z": the
/// time of a console line and of a journal record.
[[nodiscard]] std::string utcTimestamp(std::chrono::system_clock::time_point time);

} // namespace talvenor::orderserver
