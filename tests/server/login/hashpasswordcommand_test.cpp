/*
 * Tests the password-hashing command in two settings. With input on a pipe, the command reads one
 * line and either prints one hash and a newline with status 0, or prints a reason on error output
 * with status 1. On a pseudo-terminal, it prompts twice and keeps echo off. InputPipe hands over
 * the whole input before the command runs, and Terminal answers the prompts from another thread or
 * a forked child while collecting everything shown. A hash is checked by classifying it and
 * verifying it against the expected password, not by comparing its text.
 */
#include "server/login/hashpasswordcommand.h"

#include "server/login/passwordhash.h"

#include "tests/rowname.h"
#include "tests/tablerow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace talvenor::orderserver {
namespace {

// The read end of a pipe that holds \p input and is closed behind it.
class InputPipe {
public:
    // The whole input is written before the command reads anything, so it must fit in the pipe's
    // buffer; the 60000-byte row stays below the 64 KiB a Linux pipe holds by default. Closing the
    // write end at once makes the command see end of file right after the input.
    explicit InputPipe(const std::string& input)
    {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe(ends), 0);
        m_readEnd = ends[0];
        EXPECT_EQ(::write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(ends[1]);
    }
    ~InputPipe() { ::close(m_readEnd); }
    // The read end is owned and closed once, so copies are deleted.
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;

    [[nodiscard]] int fd() const { return m_readEnd; }

private:
    int m_readEnd = -1;
};

/// The command run with \p input on a pipe, as in `... | talvenor-order-server --hash-password`.
CommandResult hashPasswordFrom(const std::string& input)
{
    const InputPipe pipe(input);
    // The second descriptor is -1 here, while the terminal tests pass the terminal for both.
    return hashPasswordCommand(pipe.fd(), -1);
}

/// The input and the password it holds.
using GoodInputRow = test::TableRow<std::string, std::string>;

class HashPasswordGoodInput : public testing::TestWithParam<GoodInputRow> { };

TEST_P(HashPasswordGoodInput, printsOneHashOfThePassword)
{
    const GoodInputRow& row = GetParam();
    const CommandResult result = hashPasswordFrom(row.input);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errorOutput, "");
    // The output must be exactly one line: the hash with its newline cut off is what gets
    // classified and verified.
    ASSERT_TRUE(result.output.ends_with('\n'));
    const std::string hash = result.output.substr(0, result.output.size() - 1);
    EXPECT_EQ(classifyPasswordEntry(hash), PasswordEntry::Hash) << hash;
    EXPECT_TRUE(verifyPassword(hash, row.expected));
}

// Only the first line counts, and its LF or CRLF end is dropped while every other byte, blanks
// included, is kept; a line of exactly longestPasswordLine bytes is still accepted.
const GoodInputRow goodInputs[] = {
    {"line", "s3cret\n", "s3cret"},
    {"input_ends_without_newline", "s3cret", "s3cret"},
    {"crlf_line_end", "s3cret\r\n", "s3cret"},
    // The server compares a received password exactly, blanks included.
    {"blanks_at_the_ends_kept", "  s3cret \n", "  s3cret "},
    {"only_the_first_line", "s3cret\nother\n", "s3cret"},
    {"colon_hash_and_blanks_inside", "a:b # c\n", "a:b # c"},
    {"non_ascii", "p\xC3\xA4ssw\xC3\xB6rd\n", "p\xC3\xA4ssw\xC3\xB6rd"},
    {"longest_line", std::string(longestPasswordLine, 'x') + "\n", std::string(longestPasswordLine, 'x')},
};

INSTANTIATE_TEST_SUITE_P(HashPassword, HashPasswordGoodInput, testing::ValuesIn(goodInputs), test::rowName);

/// The input and the reason it is refused.
using BadInputRow = test::TableRow<std::string, const char*>;

class HashPasswordBadInput : public testing::TestWithParam<BadInputRow> { };

TEST_P(HashPasswordBadInput, isRefusedWithTheReason)
{
    const BadInputRow& row = GetParam();
    const CommandResult result = hashPasswordFrom(row.input);

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errorOutput, std::string("talvenor-order-server: ") + row.expected + "\n");
}

// A line of blanks counts as empty, yet blanks around a password are not trimmed, so the tab in
// blanks_and_a_tab_around is a control character. DEL and the UTF-8 encoded C1 character count as
// control characters too, and a lone 0xFF byte is not UTF-8. The expected message names 1024, so
// these rows hold only while longestPasswordLine is 1024.
const BadInputRow badInputs[] = {
    {"no_input", "", "the password is empty"},
    {"empty_line", "\ns3cret\n", "the password is empty"},
    {"blank_line", " \t\r\n", "the password is empty"},
    {"blanks_and_a_tab_around", " \t s3cret\n", "the password holds a control character"},
    {"soh_inside", "s3\x01cret\n", "the password holds a control character"},
    {"tab_inside", "s3\tcret\n", "the password holds a control character"},
    {"del_inside",
        "s3\x7F"
        "cret\n",
        "the password holds a control character"},
    {"c1_inside",
        "s3\xC2\x85"
        "cret\n",
        "the password holds a control character"},
    {"not_utf8",
        "s3\xFF"
        "cret\n",
        "the password is not valid UTF-8"},
    {"line_too_long", std::string(longestPasswordLine + 1, 'x') + "\n", "the password line is longer than 1024 bytes"},
    {"endless_line", std::string(60000, 'x'), "the password line is longer than 1024 bytes"},
};

