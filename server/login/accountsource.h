#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

/// One trader who may log in.
struct Account {
    /// UTF-8, free of control characters.
    std::string userId;
    /// An Argon2id string made by hashPassword(), or the password itself in plain text (UTF-8).
    std::string password;
    /// Sent back in tag 9001 of the Login reply; 1 marks a restricted trader.
    std::int32_t traderType = 0;

    friend bool operator==(const Account&, const Account&) = default;
};

/// \brief What a login attempt found. The peer learns only whether it was accepted, and that the
/// server is busy or unavailable; the console, why.
enum class LoginResult {
    Accepted,
    UnknownUserId,
    WrongPassword,
    /// The trader's account cannot be used (a bad row of the accounts table): refused as a wrong password is.
    BadAccount,
    /// The accounts cannot be read (the database is away): refused as "order server unavailable".
    Unavailable,
    /// Not checked, since too many logins wait already (LoginVerifier).
    Busy,
};

struct LoginCheck {
    LoginResult result = LoginResult::UnknownUserId;
    /// A copy of the account logged in to; nothing unless accepted.
    std::optional<Account> account;
    /// \brief For BadAccount, the console's words for what is wrong, naming the account but never
    /// its password; for Unavailable, why the accounts cannot be read.
    std::string problem;
};

/// \brief Where the traders who may log in come from: an accounts file read at start (and again
/// on SIGHUP), or the accounts table of a database read at each login. The password workers
/// check against either without knowing which.
class AccountSource {
public:
    virtual ~AccountSource() = default;

    /// \brief Checks a login. Costs one Argon2 check whenever the accounts can be read, an
    /// unknown user id included, so that the time taken tells nothing; run it off the I/O thread.
    /// Safe to call from several threads at once.
    [[nodiscard]] virtual LoginCheck checkLogin(std::string_view userId, std::string_view password) const = 0;

protected:
    AccountSource() = default;
    AccountSource(const AccountSource&) = default;
    AccountSource(AccountSource&&) = default;
    AccountSource& operator=(const AccountSource&) = default;
    AccountSource& operator=(AccountSource&&) = default;
};

} // namespace talvenor::orderserver
