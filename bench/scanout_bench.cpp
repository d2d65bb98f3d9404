// Scan-out of whole 720 x 400 frames with every cell busy: varied characters and attributes,
// blinking cells and the cursor on, as the show's own screens are; a cell of every row changed
// in every frame (each line drawn again, as far as that cell), the same screen standing still
// (lines drawn only when the blink or the cursor moves), and the Enter prompt's frames: one row
// written anew in every retrace, its text a column further on, by the machine's own memory writes,
// on a screen without blinking cells (16 lines drawn a frame, the other 384 found unchanged). The
// prompt runs once with warm caches and once with them flushed between frames, as a window's frames
// find them after the machine slept until the next frame was due.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "machine/core/machine.h"
#include "machine/display/scanout_vga.h"

namespace {

// `attributeBits` selects the attribute bits used: 7Fh leaves the blink bit clear.
void FillBusyText(machine::Machine& m, uint8_t attributeBits = 0xFF) {
    auto text = m.TextMemory();
    for (size_t i = 0; i < text.size(); i += 2) {
        text[i] = static_cast<uint8_t>(i * 7 + 1);
        text[i + 1] = static_cast<uint8_t>((i * 13 + 0x17) & attributeBits);
    }
}

void ScanOutBusyText(benchmark::State& state, bool changeEveryRow) {
    machine::Machine m(machine::MachineOptions{.startScreen = false});
    uint64_t frames = 0;
    machine::VgaScanOut scanOut(m, [&](uint64_t, std::span<const uint8_t> rgb) {
        benchmark::DoNotOptimize(rgb.data());
        ++frames;
    });
    FillBusyText(m);
    for (auto _ : state) {
        if (changeEveryRow) {
            for (size_t row = 0; row < 25; ++row) m.TextMemory()[row * 160] ^= 1;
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

void ScanOutPrompt(benchmark::State& state, bool coldCaches) {
    machine::Machine m(machine::MachineOptions{.startScreen = false});
    uint64_t frames = 0;
    machine::VgaScanOut scanOut(m, [&](uint64_t, std::span<const uint8_t> rgb) {
        benchmark::DoNotOptimize(rgb.data());
        ++frames;
    });
    FillBusyText(m, 0x7F);  // the prompt's screen has no blinking cell
    constexpr char kPrompt[] = "  Jump on [ENTER] to Continue...";
    constexpr uint32_t kRow = 21;
    constexpr machine::Dots kRetrace = 412 * machine::kDotsPerLine;
    std::vector<uint8_t> flush(coldCaches ? 4u << 20 : 0);  // past the caches of one core
    uint32_t column = 2;
    int direction = 1;
    m.Advance(kRetrace - m.Now() % machine::kDotsPerFrame);
    for (auto _ : state) {
        // In the retrace: the text at its new column, each byte a write of the program's.
        for (uint32_t i = 0; i + 1 < sizeof kPrompt; ++i) {
            const pc::FarAddress cell{0xB800, static_cast<uint16_t>((kRow * 80 + column + i) * 2)};
            m.WriteByte(cell, static_cast<uint8_t>(kPrompt[i]));
            m.WriteByte(pc::FarAddress{cell.segment, static_cast<uint16_t>(cell.offset + 1)}, 0x0F);
        }
        if (column > 46 || column < 2) direction = -direction;
        column = static_cast<uint32_t>(static_cast<int>(column) + direction);
        m.Advance((m.Now() / machine::kDotsPerFrame + 1) * machine::kDotsPerFrame + kRetrace -
                  m.Now());
        if (coldCaches) {
            state.PauseTiming();
            for (size_t i = 0; i < flush.size(); i += 64) flush[i] = static_cast<uint8_t>(i);
            benchmark::ClobberMemory();
            state.ResumeTiming();
        }
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
void BM_ScanOutPromptFrame(benchmark::State& state) {
    ScanOutPrompt(state, false);
}
void BM_ScanOutPromptFrameColdCaches(benchmark::State& state) {
    ScanOutPrompt(state, true);
}
BENCHMARK(BM_ScanOutPromptFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanOutPromptFrameColdCaches)->Unit(benchmark::kMicrosecond)->Iterations(4000);

// The same frames with no scan-out attached: what the machine's clock itself costs.
void BM_MachineFrameWithoutScanOut(benchmark::State& state) {
    machine::Machine m(machine::MachineOptions{.startScreen = false});
    for (auto _ : state) m.Advance(machine::kDotsPerFrame);
}
BENCHMARK(BM_MachineFrameWithoutScanOut)->Unit(benchmark::kMicrosecond);

}  // namespace
