/*
 * Answers the VGA's ports from register state held in the object and from the clock. Writes to the
 * CRTC, DAC colours, pixel mask and attribute registers call BeforeChange ahead of the assignment,
 * so the bus is told while the old state still stands. The two mode resets load whole sets of
 * registers and colours at once. The input status is not stored: retrace and blanking follow from
 * where the time falls within a frame, and NextInputStatusChange works out when they may next
 * differ.
 */
#include "machine/devices/vga.h"

#include <algorithm>

namespace machine {

namespace {

// CRTC values of mode 3 (80 x 25 colour text, 9-dot characters, 400 lines at 70 Hz).
constexpr std::array<uint8_t, Vga::kCrtcRegisters> kMode3Crtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

// CRTC values of mode 13h (320 x 200, 256 colours, double-scanned to 400 lines).
constexpr std::array<uint8_t, Vga::kCrtcRegisters> kMode13Crtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};

using namespace vga;
using attribute::kModeControlIndex;
using attribute::kPaletteCount;
using attribute::kPaletteMask;
constexpr uint8_t kDisplayDisabledBit = InputStatus1::kDisplayDisabled;
constexpr uint8_t kVerticalRetraceBit = InputStatus1::kVerticalRetrace;

// Each argument is 0 or 1; both set give 42 + 21 = 63, the top of the 6-bit range.
uint8_t Scale6(uint8_t twoThirds, uint8_t oneThird) {
    return static_cast<uint8_t>(twoThirds * 42 + oneThird * 21);
}

}  // namespace

// Code 14h has bits 2 and 4 set, so red gets two thirds and green one third: {42, 21, 0}, a brown.
// Indexes from 64 up are black.
DacEntry DefaultTextDac(uint8_t index) {
    if (index >= 64) return {0, 0, 0};
    // The 64 colours of the EGA's rgbRGB code: bits 2/1/0 two thirds, bits 5/4/3 one third.
    return {Scale6((index >> 2) & 1, (index >> 5) & 1), Scale6((index >> 1) & 1, (index >> 4) & 1),
            Scale6(index & 1, (index >> 3) & 1)};
}

