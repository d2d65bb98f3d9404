// The scan-out against pixels worked out by hand: glyphs, colours through the attribute palette
// and DAC, the ninth column, blink and cursor phases, cell heights that show more rows than 25,
// the preset row scan, and state changes in the middle of a frame. A scan-out that has drawn
// frames before, and so draws only the lines that changed, against one that draws every line.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "machine/core/machine.h"
#include "machine/display/builtin_font.h"
#include "machine/display/scanout_vga.h"
#include "machine/display/text_screen.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"

namespace {

using machine::Dots;
using machine::kDotsPerFrame;
using machine::kDotsPerLine;
using machine::Machine;
using vga::attribute::ModeControl;

// Written to 3C0h as index: the mode control register, the palette left to the display.
constexpr uint8_t kModeControlSelected =
    ModeControl::kIndex | vga::attribute::IndexValue::kPaletteAddressSource;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
}

// Colours of the default text palette, 6-bit values scaled to 8 bits by hand.
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kBlue{0, 0, 170};       // DAC 01h = (0, 0, 42)
constexpr Rgb kYellow{255, 255, 85};  // DAC 3Eh = (63, 63, 21)
constexpr Rgb kGrey{170, 170, 170};   // DAC 07h = (42, 42, 42)
constexpr Rgb kDarkGrey{85, 85, 85};  // DAC 38h = (21, 21, 21)
constexpr Rgb kWhite{255, 255, 255};  // DAC 3Fh

class ScanOutTest : public ::testing::Test {
  protected:
    // Frames are counted from the first one drawn, which begins a blink period.
    static constexpr uint64_t kFirstFrame = 32;

    ScanOutTest() : machine_(machine::MachineOptions{.startScreen = false}) {
        AdvanceTo(kFirstFrame * kDotsPerFrame -
                  50 * kDotsPerLine);  // drawing starts at the next frame
        scanOut_ = std::make_unique<machine::VgaScanOut>(
            machine_, [this](uint64_t frame, std::span<const uint8_t> rgb) {
                frames_[frame - kFirstFrame].assign(rgb.begin(), rgb.end());
            });
        machine_.vga().ResetForTextMode();
        std::memset(machine_.TextMemory().data(), 0, pc::kTextMemoryBytes);
    }

    void PutCell(int column, int row, uint8_t character, uint8_t attribute) {  // both from 0
        const uint32_t at = pc::kTextMemoryStart + static_cast<uint32_t>(row * 160 + column * 2);
        machine_.Poke(at, character);
        machine_.Poke(at + 1, attribute);
    }
    void AdvanceTo(Dots t) { machine_.Advance(t - machine_.Now()); }
    // Runs until `frame` has been scanned out and returns it.
    const std::vector<uint8_t>& Frame(uint64_t frame) {
        AdvanceTo((kFirstFrame + frame + 1) * kDotsPerFrame);
        return frames_.at(frame);
    }
    // The frame after the one being scanned now, as Frame() counts.
    uint64_t NextFrame() const { return machine_.Frame() + 1 - kFirstFrame; }
    // The start of scan line `line` of `frame`.
    static Dots LineStart(uint64_t frame, uint32_t line) {
        return (kFirstFrame + frame) * kDotsPerFrame + Dots{line} * kDotsPerLine;
    }
    static Rgb Pixel(const std::vector<uint8_t>& f, int x, int y) {
        const size_t at = (static_cast<size_t>(y) * vga::kFrameWidth + x) * 3;
        return {f[at], f[at + 1], f[at + 2]};
    }
    // The 9 dots of one scan line of a cell as a bit pattern (bit 8 the leftmost), 1 = `fg`.
    static uint32_t CellDots(const std::vector<uint8_t>& f, int column, int y, Rgb fg) {
        uint32_t dots = 0;
        for (int i = 0; i < 9; ++i)
            dots = dots << 1 | (Pixel(f, column * 9 + i, y) == fg ? 1u : 0u);
        return dots;
    }

    Machine machine_;
    std::map<uint64_t, std::vector<uint8_t>> frames_;
    std::unique_ptr<machine::VgaScanOut> scanOut_;
};

