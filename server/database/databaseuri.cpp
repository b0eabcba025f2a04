#include "server/database/databaseuri.h"

#include "server/database/databaseerror.h"

#include <libpq-fe.h>

#include <cstring>
#include <memory>

namespace talvenor::orderserver {

namespace {

// Looked for in the text before libpq reads it, since libpq's complaint about a URI it cannot read
// quotes the URI, password and all: "user:password@" before the host, or a password parameter.
bool holdsPasswordText(std::string_view uri)
{
    const std::size_t scheme = uri.find("://");
    const std::string_view rest = uri.substr(scheme + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
        return true;
    const std::size_t query = uri.find('?');
    if (query == std::string_view::npos)
        return false;
    const std::string_view parameters = uri.substr(query);
    for (std::size_t key = parameters.find("password="); key != std::string_view::npos;
         key = parameters.find("password=", key + 1)) {
        if (parameters[key - 1] == '?' || parameters[key - 1] == '&')
            return true;
    }
    return false;
}

constexpr const char* passwordRefusal = "the database URI holds a password; put the password in ~/.pgpass or in the "
                                        "file PGPASSFILE names, never on the command line";

} // namespace

bool isDatabaseUri(std::string_view target)
{
    return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

DatabaseUri::DatabaseUri(std::string uri) : m_text(std::move(uri))
{
    if (!isDatabaseUri(m_text))
        throw DatabaseError("not a PostgreSQL URI (expected postgresql://...)");
    if (holdsPasswordText(m_text))
        throw DatabaseError(passwordRefusal);
    char* error = nullptr;
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(m_text.c_str(), &error), &PQconninfoFree);
    if (!options) {
        const std::string reason = error ? databaseMessage(error) : "out of memory";
        PQfreemem(error);
        // libpq's reason may quote the URI; it is the operator's own, and holds no password.
        throw DatabaseError("cannot read the database URI " + m_text + ": " + reason);
    }
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val)
            throw DatabaseError(passwordRefusal);
    }
}

} // namespace talvenor::orderserver
