#include "throwawaydatabase.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

ThrowawayDatabase::ThrowawayDatabase()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "talvenor_bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder for the database");
    m_folder = pattern;
    run("start");
    std::ifstream(m_folder / "uri") >> m_uri;
}

ThrowawayDatabase::~ThrowawayDatabase()
{
    try {
        run("stop");
    } catch (const std::runtime_error&) {
        // Its folder goes all the same.
    }
    std::filesystem::remove_all(m_folder);
}

void ThrowawayDatabase::run(const char* command) const
{
    const std::string line = std::string(TALVENOR_PGSERVER) + ' ' + command + ' ' + m_folder.string() + " >/dev/null";
    if (std::system(line.c_str()) != 0)
        throw std::runtime_error("failed: " + line);
}

double processorSecondsOf(int process)
{
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.empty())
        return 0;
    // The fields after the command name, which is in parentheses and may hold blanks; utime and
    // stime are the 14th and 15th, in clock ticks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index >= 14)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