TEST_F(ScanOutTest, GlyphInItsColoursAtItsCell) {
    PutCell(2, 1, 'A', 0x1E);  // yellow on blue, third column, second row
    const auto& f = Frame(0);
    for (int line = 0; line < 16; ++line) {
        const uint8_t glyphRow = machine::kBuiltinFont8x16['A' * 16 + line];
        for (int dot = 0; dot < 9; ++dot) {
            const bool on = dot < 8 && (glyphRow >> (7 - dot)) & 1;
            EXPECT_EQ(Pixel(f, 18 + dot, 16 + line), on ? kYellow : kBlue)
                << "line " << line << " dot " << dot;
        }
    }
    EXPECT_EQ(Pixel(f, 17, 16), kBlack);  // the cell beside it
    EXPECT_EQ(Pixel(f, 27, 16), kBlack);
}

TEST_F(ScanOutTest, NinthColumnRepeatsTheEighthOnlyForLineGraphics) {
    struct Case {
        uint8_t character;
        bool lineGraphics;
        bool ninthLit;  // on the glyph's scan line 7, where C4h has its full bar
    };
    const Case cases[] = {
        {0xC4, true, true}, {0x41, true, false}, {0xC4, false, false}, {0xDB, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int{c.character} << " line graphics " << c.lineGraphics);
        machine_.WritePort(vga::kInputStatus1Port, 0);  // attribute flip-flop to index
        machine_.WritePort(vga::kAttributePort, kModeControlSelected);
        machine_.WritePort(
            vga::kAttributePort,
            ModeControl::kBlinkEnable | (c.lineGraphics ? ModeControl::kLineGraphicsEnable : 0));
        PutCell(0, 0, c.character, 0x07);
        const uint64_t frame = NextFrame();
        const auto& f = Frame(frame);
        const uint8_t glyphRow = machine::kBuiltinFont8x16[c.character * 16 + 7];
        EXPECT_EQ(CellDots(f, 0, 7, kGrey) >> 1, glyphRow);
        EXPECT_EQ(Pixel(f, 8, 7), c.ninthLit ? kGrey : kBlack);
    }
}

TEST_F(ScanOutTest, ColourSixComesFromDacEntry14h) {
    machine_.vga().SetDac(0x06, {63, 0, 0});
    machine_.vga().SetDac(0x14, {10, 20, 30});
    PutCell(0, 0, ' ', 0x60);
    PutCell(1, 0, 0xDB, 0x06);
    const auto& f = Frame(0);
    const Rgb brown{40, 81, 121};  // 10, 20, 30 scaled by 255/63, rounded
    EXPECT_EQ(Pixel(f, 4, 4), brown);
    EXPECT_EQ(Pixel(f, 13, 4), brown);
}

TEST_F(ScanOutTest, PixelMaskAppliesBeforeTheDac) {
    machine_.vga().SetDac(0x06, {63, 0, 0});
    machine_.WritePort(vga::kDacPixelMaskPort, 0x0F);  // 14h & 0Fh = 4: red
    PutCell(0, 0, ' ', 0x60);
    EXPECT_EQ(Pixel(Frame(0), 4, 4), (Rgb{170, 0, 0}));
}

TEST_F(ScanOutTest, BlinkHidesForegroundSixteenFramesOfThirtyTwo) {
    PutCell(0, 0, 0xDB, 0x8F);  // white block on black, blinking
    struct Case {
        uint64_t frame;
        Rgb shown;
    };
    for (const Case& c : {Case{0, kWhite}, Case{15, kWhite}, Case{16, kBlack}, Case{31, kBlack},
                          Case{32, kWhite}}) {
        EXPECT_EQ(Pixel(Frame(c.frame), 3, 3), c.shown) << "frame " << c.frame;
    }
    // With blink off, bit 7 is the bright half of the background instead.
    PutCell(0, 0, ' ', 0x8F);
    machine_.WritePort(vga::kInputStatus1Port, 0);
    machine_.WritePort(vga::kAttributePort, kModeControlSelected);
    machine_.WritePort(vga::kAttributePort, ModeControl::kLineGraphicsEnable);  // blink off
    EXPECT_EQ(Pixel(Frame(NextFrame() + 16), 3, 3), kDarkGrey);
}

