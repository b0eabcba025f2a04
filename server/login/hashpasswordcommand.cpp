#include "server/login/hashpasswordcommand.h"

#include "protocol/controlcharacters.h"
#include "protocol/tagvalue.h"
#include "server/journal/journal.h"
#include "server/login/passwordhash.h"
#include "server/messages/utf8decoding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include <termios.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

constexpr std::string_view programName = "talvenor-order-server";

// Turns echo off on a terminal for as long as it lives; the newline is still echoed, so the
// next prompt starts on a line of its own.
class EchoOff {
public:
    explicit EchoOff(int fd) : m_fd(fd), m_active(::tcgetattr(fd, &m_saved) == 0)
    {
        if (!m_active)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        // Drops what was typed before the prompt, as getpass does.
        m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (m_active)
            (void)::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active;
};

CommandResult refused(std::string_view why)
{
    return {1, {}, std::string(programName) + ": " + std::string(why) + '\n'};
}

} // namespace

std::string readPasswordLine(int inputFd, int promptFd, std::string_view prompt)
{
    const bool terminal = ::isatty(inputFd);
    const std::optional<EchoOff> echoOff = terminal ? std::optional<EchoOff>(std::in_place, inputFd) : std::nullopt;
    if (terminal)
        writeAll(promptFd, prompt);
    std::string line;
    // One byte at a time, so that nothing behind the line is taken from the input.
    char c = 0;
    while (true) {
        const ssize_t count = ::read(inputFd, &c, 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw PasswordInputError(std::string("cannot read the password: ") + std::strerror(errno));
        if (count == 0 || c == '\n')
            return line;
        if (line.size() == longestPasswordLine)
            throw PasswordInputError(
                "the password line is longer than " + std::to_string(longestPasswordLine) + " bytes");
        line += c;
    }
}

CommandResult hashPasswordCommand(int inputFd, int promptFd)
{
    try {
        const std::string line = readPasswordLine(inputFd, promptFd, "Password: ");
        if (::isatty(inputFd) && readPasswordLine(inputFd, promptFd, "Same password again: ") != line)
            return refused("the two passwords differ");

        const std::string_view password = trimBlanks(line);
        if (password.empty())
            return refused("the password is empty");
        if (!isValidUtf8(password))
            return refused("the password is not valid UTF-8");
        if (holdsControlCharacter(password))
            return refused("the password holds a control character");
        return {0, hashPassword(password) + '\n', {}};
    } catch (const std::runtime_error& error) {
        return refused(error.what());
    }
}

int runHashPasswordCommand()
{
    const CommandResult result = hashPasswordCommand(STDIN_FILENO, STDERR_FILENO);
    std::fputs(result.output.c_str(), stdout);
    std::fputs(result.errorOutput.c_str(), stderr);
    return std::fflush(stdout) == 0 ? result.exitStatus : 1;
}

} // namespace talvenor::orderserver
