// What writing the window's software picture costs: a frame changed in every pixel of every line
// (more than the opening and entry effects change) scaled into 32-bit pixels at the window sizes
// users see, in the X server's usual pixel format and one the direct paths do not cover.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "host/window/window_picture.h"

namespace {

void WritePicture(benchmark::State& state, int width, int height, uint32_t formatCode) {
    // Two frames that differ everywhere, shown by turns.
    std::mt19937 random(1);
    std::vector<uint8_t> frames[2];
    for (auto& frame : frames) {
        frame.resize(size_t{vga::kFrameWidth} * vga::kFrameHeight * 3);
        for (auto& byte : frame) byte = static_cast<uint8_t>(random() & 0x3F) << 2;
    }
    for (size_t i = 0; i < frames[1].size(); ++i) frames[1][i] |= frames[0][i] == frames[1][i];
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    SDL_PixelFormat* format = SDL_AllocFormat(formatCode);
    host::ScaledPicture picture;
    picture.Layout(host::PictureRect(width, height, false), *format);
    host::FrameLines all;
    all.set();
    std::vector<SDL_Rect> rects;
    size_t turn = 0;
    for (auto _ : state) {
        picture.Write(frames[turn++ % 2].data(), all, pixels.data(), width * 4, rects);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    SDL_FreeFormat(format);
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PictureScale1(benchmark::State& state) {
    WritePicture(state, 720, 540, SDL_PIXELFORMAT_RGB888);
}
void BM_PictureScale2(benchmark::State& state) {
    WritePicture(state, 1440, 1080, SDL_PIXELFORMAT_RGB888);
}
void BM_PictureFullscreen1024x768(benchmark::State& state) {
    WritePicture(state, 1024, 768, SDL_PIXELFORMAT_RGB888);
}
void BM_PictureScale2Bgra(benchmark::State& state) {
    WritePicture(state, 1440, 1080, SDL_PIXELFORMAT_BGRA8888);
}

BENCHMARK(BM_PictureScale1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureScale2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureFullscreen1024x768)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureScale2Bgra)->Unit(benchmark::kMicrosecond);

}  // namespace