INSTANTIATE_TEST_SUITE_P(HashPassword, HashPasswordBadInput, testing::ValuesIn(badInputs), test::rowName);

TEST(HashPassword, unreadableInputIsNamed)
{
    // /dev/null opened write-only makes the command's read fail with EBADF, whose system message
    // appears after the colon.
    const int closed = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(closed, 0);
    const CommandResult result = hashPasswordCommand(closed, -1);
    ::close(closed);

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errorOutput, "talvenor-order-server: cannot read the password: Bad file descriptor\n");
}

// A pseudo-terminal plays the user: it answers each prompt and collects what the terminal shows.
class Terminal {
public:
    // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal; only
    // the forked child in the Ctrl-C test makes it one.
    Terminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_master, 0);
        EXPECT_EQ(::grantpt(m_master), 0);
        EXPECT_EQ(::unlockpt(m_master), 0);
        m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_slave, 0);
    }
    ~Terminal()
    {
        ::close(m_slave);
        ::close(m_master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    [[nodiscard]] int slave() const { return m_slave; }

    /// Waits up to 10 seconds until the screen shows \p text.
    [[nodiscard]] bool waitFor(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_screen.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd readable{m_master, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t count = ::read(m_master, buffer, sizeof buffer);
            if (count > 0)
                m_screen.append(buffer, static_cast<std::size_t>(count));
        }
        return true;
    }

    // Bytes written to the master reach the slave as typed keys, so the terminal handles Enter and
    // Ctrl-C as it would for a user.
    void type(const std::string& keys) const
    {
        EXPECT_EQ(::write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    [[nodiscard]] const std::string& screen() const { return m_screen; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_screen;
};

/// \brief Runs the command on \p terminal, typing \p first at the first prompt and \p second at
/// the second; a prompt that does not come fails the test.
CommandResult hashPasswordTyped(Terminal& terminal, const std::string& first, const std::string& second)
{
    CommandResult result;
    // The command blocks reading the slave, so it runs on its own thread while this one answers;
    // result is written there and read only after join.
    std::thread command([&] { result = hashPasswordCommand(terminal.slave(), terminal.slave()); });
    EXPECT_TRUE(terminal.waitFor("Password: "));
    terminal.type(first);
    // The search covers the whole screen so far, which only works because the two prompt texts
    // differ.
    EXPECT_TRUE(terminal.waitFor("Same password again: "));
    terminal.type(second);
    command.join();
    return result;
}

TEST(HashPassword, onATerminalAsksTwiceWithoutEcho)
{
    Terminal terminal;
    const CommandResult result = hashPasswordTyped(terminal, "s3cret\n", "s3cret\n");

    EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
    EXPECT_TRUE(verifyPassword(result.output.substr(0, result.output.size() - 1), "s3cret"));
    // With echo off, the typed password must appear nowhere on the screen.
    EXPECT_EQ(terminal.screen().find("s3cret"), std::string::npos) << terminal.screen();
}

TEST(HashPassword, onATerminalRefusesTwoDifferentPasswords)
{
    Terminal terminal;
    const CommandResult result = hashPasswordTyped(terminal, "s3cret\n", "s3creT\n");

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errorOutput, "talvenor-order-server: the two passwords differ\n");
}

TEST(HashPassword, ctrlCAtThePromptTurnsEchoBackOn)
{
    Terminal terminal;
    // The test expects the command to die by SIGINT, so it runs in a child whose wait status can
    // show that.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As under a shell: a session whose controlling terminal this is, so that the Ctrl-C typed
        // there is a real SIGINT to the command.
        if (::setsid() < 0 || ::ioctl(terminal.slave(), TIOCSCTTY, 0) != 0)
            ::_exit(125);
        ::_exit(hashPasswordCommand(terminal.slave(), terminal.slave()).exitStatus);
    }
    EXPECT_TRUE(terminal.waitFor("Password: "));
    // Both ends share one set of terminal settings, so the parent can see through the slave that
    // echo is off while the child prompts.
    termios prompting{};
    EXPECT_EQ(::tcgetattr(terminal.slave(), &prompting), 0);
    EXPECT_EQ(prompting.c_lflag & ECHO, 0U) << "echo is on at the prompt";

    // \x03 is Ctrl-C, which the terminal turns into SIGINT for the child's process group in the
    // middle of the typed password.
    terminal.type("s3c\x03");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The command must end by the signal itself rather than an exit status, yet echo must be on
    // again by then.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal.slave(), &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0U) << "echo is still off";
    // The line left open by the prompt is ended, so the shell's prompt starts on a line of its own.
    EXPECT_TRUE(terminal.waitFor("Password: \r\n")) << terminal.screen();
    // None of the characters typed before Ctrl-C may have been echoed.
    EXPECT_EQ(terminal.screen().find("s3c"), std::string::npos) << terminal.screen();
}

} // namespace
} // namespace talvenor::orderserver
