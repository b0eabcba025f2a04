#include "protocol/messages.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace talvenor;

const TradeReport report{Side::Buy, u"ABC", 100, 12.5, u"t1", u"t1008KS001"};

void composeTradeReportExample(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(composeTradeReport(report));
}
BENCHMARK(composeTradeReportExample);

// The least a composer does: make a new text of the same message, copied whole.
void composeTradeReportExampleFloor(benchmark::State& state)
{
    const std::u16string composed = composeTradeReport(report);
    for (auto _ : state)
        benchmark::DoNotOptimize(std::u16string(composed));
}
BENCHMARK(composeTradeReportExampleFloor);

} // namespace
