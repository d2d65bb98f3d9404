#include "host/window/window_picture.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace {

// The pixels [first, end) of a frame line in which `now` differs from `before`; first == end
// when none does.
void DifferingPixels(const uint8_t* now, const uint8_t* before, int& first, int& end) {
    constexpr int kBytes = vga::kFrameWidth * 3;
    auto word = [](const uint8_t* p, int at) {
        uint64_t v;
        std::memcpy(&v, p + at, 8);
        return v;
    };
    int from = 0;
#if defined(__SSE2__)
    // Equal runs passed over 32 bytes at a time, then narrowed down as below.
    auto equal32 = [&](int at) {
        const auto block = [&](const uint8_t* p, int offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + offset));
        };
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(block(now, 0), block(before, 0)),
                                           _mm_cmpeq_epi8(block(now, 16), block(before, 16)));
        return _mm_movemask_epi8(same) == 0xFFFF;
    };
    while (from + 32 <= kBytes && equal32(from)) from += 32;
#endif
    while (from + 8 <= kBytes && word(now, from) == word(before, from)) from += 8;
    while (from < kBytes && now[from] == before[from]) ++from;
    if (from == kBytes) {
        first = end = 0;
        return;
    }
    int to = kBytes;
#if defined(__SSE2__)
    while (to - 32 >= from && equal32(to - 32)) to -= 32;
#endif
    while (to - 8 >= from && word(now, to - 8) == word(before, to - 8)) to -= 8;
    while (now[to - 1] == before[to - 1]) --to;
    first = from / 3;
    end = (to + 2) / 3;
}

#if defined(__x86_64__) && defined(__GNUC__)
bool HasByteShuffle() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// Pixels [x, to) of a frame line from its RGB bytes into 32-bit pixels of the usual formats,
// four at a time by one byte shuffle of the 16 bytes from the first one's red (the line's own,
// so the last few pixels are left), red at the top (`highRed`) or at the bottom. Returns the
// first pixel not made.
__attribute__((target("ssse3"))) int ShuffleFours(const uint8_t* rgb, int x, int to, uint32_t* out,
                                                  bool highRed, uint32_t alpha) {
    constexpr int kLineBytes = vga::kFrameWidth * 3;
    const __m128i order = highRed
                              ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                              : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(alpha));
    for (; x + 4 <= to && 3 * x + 16 <= kLineBytes; x += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_or_si128(_mm_shuffle_epi8(bytes, order), opaque));
    }
    return x;
}
#endif

}  // namespace

SDL_Rect PictureRect(int width, int height, bool squarePixels) {
    const double aspect = squarePixels ? double{vga::kFrameWidth} / vga::kFrameHeight : 4.0 / 3.0;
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
        const int line =
            static_cast<int>((2 * int64_t{y} + 1) * vga::kFrameHeight / (2 * int64_t{h}));
        if (endRow_[line] == 0) firstRow_[line] = y;
        endRow_[line] = y + 1;
    }
    columnOf_.resize(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        columnOf_[static_cast<size_t>(x)] =
            static_cast<int>((2 * int64_t{x} + 1) * vga::kFrameWidth / (2 * int64_t{w}));
    }
    // At k times the frame's width, column x shows frame column x / k: each frame pixel k times.
    repeat_ = w > 0 && w % vga::kFrameWidth == 0 ? w / vga::kFrameWidth : 0;
    for (int c = 0, x = 0; c <= vga::kFrameWidth; ++c) {
        while (x < w && columnOf_[static_cast<size_t>(x)] < c) ++x;
        firstWindowColumn_[static_cast<size_t>(c)] = x;
    }
    written_.resize(size_t{vga::kFrameWidth} * vga::kFrameHeight * 3);
    shown_.reset();
    // A channel's field from its 8-bit value: the top bits where the field is narrower, the
    // value's bits repeated downwards where it is wider (10 bits: v << 2 | v >> 6), so white
    // stays white.
    auto fill = [](uint32_t table[256], uint32_t mask) {
        const int shift = mask != 0 ? __builtin_ctz(mask) : 0;
        const int bits = __builtin_popcount(mask);
        for (uint32_t v = 0; v < 256; ++v) {
            uint64_t repeated = 0;
            int have = 0;
            for (; have < bits; have += 8) repeated = repeated << 8 | v;
            table[v] = bits == 0 ? 0 : static_cast<uint32_t>(repeated >> (have - bits)) << shift;
        }
    };
    fill(red_, format.Rmask);
    fill(green_, format.Gmask);
    fill(blue_, format.Bmask);
    alpha_ = format.Amask;
    const bool opaqueTop = (format.Amask & 0x00FFFFFF) == 0 && format.Gmask == 0x0000FF00;
    layout_ = !opaqueTop                                                 ? Channels::kOther
              : format.Rmask == 0x00FF0000 && format.Bmask == 0x000000FF ? Channels::kRgbHighToLow
              : format.Rmask == 0x000000FF && format.Bmask == 0x00FF0000 ? Channels::kRgbLowToHigh
                                                                         : Channels::kOther;
}

