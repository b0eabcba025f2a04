/*
 * Reads the accounts file again and turns the outcome into accounts plus a console line; only
 * AccountsError is caught, so any other exception still reaches the caller.
 */
#include "server/login/accountsreload.h"

namespace talvenor::orderserver {

AccountsReload reloadAccounts(const std::string& path)
{
    try {
        Accounts accounts = Accounts::load(path);
        std::string line = "accounts: read again: " + std::to_string(accounts.all().size()) + " from " + path;
        return {std::move(accounts), std::move(line)};
    } catch (const AccountsError& error) {
        return {std::nullopt,
            "accounts: not read again: " + std::string(error.what()) + "; the accounts read before stay in use"};
    }
}

} // namespace talvenor::orderserver
