#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvenor::orderserver {

/// The password could not be read.
class PasswordInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Argon2 takes a password of any length; a pipe that never ends a line must not fill memory.
inline constexpr std::size_t longestPasswordLine = 1024;

/// \brief Reads one line from \p inputFd; on a terminal, first turns echo off and writes \p prompt
/// to \p promptFd, as getpass(3) does.
/// \return the line without its "\n"; all that was left when the input ends first
/// \throws PasswordInputError when \p inputFd cannot be read or the line is longer than
///         longestPasswordLine bytes
[[nodiscard]] std::string readPasswordLine(int inputFd, int promptFd, std::string_view prompt);

/// What a command prints and the exit status it ends with.
struct CommandResult {
    int exitStatus = 0;
    std::string output;
    std::string errorOutput;
};

/// \brief The --hash-password command: reads one password line and gives its Argon2id hash, a
/// line to put between the user id and the trader type in an accounts file.
///
/// On a terminal it asks on \p promptFd, without echo, and asks a second time to catch a typing
/// mistake. The password is the line as typed, blanks at either end included, since the server
/// compares a received password exactly; a "\r" before the "\n" is no part of it. An empty
/// password or one of blanks only, one that is not UTF-8 or holds a control character is refused
/// (exit status 1).
[[nodiscard]] CommandResult hashPasswordCommand(int inputFd, int promptFd);

/// \brief Runs hashPasswordCommand() on the process's standard input, asking on standard error,
/// and prints what it gives.
/// \return the exit status for main()
[[nodiscard]] int runHashPasswordCommand();

} // namespace talvenor::orderserver
