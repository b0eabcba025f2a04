#include "server/database/databaseerror.h"

namespace talvenor::orderserver {

std::string databaseMessage(std::string_view message)
{
    std::string line;
    line.reserve(message.size());
    for (const char c : message) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (!blank)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    if (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

} // namespace talvenor::orderserver
