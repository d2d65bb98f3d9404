// The text screen decoder against the card's rules: the rows a frame shows for cell heights and
// presets, the layout registers, colours through the attribute palette and DAC, blink and cursor
// phases; and the cell view built on it: glyph symbols and the cursor in the terminal.
#include "machine/display/text_screen.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "authoring/font.h"
#include "authoring/input.h"
#include "authoring/text.h"
#include "host/terminal/glyph_symbols.h"
#include "host/terminal/terminal.h"
#include "machine/core/machine.h"
#include "machine/display/builtin_font.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"

namespace {

using machine::Machine;
using machine::TextScreen;

class TextScreenTest : public ::testing::Test {
  protected:
    TextScreenTest() : machine_(machine::MachineOptions{.startScreen = false}) {
        machine_.vga().ResetForTextMode();
        std::memset(machine_.TextMemory().data(), 0, pc::kTextMemoryBytes);
    }
    void PutCell(uint32_t word, uint8_t character, uint8_t attribute) {
        machine_.TextMemory()[word * 2] = character;
        machine_.TextMemory()[word * 2 + 1] = attribute;
    }
    void Crtc(uint8_t index, uint8_t value) { machine_.vga().SetCrtc(index, value); }
    TextScreen Decode(uint64_t frame = 0) {
        TextScreen screen;
        machine::DecodeTextScreen(machine_.vga(), machine_.TextMemory(), frame, screen);
        return screen;
    }

