#include "server/journal/spillstart.h"

#include "server/journal/spillfile.h"
#include "server/journal/spillloading.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace talvenor::orderserver {

namespace {

// A file of many bad lines is named, not copied onto the console.
constexpr std::size_t badLinesShown = 10;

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
    lines.push_back(
        line + "; " + std::to_string(load.badLines.size()) + " lines could not be loaded and stay in the file:");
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