TEST_F(ScanOutTest, CursorCoversItsScanLinesAndBlinksEveryEightFrames) {
    PutCell(5, 2, ' ', 0x07);
    machine_.vga().SetCrtc(vga::crtc::kCursorLocationHigh, 0);
    machine_.vga().SetCrtc(vga::crtc::kCursorLocationLow, 2 * 80 + 5);
    machine_.vga().SetCrtc(vga::crtc::CursorStart::kIndex, 12);
    machine_.vga().SetCrtc(vga::crtc::CursorEnd::kIndex, 14);
    const auto& on = Frame(0);
    for (int line = 0; line < 16; ++line) {
        const bool lit = line >= 12 && line <= 14;
        EXPECT_EQ(CellDots(on, 5, 32 + line, kGrey), lit ? 0x1FFu : 0u) << "line " << line;
    }
    EXPECT_EQ(CellDots(Frame(8), 5, 32 + 13, kGrey), 0u);  // off phase
    EXPECT_EQ(CellDots(Frame(16), 5, 32 + 13, kGrey), 0x1FFu);
    machine_.vga().SetCrtc(vga::crtc::CursorStart::kIndex, vga::crtc::CursorStart::kDisabled | 12);
    EXPECT_EQ(CellDots(Frame(NextFrame() + 16), 5, 32 + 13, kGrey), 0u);
}

TEST_F(ScanOutTest, LowerCellsShowRowsPastTheTwentyFifth) {
    struct Case {
        uint8_t maxScanLine;
        int row;        // from 0
        int firstLine;  // where it starts on the display
        int linesShown;
    };
    // 14-line cells: 28 whole rows, then the top 8 lines of row 29. 2-line cells: 200 rows.
    const Case cases[] = {{13, 27, 378, 14}, {13, 28, 392, 8}, {1, 199, 398, 2}, {1, 100, 200, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "max scan line " << int{c.maxScanLine} << " row " << c.row);
        std::memset(machine_.TextMemory().data(), 0, pc::kTextMemoryBytes);
        machine_.vga().SetCrtc(vga::crtc::MaxScanLine::kIndex, c.maxScanLine);
        PutCell(0, c.row, 0xDB, 0x0F);
        const auto& f = Frame(NextFrame());
        for (int y = c.firstLine - 1; y < vga::kFrameHeight && y <= c.firstLine + c.linesShown;
             ++y) {
            const bool inRow = y >= c.firstLine && y < c.firstLine + c.linesShown;
            EXPECT_EQ(Pixel(f, 0, y), inRow ? kWhite : kBlack) << "line " << y;
        }
    }
}

TEST_F(ScanOutTest, PresetRowScanMovesThePictureUpAndLatchesPerFrame) {
    // Character 01h gets glyph rows that name themselves: row r has the dot pattern r + 1.
    machine_.vga().LoadGlyphs(0, 1, 1, 16, [](uint32_t i) { return static_cast<uint8_t>(i + 1); });
    for (int row = 0; row < 26; ++row) PutCell(0, row, 0x01, 0x0F);
    machine_.vga().SetCrtc(vga::crtc::PresetRowScan::kIndex, 5);
    const auto& f = Frame(0);
    auto glyphRowAt = [&](int y) { return static_cast<int>(CellDots(f, 0, y, kWhite) >> 1) - 1; };
    EXPECT_EQ(glyphRowAt(0), 5);  // the top 5 lines of row 1 are gone
    EXPECT_EQ(glyphRowAt(10), 15);
    EXPECT_EQ(glyphRowAt(11), 0);   // row 2 begins
    EXPECT_EQ(glyphRowAt(395), 0);  // the top 5 lines of row 26 at the bottom
    EXPECT_EQ(glyphRowAt(399), 4);

    // A preset written mid-frame waits for the next frame.
    AdvanceTo(LineStart(1, 100));
    machine_.vga().SetCrtc(vga::crtc::PresetRowScan::kIndex, 0);
    const auto& unchanged = Frame(1);
    EXPECT_EQ(static_cast<int>(CellDots(unchanged, 0, 399, kWhite) >> 1) - 1, 4);
    EXPECT_EQ(static_cast<int>(CellDots(Frame(2), 0, 0, kWhite) >> 1) - 1, 0);
}

