#pragma once

#include "server/login/accountsource.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace talvenor::orderserver {

/// \brief Checks the parts of one account as a line of the accounts file is checked, blanks
/// already dropped: a user id that is empty or holds a control character, an empty password, a
/// hash that cannot be read, a trader type that is not a decimal integer.
/// \return the account, or what is wrong with it in the words the file's errors use; never a password
[[nodiscard]] std::variant<Account, std::string> checkAccount(
    std::string userId, std::string password, std::string_view traderType);

/// A file of accounts that cannot be used; what() names the file and, for a bad line, its number.
/// It never quotes a password.
class AccountsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The traders the server knows, as the accounts file (or the demonstration) lists them.
class Accounts final : public AccountSource {
public:
    /// \brief The two demonstration traders: "trader" (password "trader1", type 0) and
    /// "restricted" (password "restricted1", type 1), in plain text.
    [[nodiscard]] static Accounts demo();

    /// \brief Reads accounts from text: one "user:password:tradertype" a line, the password an
    /// Argon2id hash or plain text.
    ///
    /// A leading UTF-8 byte order mark is skipped. "#" starts a comment that runs to the end of
    /// the line, and lines left empty are skipped. The user id ends at the first ":" and the
    /// trader type starts behind the last one, so a plain-text password may hold ":". Blanks
    /// around each part are dropped; a received user id and password are compared exactly.
    /// Takes time in proportion to the length of the text.
    /// \param fileName used in error texts only
    /// \throws AccountsError "FILE:LINE: what is wrong" for a line that is not valid UTF-8, has no
    ///         three parts, an empty user id or password, a user id holding a control character,
    ///         a malformed hash, a password holding "$argon2" behind its start, a trader type that
    ///         is not a decimal integer, or a user id already taken; "FILE: no accounts" when no
    ///         account is left
    [[nodiscard]] static Accounts parse(std::string_view text, std::string_view fileName);

    /// \brief Reads and parses an accounts file.
    /// \throws AccountsError when the file cannot be read or is malformed
    [[nodiscard]] static Accounts load(const std::string& path);

    /// \return the account of \p userId (compared exactly, byte for byte), or null
    [[nodiscard]] const Account* find(std::string_view userId) const;

    /// \brief Checks a login. Costs one Argon2 check whatever the outcome, an unknown user id
    /// included, so that the time taken tells nothing; run it off the I/O thread. Safe to call
    /// from several threads at once.
    [[nodiscard]] LoginCheck checkLogin(std::string_view userId, std::string_view password) const override;

    /// The user ids whose password is in plain text, in the order of the accounts.
    [[nodiscard]] std::vector<std::string> plainTextUserIds() const;

    [[nodiscard]] const std::vector<Account>& all() const { return m_accounts; }
    /// \brief The hash an unknown user id's password is checked against: one made as the file's
    /// first hash was, so that an unknown user id costs what a wrong password costs.
    [[nodiscard]] const std::string& unknownUserHash() const;

private:
    struct TextHash : std::hash<std::string_view> {
        using is_transparent = void;
    };

    std::vector<Account> m_accounts;
    /// Index into m_accounts by user id.
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> m_byUserId;
    /// Empty while no account has a hash: dummyPasswordHash() serves then.
    std::string m_unknownUserHash;
};

} // namespace talvenor::orderserver