void ScaledPicture::Convert(const uint8_t* rgb, int from, int to, uint32_t* out) const {
    // The usual formats whole bytes at a time: four bytes read from a pixel's red give
    // R | G << 8 | B << 16 | (the next pixel's red) << 24. The line's last pixel is read on its
    // own, as the frame may end with it.
    const int whole = std::min(to, vga::kFrameWidth - 1);
    auto four = [rgb](int x) {
        uint32_t v;
        std::memcpy(&v, rgb + 3 * x, 4);
        return v;
    };
    const uint32_t alpha = alpha_;  // (a local: the stores could otherwise change it)
    int x = from;
#if defined(__x86_64__) && defined(__GNUC__)
    if (layout_ != Channels::kOther && HasByteShuffle())
        x = ShuffleFours(rgb, x, to, out, layout_ == Channels::kRgbHighToLow, alpha);
#endif
    switch (layout_) {
        case Channels::kRgbHighToLow:  // R << 16 | G << 8 | B
            for (; x < whole; ++x) out[x] = __builtin_bswap32(four(x)) >> 8 | alpha;
            break;
        case Channels::kRgbLowToHigh:  // B << 16 | G << 8 | R
            for (; x < whole; ++x) out[x] = (four(x) & 0xFFFFFF) | alpha;
            break;
        case Channels::kOther:
            break;
    }
    for (; x < to; ++x) {
        const uint8_t* p = rgb + 3 * x;
        out[x] = red_[p[0]] | green_[p[1]] | blue_[p[2]] | alpha;
    }
}

void ScaledPicture::Widen(uint32_t* out, int from, int to) const {
    const uint32_t* in = converted_.data();
    if (repeat_ == 0) {
        for (int x = from; x < to; ++x) out[x] = in[columnOf_[static_cast<size_t>(x)]];
        return;
    }
    // Window columns [from, to) are whole groups of `repeat_`, frame columns [from, to) / k.
    const int k = repeat_, first = from / k, end = to / k;
    switch (k) {
        case 2:
            for (int c = first; c < end; ++c) out[2 * c] = out[2 * c + 1] = in[c];
            return;
        default:
            for (int c = first; c < end; ++c) std::fill_n(out + c * k, k, in[c]);
            return;
    }
}

void ScaledPicture::Write(const uint8_t* rgb, const FrameLines& changed, uint8_t* pixels, int pitch,
                          std::vector<SDL_Rect>& rects) {
    rects.clear();
    if (target_.w <= 0 || target_.h <= 0) return;
    constexpr size_t kLineBytes = size_t{vga::kFrameWidth} * 3;
    auto row = [&](int y) {
        return reinterpret_cast<uint32_t*>(pixels + static_cast<ptrdiff_t>(target_.y + y) * pitch) +
               target_.x;
    };
    for (int line = 0; line < vga::kFrameHeight; ++line) {
        const int first = firstRow_[static_cast<size_t>(line)];
        const int end = endRow_[static_cast<size_t>(line)];
        if (!changed[static_cast<size_t>(line)] || end == 0) continue;
        const uint8_t* now = rgb + static_cast<size_t>(line) * kLineBytes;
        uint8_t* before = &written_[static_cast<size_t>(line) * kLineBytes];
        // Only the pixels that differ from those on show (all of them after a new layout).
        int from = 0, to = vga::kFrameWidth;
        if (shown_[static_cast<size_t>(line)]) DifferingPixels(now, before, from, to);
        if (from == to) continue;
        shown_.set(static_cast<size_t>(line));
        std::memcpy(before + from * 3, now + from * 3, static_cast<size_t>(to - from) * 3);
        const int left = firstWindowColumn_[static_cast<size_t>(from)];
        const int right = firstWindowColumn_[static_cast<size_t>(to)];
        if (left == right) continue;  // none of them in the window
        // The line once into its first row (at the frame's own width straight there), the
        // same pixels copied into the rest.
        uint32_t* top = row(first);
        if (repeat_ == 1) {
            Convert(now, left, right, top);
        } else {
            Convert(now, columnOf_[static_cast<size_t>(left)],
                    columnOf_[static_cast<size_t>(right - 1)] + 1, converted_.data());
            Widen(top, left, right);
        }
        for (int y = first + 1; y < end; ++y) {
            std::memcpy(row(y) + left, top + left, static_cast<size_t>(right - left) * 4);
        }
        // Rows that follow on from the last rectangle join it, its width the widest.
        SDL_Rect r{target_.x + left, target_.y + first, right - left, end - first};
        if (!rects.empty() && rects.back().y + rects.back().h == r.y) {
            SDL_Rect& last = rects.back();
            const int lastRight = last.x + last.w;
            last.x = std::min(last.x, r.x);
            last.w = std::max(lastRight, r.x + r.w) - last.x;
            last.h += r.h;
        } else {
            rects.push_back(r);
        }
    }
}

}  // namespace host
