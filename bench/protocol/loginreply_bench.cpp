#include "protocol/loginreply.h"
#include "protocol/tags.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace talvenor;

const std::u16string received = u"35=LR\x01"
                                u"58=OK\x01"
                                u"9001=0\x01";

// What the main window does per received Login reply: copy the text, take the type out, read the rest.
void readLoginReply(benchmark::State& state)
{
    for (auto _ : state) {
        std::u16string message = received;
        const std::u16string type = takeMessageType(message);
        benchmark::DoNotOptimize(FIXParseMsg(type, message));
    }
}
BENCHMARK(readLoginReply);

// The least a reader does: copy the same text and look at each character once for a separator.
void readLoginReplyFloor(benchmark::State& state)
{
    for (auto _ : state) {
        const std::u16string message = received;
        benchmark::DoNotOptimize(std::ranges::count(message, SOH));
    }
}
BENCHMARK(readLoginReplyFloor);

} // namespace