    Machine machine_;
};

TEST_F(TextScreenTest, RowsShownFollowCellHeightAndPreset) {
    struct Case {
        uint8_t maxScanLine;
        uint8_t preset;
        uint32_t rows;
    };
    const Case cases[] = {
        {15, 0, 25},  // mode 3
        {15, 8, 26},  // half a row scrolled: the 26th shows in part
        {13, 0, 29},  // 14-line cells: 28 rows and a part
        {7, 0, 50},
        {0, 0, 400},
        // A preset beyond the cell height counts on to 31 first: the top row shows 28 lines.
        {7, 12, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "max " << int{c.maxScanLine} << " preset " << int{c.preset});
        Crtc(vga::crtc::kMaxScanLineIndex, static_cast<uint8_t>(0x40 | c.maxScanLine));
        Crtc(vga::crtc::kPresetRowScanIndex, c.preset);
        const TextScreen screen = Decode();
        EXPECT_EQ(screen.rows, c.rows);
        EXPECT_EQ(screen.cellHeight, c.maxScanLine + 1);
        EXPECT_EQ(screen.firstRowScan, c.preset);
        EXPECT_EQ(screen.cells.size(), size_t{c.rows} * 80);
    }
}

TEST_F(TextScreenTest, LayoutComesFromTheCrtc) {
    // 40 columns, 200 visible lines, rows 40 words apart, the screen starting at word 100.
    Crtc(vga::crtc::kHorizontalDisplayEnd, 39);
    Crtc(vga::crtc::kVerticalDisplayEnd, 199);
    Crtc(vga::crtc::kOverflow, 0x00);  // the overflow bits of the vertical display end clear
    Crtc(vga::crtc::kOffsetIndex, 20);
    Crtc(vga::crtc::kStartAddressHigh, 0);
    Crtc(vga::crtc::kStartAddressLow, 100);
    PutCell(100, 'a', 0x07);
    PutCell(100 + 40 + 39, 'b', 0x07);
    PutCell(100 + 40 + 40, 'c', 0x07);
    const TextScreen screen = Decode();
    EXPECT_EQ(screen.columns, 40u);
    EXPECT_EQ(screen.rows, 13u);  // 200 / 16, the last in part
    EXPECT_EQ(screen.At(0, 0).character, 'a');
    EXPECT_EQ(screen.At(39, 1).character, 'b');
    EXPECT_EQ(screen.At(0, 2).character, 'c');
    // Both overflow bits: lines 512 + 256 + 31 + 1.
    Crtc(vga::crtc::kOverflow, 0x42);
    Crtc(vga::crtc::kVerticalDisplayEnd, 31);
    EXPECT_EQ(machine::TextDecoder(machine_.vga(), 0).VisibleLines(), 800u);
}

TEST_F(TextScreenTest, ColoursGoThroughPaletteAndDac) {
    PutCell(0, 'x', 0x1E);  // yellow on blue
    PutCell(1, 'y', 0x06);  // colour 6 is DAC entry 14h
    machine_.vga().SetDac(0x3E, {63, 0, 0});
    const TextScreen screen = Decode();
    EXPECT_EQ(screen.At(0, 0).foreground, 0xFF0000u);
    EXPECT_EQ(screen.At(0, 0).background, 0x0000AAu);
    EXPECT_EQ(screen.At(1, 0).foreground, 0xAA5500u);
}

TEST_F(TextScreenTest, BlinkBitHidesOrBrightens) {
    PutCell(0, 'x', 0x9F);  // white on blue, blinking
    EXPECT_EQ(Decode(0).At(0, 0).foreground, 0xFFFFFFu);
    EXPECT_EQ(Decode(machine::kBlinkHalfPeriodFrames).At(0, 0).foreground, 0x0000AAu);
    // Blinking off (attribute mode control bit 3): bit 7 is background intensity.
    machine_.WritePort(vga::kInputStatus1Port, 0);
    machine_.WritePort(vga::kAttributePort, vga::attribute::IndexValue::kPaletteAddressSource |
                                                vga::attribute::kModeControlIndex);
    machine_.WritePort(vga::kAttributePort, vga::attribute::ModeControl::kLineGraphicsEnable);
    const TextScreen screen = Decode(machine::kBlinkHalfPeriodFrames);
    EXPECT_EQ(screen.At(0, 0).foreground, 0xFFFFFFu);
    EXPECT_EQ(screen.At(0, 0).background, 0x5555FFu);
}

TEST_F(TextScreenTest, CursorWithItsCellLinesAndBlink) {
    Crtc(vga::crtc::kCursorLocationHigh, 0);
    Crtc(vga::crtc::kCursorLocationLow, 2 * 80 + 5);
    Crtc(vga::crtc::kCursorStartIndex, 0x0D);
    Crtc(vga::crtc::kCursorEndIndex, 0x0E);
    TextScreen screen = Decode(0);
    ASSERT_TRUE(screen.cursor.shown);
    EXPECT_EQ(screen.cursor.column, 5u);
    EXPECT_EQ(screen.cursor.row, 2u);
    EXPECT_EQ(screen.cursor.startLine, 13);
    EXPECT_EQ(screen.cursor.endLine, 14);
    EXPECT_FALSE(Decode(machine::kCursorHalfPeriodFrames).cursor.shown);
    Crtc(vga::crtc::kCursorStartIndex, 0x2D);  // disabled
    EXPECT_FALSE(Decode(0).cursor.shown);
    Crtc(vga::crtc::kCursorStartIndex, 0x0D);
    Crtc(vga::crtc::kMaxScanLineIndex,
         0x47);  // 8-line cells: the cursor's lines 13-14 are not in them
    EXPECT_FALSE(Decode(0).cursor.shown);
    Crtc(vga::crtc::kCursorStartIndex, 0x06);
    EXPECT_EQ(Decode(0).cursor.endLine, 7);
    Crtc(vga::crtc::kMaxScanLineIndex, 0x4F);
    Crtc(vga::crtc::kCursorLocationLow, 0xFF);
    Crtc(vga::crtc::kCursorLocationHigh, 0x20);  // far below the shown rows
    EXPECT_FALSE(Decode(0).cursor.shown);
}

// --- Glyph symbols. ---

std::vector<uint8_t> CardGlyphs() {
    std::vector<uint8_t> glyphs(256 * machine::Vga::kGlyphBytes, 0);
    for (int c = 0; c < 256; ++c)
        std::memcpy(&glyphs[c * machine::Vga::kGlyphBytes], &machine::kBuiltinFont8x16[c * 16], 16);
    return glyphs;
}

TEST(GlyphSymbols, TheCardsOwnGlyphsStayTheirCharacters) {
    const auto symbols = host::MatchGlyphSymbols(CardGlyphs(), 16);
    for (int c = 1; c < 256; ++c) {
        if (c == 0x20 || c == 0xFF) continue;  // blank glyphs are spaces
        EXPECT_EQ(symbols[c], host::Cp437ToUnicode(static_cast<uint8_t>(c))) << std::hex << c;
    }
}

TEST(GlyphSymbols, ShowGlyphsBecomeTheNearestBlockSymbol) {
    struct Case {
        const char* name;
        uint8_t rows[16];
        char32_t symbol;
    };
    const Case cases[] = {
        {"lower half",
         {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         U'\u2584'},
        {"upper half", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, U'\u2580'},
        {"left half",
         {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
          0xF0},
         U'\u258C'},
        {"full",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF},
         U'\u2588'},
        {"top left sextant", {0xF0, 0xF0, 0xF0, 0xF0, 0xF0}, U'\U0001FB00'},
        {"empty", {}, U' '},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> glyphs = CardGlyphs();
        std::memcpy(&glyphs[0x80 * machine::Vga::kGlyphBytes], c.rows, 16);  // over 'Ç'
        const auto symbols = host::MatchGlyphSymbols(glyphs, 16);
        EXPECT_EQ(static_cast<uint32_t>(symbols[0x80]), static_cast<uint32_t>(c.symbol)) << c.name;
        EXPECT_EQ(symbols['A'], U'A') << c.name;
    }
}

TEST(GlyphSymbols, ACharacterDrawnOneLineHigherIsStillItself) {
    std::vector<uint8_t> glyphs = CardGlyphs();
    uint8_t* g = &glyphs['g' * machine::Vga::kGlyphBytes];
    std::memmove(g, g + 1, 15);
    g[15] = 0;
    EXPECT_EQ(host::MatchGlyphSymbols(glyphs, 16)['g'], U'g');
}

// A console font of 14 lines in 14-line cells stays letters and digits: Debian's VGA-like font,
// and Terminus of both weights, drawn on baselines of their own.
TEST(GlyphSymbols, AShowFontsLettersStayLetters) {
    for (const char* path : {"/usr/share/consolefonts/Uni2-VGA14.psf.gz",
                             "/usr/share/consolefonts/Lat15-Terminus14.psf.gz",
                             "/usr/share/consolefonts/Lat15-TerminusBold14.psf.gz"}) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> bytes;
        std::string error;
        if (!authoring::ReadInput(path, authoring::kFontInput, bytes, error))
            GTEST_SKIP() << error << " (console-setup)";
        authoring::Font font;
        ASSERT_TRUE(authoring::ReadFont(bytes, font, error)) << error;
        ASSERT_EQ(font.height, 14);
        std::vector<uint8_t> glyphs(256 * machine::Vga::kGlyphBytes, 0);
        for (int c = 0; c < 256; ++c)
            std::memcpy(&glyphs[c * machine::Vga::kGlyphBytes], &font.rows[c * 14], 14);
        const auto symbols = host::MatchGlyphSymbols(glyphs, 14);
        std::string lost;
        for (int c = '0'; c <= 'z'; ++c)
            if (std::isalnum(c) && symbols[c] != static_cast<char32_t>(c))
                lost += static_cast<char>(c);
        EXPECT_EQ(lost, "");
    }
}

