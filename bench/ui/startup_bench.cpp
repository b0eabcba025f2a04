// Start-up benchmark: the time from starting the shipped client, talvenor, to the first frame of
// its login window on the screen, and the process's peak memory by then; next to the same for a
// floor, a Qt Widgets program that shows one empty window (startup_floor).
//
// Both run on an Xvfb of the benchmark's own, started with -noreset, and are timed from outside,
// as a user sees them: the clock starts before the fork and stops when the X server reports the
// first drawing into the window (DAMAGE extension). Peak memory is the child's maximum resident
// set size from wait4(), once it has been ended. The first run of each program is reported on
// its own: it finds less in the caches than the runs after it (the floor's first run comes after
// the client's and shares Qt's libraries with it). The warm runs alternate between the two.
//
//     startup_bench [warm runs] [client]      (default 15 runs of the talvenor built here)

#include "firstpaintwatcher.h"
#include "xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = FirstPaintWatcher::Clock;
using namespace std::chrono_literals;

struct Program {
    const char* name;
    std::string path;
    // The title of the window whose first frame ends the run.
    const char* window;
};

struct Run {
    double milliseconds = 0.0;
    double peakMegabytes = 0.0;
};

Run runOnce(const Program& program, const Xvfb& server, FirstPaintWatcher& watcher)
{
    watcher.discardPending();
    const Clock::time_point started = Clock::now();
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        ::setenv("DISPLAY", server.display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execl(program.path.c_str(), program.path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::optional<Clock::time_point> shown = watcher.waitForFirstPaint(program.window, 10s);
    ::kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!shown)
        throw std::runtime_error(
            std::string(program.name) + " showed no window \"" + program.window + "\" within 10 s");
    return {.milliseconds = std::chrono::duration<double, std::milli>(*shown - started).count(),
        .peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0}; // ru_maxrss is in KiB
}

struct Summary {
    Run first;
    double median = 0.0;
    double fastest = 0.0;
    double slowest = 0.0;
    double peakMedian = 0.0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Summary summarise(const Run& first, const std::vector<Run>& warm)
{
    std::vector<double> times;
    std::vector<double> peaks;
    for (const Run& run : warm) {
        times.push_back(run.milliseconds);
        peaks.push_back(run.peakMegabytes);
    }
    return {.first = first,
        .median = median(times),
        .fastest = *std::min_element(times.begin(), times.end()),
        .slowest = *std::max_element(times.begin(), times.end()),
        .peakMedian = median(peaks)};
}

void print(const char* what, const Summary& summary)
{
    std::printf("%-26s %8.1f ms  %8.1f ms (%.1f to %.1f)  %7.1f MB\n", what, summary.first.milliseconds, summary.median,
        summary.fastest, summary.slowest, summary.peakMedian);
}

} // namespace

int main(int argc, char* argv[])
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 15;
    if (count < 1) {
        std::fprintf(stderr, "usage: startup_bench [warm runs] [client]\n");
        return 2;
    }
    const Program client{"talvenor", argc > 2 ? argv[2] : TALVENOR_CLIENT, "Login"};
    const Program floor{"startup_floor", TALVENOR_STARTUP_FLOOR, "Floor"};

    try {
        const Xvfb server;
        FirstPaintWatcher watcher(server.display());

        const Run clientFirst = runOnce(client, server, watcher);
        const Run floorFirst = runOnce(floor, server, watcher);
        std::vector<Run> clientWarm;
        std::vector<Run> floorWarm;
        for (int i = 0; i < count; ++i) {
            clientWarm.push_back(runOnce(client, server, watcher));
            floorWarm.push_back(runOnce(floor, server, watcher));
        }
        const Summary ours = summarise(clientFirst, clientWarm);
        const Summary least = summarise(floorFirst, floorWarm);

        std::printf("start to first frame on Xvfb %s (-noreset), %d warm runs each after a first run\n",
            server.display().c_str(), count);
        std::printf("%-26s %11s  %-27s  %10s\n", "", "first run", "warm median (fastest to slowest)", "peak memory");
        print("talvenor, login window", ours);
        print("floor, one empty window", least);
        std::printf("%-26s %8.2f     %8.2f %28.2f\n", "ratio", ours.first.milliseconds / least.first.milliseconds,
            ours.median / least.median, ours.peakMedian / least.peakMedian);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
