#pragma once

#include <string>
#include <string_view>

namespace talvenor::orderserver {

/// \brief Whether \p target names a PostgreSQL database ("postgresql://..." or "postgres://...")
/// rather than a file. Inline, so that reading the command line needs no database library.
[[nodiscard]] inline bool isDatabaseUri(std::string_view target)
{
    return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

/// \brief A PostgreSQL connection URI that libpq can read and that holds no password.
///
/// A password never goes on the command line, where every user of the machine can read it, nor
/// to the console: libpq finds it in ~/.pgpass, in the file PGPASSFILE names (a systemd
/// credential, for example) or in PGPASSWORD.
class DatabaseUri {
public:
    /// \throws DatabaseError when libpq cannot read \p uri, or when it holds a password (the
    ///         text then quotes nothing of the URI)
    explicit DatabaseUri(std::string uri);

    /// The URI as given: safe to show, since it holds no password.
    [[nodiscard]] const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace talvenor::orderserver
