// The VGA as this system uses it, named once: the ports, the CRTC and attribute controller
// registers with their bit fields, and the size of the colour text mode's picture. The player
// programs these registers, the emulated machine models them and the tests read them back; all
// three take the names from here.
//
// Each register that has fields is a small value type: the register's index, the bit layout in
// a comment, and one accessor per field (Set... for the fields that are written). Constant
// data and constexpr functions only, freestanding.
#pragma once

#include <stdint.h>

namespace vga {

// --- Ports ---

constexpr uint16_t kAttributePort = 0x3C0;      // write: index, then data (flip-flop); read: index
constexpr uint16_t kAttributeReadPort = 0x3C1;  // read: data of the indexed register
constexpr uint16_t kMiscOutputWritePort = 0x3C2;
constexpr uint16_t kDacPixelMaskPort = 0x3C6;
constexpr uint16_t kDacReadIndexPort = 0x3C7;  // write: index to read from; read: DAC state
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;  // red, green, blue in turn, then the next entry
constexpr uint16_t kMiscOutputReadPort = 0x3CC;
constexpr uint16_t kCrtcIndexPort = 0x3D4;  // at 3B4h/3B5h when the I/O address select is 0
constexpr uint16_t kCrtcDataPort = 0x3D5;
constexpr uint16_t kMonoCrtcIndexPort = 0x3B4;
constexpr uint16_t kInputStatus1Port = 0x3DA;

// --- The colour text mode's picture ---

constexpr uint16_t kTextColumns = 80;
constexpr uint16_t kTextRows = 25;
constexpr uint16_t kTextCells = kTextColumns * kTextRows;  // 2000
constexpr uint16_t kTextRowBytes = kTextColumns * 2;       // 160: character, attribute
constexpr uint16_t kTextScreenBytes = kTextCells * 2;      // 4000
constexpr uint16_t kDotsPerCell = 9;
constexpr uint16_t kFrameWidth = kTextColumns * kDotsPerCell;  // 720 dots
constexpr uint16_t kFrameHeight = 400;                         // scan lines
constexpr uint16_t kAspectHeight = kFrameWidth * 3 / 4;        // 540: the frame shown at 4:3
constexpr uint16_t kGlyphRows = 16;                            // bytes of a loaded glyph
constexpr uint16_t kCharacterSetBytes = 256 * kGlyphRows;      // 4096

// A field of `Width` bits from bit `Shift` of an 8-bit register value.
template <unsigned Shift, unsigned Width>
struct Field {
    static constexpr uint8_t kMask = static_cast<uint8_t>(((1u << Width) - 1) << Shift);
    static constexpr uint8_t Get(uint8_t value) {
        return static_cast<uint8_t>((value & kMask) >> Shift);
    }
    static constexpr uint8_t Set(uint8_t value, unsigned field) {
        return static_cast<uint8_t>((value & ~kMask) | ((field << Shift) & kMask));
    }
};

// Two 8-bit registers that hold one 16-bit value, high byte first (start address, cursor).
constexpr uint16_t Word(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>(high << 8 | low);
}
constexpr uint8_t HighByte(uint16_t word) {
    return static_cast<uint8_t>(word >> 8);
}
constexpr uint8_t LowByte(uint16_t word) {
    return static_cast<uint8_t>(word);
}

// Input Status 1 (3DAh, read; a read also sets the attribute flip-flop to index)
//   7-4  -
//   3    vertical retrace
//   2-1  -
//   0    display disabled: in horizontal or vertical blanking
struct InputStatus1 {
    static constexpr uint8_t kVerticalRetrace = 1u << 3;
    static constexpr uint8_t kDisplayDisabled = 1u << 0;
    uint8_t value;
    constexpr bool VerticalRetrace() const { return (value & kVerticalRetrace) != 0; }
    constexpr bool DisplayDisabled() const { return (value & kDisplayDisabled) != 0; }
};

// Miscellaneous Output (write 3C2h, read 3CCh)
//   7-6  sync polarity (vertical size: 01 350, 10 400, 11 480 lines)
//   5    odd/even page
//   4    -
//   3-2  clock select: 00 25.175 MHz, 01 28.322 MHz
//   1    RAM enable
//   0    I/O address select: 1 CRTC at 3D4h (colour), 0 at 3B4h
struct MiscOutput {
    uint8_t value;
    constexpr uint8_t SyncPolarity() const { return Field<6, 2>::Get(value); }
    constexpr uint8_t ClockSelect() const { return Field<2, 2>::Get(value); }
    constexpr bool RamEnabled() const { return Field<1, 1>::Get(value) != 0; }
    constexpr bool ColourIoAddress() const { return Field<0, 1>::Get(value) != 0; }
};
constexpr MiscOutput kTextModeMiscOutput{0x67};

// DAC state (3C7h, read): what the last index write was for.
constexpr uint8_t kDacStateWriting = 0x00;
constexpr uint8_t kDacStateReading = 0x03;

// --- CRTC (index 3D4h, data 3D5h) ---

namespace crtc {

enum Index : uint8_t {
    kHorizontalTotal = 0x00,
    kHorizontalDisplayEnd = 0x01,
    kStartHorizontalBlanking = 0x02,
    kEndHorizontalBlanking = 0x03,
    kStartHorizontalRetrace = 0x04,
    kEndHorizontalRetrace = 0x05,
    kVerticalTotal = 0x06,
    kOverflow = 0x07,
    kPresetRowScanIndex = 0x08,
    kMaxScanLineIndex = 0x09,
    kCursorStartIndex = 0x0A,
    kCursorEndIndex = 0x0B,
    kStartAddressHigh = 0x0C,
    kStartAddressLow = 0x0D,
    kCursorLocationHigh = 0x0E,
    kCursorLocationLow = 0x0F,
    kVerticalRetraceStart = 0x10,
    kVerticalRetraceEnd = 0x11,
    kVerticalDisplayEnd = 0x12,
    kOffsetIndex = 0x13,
    kUnderlineLocation = 0x14,
    kStartVerticalBlanking = 0x15,
    kEndVerticalBlanking = 0x16,
    kModeControl = 0x17,
    kLineCompare = 0x18,
};
constexpr uint8_t kRegisterCount = 0x19;

// 08h Preset Row Scan
//   7    -
//   6-5  byte panning
//   4-0  preset row scan: the scan line of the first character row that the frame starts on;
//        the row scan counter is 5 bits, so a value above the maximum scan line counts on to
//        31 and wraps to 0 before the next row begins
struct PresetRowScan {
    static constexpr uint8_t kIndex = kPresetRowScanIndex;
    uint8_t value;
    constexpr uint8_t RowScan() const { return Field<0, 5>::Get(value); }
    constexpr uint8_t BytePanning() const { return Field<5, 2>::Get(value); }
};

// 09h Maximum Scan Line
//   7    double scan: every scan line twice (200-line modes)
//   6    bit 9 of the line compare
//   5    bit 9 of the start vertical blanking
//   4-0  maximum scan line: the last scan line of a character row (cell height - 1)
struct MaxScanLine {
    static constexpr uint8_t kIndex = kMaxScanLineIndex;
    uint8_t value;
    constexpr uint8_t ScanLine() const { return Field<0, 5>::Get(value); }
    constexpr bool DoubleScan() const { return Field<7, 1>::Get(value) != 0; }
    constexpr bool LineCompareBit9() const { return Field<6, 1>::Get(value) != 0; }
    constexpr bool StartVerticalBlankingBit9() const { return Field<5, 1>::Get(value) != 0; }
    constexpr void SetScanLine(uint8_t line) { value = Field<0, 5>::Set(value, line); }
};

// 0Ah Cursor Start
//   7-6  -
//   5    cursor disabled
//   4-0  first scan line of the cursor in its cell
struct CursorStart {
    static constexpr uint8_t kIndex = kCursorStartIndex;
    static constexpr uint8_t kDisabled = 1u << 5;
    uint8_t value;
    constexpr uint8_t ScanLine() const { return Field<0, 5>::Get(value); }
    constexpr bool Disabled() const { return (value & kDisabled) != 0; }
};

// 0Bh Cursor End
//   7    -
//   6-5  cursor skew (characters to the right)
//   4-0  last scan line of the cursor in its cell
struct CursorEnd {
    static constexpr uint8_t kIndex = kCursorEndIndex;
    uint8_t value;
    constexpr uint8_t ScanLine() const { return Field<0, 5>::Get(value); }
    constexpr uint8_t Skew() const { return Field<5, 2>::Get(value); }
};

// 0Ch/0Dh Start Address and 0Eh/0Fh Cursor Location: 16-bit character addresses (words of
// text memory), high byte first; see Word.

// 13h Offset
//   7-0  the distance from one character row to the next, in units of two words in the text
//        mode's word mode (28h: 80 cells)
struct Offset {
    static constexpr uint8_t kIndex = kOffsetIndex;
    uint8_t value;
    constexpr uint16_t RowWords() const { return static_cast<uint16_t>(value * 2u); }
};

}  // namespace crtc

// --- Attribute controller (3C0h, read 3C1h) ---

namespace attribute {

// The value written to 3C0h as index
//   7-6  -
//   5    palette address source: 1 the display reads the palette (normal operation)
//   4-0  index: 00h-0Fh palette, 10h mode control, 11h overscan, 12h colour plane enable,
//        13h horizontal pixel panning, 14h colour select
struct IndexValue {
    static constexpr uint8_t kPaletteAddressSource = 1u << 5;
    uint8_t value;
    constexpr uint8_t Index() const { return Field<0, 5>::Get(value); }
    constexpr bool PaletteAddressSource() const { return (value & kPaletteAddressSource) != 0; }
};

enum Index : uint8_t {
    kFirstPalette = 0x00,  // 16 registers: colour number -> DAC index bits 5-0
    kPaletteCount = 16,
    kModeControlIndex = 0x10,
    kOverscan = 0x11,
    kColourPlaneEnable = 0x12,
    kHorizontalPixelPanning = 0x13,
    kColourSelect = 0x14,
};

// 00h-0Fh Palette: bits 5-0 the DAC index of a colour number.
constexpr uint8_t kPaletteMask = 0x3F;

// 10h Attribute Mode Control
//   7    P5-P4 from the colour select register
//   6    pixel width: 8-bit colour (mode 13h)
//   5    pixel panning compatibility
//   4    -
//   3    blink enable: attribute bit 7 blinks the cell instead of brightening the background
//   2    line graphics enable: characters C0h-DFh repeat their 8th dot in the 9th
//   1    monochrome emulation
//   0    graphics mode
struct ModeControl {
    static constexpr uint8_t kIndex = kModeControlIndex;
    static constexpr uint8_t kBlinkEnable = 1u << 3;
    static constexpr uint8_t kLineGraphicsEnable = 1u << 2;
    uint8_t value;
    constexpr bool BlinkEnabled() const { return (value & kBlinkEnable) != 0; }
    constexpr bool LineGraphicsEnabled() const { return (value & kLineGraphicsEnable) != 0; }
    constexpr bool GraphicsMode() const { return Field<0, 1>::Get(value) != 0; }
    constexpr bool EightBitColour() const { return Field<6, 1>::Get(value) != 0; }
};
constexpr ModeControl kTextModeControl{0x0C};      // blink, line graphics
constexpr ModeControl kGraphicsModeControl{0x41};  // 8-bit colour, graphics

// The line-graphics characters that repeat their 8th dot.
constexpr uint8_t kLineGraphicsFirst = 0xC0;
constexpr uint8_t kLineGraphicsLast = 0xDF;

}  // namespace attribute

}  // namespace vga
