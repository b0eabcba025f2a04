#include "server/login/hashpasswordcommand.h"

#include "protocol/controlcharacters.h"
#include "protocol/tagvalue.h"
#include "server/journal/journal.h"
#include "server/login/passwordhash.h"
#include "server/messages/utf8decoding.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include <termios.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

constexpr std::string_view programName = "talvenor-order-server";

// What a signal that ends the program at the prompt must put back. A signal handler can reach
// nothing else; only one prompt is ever open at a time.
int terminalToRestore = -1;
termios settingsToRestore{};
int promptToEnd = -1;

constexpr int signalsThatEnd[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Puts echo back and ends the line left open by the prompt, then lets the signal end the program
// as it would have (SA_RESETHAND has restored its default action; it is delivered on return).
extern "C" void restoreTerminalAndEnd(int signalNumber)
{
    const int savedErrno = errno;
    (void)::tcsetattr(terminalToRestore, TCSANOW, &settingsToRestore);
    if (promptToEnd >= 0)
        (void)!::write(promptToEnd, "\n", 1);
    (void)::raise(signalNumber);
    errno = savedErrno;
}

// Turns echo off on a terminal for as long as it lives; the newline is still echoed, so the
// next prompt starts on a line of its own. A Ctrl-C (or another signal that ends the program)
// meanwhile puts echo back first, so that the shell is not left typing blind.
class EchoOff {
public:
    EchoOff(int fd, int promptFd) : m_fd(fd), m_active(::tcgetattr(fd, &m_saved) == 0)
    {
        if (!m_active)
            return;
        terminalToRestore = fd;
        settingsToRestore = m_saved;
        promptToEnd = promptFd;
        struct sigaction restore { };
        restore.sa_handler = restoreTerminalAndEnd;
        restore.sa_flags = SA_RESETHAND;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < std::size(signalsThatEnd); ++i) {
            // A signal the caller ignores (nohup, a background job) stays ignored.
            m_replaced[i] = ::sigaction(signalsThatEnd[i], nullptr, &m_previous[i]) == 0
                && m_previous[i].sa_handler != SIG_IGN && ::sigaction(signalsThatEnd[i], &restore, nullptr) == 0;
        }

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
        for (std::size_t i = 0; i < std::size(signalsThatEnd); ++i) {
            if (m_replaced[i])
                (void)::sigaction(signalsThatEnd[i], &m_previous[i], nullptr);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active;
    std::array<struct sigaction, std::size(signalsThatEnd)> m_previous{};
    std::array<bool, std::size(signalsThatEnd)> m_replaced{};
};

CommandResult refused(std::string_view why)
{
    return {1, {}, std::string(programName) + ": " + std::string(why) + '\n'};
}

} // namespace

std::string readPasswordLine(int inputFd, int promptFd, std::string_view prompt)
{
    const bool terminal = ::isatty(inputFd);
    const std::optional<EchoOff> echoOff
        = terminal ? std::optional<EchoOff>(std::in_place, inputFd, promptFd) : std::nullopt;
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

        // The server compares a received password exactly, so blanks typed around it are part
        // of it; the line end of a file written on Windows is not.
        std::string_view password = line;
        if (password.ends_with('\r'))
            password.remove_suffix(1);
        if (trimBlanks(password).empty())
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
