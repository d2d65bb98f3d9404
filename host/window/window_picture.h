// The emulated frame scaled into a window's 32-bit pixels on the CPU: each window row shows the
// nearest frame line and each window column the nearest frame column (whole pixels, no
// smoothing), and only the rows of the frame lines that changed are written.
#pragma once

#include <SDL.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "pc/vga_registers.h"

namespace host {

using FrameLines = std::bitset<vga::kFrameHeight>;

// The picture's place in a window of `width` x `height`: as large as fits with its aspect (4:3,
// or the frame's own with `squarePixels`), centred.
SDL_Rect PictureRect(int width, int height, bool squarePixels);

class ScaledPicture {
  public:
    // The picture at `target` (within the pixels written), in pixels of `format` (4 bytes each).
    void Layout(const SDL_Rect& target, const SDL_PixelFormat& format);

    // Writes the frame lines `changed` of `rgb` (the frame, 720 x 400 RGB) into `pixels` (row 0
    // of the window, `pitch` bytes a row): of each, the pixels from the first to the last that
    // differ from what was written of the line before (all of it the first time since Layout).
    // `rects` becomes the parts written, those of neighbouring rows joined into their bounding
    // box, for pushing to the display.
    void Write(const uint8_t* rgb, const FrameLines& changed, uint8_t* pixels, int pitch,
               std::vector<SDL_Rect>& rects);

  private:
    // The pixels [from, to) of a frame line into out[from, to), in the window's format.
    void Convert(const uint8_t* rgb, int from, int to, uint32_t* out) const;
    // The picture columns [from, to) of a picture row `out` from `converted_`.
    void Widen(uint32_t* out, int from, int to) const;

    SDL_Rect target_{};
    // The window rows [first, end) of each frame line, relative to the picture's top; empty
    // where the picture has fewer rows than the frame and the line is shown by none.
    std::array<int, vga::kFrameHeight> firstRow_{}, endRow_{};
    std::vector<int> columnOf_;  // the frame column shown at each picture column
    // The first picture column that shows frame column c or one right of it (for c = 720, the
    // picture's width).
    std::array<int, vga::kFrameWidth + 1> firstWindowColumn_{};
    int repeat_ = 0;  // window columns per frame column when a whole number, else 0
    // Each channel's field for each 8-bit value; alpha opaque.
    uint32_t red_[256] = {}, green_[256] = {}, blue_[256] = {};
    uint32_t alpha_ = 0;
    // Formats with 8-bit channels in the low three bytes, red at the top or at the bottom, whose
    // pixels are made from the frame's bytes directly.
    enum class Channels { kOther, kRgbHighToLow, kRgbLowToHigh } layout_ = Channels::kOther;
    std::array<uint32_t, vga::kFrameWidth> converted_{};
    // The frame lines as last written, and which of them the window shows since Layout.
    std::vector<uint8_t> written_;
    FrameLines shown_;
};

}  // namespace host
