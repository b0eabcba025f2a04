#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

/// libsodium could not start, or had no memory for a hash.
class PasswordHashError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// How every Argon2 string starts; a plain-text password never does.
inline constexpr std::string_view argon2Prefix = "$argon2";

/// What the password part of an accounts line holds.
enum class PasswordEntry {
    PlainText,
    /// An Argon2id (or Argon2i) string that libsodium can check a password against.
    Hash,
    /// Starts like an Argon2 string but cannot be read as one, for example cut off when pasted.
    MalformedHash,
};

/// \brief Makes the Argon2id string of \p password at libsodium's interactive cost (2 passes over
/// 64 MiB), meant for logins that a peer waits for: tens of milliseconds a check.
/// \throws PasswordHashError when there is not enough memory
[[nodiscard]] std::string hashPassword(std::string_view password);

/// \brief Tells a hash from a plain-text password by its "$argon2id$" or "$argon2i$" prefix, and
/// checks that a hash can be read. Any other entry that starts with "$argon2" is malformed.
[[nodiscard]] PasswordEntry classifyPasswordEntry(const std::string& entry);

/// \brief Checks \p password against an accounts entry, a hash or a plain-text password.
///
/// Costs one Argon2 check whatever the entry: a plain-text entry is compared in constant time
/// after a check against dummyPasswordHash(), so that the answer's timing does not tell a
/// plain-text account from a hashed one. Safe to call from several threads at once.
[[nodiscard]] bool verifyPassword(const std::string& entry, std::string_view password);

/// \brief A hash of a random password at the interactive cost, made at the first call. Checking
/// a password against it costs what checking a wrong password costs, for a user id that does not
/// exist. Call it once at start, so that no login pays for making it.
[[nodiscard]] const std::string& dummyPasswordHash();

/// \brief A hash of a random password made as \p hash was made (the same Argon2 kind, passes and
/// memory), or dummyPasswordHash() when \p hash is at the interactive cost. Checking a password
/// against it costs what checking a wrong password against \p hash costs.
/// \param hash a hash that classifyPasswordEntry() finds readable
[[nodiscard]] std::string dummyPasswordHashLike(const std::string& hash);

} // namespace talvenor::orderserver