DacEntry DefaultGraphicsDac(uint8_t index) {
    // Colour 6 takes code 14h, the brown, instead of 6; colours 8 to 15 add 38h, one third on all
    // three channels.
    static constexpr uint8_t kCga[16] = {0,    1,    2,    3,    4,    5,    0x14, 7,
                                         0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    static constexpr uint8_t kGrey[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                          28, 32, 36, 40, 45, 50, 56, 63};
    if (index < 16) return DefaultTextDac(kCga[index]);
    if (index < 32) return {kGrey[index - 16], kGrey[index - 16], kGrey[index - 16]};
    if (index >= 248) return {0, 0, 0};
    // 216 colours: 3 intensity groups x 3 saturations x 24 hues around the colour wheel.
    const int group = (index - 32) / 24;
    // Index 247 gives group 8 and hue 23, the last of both, so the two tables need nine entries.
    const int hue = (index - 32) % 24;
    static constexpr uint8_t kHigh[9] = {63, 63, 63, 28, 28, 28, 16, 16, 16};
    static constexpr uint8_t kLow[9] = {0, 31, 45, 0, 14, 20, 0, 8, 11};
    const uint8_t hi = kHigh[group], lo = kLow[group];
    auto ramp = [&](int position) -> uint8_t {  // position within 0..23 of one channel
        // The remainder of a negative number is not positive, so 24 is added before the second
        // one: -8 becomes 16.
        const int p = (position % 24 + 24) % 24;
        if (p <= 4 || p >= 20) return hi;
        if (p >= 8 && p <= 16) return lo;
        // In group 0, position 6 is step 2 and gives 63 - 63 * 2 / 4 = 32, as the division drops
        // the fraction.
        const int step = p < 8 ? p - 4 : 20 - p;  // 1..3 from hi toward lo
        return static_cast<uint8_t>(hi - (hi - lo) * step / 4);
    };
    return {ramp(hue), ramp(hue - 8), ramp(hue - 16)};
}

void Vga::BeforeChange() {
    bus_.BeforeDisplayChange();
}

void Vga::SetCrtc(uint8_t index, uint8_t value) {
    // An index outside the registers is ignored before the bus hears of a change.
    if (index >= kCrtcRegisters) return;
    BeforeChange();
    crtc_[index] = value;
}

void Vga::SetDac(uint8_t index, DacEntry entry) {
    BeforeChange();
    dac_[index] = {static_cast<uint8_t>(entry.red & 63), static_cast<uint8_t>(entry.green & 63),
                   static_cast<uint8_t>(entry.blue & 63)};
}

uint8_t Vga::In(uint16_t port) {
    const Dots now = bus_.Now();
    switch (port) {
        case kInputStatus1Port: {
            // Reading the status makes the next write to the attribute port an index again,
            // whatever came before.
            attributeFlipFlopData_ = false;
            return InputStatus1(now);
        }
        case kCrtcIndexPort:
            return crtcIndex_;
        case kCrtcDataPort:
            return crtcIndex_ < kCrtcRegisters ? crtc_[crtcIndex_] : 0xFF;
        case kDacPixelMaskPort:
            return pixelMask_;
        case kDacReadIndexPort:
            // Gives the DAC's state, that is, whether the last index was set for reading or for
            // writing, and not the read index.
            return dacState_;
        case kDacWriteIndexPort:
            return dacWriteIndex_;
        case kDacDataPort: {
            const DacEntry& e = dac_[dacReadIndex_];
            const uint8_t value = dacReadComponent_ == 0   ? e.red
                                  : dacReadComponent_ == 1 ? e.green
                                                           : e.blue;
            if (++dacReadComponent_ == 3) {
                dacReadComponent_ = 0;
                ++dacReadIndex_;
            }
            return value;
        }
        case kAttributePort:
            return attributeIndex_;
        case kAttributeReadPort: {
            const uint8_t index = attribute::IndexValue{attributeIndex_}.Index();
            if (index < kPaletteCount) return attributePalette_[index];
            return index == kModeControlIndex ? attributeMode_ : 0;
        }
        case kMiscOutputReadPort:
            return miscOutput_;
        default:
            return 0xFF;
    }
}

void Vga::Out(uint16_t port, uint8_t value) {
    switch (port) {
        case kCrtcIndexPort:
            crtcIndex_ = value;
            break;
        case kCrtcDataPort:
            SetCrtc(crtcIndex_, value);
            break;
        case kDacPixelMaskPort:
            BeforeChange();
            pixelMask_ = value;
            break;
        case kDacReadIndexPort:
            dacReadIndex_ = value;
            dacReadComponent_ = 0;
            dacState_ = kDacStateReading;
            break;
        case kDacWriteIndexPort:
            dacWriteIndex_ = value;
            // Setting the index starts again at red, so an unfinished triple does not reach the
            // DAC entry.
            dacWriteComponent_ = 0;
            dacState_ = kDacStateWriting;
            break;
        case kDacDataPort: {
            // The DAC collects red, green and blue, and changes the entry on the third.
            uint8_t* component = dacWriteComponent_ == 0   ? &dacLatch_.red
                                 : dacWriteComponent_ == 1 ? &dacLatch_.green
                                                           : &dacLatch_.blue;
            *component = static_cast<uint8_t>(value & 63);
            if (++dacWriteComponent_ == 3) {
                dacWriteComponent_ = 0;
                SetDac(dacWriteIndex_, dacLatch_);
                ++dacWriteIndex_;
            }
            break;
        }
        case kAttributePort:
            // One port takes index and data in turn. Data for a register not kept here still flips
            // the state, so the pairs stay in step.
            if (!attributeFlipFlopData_) {
                attributeIndex_ = value;
            } else {
                const uint8_t index = attribute::IndexValue{attributeIndex_}.Index();
                BeforeChange();
                if (index < kPaletteCount) {
                    attributePalette_[index] = static_cast<uint8_t>(value & kPaletteMask);
                } else if (index == kModeControlIndex) {
                    attributeMode_ = value;
                }
            }
            attributeFlipFlopData_ = !attributeFlipFlopData_;
            break;
        case kMiscOutputWritePort:
            miscOutput_ = value;
            break;
        default:
            break;
    }
}

// Asks `source` for byte i * bytesPerCharacter + row. With 8 bytes a character, the third
// character reads bytes 16 to 23, and the rest of its rows are cleared so that nothing of a taller
// font is left behind. Glyphs taller than kGlyphBytes lose their lower rows, though the source is
// still stepped by the full height.
void Vga::LoadGlyphs(uint8_t block, uint16_t first, uint16_t count, uint8_t bytesPerCharacter,
                     const std::function<uint8_t(uint32_t)>& source) {
    BeforeChange();
    ++fontVersion_;
    const uint8_t rows = bytesPerCharacter > kGlyphBytes ? kGlyphBytes : bytesPerCharacter;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t character = first + i;
        // Characters past 255 would run into the next block.
        if (character > 255) break;
        uint8_t* glyph =
            &characterGenerator_[(block & 7) * 256 * kGlyphBytes + character * kGlyphBytes];
        for (uint8_t row = 0; row < rows; ++row) glyph[row] = source(i * bytesPerCharacter + row);
        for (uint8_t row = rows; row < kGlyphBytes; ++row) glyph[row] = 0;
    }
}

