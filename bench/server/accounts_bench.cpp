// Loading an accounts file and checking logins, as the order server does at start and per Logon
// request.
//
//   accounts_bench
//
// Loading is compared with a floor that does the least any loader must (split the lines, copy
// three parts of each) at 10,000, 40,000 and 160,000 accounts: when loading is linear, the ratio
// of the two stays the same at every size. Login checks are timed, in turn, for an unknown user
// id and for wrong and right passwords of a hashed and a plain-text account: equal times leave
// nothing to learn from the time of an answer.

#include "median.h"

#include "server/login/accounts.h"
#include "server/login/passwordhash.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using talvenor::orderserver::Accounts;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double bestOf(int runs, const std::function<void()>& work)
{
    Clock::duration best = Clock::duration::max();
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, Clock::now() - start);
    }
    return milliseconds(best);
}

std::string accountsText(std::size_t count, const std::string& password)
{
    std::string text = "# user:password:tradertype\n";
    for (std::size_t i = 0; i < count; ++i)
        text += "trader" + std::to_string(i) + ':' + password + ':' + std::to_string(i % 2) + '\n';
    return text;
}

std::vector<std::string> floorParse(std::string_view text)
{
    std::vector<std::string> parts;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t first = line.find(':');
        const std::size_t last = line.rfind(':');
        parts.emplace_back(line.substr(0, first));
        parts.emplace_back(line.substr(first + 1, last - first - 1));
        parts.emplace_back(line.substr(last + 1));
    }
    return parts;
}

void benchLoading(const char* kind, const std::string& password)
{
    std::printf("Loading accounts with %s passwords (best of 5)\n", kind);
    std::printf("  %8s %10s %10s %12s %15s %16s\n", "accounts", "load ms", "floor ms", "load/floor", "us per account",
        "vs 10,000 each");
    double firstPerAccount = 0;
    for (const std::size_t count : {std::size_t{10000}, std::size_t{40000}, std::size_t{160000}}) {
        const std::string text = accountsText(count, password);
        const double load = bestOf(5, [&] { (void)Accounts::parse(text, "accounts"); });
        const double floor = bestOf(5, [&] { (void)floorParse(text); });
        const double perAccount = load * 1000 / static_cast<double>(count);
        if (firstPerAccount == 0)
            firstPerAccount = perAccount;
        std::printf("  %8zu %10.2f %10.2f %12.2f %15.3f %16.2f\n", count, load, floor, load / floor, perAccount,
            perAccount / firstPerAccount);
    }
    // Caches make the floor's time per line grow with the size as well.
    std::printf("  (linear: load/floor the same at every size)\n\n");
}

void benchLoginChecks()
{
    const std::string hash = talvenor::orderserver::hashPassword("pw");
    const Accounts accounts = Accounts::parse(accountsText(40000, hash) + "plain:pw:0\n", "accounts");
    (void)talvenor::orderserver::dummyPasswordHash();

    struct Check {
        const char* what;
        std::string_view userId;
        std::string_view password;
        std::vector<double> times;
    };
    std::vector<Check> checks = {
        {"unknown user id", "nobody", "guess", {}},
        {"wrong password, hashed account", "trader17", "guess", {}},
        {"wrong password, plain-text account", "plain", "guess", {}},
        {"right password, hashed account", "trader17", "pw", {}},
        {"right password, plain-text account", "plain", "pw", {}},
    };
    // In turn, so that a change in the machine's load falls on every kind alike.
    for (int run = 0; run < 21; ++run) {
        for (Check& check : checks) {
            const auto start = Clock::now();
            (void)accounts.checkLogin(check.userId, check.password);
            check.times.push_back(milliseconds(Clock::now() - start));
        }
    }
    std::printf("Login checks among 40,000 accounts (median of 21)\n");
    const double unknown = median(checks.front().times);
    for (const Check& check : checks)
        std::printf(
            "  %-36s %8.2f ms  %.3f of unknown\n", check.what, median(check.times), median(check.times) / unknown);
}

} // namespace

int main()
{
    benchLoading("plain-text", "s3cret");
    benchLoading("hashed", talvenor::orderserver::hashPassword("s3cret"));
    benchLoginChecks();
    return 0;
}