TEST_F(ScanOutTest, DacWriteMidFrameChangesOnlyTheLinesAfterIt) {
    Frame(0);
    // Within scan line 200 of frame 1: that line was drawn with the old colour already.
    AdvanceTo(LineStart(1, 200) + 450);
    machine_.WritePort(vga::kDacWriteIndexPort, 0);
    machine_.WritePort(vga::kDacDataPort, 63);
    machine_.WritePort(vga::kDacDataPort, 0);
    machine_.WritePort(vga::kDacDataPort, 0);
    const auto& f = Frame(1);
    for (int y : {0, 199, 200}) EXPECT_EQ(Pixel(f, 360, y), kBlack) << "line " << y;
    for (int y : {201, 300, 399}) EXPECT_EQ(Pixel(f, 360, y), (Rgb{255, 0, 0})) << "line " << y;
    EXPECT_EQ(Pixel(Frame(2), 360, 0), (Rgb{255, 0, 0}));
}

TEST_F(ScanOutTest, TextMemoryWrapsWithinItsWindow) {
    // Start address 3FFFh words: the first cell is the last of the 32 KiB, the second the first.
    machine_.vga().SetCrtc(vga::crtc::kStartAddressHigh, 0x3F);
    machine_.vga().SetCrtc(vga::crtc::kStartAddressLow, 0xFF);
    machine_.Poke(pc::kTextMemoryStart + 0x7FFE, 0xDB);
    machine_.Poke(pc::kTextMemoryStart + 0x7FFF, 0x0F);
    PutCell(0, 0, 0xDB, 0x01);
    const auto& f = Frame(0);
    EXPECT_EQ(Pixel(f, 0, 0), kWhite);
    EXPECT_EQ(Pixel(f, 9, 0), kBlue);
}

TEST_F(ScanOutTest, ADisplayEndShortOfTheFrameLeavesTheBorderBlack) {
    machine_.vga().SetCrtc(vga::crtc::kHorizontalDisplayEnd, 39);  // 40 characters a row
    for (int column = 0; column < vga::kTextColumns; ++column) PutCell(column, 0, 0xDB, 0x1F);
    const auto& f = Frame(0);
    EXPECT_EQ(Pixel(f, 39 * 9, 0), kWhite);
    EXPECT_EQ(Pixel(f, 40 * 9, 0), kBlack);
    EXPECT_EQ(Pixel(f, 719, 0), kBlack);
}

// What the decoder counts as rows shown and what the scan-out draws agree: lines past the
// Vertical Display End are border, and show again when it moves back.
TEST_F(ScanOutTest, AVerticalDisplayEndShortOfTheFrameLeavesTheLinesBelowBlack) {
    for (int row = 0; row < 25; ++row) PutCell(0, row, 0xDB, 0x1F);
    struct Case {
        uint16_t lines;  // the display end + 1
        uint32_t rowsShown;
    };
    for (const Case c : {Case{350, 22}, Case{200, 13}, Case{400, 25}}) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines");
        const uint16_t end = c.lines - 1;
        machine_.vga().SetCrtc(vga::crtc::kVerticalDisplayEnd, static_cast<uint8_t>(end));
        const uint8_t overflow = machine_.vga().Crtc(vga::crtc::kOverflow);
        machine_.vga().SetCrtc(
            vga::crtc::kOverflow,
            static_cast<uint8_t>((overflow & ~0x42) | (end >> 8 & 1) << 1 | (end >> 9 & 1) << 6));
        const auto& f = Frame(NextFrame());
        EXPECT_EQ(Pixel(f, 0, c.lines - 1), kWhite);
        if (c.lines < vga::kFrameHeight) {
            EXPECT_EQ(Pixel(f, 0, c.lines), kBlack);
            EXPECT_EQ(Pixel(f, 0, vga::kFrameHeight - 1), kBlack);
        }
        machine::TextScreen screen;
        machine::DecodeTextScreen(machine_.vga(), machine_.TextMemory(), 0, screen);
        EXPECT_EQ(screen.rows, c.rowsShown);
    }
}

