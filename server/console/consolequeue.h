#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace talvenor::orderserver {

/// \brief The console's lines on their way to standard output, held to a bound.
///
/// Lines are staged first and committed together (the server commits once the journal holds
/// what they report). Committed text is handed out in chunks that stay put until written, so a
/// write may be under way while more lines come in. A line that would take the text held beyond
/// the bound is dropped and counted: the console is a view, and a reader that stops must not
/// make the server hold more and more of it.
class ConsoleQueue {
public:
    static constexpr std::size_t defaultBound = 1024 * 1024;

    explicit ConsoleQueue(std::size_t bound = defaultBound) : m_bound(bound) { }

    /// \brief Stages one line; the newline is added here.
    /// \return false when the line was dropped
    bool stage(std::string_view line);
    /// Stages one line whatever the bound, for the server's last words.
    void stageBeyondBound(std::string_view line);
    /// Makes every staged line ready to be written.
    void commit();
    /// Forgets the staged lines: what they report cannot be shown.
    void discardStaged() { m_staged.clear(); }
    /// \brief Adds one line ready to be written, past the staged ones and whatever the bound; for the
    /// console's own note about dropped lines.
    void commitLine(std::string_view line);

    /// The next committed text to write; empty when everything committed has been written.
    [[nodiscard]] std::string_view nextChunk();
    /// Marks the first \p count bytes of the last chunk as written.
    void written(std::size_t count);

    /// Lines dropped since the last takeDropped().
    [[nodiscard]] std::uint64_t dropped() const { return m_dropped; }
    /// \brief Returns the count of dropped lines and starts counting again.
    std::uint64_t takeDropped() { return std::exchange(m_dropped, 0); }
    /// Bytes staged or committed and not yet written.
    [[nodiscard]] std::size_t held() const
    {
        return m_writing.size() - m_writtenOfChunk + m_committed.size() + m_staged.size();
    }

private:
    std::size_t m_bound;
    std::string m_staged;
    std::string m_committed;
    /// The chunk handed out last; it does not move until it has been written.
    std::string m_writing;
    std::size_t m_writtenOfChunk = 0;
    std::uint64_t m_dropped = 0;
};

} // namespace talvenor::orderserver
