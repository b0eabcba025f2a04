#include "server/database/databaseuri.h"

#include "server/database/databaseerror.h"

#include <libpq-fe.h>

#include <cstring>
#include <memory>

namespace talvenor::orderserver {

bool isDatabaseUri(std::string_view target)
{
    return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

DatabaseUri::DatabaseUri(std::string uri) : m_text(std::move(uri))
{
    if (!isDatabaseUri(m_text))
        throw DatabaseError("not a PostgreSQL URI (expected postgresql://...)");
    char* error = nullptr;
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(m_text.c_str(), &error), &PQconninfoFree);
    if (!options) {
        const std::string reason = error ? databaseMessage(error) : "out of memory";
        PQfreemem(error);
        // libpq's reason may quote the URI; it is the operator's own, and held no password that
        // libpq could find.
        throw DatabaseError("cannot read the database URI " + m_text + ": " + reason);
    }
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val)
            throw DatabaseError("the database URI holds a password; put the password in ~/.pgpass or in the file "
                                "PGPASSFILE names, never on the command line");
    }
}

} // namespace talvenor::orderserver
