// The VGA DAC palette: whole-palette reads and writes, single entries, blackout, and the
// 64-pass linear fade toward a target.
#pragma once

#include "pc/pc.h"

namespace player {

constexpr uint16_t kPaletteBytes = 768;

// 256 entries of red, green, blue, each a 6-bit intensity in a byte.
struct Palette {
    uint8_t value[kPaletteBytes];
};

void ReadPalette(Palette& palette);
void WritePalette(Palette palette);
void SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void BlackOutPalette();
void FadeToPalette(const Palette& target);
void FadeToBlack();

}  // namespace player
