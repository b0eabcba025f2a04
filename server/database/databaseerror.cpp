/*
 * Turns libpq's error texts into one-line messages. Sorts SQLSTATE codes into refusals that trying
 * again would not change.
 */
#include "server/database/databaseerror.h"

#include <libpq-fe.h>

namespace talvenor::orderserver {

std::string databaseMessage(std::string_view message)
{
    std::string line;
    line.reserve(message.size());
    for (const char c : message) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        // "FATAL:  no such\n" becomes "FATAL: no such": a blank is added only after a non-blank,
        // and a trailing one is dropped below.
        if (!blank)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    if (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

bool refusedForGood(std::string_view sqlState)
{
    return sqlState.starts_with("22") || sqlState.starts_with("23");
}

std::string resultMessage(const pg_result* result)
{
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    return databaseMessage(primary ? primary : PQresultErrorMessage(result));
}

} // namespace talvenor::orderserver
