// DAC access straight through its ports: pixel mask 3C6h, read index 3C7h, write index 3C8h,
// data 3C9h (three accesses per entry, then the DAC advances by itself).
#include "display/palette.h"

#include "pc/vga_registers.h"

namespace player {

namespace {

constexpr uint8_t kFadePasses = 64;

// The short busy count after each entry of a fade pass.
void ShortBusyCount() {
    for (volatile uint8_t count = 1; count <= 10;) {
        count = static_cast<uint8_t>(count + 1);
    }
}

}  // namespace

void ReadPalette(Palette& palette) {
    pc::WritePort(vga::kDacPixelMaskPort, 0xFF);
    pc::WritePort(vga::kDacReadIndexPort, 0);
    for (uint16_t i = 0; i < kPaletteBytes; ++i) palette.value[i] = pc::ReadPort(vga::kDacDataPort);
}

void WritePalette(Palette palette) {
    pc::WritePort(vga::kDacPixelMaskPort, 0xFF);
    pc::WritePort(vga::kDacWriteIndexPort, 0);
    for (uint16_t i = 0; i < kPaletteBytes; ++i) pc::WritePort(vga::kDacDataPort, palette.value[i]);
}

void SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    pc::WritePort(vga::kDacWriteIndexPort, index);
    pc::WritePort(vga::kDacDataPort, red);
    pc::WritePort(vga::kDacDataPort, green);
    pc::WritePort(vga::kDacDataPort, blue);
}

void BlackOutPalette() {
    for (uint16_t entry = 0; entry < 256; ++entry) {
        SetPaletteEntry(static_cast<uint8_t>(entry), 0, 0, 0);
    }
}

void FadeToPalette(const Palette& target) {
    Palette work;
    ReadPalette(work);
    for (uint8_t pass = 0; pass < kFadePasses; ++pass) {
        for (uint16_t entry = 0; entry < 256; ++entry) {
            uint8_t* component = &work.value[entry * 3];
            const uint8_t* goal = &target.value[entry * 3];
            for (uint8_t k = 0; k < 3; ++k) {
                if (component[k] > goal[k]) --component[k];
            }
            for (uint8_t k = 0; k < 3; ++k) {
                if (component[k] < goal[k]) ++component[k];
            }
            SetPaletteEntry(static_cast<uint8_t>(entry), component[0], component[1], component[2]);
            ShortBusyCount();
        }
    }
}

void FadeToBlack() {
    Palette black{};
    FadeToPalette(black);
}

}  // namespace player
