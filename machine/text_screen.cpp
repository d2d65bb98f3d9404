/*
 * Resolves the VGA's registers and text memory into a screen of character cells with their final
 * colours. The TextDecoder constructor reads the registers once for a given frame number, which
 * also decides the blink and cursor phases. DecodeTextScreen then walks rows and columns with that
 * fixed picture of the registers and fills the caller's TextScreen. In graphics mode it leaves no
 * cells, only the glyphs and the row geometry.
 */
#include "machine/text_screen.h"

#include <algorithm>

namespace machine {

namespace {

// CRTC registers that lay out the text screen.
constexpr uint8_t kHorizontalDisplayEnd = 0x01;
constexpr uint8_t kOverflow = 0x07;  // bit 1: Vertical Display End bit 8, bit 6: its bit 9
constexpr uint8_t kVerticalDisplayEnd = 0x12;
constexpr uint8_t kOffset = 0x13;

}  // namespace

TextDecoder::TextDecoder(const Vga& vga, uint64_t frame) {
    columns_ = vga.Crtc(kHorizontalDisplayEnd) + 1u;
    const uint8_t overflow = vga.Crtc(kOverflow);
    // The registers hold the last line shown, hence the + 1: 8Fh with overflow bit 1 set gives
    // 18Fh, so 400 lines.
    visibleLines_ =
        (vga.Crtc(kVerticalDisplayEnd) | (overflow & 0x02) << 7 | (overflow & 0x40) << 3) + 1u;
    maxScanLine_ = vga.MaxScanLine();
    presetRowScan_ = vga.PresetRowScan();
    startAddress_ = vga.StartAddress();
    rowWords_ = vga.Crtc(kOffset) * 2u;
    // A colour number passes through the attribute palette, then the pixel mask, and only then
    // picks its DAC entry.
    for (uint8_t c = 0; c < 16; ++c)
        colours_[c] =
            DacRgb(vga.Dac(static_cast<uint8_t>(vga.AttributePalette(c) & vga.PixelMask())));
    const bool blink = vga.BlinkEnabled();
    // With blink on, attribute bit 7 is the blink flag, which leaves three bits for the
    // background.
    backgroundMask_ = blink ? 7 : 15;
    hideMask_ = blink && (frame / kBlinkHalfPeriodFrames) % 2 == 1 ? 0x80 : 0;
    lineGraphics_ = vga.LineGraphicsEnabled();
    cursorStart_ = vga.CursorStart() & kRowScanMask;
    cursorEnd_ = vga.CursorEnd();
    cursorLocation_ = vga.CursorLocation();
    cursorShown_ = !vga.CursorDisabled() && (frame / kCursorHalfPeriodFrames) % 2 == 0 &&
                   cursorStart_ <= cursorEnd_;
}

uint32_t TextDecoder::RowsShown() const {
    const uint32_t height = CellHeight();
    // The first row runs from the preset to the maximum scan line, through 31 and 0 when the
    // preset lies beyond it.
    const uint32_t firstRowLines = presetRowScan_ <= maxScanLine_
                                       ? height - presetRowScan_
                                       : kRowScanMask + 1u - presetRowScan_ + height;
    if (visibleLines_ <= firstRowLines) return 1;
    // Rounds up, so a partly visible last row counts. With 400 lines and 16-line cells, preset 0
    // gives 1 + 24 = 25 rows; preset 4 shortens the first row to 12 lines and gives 26.
    return 1 + (visibleLines_ - firstRowLines + height - 1) / height;
}

void DecodeTextScreen(const Vga& vga, std::span<const uint8_t> textMemory, uint64_t frame,
                      TextScreen& screen) {
    const TextDecoder decoder(vga, frame);
    screen.graphics = vga.GraphicsMode();
    screen.cellHeight = decoder.CellHeight();
    screen.firstRowScan = decoder.PresetRowScan();
    screen.cursor = {};
    std::copy_n(vga.Glyph(0), screen.glyphs.size(), screen.glyphs.begin());
    if (screen.graphics) {
        screen.columns = screen.rows = 0;
        screen.cells.clear();
        return;
    }
    screen.columns = decoder.Columns();
    screen.rows = decoder.RowsShown();
    screen.cells.resize(size_t{screen.columns} * screen.rows);
    const uint32_t memoryBytes = static_cast<uint32_t>(textMemory.size());
    const std::array<uint32_t, 16>& colours = decoder.Colours();
    for (uint32_t row = 0; row < screen.rows; ++row) {
        const uint32_t rowWord = decoder.StartAddress() + row * decoder.RowWords();
        for (uint32_t column = 0; column < screen.columns; ++column) {
            const uint32_t at = TextDecoder::CellOffset(rowWord, column, memoryBytes);
            TextCell& cell = screen.cells[size_t{row} * screen.columns + column];
            cell.character = textMemory[at];
            cell.attribute = textMemory[at + 1];
            cell.foreground = colours[decoder.Foreground(cell.attribute)];
            cell.background = colours[decoder.Background(cell.attribute)];
        }
        // The difference wraps at 16 bits, so a cursor before this row becomes a huge column and
        // fails the test below. For cursor 85 and 80-word rows from 0, row 0 gives 85, row 1 gives
        // 5 and row 2 gives 65461.
        const uint32_t cursorColumn = (decoder.CursorLocation() - rowWord) & 0xFFFF;
        // Rows can overlap in memory when the row distance is less than the columns shown; the
        // first row that holds the cursor keeps it.
        if (decoder.CursorShown() && !screen.cursor.shown && cursorColumn < screen.columns) {
            screen.cursor = {true, cursorColumn, row, decoder.CursorStart(), decoder.CursorEnd()};
        }
    }
}

}  // namespace machine