TEST(GlyphSymbols, MatchedOncePerCharacterSetAndHeight) {
    TextScreen screen;
    const std::vector<uint8_t> card = CardGlyphs();
    std::copy(card.begin(), card.end(), screen.glyphs.begin());
    host::GlyphSymbols symbols;
    symbols.Update(screen);
    EXPECT_EQ(symbols[0x81], U'\u00FC');
    screen.glyphs[0x80 * machine::Vga::kGlyphBytes + 15] = 0xFF;  // 'Ç' with a bar under it
    screen.glyphs[0x80 * machine::Vga::kGlyphBytes + 14] = 0xFF;
    std::fill_n(&screen.glyphs[0x81 * machine::Vga::kGlyphBytes + 8], 8, 0xFF);
    EXPECT_TRUE(symbols.Update(screen));
    EXPECT_EQ(symbols[0x81], U'\u2584');
    EXPECT_FALSE(symbols.Update(screen));
    screen.cellHeight = 8;  // only the upper halves show: 81h is its letter again
    EXPECT_TRUE(symbols.Update(screen));
    EXPECT_EQ(symbols[0x81], U'\u00FC');
    screen.cellHeight = 16;
    EXPECT_TRUE(symbols.Update(screen));
    EXPECT_EQ(symbols[0x81], U'\u2584');
}

// --- The cell view. ---

TEST(CellView, DrawsTheCellsItIsGivenAndTheCursor) {
    TextScreen screen;
    screen.columns = 3;
    screen.rows = 2;
    screen.cellHeight = 16;
    screen.cells.assign(6, machine::TextCell{'.', 0x07, 0xAAAAAA, 0x000000});
    screen.cells[4].character = 'Z';
    host::GlyphSymbols symbols;
    struct Case {
        const char* name;
        uint8_t startLine, endLine;
        const char* expected;  // the cursor cell (column 2, row 2) between its neighbours
    };
    const Case cases[] = {
        {"underline", 13, 14, ".\x1b[4mZ\x1b[24m."},
        {"block", 0, 15, ".\x1b[38;2;0;0;0m\x1b[48;2;170;170;170mZ\x1b[38;2;170;170;170m"},
    };
    for (const Case& c : cases) {
        screen.cursor = {true, 1, 1, c.startLine, c.endLine};
        std::vector<uint32_t> previous;
        const std::string out = host::DrawCells(screen, symbols, 10, 5, true, previous);
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(out.find("\x1b[1;4H"), std::string::npos) << "a fourth column was drawn";
        EXPECT_EQ(out.find("\x1b[3;1H"), std::string::npos) << "a third row was drawn";
        // Nothing changed: nothing to send. The cursor's blink off: that one cell again.
        EXPECT_EQ(host::DrawCells(screen, symbols, 10, 5, true, previous), "");
        screen.cursor.shown = false;
        const std::string off = host::DrawCells(screen, symbols, 10, 5, true, previous);
        EXPECT_NE(off.find("\x1b[2;2H"), std::string::npos) << c.name;
        EXPECT_EQ(off.find('.'), std::string::npos) << c.name << ": only the cursor cell";
    }
}

}  // namespace
