// The window's software picture: after each frame, every pixel of the window holds what the
// plain mapping gives pixel by pixel (nearest frame line and column, SDL's own colour mapping),
// in windows of whole-number and fractional scales and in several pixel formats; the
// rectangles it hands on cover every pixel that changed; nothing outside the picture is touched.
#include "host/window/window_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = vga::kFrameWidth;
constexpr int kHeight = vga::kFrameHeight;
constexpr size_t kLineBytes = size_t{kWidth} * 3;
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

std::vector<uint8_t> NoisyFrame(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> frame(kLineBytes * kHeight);
    for (auto& byte : frame) byte = static_cast<uint8_t>(random());
    return frame;
}

// A window's pixels, the picture in them, and what it should show.
class Window {
  public:
    Window(const WindowCase& window, const SDL_PixelFormat& format, int padding)
        : window_(window),
          format_(format),
          target_(host::PictureRect(window.width, window.height, window.squarePixels)),
          pitch_(window.width * 4 + padding),
          pixels_(static_cast<size_t>(pitch_) * window.height + 4) {
        for (size_t i = 0; i + 4 <= pixels_.size(); i += 4)
            std::memcpy(&pixels_[i], &kUntouched, 4);
        picture_.Layout(target_, format);
        shown_.assign(static_cast<size_t>(kHeight), nullptr);
    }

    // Starts afresh as after a resize to the same size: a new layout over pixels left as they
    // were, which the picture must not take for what it wrote.
    void Relayout() {
        for (size_t i = 0; i + 4 <= pixels_.size(); i += 4)
            std::memcpy(&pixels_[i], &kUntouched, 4);
        picture_.Layout(target_, format_);
        shown_.assign(static_cast<size_t>(kHeight), nullptr);
    }

