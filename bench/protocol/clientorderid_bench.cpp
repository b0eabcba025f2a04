#include "protocol/clientorderid.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

void generateUniqueIdFromSystemClock(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(talvenor::generateUniqueId());
}
BENCHMARK(generateUniqueIdFromSystemClock);

// The least an identifier needs: read the clock and make a text of its eight characters.
void generateUniqueIdFromSystemClockFloor(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::system_clock::now());
        benchmark::DoNotOptimize(std::u16string(talvenor::identifierLength, u'0'));
    }
}
BENCHMARK(generateUniqueIdFromSystemClockFloor);

} // namespace
