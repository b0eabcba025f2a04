#include "protocol/loginreply.h"

#include <benchmark/benchmark.h>

namespace {

using namespace talvenor;

// What the main window does per received Login reply: copy the text, take the type out, read the rest.
void readLoginReply(benchmark::State& state)
{
    const std::u16string received = u"35=LR\x01"
                                    u"58=OK\x01"
                                    u"9001=0\x01";
    for (auto _ : state) {
        std::u16string message = received;
        const std::u16string type = takeMessageType(message);
        benchmark::DoNotOptimize(FIXParseMsg(type, message));
    }
}
BENCHMARK(readLoginReply);

} // namespace
