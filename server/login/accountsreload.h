#pragma once

#include "server/login/accounts.h"

#include <optional>
#include <string>

namespace talvenor::orderserver {

/// What reading the accounts file again gave.
struct AccountsReload {
    /// The accounts the file now holds; nothing when it could not be read or parsed.
    std::optional<Accounts> accounts;
    /// \brief The console line: "accounts: read again: N from FILE", or "accounts: not read
    /// again: WHY; the accounts read before stay in use".
    std::string consoleLine;
};

/// \brief Reads the accounts file at \p path again, as SIGHUP asks. A file that cannot be read or
/// parsed gives no accounts, so that the caller keeps those it has; never throws for it.
[[nodiscard]] AccountsReload reloadAccounts(const std::string& path);

} // namespace talvenor::orderserver