TEST_F(ScanOutTest, GraphicsModeIsDoubleScanned) {
    machine_.vga().ResetForGraphicsMode();
    machine_.Poke(pc::kGraphicsMemoryStart + 320 * 1 + 0, 4);  // pixel (0, 1), colour 4
    const auto& f = Frame(0);
    const machine::DacEntry red = machine::DefaultGraphicsDac(4);
    const Rgb expected{machine::DacToRgb8(red.red), machine::DacToRgb8(red.green),
                       machine::DacToRgb8(red.blue)};
    EXPECT_EQ(Pixel(f, 0, 1), kBlack);
    EXPECT_EQ(Pixel(f, 0, 2), expected);
    EXPECT_EQ(Pixel(f, 1, 3), expected);
    EXPECT_EQ(Pixel(f, 0, 4), kBlack);
}

// --- Lines drawn only when they change. ---

void SetCursorLocation(Machine& m, uint16_t word) {
    m.vga().SetCrtc(vga::crtc::kCursorLocationHigh, static_cast<uint8_t>(word >> 8));
    m.vga().SetCrtc(vga::crtc::kCursorLocationLow, static_cast<uint8_t>(word));
}

// A busy screen: varied characters and colours on every row, line-graphics characters, a
// blinking cell on row 3, the cursor in row 5.
void FillBusyScreen(Machine& m) {
    for (uint32_t i = 0; i < pc::kTextMemoryBytes; i += 2) {
        m.Poke(pc::kTextMemoryStart + i, static_cast<uint8_t>(i * 7 / 2 + 0xB0));
        m.Poke(pc::kTextMemoryStart + i + 1, static_cast<uint8_t>((i * 13 / 2 + 0x17) & 0x7F));
    }
    m.Poke(pc::kTextMemoryStart + 3 * 160 + 20, 'X');
    m.Poke(pc::kTextMemoryStart + 3 * 160 + 21, 0x8E);
    SetCursorLocation(m, 5 * 80 + 7);
}

void WriteAttribute(Machine& m, uint8_t index, uint8_t value) {
    m.WritePort(vga::kInputStatus1Port, 0);  // flip-flop to index
    m.WritePort(vga::kAttributePort, index);
    m.WritePort(vga::kAttributePort, value);
}

struct ScannedFrames {
    std::map<uint64_t, std::vector<uint8_t>> frames;
    std::map<uint64_t, std::bitset<vga::kFrameHeight>> changed;
};

// Frames counted from power-on: 15 is the first compared; 16 begins a blink half (the blinking
// cell hides) and a cursor half (the cursor shows).
constexpr uint64_t kFirstCompared = 15, kLastCompared = 17;

// A change of the machine's state at a moment.
struct Step {
    Dots at;
    std::function<void(Machine&)> change;
};

// The busy screen from power-on to the end of frame kLastCompared, the changes made at their
// moments (in order): scanned out from power-on by one scan-out, or (`fresh`) by a new one
// from each frame on from kFirstCompared, which draws every line of its first frame.
ScannedFrames Scan(const std::vector<Step>& steps, bool fresh,
                   const std::function<void(Machine&)>& fill = FillBusyScreen) {
    Machine m(machine::MachineOptions{.startScreen = false});
    ScannedFrames run;
    std::unique_ptr<machine::VgaScanOut> scanOut;
    auto attach = [&] {
        scanOut.reset();
        scanOut = std::make_unique<machine::VgaScanOut>(
            m, [&](uint64_t frame, std::span<const uint8_t> rgb) {
                run.frames[frame].assign(rgb.begin(), rgb.end());
                run.changed[frame] = scanOut->ChangedLines();
            });
    };
    if (!fresh) attach();
    m.vga().ResetForTextMode();
    fill(m);
    size_t next = 0;
    for (uint64_t frame = kFirstCompared; frame <= kLastCompared + 1; ++frame) {
        const Dots attachAt = (frame - 1) * kDotsPerFrame + 420 * kDotsPerLine;  // in blanking
        for (; next < steps.size() && steps[next].at <= attachAt; ++next) {
            m.Advance(steps[next].at - m.Now());
            steps[next].change(m);
        }
        if (frame > kLastCompared) break;
        // A change that runs on (it may advance the clock) ends before the next scan-out is
        // attached.
        EXPECT_LE(m.Now(), attachAt) << "frame " << frame;
        m.Advance(attachAt - std::min(attachAt, m.Now()));
        if (fresh) attach();
    }
    m.Advance((kLastCompared + 1) * kDotsPerFrame - m.Now());
    return run;
}

