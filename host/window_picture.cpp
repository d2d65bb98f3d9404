/*
 * Scales a frame of RGB bytes into 32-bit window pixels by nearest neighbour. Layout must come
 * first: it works out which window rows and columns show each frame line and column, and how a
 * colour is packed. Write then takes each changed line through Convert, into the one-line buffer
 * converted_, and through Widen, into the line's first window row, which is copied to its other
 * rows. Pixels outside the target rectangle are left alone.
 */
#include "host/window_picture.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

constexpr int kFrameWidth = vga::kFrameWidth;
constexpr int kFrameHeight = vga::kFrameHeight;

}  // namespace

// Tries the full width first, and falls back to the full height when that is too tall. At 4:3 a
// 1920 x 1080 window gives h = 1440, too tall, so the picture is 1440 x 1080 at x = 240.
SDL_Rect PictureRect(int width, int height, bool squarePixels) {
    const double aspect = squarePixels ? double{kFrameWidth} / kFrameHeight : 4.0 / 3.0;
    int w = width, h = static_cast<int>(width / aspect + 0.5);
    if (h > height) {
        h = height;
        w = static_cast<int>(height * aspect + 0.5);
    }
    return SDL_Rect{(width - w) / 2, (height - h) / 2, w, h};
}

void ScaledPicture::Layout(const SDL_Rect& target, const SDL_PixelFormat& format) {
    target_ = target;
    const int w = std::max(0, target.w), h = std::max(0, target.h);
    firstRow_.fill(0);
    endRow_.fill(0);
    // Lines grow with rows, so each line's rows are one run.
    for (int y = 0; y < h; ++y) {
        const int line = static_cast<int>((2 * int64_t{y} + 1) * kFrameHeight / (2 * int64_t{h}));
        // An end of 0 marks a line not met yet, as a line that has a row ends at 1 or more.
        if (endRow_[line] == 0) firstRow_[line] = y;
        endRow_[line] = y + 1;
    }
    columnOf_.resize(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        columnOf_[static_cast<size_t>(x)] =
            static_cast<int>((2 * int64_t{x} + 1) * kFrameWidth / (2 * int64_t{w}));
    }
    // At k times the frame's width, column x shows frame column x / k: each frame pixel k times.
    repeat_ = w > 0 && w % kFrameWidth == 0 ? w / kFrameWidth : 0;
    redLoss_ = format.Rloss;
    greenLoss_ = format.Gloss;
    blueLoss_ = format.Bloss;
    redShift_ = format.Rshift;
    greenShift_ = format.Gshift;
    blueShift_ = format.Bshift;
    alpha_ = format.Amask;
    // The fast paths write three whole bytes and OR in alpha, so alpha may not overlap the low 24
    // bits.
    const bool bytes = format.Rloss == 0 && format.Gloss == 0 && format.Bloss == 0 &&
                       format.Gshift == 8 && (format.Amask & 0xFFFFFF) == 0;
    layout_ = !bytes                                      ? Channels::kOther
              : format.Rshift == 16 && format.Bshift == 0 ? Channels::kRgbHighToLow
              : format.Rshift == 0 && format.Bshift == 16 ? Channels::kRgbLowToHigh
                                                          : Channels::kOther;
}

