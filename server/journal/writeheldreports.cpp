#include "server/journal/writeheldreports.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include <poll.h>
#include <unistd.h>

namespace talvenor::orderserver {

namespace {

using Clock = std::chrono::steady_clock;

// Writes all of \p bytes, waiting until \p deadline at most for the reader to take them.
bool writeBefore(int fd, std::string_view bytes, Clock::time_point deadline)
{
    while (!bytes.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd writable{fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (writable.revents & POLLOUT) == 0)
            return false;
        // No more than a pipe takes at once once it says it is writable, so that the write never waits.
        const ssize_t written = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::size_t writeHeldReports(int fd, const HeldReports& reports, std::chrono::milliseconds patience)
{
    const Clock::time_point deadline = Clock::now() + patience;
    std::size_t written = 0;
    for (const HeldReport& report : reports.all()) {
        if (!writeBefore(fd, report.record, deadline))
            break;
        ++written;
    }
    return written;
}

} // namespace talvenor::orderserver
