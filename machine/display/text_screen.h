// The colour text screen as the card shows it, decoded from the VGA's registers and the text
// memory once for every view of it: the scan-out, which draws it dot by dot as the lines are
// scanned, and the cell views, which draw it as characters. Colour numbers go through the
// attribute palette, the pixel mask and the DAC; blinking attributes and the cursor follow the
// card's blink counters, which count frames.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/devices/vga.h"

namespace machine {

// Frames the blink attribute spends visible, then hidden; the text cursor blinks twice as fast.
constexpr uint32_t kBlinkHalfPeriodFrames = 16;
constexpr uint32_t kCursorHalfPeriodFrames = 8;
constexpr uint8_t kRowScanMask = 0x1F;  // the row scan counter is 5 bits

// A 6-bit DAC intensity as the 8-bit value a monitor would show: v * 255 / 63, rounded.
constexpr uint8_t DacToRgb8(uint8_t six) {
    return static_cast<uint8_t>(((six & 63) * 255 + 31) / 63);
}
// A DAC entry as 0xRRGGBB.
constexpr uint32_t DacRgb(const DacEntry& e) {
    return uint32_t{DacToRgb8(e.red)} << 16 | uint32_t{DacToRgb8(e.green)} << 8 | DacToRgb8(e.blue);
}

// How the text screen looks at one moment of frame `frame`: layout, colours, blink and cursor.
// Cheap enough to make for every scan line.
class TextDecoder {
  public:
    TextDecoder(const Vga& card, uint64_t frame);

    // --- Layout. ---
    // Characters a row shows: Horizontal Display End + 1.
    uint32_t Columns() const { return columns_; }
    // Scan lines a frame shows: Vertical Display End (with its two overflow bits) + 1.
    uint32_t VisibleLines() const { return visibleLines_; }
    uint8_t MaxScanLine() const { return maxScanLine_; }
    uint8_t CellHeight() const { return static_cast<uint8_t>(maxScanLine_ + 1); }
    uint8_t PresetRowScan() const { return presetRowScan_; }
    uint16_t StartAddress() const { return startAddress_; }
    // Words from the start of one character row to the next (the Offset register counts pairs).
    uint32_t RowWords() const { return rowWords_; }
    // The row scan counter after `rowScan`: up to the maximum scan line, then 0 of the next row;
    // a preset beyond the cell height counts on to 31 and wraps to 0 first. `nextRow` is set
    // when the next line begins a new character row.
    uint8_t NextRowScan(uint8_t rowScan, bool& nextRow) const {
        nextRow = rowScan == maxScanLine_;
        return nextRow ? 0 : static_cast<uint8_t>((rowScan + 1) & kRowScanMask);
    }
    // Character rows that a frame shows, the first from the preset row scan, the last maybe in
    // part.
    uint32_t RowsShown() const;
    // Byte offset in text memory (of `memoryBytes`, a power of two: it wraps) of the cell at
    // `column` of the row starting at word `rowWord`.
    static uint32_t CellOffset(uint32_t rowWord, uint32_t column, uint32_t memoryBytes) {
        return ((rowWord + column) * 2) & (memoryBytes - 1);
    }

    // --- Colours. ---
    // Colour numbers 0-15 as 0xRRGGBB.
    const std::array<uint32_t, 16>& Colours() const { return colours_; }
    // The colour numbers a cell's attribute shows in this frame: with blinking on, bit 7 is the
    // blink bit, not background intensity, and hides the foreground in the blink's off half.
    uint8_t Background(uint8_t attribute) const { return (attribute >> 4) & backgroundMask_; }
    uint8_t Foreground(uint8_t attribute) const {
        return (attribute & hideMask_) != 0 ? Background(attribute) : attribute & 15;
    }
    // The attribute bits that select the background (7 with blinking on, else 15), and the
    // bit that hides a blinking cell's foreground in this frame (80h or 0).
    uint8_t BackgroundMask() const { return backgroundMask_; }
    uint8_t HideMask() const { return hideMask_; }

    // --- Glyphs. ---
    bool LineGraphics() const { return lineGraphics_; }
    // The 9 dots of `character` on the scan line whose glyph row is `glyphRow` (leftmost in
    // bit 8). The line-graphics codes C0h-DFh repeat their 8th dot into the 9th when enabled.
    uint32_t GlyphDots(uint8_t character, uint8_t glyphRow) const {
        uint32_t dots = uint32_t{glyphRow} << 1;
        if (lineGraphics_ && character >= vga::attribute::kLineGraphicsFirst &&
            character <= vga::attribute::kLineGraphicsLast) {
            dots |= (dots >> 1) & 1;
        }
        return dots;
    }

    // --- Cursor. ---
    // On, in the visible half of its blink, with a start line at or above its end line.
    bool CursorShown() const { return cursorShown_; }
    uint16_t CursorLocation() const { return cursorLocation_; }
    uint8_t CursorStart() const { return cursorStart_; }
    uint8_t CursorEnd() const { return cursorEnd_; }
    // Whether the cursor covers scan line `rowScan` of its cell in this frame.
    bool CursorOn(uint8_t rowScan) const {
        return cursorShown_ && rowScan >= cursorStart_ && rowScan <= cursorEnd_;
    }

  private:
    uint32_t columns_;
    uint32_t visibleLines_;
    uint8_t maxScanLine_;
    uint8_t presetRowScan_;
    uint16_t startAddress_;
    uint32_t rowWords_;
    std::array<uint32_t, 16> colours_;
    uint8_t backgroundMask_;
    uint8_t hideMask_;
    bool lineGraphics_;
    bool cursorShown_;
    uint16_t cursorLocation_;
    uint8_t cursorStart_;
    uint8_t cursorEnd_;
};

// One character cell as a frame shows it.
struct TextCell {
    uint8_t character = 0;
    uint8_t attribute = 0;
    uint32_t foreground = 0;  // 0xRRGGBB, the background's when the blink hides it
    uint32_t background = 0;
};

// The cells of a whole frame, for views that draw characters instead of dots.
struct TextScreen {
    bool graphics = false;  // a graphics mode: no cells
    uint32_t columns = 0;
    uint32_t rows =
        0;  // character rows shown, the first from `firstRowScan`, the last maybe in part
    uint8_t cellHeight = 16;
    uint8_t firstRowScan = 0;
    std::vector<TextCell> cells;  // rows x columns, row by row
    struct Cursor {
        bool shown = false;  // on, in its visible blink half, on a shown cell and its lines
        uint32_t column = 0;
        uint32_t row = 0;
        uint8_t startLine = 0;  // the scan lines of the cell it covers
        uint8_t endLine = 0;
    } cursor;
    // Character generator block 0, the glyphs the cells show.
    std::array<uint8_t, 256 * Vga::kGlyphBytes> glyphs{};

    const TextCell& At(uint32_t column, uint32_t row) const {
        return cells[row * columns + column];
    }
};

// The frame `frame` of the text screen in `textMemory` (32 KiB) as `card` shows it now.
void DecodeTextScreen(const Vga& card, std::span<const uint8_t> textMemory, uint64_t frame,
                      TextScreen& screen);

}  // namespace machine
