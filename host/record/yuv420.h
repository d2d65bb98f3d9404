// The planes of 4:2:0 video that an H.264 encoder takes, made from the machine's 720 x 400 RGB
// frames: Y for every pixel, then Cb and Cr for every 2 x 2 pixels, by the BT.601 matrix at TV
// range, each chroma sample the mean of its four pixels rounded once.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/display/scanout_vga.h"  // machine::kFrameBytes
#include "pc/vga_registers.h"

namespace host {

constexpr size_t kYuv420Bytes = size_t{vga::kFrameWidth} * vga::kFrameHeight * 3 / 2;

// The planes of any RGB frame (machine::kFrameBytes), worked out pixel by pixel. `out` is resized.
void RgbToYuv420(std::span<const uint8_t> rgb, std::vector<uint8_t>& out);

// The same planes for a run of frames, at a fraction of the cost: the machine's frames hold a
// few colours in long runs and most differ from the one before in a few lines or none. The
// converter keeps the last frame and its planes, converts again only the pairs of lines (one
// line of chroma) that changed, and works each colour out once.
class Yuv420Frames {
  public:
    Yuv420Frames();
    // The planes of `rgb` (machine::kFrameBytes; none for another size), valid until the next
    // call. `drawn`, where given, holds every line that may differ from the frame before (as
    // the scan-out tells it): the others are taken as the same without being compared.
    std::span<const uint8_t> Convert(std::span<const uint8_t> rgb,
                                     const std::bitset<vga::kFrameHeight>* drawn = nullptr);
    // The pairs of lines (each one line of chroma) the last Convert changed, in order: all of
    // them for the first frame, none for a frame like the one before.
    std::span<const uint16_t> ChangedPairs() const { return changed_; }

  private:
    // A colour's Y, and its Cb and Cr in 1/256 units so that a 2 x 2 mean rounds once.
    struct Converted {
        uint32_t colour;  // kNoColour: the slot is free
        uint8_t y;
        uint16_t cb, cr;
    };
    static constexpr uint32_t kNoColour = ~0u;
    static constexpr size_t kSlots = 4096;
    const Converted& Lookup(uint32_t colour);
    // One line of pixels into its line of Y; its chroma added to the sums of its line pair.
    void ConvertLine(const uint8_t* rgb, uint8_t* luma, bool first);

    std::vector<uint8_t> last_;  // the last frame's RGB
    std::vector<uint8_t> planes_;
    std::vector<uint16_t> changed_;
    bool haveLast_ = false;
    std::vector<Converted> colours_;  // open addressing, by the colour's hash
    size_t stored_ = 0;
    Converted scratch_{};  // a colour that found no free slot
    std::array<uint32_t, vga::kFrameWidth / 2> cbSums_{}, crSums_{};
};

}  // namespace host
