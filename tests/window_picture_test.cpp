// The window's software picture: the rows and rectangles it writes for a frame's changed lines
// hold exactly what the plain mapping gives pixel by pixel (nearest frame line and column,
// SDL's own colour mapping), in windows of whole-number and fractional scales, and nothing
// outside them is touched.
#include "host/window_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = vga::kFrameWidth;
constexpr int kHeight = vga::kFrameHeight;
constexpr uint32_t kUntouched = 0x5A5A5A5A;

struct WindowCase {
    int width, height;
    bool squarePixels;
};

// Scale 1, 2 and 3 at 4:3; odd and fractional sizes, letterboxed and pillarboxed; smaller than
// the frame; square pixels at whole and fractional scales.
constexpr WindowCase kWindows[] = {
    {720, 540, false},  {1440, 1080, false}, {2160, 1620, false}, {721, 541, false},
    {1000, 700, false}, {1024, 768, false},  {1920, 1080, false}, {1366, 768, false},
    {640, 480, false},  {300, 200, false},   {3, 2, false},       {1, 1, false},
    {720, 400, true},   {1440, 800, true},   {1366, 768, true},   {2880, 1600, true},
};

constexpr uint32_t kFormats[] = {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ABGR8888,
                                 SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_BGRA8888,
                                 SDL_PIXELFORMAT_ARGB2101010};

std::vector<uint8_t> NoisyFrame() {
    std::mt19937 random(7);
    std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 3);
    for (auto& byte : frame) byte = static_cast<uint8_t>(random());
    return frame;
}

// Writes `changed` of `frame` into a window of untouched pixels and checks every pixel and the
// rectangles against the mapping worked out for each pixel on its own.
void Check(const WindowCase& window, const SDL_PixelFormat& format, int padding,
           const std::vector<uint8_t>& frame, const host::FrameLines& changed,
           const std::string& what) {
    SCOPED_TRACE(what);
    const SDL_Rect target = host::PictureRect(window.width, window.height, window.squarePixels);
    const int pitch = window.width * 4 + padding;
    std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * window.height + 4);
    for (size_t i = 0; i + 4 <= pixels.size(); i += 4) std::memcpy(&pixels[i], &kUntouched, 4);

    host::ScaledPicture picture;
    picture.Layout(target, format);
    std::vector<SDL_Rect> rects;
    picture.Write(frame.data(), changed, pixels.data(), pitch, rects);

    std::vector<int> covered(static_cast<size_t>(window.height), 0);
    for (const SDL_Rect& r : rects) {
        EXPECT_EQ(r.x, target.x);
        EXPECT_EQ(r.w, target.w);
        for (int y = r.y; y < r.y + r.h; ++y) {
            ASSERT_TRUE(y >= 0 && y < window.height) << "rect row " << y;
            ++covered[static_cast<size_t>(y)];
        }
    }
    int wrong = 0;
    for (int y = 0; y < window.height; ++y) {
        const bool inside = y >= target.y && y < target.y + target.h;
        const int line = inside ? (2 * (y - target.y) + 1) * kHeight / (2 * target.h) : 0;
        const bool written = inside && changed[static_cast<size_t>(line)];
        EXPECT_EQ(covered[static_cast<size_t>(y)], written ? 1 : 0) << "row " << y;
        for (int x = 0; x < window.width; ++x) {
            uint32_t expected = kUntouched;
            if (written && x >= target.x && x < target.x + target.w) {
                const int column = (2 * (x - target.x) + 1) * kWidth / (2 * target.w);
                const uint8_t* p = &frame[(static_cast<size_t>(line) * kWidth + column) * 3];
                expected = SDL_MapRGB(&format, p[0], p[1], p[2]);
            }
            uint32_t actual;
            std::memcpy(&actual, &pixels[static_cast<size_t>(y) * pitch + x * 4], 4);
            if (actual != expected && ++wrong <= 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << actual
                              << " instead of " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(WindowPicture, EveryPixelIsTheNearestFrameLineAndColumn) {
    const std::vector<uint8_t> frame = NoisyFrame();
    host::FrameLines all;
    all.set();
    // The first and last lines, a run, lone lines and neighbours with gaps between.
    host::FrameLines some;
    for (int line : {0, 1, 2, 3, 57, 58, 60, 199, 200, 311, 398, 399}) some.set(line);
    for (int line = 120; line < 136; ++line) some.set(line);
    for (uint32_t code : kFormats) {
        SDL_PixelFormat* format = SDL_AllocFormat(code);
        ASSERT_NE(format, nullptr) << SDL_GetError();
        for (const WindowCase& w : kWindows) {
            const std::string name = std::string(SDL_GetPixelFormatName(code)) + " " +
                                     std::to_string(w.width) + "x" + std::to_string(w.height) +
                                     (w.squarePixels ? " square" : "");
            Check(w, *format, 0, frame, all, name + ", all lines");
            Check(w, *format, 12, frame, some, name + ", some lines, padded rows");
            Check(w, *format, 0, frame, host::FrameLines{}, name + ", no lines");
        }
        SDL_FreeFormat(format);
    }
}

}  // namespace
