/*
 * Converts packed RGB frames to planar 4:2:0 in two ways that share YuvOf and MeanOfFour, so both
 * give the same bytes. RgbToYuv420 holds no state and works through the frame in 2 x 2 blocks.
 * Yuv420Frames::Convert looks for pairs of lines that differ from the kept frame and runs
 * ConvertLine twice on each, first the upper line, which starts the chroma sums, then the lower,
 * which adds to them. ConvertLine takes its colours from the hash table behind Lookup, and Convert
 * then reduces the sums to one line of Cb and one of Cr.
 */
#include "host/record/yuv420.h"

#include <cmath>
#include <cstring>

namespace host {

namespace {

// Also the offset of the Cb plane in the output; Cr follows a quarter of this further on.
constexpr size_t kPixels = size_t{vga::kFrameWidth} * vga::kFrameHeight;
constexpr size_t kLineBytes = size_t{vga::kFrameWidth} * 3;

struct Yuv {
    uint8_t y;
    int cb, cr;  // in 1/256 units
};

// White (0xFFFFFF) gives Y 16 + 219 = 235 and neutral chroma 128 * 256 = 32768. Chroma peaks at
// 240 * 256 = 61440, which is why Converted can hold it in 16 bits.
Yuv YuvOf(uint32_t colour) {
    const double r = colour >> 16, g = colour >> 8 & 255, b = colour & 255;
    return {static_cast<uint8_t>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255)),
            static_cast<int>(std::lround((128 + (-37.797 * r - 74.203 * g + 112 * b) / 255) * 256)),
            static_cast<int>(std::lround((128 + (112 * r - 93.786 * g - 18.214 * b) / 255) * 256))};
}

uint32_t ColourAt(const uint8_t* p) {
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

// The divisor is 4 pixels times the 256 units of YuvOf, and 512 is half of it, for rounding. Four
// neutral pixels sum to 131072 and give 128.
uint8_t MeanOfFour(uint32_t sum) {
    return static_cast<uint8_t>((sum + 512) / 1024);
}

}  // namespace

void RgbToYuv420(std::span<const uint8_t> rgb, std::vector<uint8_t>& out) {
    out.resize(kYuv420Bytes);
    for (size_t row = 0; row < vga::kFrameHeight; row += 2) {
        for (size_t column = 0; column < vga::kFrameWidth; column += 2) {
            int cb = 0, cr = 0;
            for (const size_t at :
                 {row * vga::kFrameWidth + column, row * vga::kFrameWidth + column + 1,
                  (row + 1) * vga::kFrameWidth + column,
                  (row + 1) * vga::kFrameWidth + column + 1}) {
                const Yuv c = YuvOf(ColourAt(&rgb[at * 3]));
                out[at] = c.y;
                cb += c.cb;
                cr += c.cr;
            }
            const size_t chroma = row / 2 * (vga::kFrameWidth / 2) + column / 2;
            out[kPixels + chroma] = MeanOfFour(static_cast<uint32_t>(cb));
            out[kPixels + kPixels / 4 + chroma] = MeanOfFour(static_cast<uint32_t>(cr));
        }
    }
}

Yuv420Frames::Yuv420Frames()
    : last_(machine::kFrameBytes),
      planes_(kYuv420Bytes),
      colours_(kSlots, Converted{kNoColour, 0, 0, 0}) {}

// The result may refer to scratch_, which the next uncached colour overwrites, so ConvertLine
// copies it at once.
const Yuv420Frames::Converted& Yuv420Frames::Lookup(uint32_t colour) {
    // The product wraps at 32 bits and its top 12 bits pick one of the 4096 slots.
    size_t slot = (colour * 2654435761u) >> 20 & (kSlots - 1);
    // Linear probing ends because a quarter of the slots stay free: a search meets either its
    // colour or a free slot.
    while (colours_[slot].colour != colour) {
        if (colours_[slot].colour == kNoColour) {
            const Yuv c = YuvOf(colour);
            Converted converted{colour, c.y, static_cast<uint16_t>(c.cb),
                                static_cast<uint16_t>(c.cr)};
            // Three quarters full (a frame of thousands of colours): the rest are worked out
            // each time they come.
            if (stored_ >= kSlots / 4 * 3) {
                scratch_ = converted;
                return scratch_;
            }
            ++stored_;
            colours_[slot] = converted;
            return colours_[slot];
        }
        slot = (slot + 1) & (kSlots - 1);
    }
    return colours_[slot];
}

void Yuv420Frames::ConvertLine(const uint8_t* rgb, uint8_t* luma, bool first) {
    // A line is runs of a few colours: the colour of the pixel before is kept at hand.
    uint32_t lastColour = kNoColour;
    Converted c{};
    for (size_t pair = 0; pair < vga::kFrameWidth / 2; ++pair) {
        uint32_t cb = 0, cr = 0;
        for (size_t half = 0; half < 2; ++half) {
            const uint32_t colour = ColourAt(rgb + (2 * pair + half) * 3);
            // No 24-bit colour equals kNoColour, so the first pixel of a line is looked up.
            if (colour != lastColour) {
                c = Lookup(colour);
                lastColour = colour;
            }
            luma[2 * pair + half] = c.y;
            cb += c.cb;
            cr += c.cr;
        }
        // The upper line overwrites what the previous pair left in the sums; the lower line
        // completes them to four pixels.
        cbSums_[pair] = first ? cb : cbSums_[pair] + cb;
        crSums_[pair] = first ? cr : crSums_[pair] + cr;
    }
}

std::span<const uint8_t> Yuv420Frames::Convert(std::span<const uint8_t> rgb,
                                               const std::bitset<vga::kFrameHeight>* drawn) {
    if (rgb.size() != machine::kFrameBytes) return {};
    // A colour table left full by a frame of many colours starts again for the next.
    if (stored_ >= kSlots / 4 * 3) {
        std::fill(colours_.begin(), colours_.end(), Converted{kNoColour, 0, 0, 0});
        stored_ = 0;
    }
    changed_.clear();
    uint8_t* luma = planes_.data();
    uint8_t* blue = luma + kPixels;
    uint8_t* red = blue + kPixels / 4;
    for (size_t row = 0; row < vga::kFrameHeight; row += 2) {
        const uint8_t* from = rgb.data() + row * kLineBytes;
        uint8_t* kept = last_.data() + row * kLineBytes;
        // A pair shares its chroma, so one drawn line is enough to convert both. Skipping leaves
        // the kept RGB and the planes as they were, still matching each other.
        if (haveLast_ && drawn != nullptr && !(*drawn)[row] && !(*drawn)[row + 1]) continue;
        // A drawn line may still hold the same pixels; comparing spares the conversion and keeps
        // the pair out of changed_.
        if (haveLast_ && std::memcmp(from, kept, 2 * kLineBytes) == 0) continue;
        std::memcpy(kept, from, 2 * kLineBytes);
        changed_.push_back(static_cast<uint16_t>(row / 2));
        ConvertLine(from, luma + row * vga::kFrameWidth, true);
        ConvertLine(from + kLineBytes, luma + (row + 1) * vga::kFrameWidth, false);
        uint8_t* cbLine = blue + row / 2 * (vga::kFrameWidth / 2);
        uint8_t* crLine = red + row / 2 * (vga::kFrameWidth / 2);
        for (size_t pair = 0; pair < vga::kFrameWidth / 2; ++pair) {
            cbLine[pair] = MeanOfFour(cbSums_[pair]);
            crLine[pair] = MeanOfFour(crSums_[pair]);
        }
    }
    haveLast_ = true;
    return planes_;
}

}  // namespace host
