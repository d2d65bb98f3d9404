// What the window costs: the whole process's CPU seconds per second of a window run (the
// machine paced to the wall clock, its scan-out, the chip's sound and presenting), with SDL's
// offscreen video driver and its dummy sound, so it runs without a display. Where OpenGL is
// drawn by the CPU, as here, the window writes its own pixels; the figure is that path's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

#include "host/cli/options.h"
#include "host/interactive/frontend.h"
#include "host/record/cpu_time.h"

namespace {

double ProcessCpuSeconds() {
    return host::CpuSeconds(RUSAGE_SELF);
}

void WindowRun(benchmark::State& state, int scale, bool sound) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    constexpr double kSeconds = 10;  // past the opening effects, into the prompt
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        host::Options options;
        options.frontend = host::FrontendKind::kWindow;
        options.scale = scale;
        options.sound = sound;
        options.timeLimit = kSeconds;
        const double before = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        host::RunWindow(options);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += ProcessCpuSeconds() - before;
    }
    state.counters["cpu_s_per_s"] = cpu / wall;
}

void BM_WindowScale1Sound(benchmark::State& state) {
    WindowRun(state, 1, true);
}
void BM_WindowScale2Sound(benchmark::State& state) {
    WindowRun(state, 2, true);
}
void BM_WindowScale1Silent(benchmark::State& state) {
    WindowRun(state, 1, false);
}

BENCHMARK(BM_WindowScale1Sound)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_WindowScale2Sound)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_WindowScale1Silent)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