void Vga::LoadBuiltinFont() {
    LoadGlyphs(0, 0, 256, kGlyphRows, [this](uint32_t i) { return builtinFont_[i]; });
}

// The port indexes, the attribute flip-flop and the misc output keep their values through a mode
// reset.
void Vga::ResetForTextMode() {
    BeforeChange();
    crtc_ = kMode3Crtc;
    for (int i = 0; i < 256; ++i) dac_[i] = DefaultTextDac(static_cast<uint8_t>(i));
    pixelMask_ = 0xFF;
    attributePalette_ = kDefaultAttributePalette;
    attributeMode_ = attribute::kTextModeControl.value;
    graphics_ = false;
    LoadBuiltinFont();
}

void Vga::ResetForGraphicsMode() {
    BeforeChange();
    crtc_ = kMode13Crtc;
    for (int i = 0; i < 256; ++i) dac_[i] = DefaultGraphicsDac(static_cast<uint8_t>(i));
    pixelMask_ = 0xFF;
    // An identity palette: attribute value i selects entry i. The glyphs loaded earlier are left
    // as they are.
    for (uint8_t i = 0; i < 16; ++i) attributePalette_[i] = i;
    attributeMode_ = attribute::kGraphicsModeControl.value;
    graphics_ = true;
}

bool Vga::InVerticalRetrace(Dots now) const {
    const uint32_t line = static_cast<uint32_t>(now % kDotsPerFrame / kDotsPerLine);
    return line >= kRetraceFirstLine && line < kRetraceFirstLine + kRetraceLines;
}

uint8_t Vga::InputStatus1(Dots now) const {
    uint8_t status = 0;
    if (DisplayDisabled(now)) status |= kDisplayDisabledBit;
    if (InVerticalRetrace(now)) status |= kVerticalRetraceBit;
    return status;
}

// Finds the earliest time after `at` when a bit in `mask` may change. The result is strictly later
// than `at`, so stepping from one to the next always advances. It can be a moment when nothing
// changes: with neither status bit in `mask` it is simply the end of the frame.
Dots Vga::NextInputStatusChange(Dots at, uint8_t mask) const {
    const Dots frameStart = at - at % kDotsPerFrame;
    const uint32_t position = static_cast<uint32_t>(at % kDotsPerFrame);
    constexpr uint32_t kRetraceStart = kRetraceFirstLine * kDotsPerLine;
    constexpr uint32_t kRetraceEnd = (kRetraceFirstLine + kRetraceLines) * kDotsPerLine;
    uint32_t next = kDotsPerFrame;  // the frame's end: every bit may change there
    if ((mask & kVerticalRetraceBit) != 0) {
        if (position < kRetraceStart) {
            next = kRetraceStart;
        } else if (position < kRetraceEnd) {
            next = kRetraceEnd;
        }
    }
    if ((mask & kDisplayDisabledBit) != 0 && position < vga::kFrameHeight * kDotsPerLine) {
        // Each shown line turns the display off at the end of its visible dots, on at its end.
        const uint32_t lineStart = position - position % kDotsPerLine;
        const uint32_t change = position % kDotsPerLine < vga::kFrameWidth
                                    ? lineStart + vga::kFrameWidth
                                    : lineStart + kDotsPerLine;
        next = std::min(next, change);
    }
    return frameStart + next;
}

bool Vga::DisplayDisabled(Dots now) const {
    const uint32_t position = static_cast<uint32_t>(now % kDotsPerFrame);
    // True for the lines below the picture and, within each shown line, for the dots after the
    // visible ones.
    return position / kDotsPerLine >= vga::kFrameHeight ||
           position % kDotsPerLine >= vga::kFrameWidth;
}

}  // namespace machine