TEST(ScanOutChangedLines, EachKindOfChangeShowsInTheNextFrame) {
    constexpr Dots kBlank = (kFirstCompared - 1) * kDotsPerFrame + 430 * kDotsPerLine;
    constexpr Dots kMidFrame = kFirstCompared * kDotsPerFrame + 200 * kDotsPerLine + 450;
    struct Case {
        const char* name;
        Dots at;
        std::function<void(Machine&)> change;
        std::vector<Step> then = {};  // later changes
    };
    // The first case changes nothing: the others' frames differ from its frames.
    const Case cases[] = {
        {"nothing", kBlank, [](Machine&) {}},
        {"character", kBlank, [](Machine& m) { m.Poke(pc::kTextMemoryStart + 2 * 160 + 8, 'A'); }},
        {"attribute", kBlank,
         [](Machine& m) { m.Poke(pc::kTextMemoryStart + 24 * 160 + 159, 0x4F); }},
        {"cell written past the machine", kBlank,
         [](Machine& m) { m.TextMemory()[10 * 160 + 40] ^= 0x55; }},
        {"cell written through the memory span", kBlank,
         [](Machine& m) { m.Ram()[pc::kTextMemoryStart + 7 * 160 + 13] ^= 0x21; }},
        {"rows scrolled by the BIOS", kBlank,
         [](Machine& m) {
             pc::RegisterBlock r{};
             r.ax = 0x0601;  // scroll up one line
             r.bx = 0x1E00;
             r.cx = 0x0402;  // row 4, column 2 to row 6, column 30
             r.dx = 0x061E;
             m.CallInterrupt(pc::kVideoInterrupt, r);
         }},
        // Row 0 shows the last 16 cells of text memory, then its first 64.
        {"cell of a row that wraps",
         kBlank,
         [](Machine& m) {
             m.vga().SetCrtc(vga::crtc::kStartAddressHigh, 0x3F);
             m.vga().SetCrtc(vga::crtc::kStartAddressLow, 0xF0);
         },
         {{kBlank + kDotsPerFrame,
           [](Machine& m) { m.Poke(pc::kTextMemoryStart + 2 * 30, 'Q'); }}}},
        {"cell in the middle of the frame", kMidFrame,
         [](Machine& m) { m.Poke(pc::kTextMemoryStart + 20 * 160, 'Z'); }},
        // Row 12 holds lines 192-207: its first lines are drawn from the cells before.
        {"cell of the row being scanned", kMidFrame,
         [](Machine& m) { m.Poke(pc::kTextMemoryStart + 12 * 160 + 50, 'Z'); }},
        {"glyph", kBlank,
         [](Machine& m) {
             const uint8_t character = m.Peek(pc::kTextMemoryStart + 12 * 160 + 30);
             m.vga().LoadGlyphs(0, character, 1, 16,
                                [](uint32_t i) { return static_cast<uint8_t>(0x81 + i); });
         }},
        {"DAC colour", kBlank,
         [](Machine& m) {
             m.vga().SetDac(0x07, {63, 0, 30});
         }},
        {"DAC colour in the middle of the frame", kMidFrame,
         [](Machine& m) {
             m.vga().SetDac(0x01, {0, 63, 0});
         }},
        {"pixel mask", kBlank, [](Machine& m) { m.WritePort(vga::kDacPixelMaskPort, 0x0F); }},
        {"attribute palette", kBlank, [](Machine& m) { WriteAttribute(m, 0x02, 0x3F); }},
        {"blinking off", kBlank,
         [](Machine& m) {
             WriteAttribute(m, kModeControlSelected, ModeControl::kLineGraphicsEnable);
         }},
        {"line graphics off", kBlank,
         [](Machine& m) { WriteAttribute(m, kModeControlSelected, ModeControl::kBlinkEnable); }},
        {"start address", kBlank,
         [](Machine& m) { m.vga().SetCrtc(vga::crtc::kStartAddressLow, 80); }},
        {"preset row scan", kBlank,
         [](Machine& m) { m.vga().SetCrtc(vga::crtc::PresetRowScan::kIndex, 3); }},
        // The screen rising a scan line a frame, with a cell written, the cursor moved and the
        // colours changed on the way.
        {"preset row scan a line a frame",
         kBlank,
         [](Machine& m) { m.vga().SetCrtc(vga::crtc::PresetRowScan::kIndex, 1); },
         {{kBlank + kDotsPerFrame,
           [](Machine& m) {
               m.vga().SetCrtc(vga::crtc::PresetRowScan::kIndex, 2);
               m.Poke(pc::kTextMemoryStart + 6 * 160 + 40, 'K');
               SetCursorLocation(m, 11 * 80 + 3);
           }},
          {kBlank + 2 * kDotsPerFrame,
           [](Machine& m) {
               m.vga().SetCrtc(vga::crtc::PresetRowScan::kIndex, 3);
               m.vga().SetDac(0x07, {63, 0, 30});
           }}}},
        {"cell height", kBlank,
         [](Machine& m) { m.vga().SetCrtc(vga::crtc::MaxScanLine::kIndex, 7); }},
        {"cell height in the middle of the frame", kMidFrame,
         [](Machine& m) { m.vga().SetCrtc(vga::crtc::MaxScanLine::kIndex, 3); }},
        {"display end", kBlank,
         [](Machine& m) { m.vga().SetCrtc(vga::crtc::kHorizontalDisplayEnd, 59); }},
        {"cursor moved", kBlank, [](Machine& m) { SetCursorLocation(m, 9 * 80 + 70); }},
        {"cursor shape", kBlank,
         [](Machine& m) { m.vga().SetCrtc(vga::crtc::CursorStart::kIndex, 2); }},
        {"cursor off", kBlank,
         [](Machine& m) {
             m.vga().SetCrtc(vga::crtc::CursorStart::kIndex,
                             vga::crtc::CursorStart::kDisabled | 13);
         }},
        // Row 12's lines 201-207 are compared in frames 15 and 17 in a catch-up of their own,
        // and show other cells in frame 16.
        {"row split between catch-ups, moved and back",
         kMidFrame,
         [](Machine& m) { m.Poke(pc::kTextMemoryStart + 20 * 160, 'Y'); },
         {{kBlank + kDotsPerFrame,
           [](Machine& m) { m.vga().SetCrtc(vga::crtc::kStartAddressLow, 80); }},
          {kBlank + 2 * kDotsPerFrame,
           [](Machine& m) { m.vga().SetCrtc(vga::crtc::kStartAddressLow, 0); }},
          {kMidFrame + 2 * kDotsPerFrame,
           [](Machine& m) { m.Poke(pc::kTextMemoryStart + 20 * 160, 'W'); }}}},
        {"graphics mode and back", kBlank,
         [](Machine& m) {
             m.vga().ResetForGraphicsMode();
             m.Advance(kDotsPerFrame - 20 * kDotsPerLine);  // frame 15 shown, before the next step
             m.vga().ResetForTextMode();
         }},
    };
    std::map<uint64_t, std::vector<uint8_t>> unchanged;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> steps{{c.at, c.change}};
        steps.insert(steps.end(), c.then.begin(), c.then.end());
        const ScannedFrames drawn = Scan(steps, false);
        const ScannedFrames full = Scan(steps, true);
        const size_t lineBytes = vga::kFrameWidth * 3;
        for (uint64_t frame = kFirstCompared; frame <= kLastCompared; ++frame) {
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            const std::vector<uint8_t>& shown = drawn.frames.at(frame);
            ASSERT_EQ(shown, full.frames.at(frame));
            EXPECT_EQ(full.changed.at(frame).count(), vga::kFrameHeight);
            // Every line that differs from the frame before is among the changed lines.
            const std::vector<uint8_t>& before = drawn.frames.at(frame - 1);
            for (uint32_t line = 0; line < vga::kFrameHeight; ++line) {
                if (std::memcmp(&shown[line * lineBytes], &before[line * lineBytes], lineBytes)) {
                    EXPECT_TRUE(drawn.changed.at(frame)[line]) << "line " << line;
                }
            }
        }
        if (unchanged.empty()) {
            // Without a change, the frame before the phases move draws no line again.
            EXPECT_EQ(drawn.changed.at(kFirstCompared).count(), 0u);
            unchanged = drawn.frames;
        } else {
            bool shows = false;
            for (uint64_t frame = kFirstCompared; frame <= kLastCompared; ++frame)
                shows = shows || drawn.frames.at(frame) != unchanged.at(frame);
            EXPECT_TRUE(shows) << "the change does not show at all";
        }
    }
}