void ScaledPicture::Convert(const uint8_t* rgb) {
    uint32_t* out = converted_.data();
    // The usual formats whole bytes at a time: four bytes read from a pixel's red give
    // R | G << 8 | B << 16 | (the next pixel's red) << 24. The last pixel is read on its own,
    // as the frame may end with it.
    constexpr int kWhole = kFrameWidth - 1;
    auto four = [rgb](int x) {
        uint32_t v;
        std::memcpy(&v, rgb + 3 * x, 4);
        return v;
    };
    const uint32_t alpha = alpha_;  // (a local: the stores could otherwise change it)
    switch (layout_) {
        case Channels::kRgbHighToLow:  // R << 16 | G << 8 | B
            // Bytes 11 22 33 and the next red 44 (hex) load as 0x44332211; swapped that is
            // 0x11223344, and the shift drops the 44 to leave 0x112233.
            for (int x = 0; x < kWhole; ++x) out[x] = __builtin_bswap32(four(x)) >> 8 | alpha;
            break;
        case Channels::kRgbLowToHigh:  // B << 16 | G << 8 | R
            for (int x = 0; x < kWhole; ++x) out[x] = (four(x) & 0xFFFFFF) | alpha;
            break;
        case Channels::kOther:
            break;
    }
    // The fast paths leave just the last pixel to the general loop; other formats take the whole
    // line through it.
    const int from = layout_ == Channels::kOther ? 0 : kWhole;
    const int rl = redLoss_, gl = greenLoss_, bl = blueLoss_;
    const int rs = redShift_, gs = greenShift_, bs = blueShift_;
    for (int x = from; x < kFrameWidth; ++x) {
        const uint8_t* p = rgb + 3 * x;
        // With red at bit 24, green at 16, blue at 8 and an alpha mask of 0xFF, the colour 11 22
        // 33 (hex) becomes 0x112233FF.
        out[x] = static_cast<uint32_t>(p[0] >> rl) << rs | static_cast<uint32_t>(p[1] >> gl) << gs |
                 static_cast<uint32_t>(p[2] >> bl) << bs | alpha;
    }
}

// Needs Convert to have run for the same line, and room in `out` for the full target width.
void ScaledPicture::Widen(uint32_t* out) const {
    const uint32_t* in = converted_.data();
    switch (repeat_) {
        case 1:
            std::memcpy(out, in, sizeof converted_);
            return;
        case 2:
            for (int x = 0; x < kFrameWidth; ++x) out[2 * x] = out[2 * x + 1] = in[x];
            return;
        // Widths that are no multiple of 720 look up each column in the table from Layout.
        case 0: {
            const int w = static_cast<int>(columnOf_.size());
            const int* column = columnOf_.data();
            for (int x = 0; x < w; ++x) out[x] = in[column[x]];
            return;
        }
        default:
            for (int x = 0; x < kFrameWidth; ++x) std::fill_n(out + x * repeat_, repeat_, in[x]);
            return;
    }
}

void ScaledPicture::Write(const uint8_t* rgb, const FrameLines& changed, uint8_t* pixels, int pitch,
                          std::vector<SDL_Rect>& rects) {
    // Cleared before the early return, so that an empty target leaves no old rectangles to be
    // pushed.
    rects.clear();
    if (target_.w <= 0 || target_.h <= 0) return;
    const size_t rowBytes = static_cast<size_t>(target_.w) * 4;
    auto row = [&](int y) {
        return pixels + static_cast<ptrdiff_t>(target_.y + y) * pitch +
               static_cast<ptrdiff_t>(target_.x) * 4;
    };
    for (int line = 0; line < kFrameHeight; ++line) {
        const int first = firstRow_[static_cast<size_t>(line)];
        const int end = endRow_[static_cast<size_t>(line)];
        // Rows of unchanged lines keep what `pixels` held, so after a new layout or with a new
        // buffer every line must be marked as changed.
        if (!changed[static_cast<size_t>(line)] || end == 0) continue;
        // The line once into its first row, the same pixels copied into the rest.
        Convert(rgb + static_cast<size_t>(line) * kFrameWidth * 3);
        uint8_t* top = row(first);
        Widen(reinterpret_cast<uint32_t*>(top));
        for (int y = first + 1; y < end; ++y) std::memcpy(row(y), top, rowBytes);
        if (!rects.empty() && rects.back().y + rects.back().h == target_.y + first) {
            rects.back().h += end - first;
        } else {
            rects.push_back(SDL_Rect{target_.x, target_.y + first, target_.w, end - first});
        }
    }
}

}  // namespace host