    // Writes `changed` of `frame` (which must outlive the checks), then checks every pixel and
    // that the rectangles cover every pixel that changed.
    void WriteAndCheck(const std::vector<uint8_t>& frame, const host::FrameLines& changed) {
        const std::vector<uint8_t> before = pixels_;
        std::vector<SDL_Rect> rects;
        picture_.Write(frame.data(), changed, pixels_.data(), pitch_, rects);
        for (int line = 0; line < kHeight; ++line) {
            if (changed[static_cast<size_t>(line)]) {
                shown_[static_cast<size_t>(line)] = &frame[static_cast<size_t>(line) * kLineBytes];
            }
        }
        std::vector<uint8_t> covered(static_cast<size_t>(window_.width) * window_.height, 0);
        for (const SDL_Rect& r : rects) {
            ASSERT_TRUE(r.w > 0 && r.h > 0 && r.x >= target_.x && r.y >= target_.y &&
                        r.x + r.w <= target_.x + target_.w && r.y + r.h <= target_.y + target_.h)
                << "rect " << r.x << "," << r.y << " " << r.w << "x" << r.h;
            for (int y = r.y; y < r.y + r.h; ++y) {
                for (int x = r.x; x < r.x + r.w; ++x)
                    covered[static_cast<size_t>(y) * window_.width + x] = 1;
            }
        }
        int wrong = 0, uncovered = 0;
        for (int y = 0; y < window_.height; ++y) {
            for (int x = 0; x < window_.width; ++x) {
                const size_t at = static_cast<size_t>(y) * pitch_ + x * 4;
                uint32_t actual, previous;
                std::memcpy(&actual, &pixels_[at], 4);
                std::memcpy(&previous, &before[at], 4);
                const uint32_t expected = Expected(x, y);
                if (actual != expected && ++wrong <= 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << actual
                                  << " instead of " << expected;
                }
                if (actual != previous && !covered[static_cast<size_t>(y) * window_.width + x] &&
                    ++uncovered <= 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " changed outside the rects";
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(uncovered, 0);
    }

  private:
    uint32_t Expected(int x, int y) const {
        if (x < target_.x || x >= target_.x + target_.w || y < target_.y ||
            y >= target_.y + target_.h)
            return kUntouched;
        const int line = (2 * (y - target_.y) + 1) * kHeight / (2 * target_.h);
        const int column = (2 * (x - target_.x) + 1) * kWidth / (2 * target_.w);
        const uint8_t* rgb = shown_[static_cast<size_t>(line)];
        if (rgb == nullptr) return kUntouched;
        const uint8_t r = rgb[column * 3], g = rgb[column * 3 + 1], b = rgb[column * 3 + 2];
        if (format_.format == SDL_PIXELFORMAT_ARGB2101010) {
            // Wider than the frame's channels (where SDL's own mapping shifts by a negative
            // amount): each 8-bit value's top bits repeated below it, white still white.
            auto ten = [](uint32_t v) { return v << 2 | v >> 6; };
            return 0xC0000000 | ten(r) << 20 | ten(g) << 10 | ten(b);
        }
        return SDL_MapRGB(&format_, r, g, b);
    }

    WindowCase window_;
    const SDL_PixelFormat& format_;
    SDL_Rect target_;
    int pitch_;
    std::vector<uint8_t> pixels_;
    host::ScaledPicture picture_;
    std::vector<const uint8_t*> shown_;  // the frame line each window line should show
};

TEST(WindowPicture, EveryPixelIsTheNearestFrameLineAndColumnOfTheFrameShown) {
    const std::vector<uint8_t> first = NoisyFrame(7), other = NoisyFrame(8);
    host::FrameLines all;
    all.set();
    // The first and last lines, a run, lone lines and neighbours with gaps between.
    host::FrameLines some;
    for (int line : {0, 1, 2, 3, 57, 58, 60, 199, 200, 311, 398, 399}) some.set(line);
    for (int line = 120; line < 136; ++line) some.set(line);
    // `first` with parts of some lines changed: runs at either end and inside, one pixel, one
    // colour channel, neighbouring lines with parts far apart (the one below further left, or
    // right, or both); and lines said to have changed that show the same as before.
    std::vector<uint8_t> patched = first;
    host::FrameLines patchedLines;
    auto patch = [&](int line, int from, int to, int channel = -1) {
        for (int x = from; x < to; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (channel < 0 || c == channel)
                    patched[static_cast<size_t>(line) * kLineBytes + x * 3 + c] ^= 0xA5;
            }
        }
        patchedLines.set(static_cast<size_t>(line));
    };
    patch(0, 0, 1);
    patch(1, 719, 720);
    patch(2, 0, 720);
    patch(57, 300, 301, 2);
    patch(58, 10, 40);
    patch(59, 650, 700);
    patch(150, 1, 2, 0);
    patch(151, 100, 500);
    patch(152, 20, 30);
    patch(399, 700, 720);
    patchedLines.set(7);
    patchedLines.set(300);

    for (uint32_t code : kFormats) {
        SDL_PixelFormat* format = SDL_AllocFormat(code);
        ASSERT_NE(format, nullptr) << SDL_GetError();
        for (const WindowCase& w : kWindows) {
            const std::string name = std::string(SDL_GetPixelFormatName(code)) + " " +
                                     std::to_string(w.width) + "x" + std::to_string(w.height) +
                                     (w.squarePixels ? " square" : "");
            {
                SCOPED_TRACE(name + ": a whole frame, then another");
                Window window(w, *format, 0);
                window.WriteAndCheck(first, all);
                window.WriteAndCheck(other, all);
                window.WriteAndCheck(other, host::FrameLines{});
            }
            {
                SCOPED_TRACE(name + ": some lines, then parts of lines, padded rows");
                Window window(w, *format, 12);
                window.WriteAndCheck(first, some);
                window.WriteAndCheck(first, all);
                window.WriteAndCheck(patched, patchedLines);
                window.WriteAndCheck(first, patchedLines);
            }
            {
                SCOPED_TRACE(name + ": the same frame after a new layout");
                Window window(w, *format, 4);
                window.WriteAndCheck(first, all);
                window.Relayout();
                window.WriteAndCheck(first, some);
                window.WriteAndCheck(first, all);
            }
        }
        SDL_FreeFormat(format);
    }
}

}  // namespace