// A screen of blank rows with text on a few, as a picture scrolled in or out mostly is.
void FillSparseScreen(Machine& m) {
    for (uint32_t i = 0; i < pc::kTextMemoryBytes; i += 2) {
        const uint32_t row = i / 160 % 32;
        const bool text = row == 2 || row == 9 || row == 10;
        m.Poke(pc::kTextMemoryStart + i, text ? static_cast<uint8_t>('A' + i / 2 % 26) : ' ');
        m.Poke(pc::kTextMemoryStart + i + 1, text ? 0x1E : 0x07);
    }
    SetCursorLocation(m, 5 * 80 + 7);
}

// A change of what the lines are scanned from that leaves most of them looking the same: only
// the lines that look different are told to the sink, and the frame is what a full scan-out
// draws.
TEST(ScanOutChangedLines, OnlyTheLinesThatLookDifferentAreDrawnAgain) {
    constexpr Dots kBlank = (kFirstCompared - 1) * kDotsPerFrame + 430 * kDotsPerLine;
    struct Case {
        const char* name;
        std::function<void(Machine&)> change;
    };
    const Case cases[] = {
        {"preset row scan",
         [](Machine& m) { m.vga().SetCrtc(vga::crtc::PresetRowScan::kIndex, 5); }},
        // Each line shows what the line below it showed: taken from it, not drawn.
        {"preset row scan one line on",
         [](Machine& m) { m.vga().SetCrtc(vga::crtc::PresetRowScan::kIndex, 1); }},
        {"cell height", [](Machine& m) { m.vga().SetCrtc(vga::crtc::MaxScanLine::kIndex, 11); }},
        {"cursor moved", [](Machine& m) { SetCursorLocation(m, 9 * 80 + 70); }},
    };
    const size_t lineBytes = vga::kFrameWidth * 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScannedFrames drawn = Scan({{kBlank, c.change}}, false, FillSparseScreen);
        const ScannedFrames full = Scan({{kBlank, c.change}}, true, FillSparseScreen);
        size_t differing = 0;
        for (uint64_t frame = kFirstCompared; frame <= kLastCompared; ++frame) {
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            const std::vector<uint8_t>& shown = drawn.frames.at(frame);
            ASSERT_EQ(shown, full.frames.at(frame));
            const std::vector<uint8_t>& before = drawn.frames.at(frame - 1);
            for (uint32_t line = 0; line < vga::kFrameHeight; ++line) {
                const bool differs = std::memcmp(&shown[line * lineBytes],
                                                 &before[line * lineBytes], lineBytes) != 0;
                differing += differs;
                EXPECT_EQ(drawn.changed.at(frame)[line], differs) << "line " << line;
            }
        }
        EXPECT_GT(differing, 0u) << "the change does not show at all";
    }
}

