#include "server/journal/spillstart.h"

#include "server/journal/spillfile.h"
#include "server/journal/spillloading.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

// A file of many bad lines is named, not copied onto the console.
constexpr std::size_t badLinesShown = 10;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

[[noreturn]] void cannotRewrite(const std::string& path)
{
    throw SpillFileError("cannot rewrite the spill file " + path + ": " + std::strerror(errno));
}

// A new file for writing, readable by no more people than the spill file it replaces.
std::FILE* createFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file)
        ::close(fd);
    return file;
}

// Copies the lines of \p from numbered \p keep (ascending, from 1) to \p to, each with its newline.
// Read in pieces, as loading reads it: a line of any length costs no more memory.
void copyLines(std::FILE* from, std::FILE* to, std::span<const std::size_t> keep, const std::string& path)
{
    std::size_t number = 1;
    auto next = keep.begin();
    bool lineOpen = false;
    char buffer[65536];
    std::size_t count = 0;
    while (next != keep.end() && (count = std::fread(buffer, 1, sizeof buffer, from)) > 0) {
        std::string_view chunk(buffer, count);
        while (!chunk.empty() && next != keep.end()) {
            const std::size_t newline = chunk.find('\n');
            const std::string_view piece
                = chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1);
            if (*next == number) {
                lineOpen = newline == std::string_view::npos;
                if (std::fwrite(piece.data(), 1, piece.size(), to) != piece.size())
                    cannotRewrite(path);
            }
            if (newline == std::string_view::npos)
                break;
            if (*next == number)
                ++next;
            ++number;
            chunk.remove_prefix(newline + 1);
        }
    }
    if (std::ferror(from) || (lineOpen && std::fputc('\n', to) == EOF))
        cannotRewrite(path);
}

// Replaces the file at \p path with its lines numbered \p keep: a new file, made durable, renamed
// over it, so that a crash leaves the old file or the new one, never half of one.
void keepOnlyLines(const std::string& path, std::span<const std::size_t> keep)
{
    const std::string temporary = path + ".rewrite";
    {
        const File from(std::fopen(path.c_str(), "rb"), &std::fclose);
        if (!from)
            cannotRewrite(path);
        File to(createFile(temporary), &std::fclose);
        if (!to && errno == EEXIST) {
            // Left by a rewrite that a crash cut short; the file it was for is still whole.
            std::remove(temporary.c_str());
            to.reset(createFile(temporary));
        }
        if (!to)
            cannotRewrite(path);
        try {
            copyLines(from.get(), to.get(), keep, path);
            if (std::fflush(to.get()) != 0 || ::fsync(::fileno(to.get())) != 0)
                cannotRewrite(path);
        } catch (const SpillFileError&) {
            std::remove(temporary.c_str());
            throw;
        }
        if (std::fclose(to.release()) != 0) {
            std::remove(temporary.c_str());
            cannotRewrite(path);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        cannotRewrite(path);
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const int directory = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)::fsync(directory);
        ::close(directory);
    }
}

} // namespace

std::vector<std::string> loadSpillAtStart(
    const std::string& path, const DatabaseUri& uri, std::chrono::milliseconds patience)
{
    const SpillLoad load = loadSpillFile(path, uri, patience);
    std::string line = "database: loaded the spill file " + path + ": " + std::to_string(load.added)
        + " reports added, " + std::to_string(load.alreadyStored) + " were in the database already";
    std::vector<std::string> lines;
    if (load.badLines.empty()) {
        std::error_code error;
        std::filesystem::remove(path, error);
        lines.push_back(line + (error ? "; cannot remove it: " + error.message() : "; the file is removed"));
        return lines;
    }
    // Loading it again would only add nothing: the file keeps what still needs the operator.
    std::string kept = "the file now holds only them";
    try {
        keepOnlyLines(path, load.badLineNumbers);
    } catch (const SpillFileError& error) {
        kept = std::string(error.what()) + ", so it still holds every line";
    }
    lines.push_back(
        line + "; " + std::to_string(load.badLines.size()) + " lines could not be loaded, and " + kept + ":");
    const std::size_t shown = std::min(load.badLines.size(), badLinesShown);
    for (std::size_t i = 0; i < shown; ++i)
        lines.push_back("database: " + path + " " + load.badLines[i]);
    if (shown < load.badLines.size())
        lines.push_back("database: " + path + " and " + std::to_string(load.badLines.size() - shown) + " more");
    return lines;
}

std::optional<std::string> spillNotice(const std::string& path)
{
    const std::size_t reports = SpillFile::reportsIn(path);
    if (reports == 0)
        return std::nullopt;
    return "database: the spill file " + path + " holds " + std::to_string(reports)
        + " reports that may not be in the database; talvenor-order-server --load-spill " + path
        + " puts them there, each once";
}

} // namespace talvenor::orderserver
