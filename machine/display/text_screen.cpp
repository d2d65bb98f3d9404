/*
 * Turns the card's registers and the text memory into a picture of one frame. The TextDecoder
 * constructor takes a snapshot of the layout, colours, blink phase and cursor; DecodeTextScreen
 * makes one and fills the caller's TextScreen from it, cell by cell. The blink phase comes from
 * the frame number alone, and a register changed after the decoder was made has no effect on it.
 */
#include "machine/display/text_screen.h"

#include <algorithm>

namespace machine {

namespace {

// The Overflow register's bits 1 and 6 are bits 8 and 9 of the Vertical Display End.
using VerticalDisplayEndBit8 = vga::Field<1, 1>;
using VerticalDisplayEndBit9 = vga::Field<6, 1>;

}  // namespace

TextDecoder::TextDecoder(const Vga& card, uint64_t frame) {
    using namespace vga::crtc;
    columns_ = card.Crtc(kHorizontalDisplayEnd) + 1u;
    const uint8_t overflow = card.Crtc(kOverflow);
    // Eight bits come from the register and two from Overflow: 8Fh with overflow bit 1 set is
    // 18Fh, or 399, so 400 lines show.
    visibleLines_ = (card.Crtc(kVerticalDisplayEnd) | VerticalDisplayEndBit8::Get(overflow) << 8 |
                     VerticalDisplayEndBit9::Get(overflow) << 9) +
                    1u;
    maxScanLine_ = card.MaxScanLine();
    presetRowScan_ = card.PresetRowScan();
    startAddress_ = card.StartAddress();
    rowWords_ = Offset{card.Crtc(kOffsetIndex)}.RowWords();
    for (uint8_t c = 0; c < 16; ++c)
        colours_[c] =
            DacRgb(card.Dac(static_cast<uint8_t>(card.AttributePalette(c) & card.PixelMask())));
    const bool blink = card.BlinkEnabled();
    backgroundMask_ = blink ? 7 : 15;
    // Frames 0-15 of each cycle of 32 leave the mask at 0; frames 16-31 set it to 80h.
    hideMask_ = blink && (frame / kBlinkHalfPeriodFrames) % 2 == 1 ? 0x80 : 0;
    lineGraphics_ = card.LineGraphicsEnabled();
    cursorStart_ = card.CursorStart();
    cursorEnd_ = card.CursorEnd();
    cursorLocation_ = card.CursorLocation();
    cursorShown_ = !card.CursorDisabled() && (frame / kCursorHalfPeriodFrames) % 2 == 0 &&
                   cursorStart_ <= cursorEnd_;
}

uint32_t TextDecoder::RowsShown() const {
    const uint32_t height = CellHeight();
    // The first row runs from the preset to the maximum scan line, through 31 and 0 when the
    // preset lies beyond it.
    const uint32_t firstRowLines = presetRowScan_ <= maxScanLine_
                                       ? height - presetRowScan_
                                       : kRowScanMask + 1u - presetRowScan_ + height;
    // Without this return the unsigned subtraction below would wrap round.
    if (visibleLines_ <= firstRowLines) return 1;
    // Rounds up so that a partly shown row counts: 400 lines of 16-line cells give 1 + 399 / 16 =
    // 25 rows, and a preset of 8 gives 1 + 407 / 16 = 26.
    return 1 + (visibleLines_ - firstRowLines + height - 1) / height;
}

void DecodeTextScreen(const Vga& card, std::span<const uint8_t> textMemory, uint64_t frame,
                      TextScreen& screen) {
    const TextDecoder decoder(card, frame);
    screen.graphics = card.GraphicsMode();
    screen.cellHeight = decoder.CellHeight();
    screen.firstRowScan = decoder.PresetRowScan();
    screen.cursor = {};
    // Copied before the graphics return, so the glyphs are current in both kinds of mode.
    std::copy_n(card.Glyph(0), screen.glyphs.size(), screen.glyphs.begin());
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
            // The offset is even and wrapped to the memory size, so the attribute byte after it is
            // inside as well.
            cell.character = textMemory[at];
            cell.attribute = textMemory[at + 1];
            cell.foreground = colours[decoder.Foreground(cell.attribute)];
            cell.background = colours[decoder.Background(cell.attribute)];
        }
        // The cursor shows on the scan lines of its cell that the cell has.
        const uint32_t cursorColumn = (decoder.CursorLocation() - rowWord) & 0xFFFF;
        // A cursor that lies before this row wraps to a large difference and fails the column
        // test. Rows can overlap in memory when the row pitch is small, so the first match is
        // kept.
        if (decoder.CursorShown() && !screen.cursor.shown && cursorColumn < screen.columns &&
            decoder.CursorStart() <= decoder.MaxScanLine()) {
            screen.cursor = {true, cursorColumn, row, decoder.CursorStart(),
                             std::min(decoder.CursorEnd(), decoder.MaxScanLine())};
        }
    }
}

}  // namespace machine