TEST(DacScaling, SixBitsToEightRounded) {
    EXPECT_EQ(machine::DacToRgb8(0), 0);
    EXPECT_EQ(machine::DacToRgb8(1), 4);  // 4.05
    EXPECT_EQ(machine::DacToRgb8(21), 85);
    EXPECT_EQ(machine::DacToRgb8(42), 170);
    EXPECT_EQ(machine::DacToRgb8(63), 255);
}

TEST(BuiltinFont, HasTheGlyphsTheCodePageNeeds) {
    auto glyph = [](int c) { return std::span(&machine::kBuiltinFont8x16[c * 16], 16); };
    for (int c : {0x00, 0x20}) {
        for (uint8_t row : glyph(c)) EXPECT_EQ(row, 0) << c;
    }
    for (int c : {0x01, 0x07, 0x0E, 0x41, 0xB0, 0xFE}) {
        int dots = 0;
        for (uint8_t row : glyph(c)) dots += __builtin_popcount(row);
        EXPECT_GT(dots, 4) << "glyph " << c << " is blank";
    }
    for (uint8_t row : glyph(0xDB)) EXPECT_EQ(row, 0xFF);  // full block
    EXPECT_NE(std::string(machine::kBuiltinFontLicense).find("SIL OPEN FONT LICENSE Version 1.1"),
              std::string::npos);
}

}  // namespace
