/*
 * Formats a system_clock time as UTC ISO 8601 text with milliseconds. Each thread caches the text
 * up to the dot of the current second, so a call in the same second only adds three digits and the
 * Z.
 */
#include "server/console/timestamp.h"

#include <cstdio>

namespace talvenor::orderserver {

std::string utcTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // Every record and console line asks; the calendar part changes only once a second.
    thread_local sys_seconds cachedSecond{};
    thread_local char cached[32] = {};

    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const auto second = floor<seconds>(milliseconds);
    // An empty cache also counts as stale. cachedSecond starts at the epoch, so a time in that
    // very second would otherwise find nothing written.
    if (second != cachedSecond || cached[0] == '\0') {
        const auto day = floor<days>(second);
        const year_month_day date(day);
        const hh_mm_ss clock(second - day);
        std::snprintf(cached, sizeof cached, "%04d-%02u-%02uT%02d:%02d:%02d.", static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
            static_cast<int>(clock.seconds().count()));
        cachedSecond = second;
    }
    // Flooring both values keeps the fraction in 0 to 999, even before the epoch; 42 ms gives the
    // digits 0, 4 and 2, so ".042Z".
    const auto fraction = static_cast<int>((milliseconds - second).count());
    std::string text(cached);
    text += static_cast<char>('0' + fraction / 100);
    text += static_cast<char>('0' + fraction / 10 % 10);
    text += static_cast<char>('0' + fraction % 10);
    text += 'Z';
    return text;
}

} // namespace talvenor::orderserver
