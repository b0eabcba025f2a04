#include "server/database/databaseuri.h"

#include "server/database/databaseerror.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace talvenor::orderserver {

namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A parameter's name as libpq reads it: "%70assword" is "password".
std::string percentDecoded(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0
            && hexDigitValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Looked for in the text before libpq reads it, since libpq's complaint about a URI it cannot read
// quotes the URI, password and all: "user:password@" before the host, or a password parameter
// (the TLS key's included), however its name is encoded.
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
    std::string_view parameters = uri.substr(query + 1);
    while (!parameters.empty()) {
        const std::size_t end = std::min(parameters.find('&'), parameters.size());
        const std::string_view parameter = parameters.substr(0, end);
        const std::string name = percentDecoded(parameter.substr(0, parameter.find('=')));
        if (name == "password" || name == "sslpassword")
            return true;
        parameters.remove_prefix(std::min(end + 1, parameters.size()));
    }
    return false;
}

constexpr const char* passwordRefusal = "the database URI holds a password; put the password in ~/.pgpass or in the "
                                        "file PGPASSFILE names, never on the command line";

} // namespace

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
        const bool secret
            = std::strcmp(option->keyword, "password") == 0 || std::strcmp(option->keyword, "sslpassword") == 0;
        if (secret && option->val && *option->val)
            throw DatabaseError(passwordRefusal);
    }
}

} // namespace talvenor::orderserver
