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

    // Writes the window rows of the frame lines `changed` of `rgb` (the frame, 720 x 400 RGB)
    // into `pixels` (row 0 of the window, `pitch` bytes a row). `rects` becomes the rows written,
    // neighbouring rows joined, for pushing to the display.
    void Write(const uint8_t* rgb, const FrameLines& changed, uint8_t* pixels, int pitch,
               std::vector<SDL_Rect>& rects);

  private:
    // One frame line's 720 pixels in the window's format.
    void Convert(const uint8_t* rgb);
    // `converted_` widened to the picture's width into `out`.
    void Widen(uint32_t* out) const;

    SDL_Rect target_{};
    // The window rows [first, end) of each frame line, relative to the picture's top; empty
    // where the picture has fewer rows than the frame and the line is shown by none.
    std::array<int, vga::kFrameHeight> firstRow_{}, endRow_{};
    std::vector<int> columnOf_;  // the frame column shown at each picture column
    int repeat_ = 0;             // window columns per frame column when a whole number, else 0
    // A colour's pixel, as SDL maps it: each channel's top bits moved into its field, alpha
    // opaque.
    int redLoss_ = 0, greenLoss_ = 0, blueLoss_ = 0;
    int redShift_ = 0, greenShift_ = 0, blueShift_ = 0;
    uint32_t alpha_ = 0;
    // Formats with 8-bit channels in the low three bytes, red at the top or at the bottom.
    enum class Channels { kOther, kRgbHighToLow, kRgbLowToHigh } layout_ = Channels::kOther;
    std::array<uint32_t, vga::kFrameWidth> converted_{};
};

}  // namespace host
