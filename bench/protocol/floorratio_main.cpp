// Runs the protocol benchmarks, then prints each one's processor time against its floor's, both
// measured in this run: the benchmark named "<name>Floor" is the floor of "<name>", the least work
// (a copy, a scan, a clock reading) the same result needs. With repetitions, the medians are
// compared; --benchmark_enable_random_interleaving=true lets the two take turns, so that other
// work on the machine weighs on both alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iomanip>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view floorSuffix = "Floor";

class FloorRatioReporter : public benchmark::ConsoleReporter {
public:
    FloorRatioReporter() : ConsoleReporter(OO_Tabular) { }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            Times& times = m_times[run.run_name.function_name];
            const double nanoseconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            if (run.run_type == Run::RT_Iteration)
                times.repetitions.push_back(nanoseconds);
            else if (run.aggregate_name == "median")
                times.median = nanoseconds;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nProcessor time against the floor, both in this run:\n" << std::fixed;
        for (const auto& [name, times] : m_times) {
            const auto floor = m_times.find(name + std::string(floorSuffix));
            if (floor == m_times.end())
                continue;
            const double measured = times.typical();
            const double least = floor->second.typical();
            out << "  " << std::left << std::setw(34) << name << std::right << std::setprecision(1) << std::setw(8)
                << measured << " ns   floor " << std::setw(7) << least << " ns   ratio " << std::setprecision(2)
                << measured / least << '\n';
        }
    }

private:
    struct Times {
        std::optional<double> median;
        std::vector<double> repetitions;

        // The median of the repetitions, whether the library reported it or not.
        [[nodiscard]] double typical() const
        {
            if (median || repetitions.empty())
                return median.value_or(0.0);
            std::vector<double> sorted = repetitions;
            std::ranges::sort(sorted);
            return sorted[sorted.size() / 2];
        }
    };

    std::map<std::string, Times> m_times;
};

} // namespace

int main(int argc, char* argv[])
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    FloorRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
