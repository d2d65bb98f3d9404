// The GIF writer's LZW coder on one 720 x 540 picture: text of two colours (as the DOS prompt
// scrolls), and noise of 16 and of 256 colours (the worst case: the table fills every few
// thousand pixels). Pixels per second and the coded bytes per pixel.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "host/record/gif_writer.h"
#include "pc/vga_registers.h"

namespace {

constexpr int kWidth = vga::kFrameWidth, kHeight = vga::kAspectHeight;  // as a GIF records it

std::vector<uint8_t> Picture(int kind) {
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight);
    std::mt19937 random(1);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t& p = pixels[size_t(y) * kWidth + size_t(x)];
            if (kind == 0) {
                // Rows of 9 x 16 cells, a glyph-like pattern in some of them.
                const unsigned cell = unsigned(x / 9 + y / 16 * 80) * 2654435761u >> 28;
                p = cell < 9 && ((x % 9) * 7 + (y % 16) * 3 + int(cell)) % 5 < 2 ? 1 : 0;
            } else {
                p = static_cast<uint8_t>(random() % (kind == 1 ? 16 : 256));
            }
        }
    }
    return pixels;
}

void BM_GifImageData(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::vector<uint8_t> pixels = Picture(kind);
    const int minCodeSize = kind == 0 ? 2 : kind == 1 ? 4 : 8;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        out.clear();
        host::AppendGifImageData(pixels, minCodeSize, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
    state.counters["bytes_per_pixel"] = static_cast<double>(out.size()) / double(pixels.size());
    state.SetLabel(kind == 0 ? "text" : kind == 1 ? "noise of 16" : "noise of 256");
}

BENCHMARK(BM_GifImageData)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
