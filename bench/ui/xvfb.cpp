/*
 * Starts a private Xvfb as a child process and learns its display from the number Xvfb writes to a
 * pipe once it takes clients; the destructor ends and reaps that child.
 */
#include "xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

Xvfb::Xvfb()
{
    int ready[2];
    if (::pipe(ready) != 0)
        throw std::runtime_error("cannot make a pipe for Xvfb");
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("cannot start Xvfb");
    if (m_pid == 0) {
        ::close(ready[0]);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        // Xvfb picks a free display, writes its number to the pipe once it takes clients.
        const std::string fd = std::to_string(ready[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
            "1280x1024x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    char c = 0;
    // Reads byte by byte up to the newline. If exec fails or Xvfb exits first, the last write end
    // closes (the parent closed its own), so read hits end of file and the number stays empty.
    while (::read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(ready[0]);
    // Reaps the failed child so it is not left behind.
    if (number.empty()) {
        ::waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("Xvfb did not start (is it installed?)");
    }
    m_display = ":" + number;
}

Xvfb::~Xvfb()
{
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}
