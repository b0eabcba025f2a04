/*
 * Tests reloadAccounts, which reads the accounts file again and gives either the new accounts or
 * none, with a console line that says which. One file in a fresh temporary folder is rewritten for
 * each row: two accounts, a malformed line, only a comment, and no file at all.
 */
#include "server/login/accountsreload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace talvenor::orderserver {
namespace {

TEST(AccountsReload, givesTheAccountsTheFileNowHoldsOrSaysWhyNot)
{
    std::string folder = (std::filesystem::temp_directory_path() / "accountsreload_test.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so folder then holds the name it made.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string path = folder + "/accounts";
    const struct {
        const char* what;
        const char* contents;
        const char* consoleLine;
    } rows[] = {
        {"two accounts", "alice:s3cret:0\nbob:b0b-pass:1\n", "accounts: read again: 2 from PATH"},
        {"malformed line", "alice:s3cret:0\nbob\n",
            "accounts: not read again: PATH:2: expected user:password:tradertype; the accounts read before stay in "
            "use"},
        {"no accounts", "# all gone\n",
            "accounts: not read again: PATH: no accounts; the accounts read before stay in use"},
        {"missing", nullptr,
            "accounts: not read again: cannot read PATH: No such file or directory; the accounts read before stay in "
            "use"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(path);
        if (row.contents)
            std::ofstream(path) << row.contents;
        std::string expected = row.consoleLine;
        // The row's PATH is replaced by the real path before comparing.
        expected.replace(expected.find("PATH"), 4, path);

        const AccountsReload reload = reloadAccounts(path);
        EXPECT_EQ(reload.consoleLine, expected);
        // Accounts come back only when the line says they were read again; otherwise the line says
        // the earlier accounts stay in use.
        EXPECT_EQ(reload.accounts.has_value(), expected.starts_with("accounts: read again"));
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace talvenor::orderserver
