// Scan-out of whole 720 x 400 frames with every cell busy: varied characters and attributes,
// blinking cells and the cursor on, as the show's own screens are; every row changed in every
// frame (each line drawn), and the same screen standing still (lines drawn only when the blink
// or the cursor moves).
#include <benchmark/benchmark.h>

#include "machine/machine.h"
#include "machine/scanout_vga.h"

namespace {

void ScanOutBusyText(benchmark::State& state, bool changeEveryRow) {
    machine::Machine m(machine::MachineOptions{.startScreen = false});
    uint64_t frames = 0;
    machine::VgaScanOut scanOut(m, [&](uint64_t, std::span<const uint8_t> rgb) {
        benchmark::DoNotOptimize(rgb.data());
        ++frames;
    });
    auto text = m.TextMemory();
    for (size_t i = 0; i < text.size(); i += 2) {
        text[i] = static_cast<uint8_t>(i * 7 + 1);
        text[i + 1] = static_cast<uint8_t>(i * 13 + 0x17);
    }
    for (auto _ : state) {
        if (changeEveryRow) {
            for (size_t row = 0; row < 25; ++row) text[row * 160] ^= 1;
        }
        m.Advance(machine::kDotsPerFrame);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
void BM_ScanOutBusyTextFrame(benchmark::State& state) {
    ScanOutBusyText(state, true);
}
void BM_ScanOutStillTextFrame(benchmark::State& state) {
    ScanOutBusyText(state, false);
}
BENCHMARK(BM_ScanOutBusyTextFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanOutStillTextFrame)->Unit(benchmark::kMicrosecond);

// The same frames with no scan-out attached: what the machine's clock itself costs.
void BM_MachineFrameWithoutScanOut(benchmark::State& state) {
    machine::Machine m(machine::MachineOptions{.startScreen = false});
    for (auto _ : state) m.Advance(machine::kDotsPerFrame);
}
BENCHMARK(BM_MachineFrameWithoutScanOut)->Unit(benchmark::kMicrosecond);

}  // namespace
