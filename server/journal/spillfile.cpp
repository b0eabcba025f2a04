/*
 * Checks at construction that a spill file can be opened for appending, and later writes rows to
 * it through a durable Journal. write opens the Journal only on its first call and turns every
 * failure into text. reportsIn counts the non-empty lines of such a file.
 */
#include "server/journal/spillfile.h"

#include "server/journal/journal.h"
#include "server/journal/spillloading.h"
#include "server/journal/spillrecord.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace talvenor::orderserver {

SpillFile::SpillFile(std::string path) : m_path(std::move(path))
{
    // An empty file left behind would be one more thing for the operator to wonder about.
    bool made = false;
    int fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL creates the file only if it still does not exist, so made is true only for a file
        // this call created.
        fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        made = fd >= 0;
    }
    if (fd < 0)
        throw SpillFileError("cannot open the spill file " + m_path + " for appending: " + std::strerror(errno));
    ::close(fd);
    // Only a file created by this check is removed; an existing one is kept as it was.
    if (made)
        ::unlink(m_path.c_str());
}

SpillFile::~SpillFile() = default;

std::optional<std::string> SpillFile::write(std::span<const TradeRow> rows)
{
    try {
        // A JournalError from opening is returned as text; the next call tries to open again.
        if (!m_file)
            m_file = std::make_unique<Journal>(m_path, true, "the spill file");
    } catch (const JournalError& error) {
        return error.what();
    }
    for (const TradeRow& row : rows) {
        // On the first failure the rows before it stay in the file, unsynced, and the rest are not
        // written.
        if (std::optional<JournalFailure> failed = m_file->tryAppend(spillRecord(row)))
            return failed->text;
    }
    if (std::optional<JournalFailure> failed = m_file->trySync())
        return failed->text;
    return std::nullopt;
}

std::size_t SpillFile::reportsIn(const std::string& path)
{
    // Read in pieces: a file of any size, or one line that never ends, costs no more memory.
    std::ifstream file(path, std::ios::binary);
    std::size_t reports = 0;
    bool lineHasText = false;
    char buffer[65536];
    // The last read is short and fails, but gcount still gives its bytes; the loop ends when a
    // read yields none. A file that cannot be opened gives 0.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        for (std::streamsize i = 0; i < file.gcount(); ++i) {
            if (buffer[i] == '\n') {
                // A line counts only if it holds a character other than carriage return:
                // "a\r\n\r\nb" gives 2, the last line counted without its newline.
                reports += lineHasText ? 1 : 0;
                lineHasText = false;
            } else if (buffer[i] != '\r') {
                lineHasText = true;
            }
        }
    }
    return reports + (lineHasText ? 1 : 0);
}

} // namespace talvenor::orderserver
