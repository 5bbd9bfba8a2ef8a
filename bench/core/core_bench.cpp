// From the start of the poll that delivers a plate until its "LPREVENT" line
// has arrived at a loopback access-control server, with the simulated SDK:
// without the archive (640 x 480; goal: median under 1 ms), and with the
// journal and the JPEG picture on at 1920 x 1080 side by side with the same
// without the archive (goal: within 2 x; the archive writes after the link
// has the plate). Every plate comes after the same idle pause as in
// bench_link, as plates come seconds apart in use. The gateway's threads run
// on the client CPU, the server's on the other.
#include <benchmark/benchmark.h>

#include "bench/core/pipeline.h"
#include "bench/support/affinity.h"
#include "bench/support/side_by_side.h"

using namespace kiv2zolt;

namespace {

using bench_core::Feed;
using bench_core::Pipeline;
using bench_core::seconds;

void BM_PlateToServer_NoArchive(benchmark::State& state) {
    bench_support::pin_current_thread(bench_support::kClientCpu);
    Feed feed;
    Pipeline pipeline(feed, false, 640, 480);
    bench_support::Samples latency("us", {40, 200, 30.0, 0.03});
    latency.run(state, [&] { return seconds(pipeline.deliver()); });
}
BENCHMARK(BM_PlateToServer_NoArchive)->UseRealTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The journal and the picture archived ("library") against the same plates
// and pictures without the archive ("raw"), alternating.
void BM_PlateToServer_Archive1080p(benchmark::State& state) {
    bench_support::pin_current_thread(bench_support::kClientCpu);
    Feed feed;
    Pipeline archived(feed, true, 1920, 1080);
    Pipeline bare(feed, false, 1920, 1080);
    bench_support::SideBySide latency(bench_support::Figure::kMicrosecondsPerItem, 1, "us",
                                      {20, 100, 30.0, 0.03});
    latency.run(
        state, [&] { return seconds(archived.deliver()); },
        [&] { return seconds(bare.deliver()); });
}
BENCHMARK(BM_PlateToServer_Archive1080p)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
