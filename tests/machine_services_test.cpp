// The BIOS, DOS and device models of the emulated PC as a program sees them: mode set side
// effects, scrolling windows, font loads and the rows that follow from them, the DAC's access
// cycle, the keyboard controller and the BIOS keyboard, the timer tick, empty vectors, and the
// bounds of the program's far memory.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "harness.h"
#include "machine/core/machine.h"
#include "machine/devices/keyboard_controller.h"
#include "machine/devices/pic.h"
#include "machine/display/builtin_font.h"
#include "pc/pc_devices.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"
#include "storage.h"

namespace {

using machine::Machine;

// Calls INT 10h with the registers not passed set to zero, and returns them as the handler left
// them. Font loads need ES:BP as well, so those tests build their own block.
pc::RegisterBlock Video(Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0,
                        uint16_t dx = 0) {
    pc::RegisterBlock r{};
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    m.CallInterrupt(pc::kVideoInterrupt, r);
    return r;
}

// Calls INT 16h. Function 01h looks at the next key and reports an empty buffer in the zero flag;
// 00h takes the key. The tests use 00h where a key should be waiting, since that function is meant
// to wait for one.
pc::RegisterBlock Keyboard(Machine& m, uint16_t ax) {
    pc::RegisterBlock r{};
    r.ax = ax;
    m.CallInterrupt(pc::kKeyboardInterrupt, r);
    return r;
}

// The low byte is the character and the high byte its attribute, so 0720h is a space in light grey
// on black.
uint16_t Cell(const Machine& m, uint32_t linear) {
    return m.PeekWord(linear);
}

// --- Mode set. ---

// A machine whose display state has been changed every way a show changes it.
void Scribble(Machine& m) {
    auto ram = m.Ram();
    // Fills all 128 KB of display memory, which covers the graphics window and both text windows,
    // so each mode finds something to clear.
    for (uint32_t i = 0xA0000; i < 0xC0000; ++i) ram[i] = static_cast<uint8_t>(i * 13);
    for (int i = 0; i < 256; ++i) m.vga().SetDac(static_cast<uint8_t>(i), {9, 9, 9});
    // Static storage outlives this function, while the machine keeps its mapping of the glyphs.
    static const uint8_t glyphs[256 * 16] = {};  // a blank character set
    const pc::FarAddress at = m.MapReadOnly(glyphs, sizeof glyphs);
    pc::RegisterBlock r{};
    // Function 1100h loads a user font without recalculating the rows. BH holds 16 bytes per
    // character, CX the count, and DX, left at zero, the first character.
    r.ax = 0x1100;
    r.bx = 0x1000;
    r.cx = 256;
    r.es = at.segment;
    r.bp = at.offset;
    m.CallInterrupt(pc::kVideoInterrupt, r);
    m.vga().SetCrtc(vga::crtc::PresetRowScan::kIndex, 0x07);
    // Four-line cells and a shifted first row, neither of which a text mode should keep.
    m.vga().SetCrtc(vga::crtc::MaxScanLine::kIndex, 0x03);
    // Puts the cursor of page 0 at row 12h, column 34h, so that the zero expected later has to
    // come from the mode set.
    Video(m, 0x0200, 0, 0, 0x1234);
}

// What a mode set must leave behind. The cleared range is given in bytes, while clearedWord is the
// 16-bit value repeated through it.
struct ModeCase {
    uint8_t mode;
    uint8_t columns;
    uint16_t crtcBase;
    uint8_t maxScanLine;  // CRTC 09h
    uint32_t clearedStart, clearedBytes;
    uint16_t clearedWord;
};

TEST(MachineServices, ModeSetResetsMemoryDacFontCursorAndCrtc) {
    // In 4Fh the low five bits are 15, for cells of 16 lines; 41h has 1 there, because mode 13h
    // shows each of its 200 lines twice. Bit 6 in both belongs to the line compare value. Mode 07h
    // differs in its CRTC port and in where its text lies.
    const ModeCase cases[] = {
        {0x03, 80, vga::kCrtcIndexPort, 0x4F, pc::kTextMemoryStart, 0x8000, 0x0720},
        {0x01, 40, vga::kCrtcIndexPort, 0x4F, pc::kTextMemoryStart, 0x8000, 0x0720},
        {0x07, 80, vga::kMonoCrtcIndexPort, 0x4F, pc::kMonoTextMemoryStart, 0x8000, 0x0720},
        {0x13, 40, vga::kCrtcIndexPort, 0x41, 0xA0000, 0x10000, 0x0000},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(int{c.mode});
        // A new machine for each case, so that no mode profits from what the one before it set up.
        Machine m;
        Scribble(m);
        Video(m, c.mode);
        for (uint32_t i = 0; i < c.clearedBytes; i += 2) {
            ASSERT_EQ(Cell(m, c.clearedStart + i), c.clearedWord)
                << "at " << std::hex << c.clearedStart + i;
        }
        EXPECT_EQ(m.BiosDataByte(pc::bda::kVideoMode), c.mode);
        EXPECT_EQ(m.BiosDataWord(pc::bda::kColumns), c.columns);
        EXPECT_EQ(m.BiosDataWord(pc::bda::kCrtcBase), c.crtcBase);
        EXPECT_EQ(m.BiosDataWord(pc::bda::kCursorPositions), 0) << "cursor of page 0 at 0,0";
        EXPECT_EQ(m.vga().Crtc(vga::crtc::MaxScanLine::kIndex), c.maxScanLine);
        EXPECT_EQ(m.vga().Crtc(vga::crtc::PresetRowScan::kIndex), 0x00);
        EXPECT_EQ(m.vga().CursorLocation(), 0);
        // The DAC's defaults: black, light grey, brown, dark grey, white.
        const machine::DacEntry& black = m.vga().Dac(0);
        EXPECT_EQ(black.red + black.green + black.blue, 0);
        const machine::DacEntry& grey = m.vga().Dac(7);
        EXPECT_EQ(grey.red, 42);
        EXPECT_EQ(grey.blue, 42);
        // Text attributes reach the DAC through the palette registers, which send colour 15 to
        // entry 3Fh. Mode 13h uses entry 15 itself. Full brightness is 63 for each component, 189
        // in all.
        const machine::DacEntry& white = m.vga().Dac(c.mode == 0x13 ? 15 : 0x3F);
        EXPECT_EQ(white.red + white.green + white.blue, 3 * 63);
        if (c.mode != 0x13) {
            // The BIOS stores the number of the last row, so 24 stands for 25 rows.
            EXPECT_EQ(m.BiosDataByte(pc::bda::kRows), 24);
            EXPECT_EQ(m.BiosDataByte(pc::bda::kCharacterHeight), 16);
            // The standard underline cursor of a 16-line cell.
            EXPECT_EQ(m.vga().CursorStart(), 0x0D);
            EXPECT_EQ(m.vga().CursorEnd(), 0x0E);
            EXPECT_EQ(m.BiosDataWord(pc::bda::kCursorType), 0x0607);
            // Colour 6 goes to entry 14h. Its green is half of 42, which makes it brown instead of
            // dark yellow.
            const machine::DacEntry& brown = m.vga().Dac(0x14);
            EXPECT_EQ(brown.red, 42);
            EXPECT_EQ(brown.green, 21);
            EXPECT_EQ(brown.blue, 0);
            EXPECT_EQ(m.vga().Dac(0x38).red, 21);
            EXPECT_EQ(m.vga().Dac(0x40).red, 0) << "entries past 63 are black";
            // The built-in character set is back in the character generator.
            for (int row = 0; row < 16; ++row) {
                ASSERT_EQ(m.vga().Glyph('A')[row], machine::kBuiltinFont8x16['A' * 16 + row]);
            }
        }
    }
}

// The card's character set is its own, the IBM VGA font, unless the machine is told to draw
// with Terminus: in the character generator at power-on, in the ROM the BIOS points at, and
// after a mode set.
TEST(MachineServices, TheCardsCharacterSetIsTheVgasOrTerminusWhenAskedFor) {
    EXPECT_STREQ(machine::kBuiltinFontName, "the IBM VGA font") << "libansilove1 is missing";
    // 4096 bytes are 256 characters of 16 rows. If both sets were equal, the loop below could not
    // tell which one the machine had taken.
    EXPECT_FALSE(std::equal(machine::kBuiltinFont8x16, machine::kBuiltinFont8x16 + 4096,
                            machine::kTerminusFont8x16));
    // The VGA's own glyphs: a full block and the smiley of 01h.
    EXPECT_EQ(machine::kBuiltinFont8x16[0xDB * 16], 0xFF);
    EXPECT_EQ(machine::kBuiltinFont8x16[0x01 * 16 + 2], 0x7E);
    // Null stands for an option left unset, where the VGA font is expected. The cast gives both
    // list elements the same type.
    for (const uint8_t* set : {static_cast<const uint8_t*>(nullptr), machine::kTerminusFont8x16}) {
        machine::MachineOptions options;
        options.characterSet = set;
        Machine m(options);
        const uint8_t* want = set != nullptr ? set : machine::kBuiltinFont8x16;
        Video(m, 0x03);
        for (int row = 0; row < 16; ++row) {
            ASSERT_EQ(m.vga().Glyph('A')[row], want['A' * 16 + row]) << row;
            // The ROM copy starts at offset A000h of the BIOS and has 16 bytes per character: 'A'
            // is 41h, so its glyph begins at A410h.
            ASSERT_EQ(m.Ram()[pc::kBiosStart + 0xA000 + 'A' * 16 + row], want['A' * 16 + row]);
        }
    }
}

// Bit 7 of the mode number asks the BIOS not to clear: 83h is mode 03h with the memory kept. A
// plain mode set would leave 0720h in the first cell.
TEST(MachineServices, ModeSetWithBit7KeepsTheMemory) {
    Machine m;
    m.TextMemory()[0] = 'Q';
    m.TextMemory()[1] = 0x4F;
    Video(m, 0x0083);
    EXPECT_EQ(Cell(m, pc::kTextMemoryStart), 0x4F00 | 'Q');
    EXPECT_EQ(Video(m, 0x0F00).ax & 0xFF, 0x83) << "0Fh reports the kept memory in bit 7";
}

TEST(MachineServices, CurrentModeReportsColumnsModeAndPage) {
    Machine m;
    // AH holds the columns and AL the mode: 5003h is 80 columns in mode 03h, 2813h is 40 columns
    // in mode 13h.
    EXPECT_EQ(Video(m, 0x0F00).ax, 0x5003);
    Video(m, 0x0013);
    EXPECT_EQ(Video(m, 0x0F00).ax, 0x2813);
    Video(m, 0x0001);
    EXPECT_EQ(Video(m, 0x0F00).ax, 0x2801);
}

// --- Scroll and clear. ---

struct ScrollCase {
    const char* name;
    // Goes into AL, where 0 means blanking the whole window.
    uint8_t lines;
};

TEST(MachineServices, ScrollUpFillsWithBhOnlyInsideTheWindow) {
    const ScrollCase cases[] = {
        {"clear", 0}, {"one line", 1}, {"three lines", 3}, {"more than the window", 9}};
    constexpr int kTop = 5, kLeft = 10, kBottom = 8, kRight = 20;  // counted from 0
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        auto text = m.TextMemory();
        // One row more than the 25 on screen is filled, to catch a scroll that writes below it.
        // The character tells the row and the attribute the column, so a cell that comes from the
        // wrong place gives itself away.
        for (int row = 0; row < 26; ++row) {
            for (int column = 0; column < 80; ++column) {
                text[(row * 80 + column) * 2] = static_cast<uint8_t>('a' + row);
                text[(row * 80 + column) * 2 + 1] = static_cast<uint8_t>(column);
            }
        }
        // BH holds the fill attribute 1Fh, CX the upper left corner as row and column (050Ah) and
        // DX the lower right (0814h). Both corners belong to the window.
        Video(m, static_cast<uint16_t>(0x0600 | c.lines), 0x1F00, kTop << 8 | kLeft,
              kBottom << 8 | kRight);
        const int height = kBottom - kTop + 1;
        // The window is four rows high. Zero lines, or more than four, blank it all, which equals
        // a shift of four.
        const int shift = c.lines == 0 || c.lines > height ? height : c.lines;
        for (int row = 0; row < 26; ++row) {
            for (int column = 0; column < 80; ++column) {
                const uint8_t ch = text[(row * 80 + column) * 2];
                const uint8_t attr = text[(row * 80 + column) * 2 + 1];
                const bool inside =
                    row >= kTop && row <= kBottom && column >= kLeft && column <= kRight;
                if (!inside) {
                    ASSERT_EQ(ch, 'a' + row) << row << "," << column;
                    ASSERT_EQ(attr, column);
                } else if (row + shift <= kBottom) {
                    // For three lines, row 5 shows what was in row 8, an 'i', and rows 6 to 8
                    // become blanks in 1Fh. Attributes move with their characters.
                    ASSERT_EQ(ch, 'a' + row + shift) << row << "," << column;
                    ASSERT_EQ(attr, column);
                } else {
                    ASSERT_EQ(ch, ' ') << row << "," << column;
                    ASSERT_EQ(attr, 0x1F);
                }
            }
        }
    }
}

// --- Character generator. ---

struct FontCase {
    uint8_t height;
    uint8_t lastRow;  // BIOS data area 0084h after the load
};

TEST(MachineServices, UserFontLoadWithRecalculationSetsRowsAndCellHeight) {
    // The picture has 400 lines: 14-line cells give 28 whole rows, 8-line cells 50 and 16-line
    // cells 25. The BIOS records one less.
    const FontCase cases[] = {{14, 27}, {8, 49}, {16, 24}};
    for (const FontCase& c : cases) {
        SCOPED_TRACE(int{c.height});
        Machine m;
        std::vector<uint8_t> glyphs(2 * c.height);
        // The bytes run from 80h upwards, so they all differ and none is zero. A glyph stored at
        // the wrong offset or a row left empty is noticed.
        for (size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = static_cast<uint8_t>(0x80 | i);
        const pc::FarAddress at =
            m.MapReadOnly(glyphs.data(), static_cast<uint32_t>(glyphs.size()));
        pc::RegisterBlock r{};
        // Function 1110h loads like 1100h but also works out the rows and the cell height again.
        // BH is the glyph height, and two characters are replaced, starting at 'A'.
        r.ax = 0x1110;
        r.bx = static_cast<uint16_t>(c.height << 8);
        r.cx = 2;
        r.dx = 'A';
        r.es = at.segment;
        r.bp = at.offset;
        m.CallInterrupt(pc::kVideoInterrupt, r);
        EXPECT_EQ(m.BiosDataByte(pc::bda::kRows), c.lastRow);
        EXPECT_EQ(m.BiosDataByte(pc::bda::kCharacterHeight), c.height);
        EXPECT_EQ(m.vga().MaxScanLine(), c.height - 1);
        // A character has 32 bytes in the generator whatever its height. Rows past the new height
        // must be zero: an 8-line load may not leave rows 8 to 15 of the old 16-line glyph.
        for (int row = 0; row < 32; ++row) {
            EXPECT_EQ(m.vga().Glyph('A')[row], row < c.height ? glyphs[row] : 0) << "A row " << row;
            EXPECT_EQ(m.vga().Glyph('B')[row], row < c.height ? glyphs[c.height + row] : 0)
                << "B row " << row;
        }
        EXPECT_EQ(m.vga().Glyph('C')[3], machine::kBuiltinFont8x16['C' * 16 + 3])
            << "others untouched";
        // 11h/30h tells the cell height and the rows.
        const pc::RegisterBlock info = Video(m, 0x1130);
        EXPECT_EQ(info.cx, c.height);
        EXPECT_EQ(info.dx & 0xFF, c.lastRow);
    }
}

TEST(MachineServices, CharacterGeneratorInformationGivesTheFontPointers) {
    Machine m;
    // BH = 0 asks for the pointer in vector 1Fh. The address is made up so that it can be
    // recognised when it comes back in ES:BP.
    m.SetVector(0x1F, pc::FarAddress{0x1357, 0x0246});
    pc::RegisterBlock r = Video(m, 0x1130, 0x0000);
    EXPECT_EQ(r.es, 0x1357);
    EXPECT_EQ(r.bp, 0x0246);
    // CX and DL describe the font in use, not the one whose pointer was asked for, so they stay at
    // 16 lines and last row 24.
    EXPECT_EQ(r.cx, 16);
    EXPECT_EQ(r.dx & 0xFF, 24);
    // The ROM's 8x16 set: its bytes are the built-in font.
    r = Video(m, 0x1130, 0x0600);
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(m.Peek(pc::FarAddress{r.es, static_cast<uint16_t>(r.bp + 'B' * 16 + i)}),
                  machine::kBuiltinFont8x16['B' * 16 + i]);
    }
}

// --- DAC. ---

TEST(MachineServices, DacTakesThreeAccessesPerEntryAndAdvancesItsIndexes) {
    Machine m;
    m.WritePort(vga::kDacWriteIndexPort, 10);
    const uint8_t values[] = {1, 2, 3, 0x44, 0x7F, 0xFF};  // 6-bit: the top bits are dropped
    for (uint8_t v : values) m.WritePort(vga::kDacDataPort, v);
    // Six bytes complete entries 10 and 11, and each completed entry moves the index on by one, to
    // 12.
    EXPECT_EQ(m.ReadPort(vga::kDacWriteIndexPort), 12)
        << "write index advanced past the two entries";
    EXPECT_EQ(m.vga().Dac(10).red, 1);
    EXPECT_EQ(m.vga().Dac(10).blue, 3);
    // Six bits are kept: 44h becomes 04h, and both 7Fh and FFh become 3Fh.
    EXPECT_EQ(m.vga().Dac(11).red, 0x04);
    EXPECT_EQ(m.vga().Dac(11).green, 0x3F);
    EXPECT_EQ(m.vga().Dac(11).blue, 0x3F);

    // Two of three components, then a new index: the entry is not changed.
    const machine::DacEntry before = m.vga().Dac(20);
    m.WritePort(vga::kDacWriteIndexPort, 20);
    m.WritePort(vga::kDacDataPort, 50);
    m.WritePort(vga::kDacDataPort, 50);
    // The components are held back until the third arrives, so after two writes the entry still
    // has its old red.
    EXPECT_EQ(m.vga().Dac(20).red, before.red);
    m.WritePort(vga::kDacWriteIndexPort, 30);

    m.WritePort(vga::kDacReadIndexPort, 10);
    // Writing this port sets the read index, but reading it returns the DAC state: 3 after a read
    // index was set, 0 after a write index.
    EXPECT_EQ(m.ReadPort(vga::kDacReadIndexPort) & 3, 3) << "state: reading";
    std::vector<uint8_t> read;
    for (int i = 0; i < 6; ++i) read.push_back(m.ReadPort(vga::kDacDataPort));
    // The same two entries come back without setting the index again, with the values as stored in
    // six bits and not as they were written.
    EXPECT_EQ(read, (std::vector<uint8_t>{1, 2, 3, 4, 0x3F, 0x3F}));
    m.WritePort(vga::kDacWriteIndexPort, 0);
    EXPECT_EQ(m.ReadPort(vga::kDacReadIndexPort) & 3, 0) << "state: writing";
}

// --- Keyboard. ---

TEST(MachineServices, KeyboardControllerHoldsBytesInOrderAndRepeatsTheLast) {
    Machine m;
    // With the line closed, the BIOS handler does not run and cannot take the bytes before the
    // test reads them.
    m.WritePort(
        pc::kPicMaskPort,
        static_cast<uint8_t>(m.pic().Mask() | pc::LineBit(pc::kKeyboardLine)));  // IRQ1 closed
    for (uint8_t code : {0x1C, 0x9C, 0x2A}) m.keyboard().Receive(code);
    std::vector<uint8_t> read;
    // Five reads for three bytes: once the queue is empty, the port goes on giving the last byte.
    for (int i = 0; i < 5; ++i) read.push_back(m.ReadPort(pc::kKeyboardDataPort));
    EXPECT_EQ(read, (std::vector<uint8_t>{0x1C, 0x9C, 0x2A, 0x2A, 0x2A}));
    // Equal head and tail pointers mean an empty type-ahead buffer.
    EXPECT_EQ(m.BiosDataWord(pc::bda::kKeyboardHead), m.BiosDataWord(pc::bda::kKeyboardTail))
        << "the BIOS saw nothing";
    EXPECT_EQ(m.ReadPort(pc::kKeyboardStatusPort) & pc::kKeyboardOutputFull, 0)
        << "output buffer empty";
}

TEST(MachineServices, ScheduledScanCodesArriveInTimeOrder) {
    Machine m;
    m.WritePort(pc::kPicMaskPort,
                static_cast<uint8_t>(m.pic().Mask() | pc::LineBit(pc::kKeyboardLine)));
    // Scheduled out of order on purpose: the times decide, and the two codes at 0.2 s keep the
    // order of their calls.
    m.ScheduleScanCode(machine::SecondsToDots(0.3), 0x30);
    m.ScheduleScanCode(machine::SecondsToDots(0.1), 0x10);
    m.ScheduleScanCode(machine::SecondsToDots(0.2), 0x20);
    m.ScheduleScanCode(machine::SecondsToDots(0.2), 0x21);  // same time: in the order given
    // Scheduling alone delivers nothing; the codes arrive as virtual time passes them.
    EXPECT_EQ(m.ReadPort(pc::kKeyboardStatusPort) & pc::kKeyboardOutputFull, 0);
    m.IdleUntil(machine::SecondsToDots(0.5));
    std::vector<uint8_t> read;
    for (int i = 0; i < 4; ++i) read.push_back(m.ReadPort(pc::kKeyboardDataPort));
    EXPECT_EQ(read, (std::vector<uint8_t>{0x10, 0x20, 0x21, 0x30}));
}

TEST(MachineServices, OpenIrq1FeedsTheBiosTypeAheadBuffer) {
    Machine m;
    ASSERT_EQ(m.pic().Mask() & pc::LineBit(pc::kKeyboardLine), 0);
    EXPECT_NE(Keyboard(m, 0x0100).flags & pc::kZeroFlag, 0) << "empty at first";
    // a, Shift+b, Enter, keypad Enter.
    for (uint8_t code : {0x1E, 0x9E, 0x2A, 0x30, 0xB0, 0xAA, 0x1C, 0x9C, 0xE0, 0x1C, 0xE0, 0x9C}) {
        m.keyboard().Receive(code);
    }
    const pc::RegisterBlock peek = Keyboard(m, 0x0100);
    EXPECT_EQ(peek.flags & pc::kZeroFlag, 0);
    EXPECT_EQ(peek.ax, 0x1E61);
    std::vector<uint16_t> keys;
    for (int i = 0; i < 4; ++i) keys.push_back(Keyboard(m, 0x0000).ax);
    // The high byte is the scan code and the low byte the character. Shift turns 'b' into 42h, and
    // the keypad's Enter has E0h in place of its scan code. Twelve bytes make four keys, as
    // releases and Shift add none. The 'a' comes first again because the look before did not
    // remove it.
    EXPECT_EQ(keys, (std::vector<uint16_t>{0x1E61, 0x3042, 0x1C0D, 0xE00D}));
    EXPECT_NE(Keyboard(m, 0x0100).flags & pc::kZeroFlag, 0) << "empty again";
}

// A byte that the program has already taken from port 60h while the line was closed does not
// reach the BIOS a second time when the line opens: the request went away with the byte.
TEST(MachineServices, OpeningIrq1AfterPollingDoesNotRepeatTheTakenKey) {
    Machine m;
    // The mask as the machine starts, with the keyboard line open, is kept so that it can be put
    // back exactly.
    const uint8_t open = m.pic().Mask();
    m.WritePort(pc::kPicMaskPort, static_cast<uint8_t>(open | pc::LineBit(pc::kKeyboardLine)));
    m.keyboard().Receive(0x1C);  // Enter held down at the end of a show
    EXPECT_EQ(m.ReadPort(pc::kKeyboardDataPort), 0x1C);
    m.WritePort(pc::kPicMaskPort, open);
    // Gives a request that was wrongly left pending time to reach the BIOS before the buffer is
    // checked.
    m.Advance(machine::MicrosecondsToDots(100));
    EXPECT_NE(Keyboard(m, 0x0100).flags & pc::kZeroFlag, 0) << "no Enter left in the DOS buffer";

    // A byte still waiting when the line opens is delivered once.
    m.WritePort(pc::kPicMaskPort, static_cast<uint8_t>(open | pc::LineBit(pc::kKeyboardLine)));
    m.keyboard().Receive(0x1E);
    m.WritePort(pc::kPicMaskPort, open);
    EXPECT_EQ(Keyboard(m, 0x0000).ax, 0x1E61);
    EXPECT_NE(Keyboard(m, 0x0100).flags & pc::kZeroFlag, 0);
}

TEST(MachineServices, DosFlushEmptiesTheTypeAheadBuffer) {
    Machine m;
    for (uint8_t code : {0x1E, 0x9E, 0x30, 0xB0}) m.keyboard().Receive(code);
    ASSERT_EQ(Keyboard(m, 0x0100).flags & pc::kZeroFlag, 0);
    pc::RegisterBlock r{};
    // Function 0Ch empties the buffer and then runs the input function named in AL. Zero names
    // none, so the call does nothing but the flush.
    r.ax = 0x0C00;
    m.CallInterrupt(pc::kDosInterrupt, r);
    EXPECT_NE(Keyboard(m, 0x0100).flags & pc::kZeroFlag, 0);
}

// --- Timer. ---

TEST(MachineServices, TimerTicksAt18Point2HzIntoTheBiosDataArea) {
    Machine m;
    m.IdleUntil(machine::SecondsToDots(10));
    // 1,193,181.8 Hz / 65,536 = 18.2065 Hz: 182 ticks in 10 s.
    EXPECT_EQ(m.BiosDataWord(pc::bda::kTickCount) | m.BiosDataWord(pc::bda::kTickCount + 2) << 16,
              182u);

    m.WritePort(pc::kPicMaskPort,
                static_cast<uint8_t>(m.pic().Mask() |
                                     pc::LineBit(pc::kTimerLine)));  // IRQ0 closed: no ticks
    // Two more seconds would add about 36 ticks if the line were still open.
    m.IdleUntil(machine::SecondsToDots(12));
    EXPECT_EQ(m.BiosDataWord(pc::bda::kTickCount), 182u);
}

// --- Interrupts and memory. ---

TEST(MachineServices, VectorsWithNothingBehindThemReturnAtOnce) {
    for (const uint8_t number : {uint8_t{0x05}, uint8_t{0x1E}, uint8_t{0x60}, uint8_t{0xFF}}) {
        SCOPED_TRACE(int{number});
        Machine m;
        // Distinct values show whether the handler changed a register or mixed two up.
        pc::RegisterBlock r{0x1111, 0x2222, 0x3333, 0x4444, 0x5555,
                            0x6666, 0x7777, 0x8888, 0x9999, 0};
        const pc::RegisterBlock in = r;
        const machine::Dots before = m.Now();
        m.CallInterrupt(number, r);
        EXPECT_EQ(r.ax, in.ax);
        EXPECT_EQ(r.bx, in.bx);
        EXPECT_EQ(r.dx, in.dx);
        EXPECT_EQ(r.es, in.es);
        // Time moves on by the cost of the call itself and by nothing for a handler.
        EXPECT_EQ(m.Now() - before, m.Profile().interruptCall);
    }
}

TEST(MachineServices, FarMemoryOutsideMappedStorageReadsFFAndDropsWrites) {
    Machine m;
    std::array<uint8_t, 4> block = {1, 2, 3, 4};
    m.Run([&] {
        // The far address stands for the array itself, so a write through it shows up in the C++
        // object and the other way round.
        const pc::FarAddress at = pc::AddressOf(block.data(), 4);
        EXPECT_EQ(pc::ReadByte(at), 1);
        pc::WriteByte(pc::FarAddress{at.segment, static_cast<uint16_t>(at.offset + 3)}, 9);
        EXPECT_EQ(block[3], 9) << "inside its window, a write reaches the storage";

        const pc::FarAddress unmapped{0x9000, 0x0010};
        // Like an empty bus: reads give FFh, and the write that follows leaves no trace.
        EXPECT_EQ(pc::ReadByte(unmapped), 0xFF);
        pc::WriteByte(unmapped, 0x12);
        EXPECT_EQ(pc::ReadByte(unmapped), 0xFF);

        const pc::FarAddress rom{0xF000, 0x0000};
        const uint8_t romByte = pc::ReadByte(rom);
        // Writing the complement changes every bit, so a write that got through could not go
        // unnoticed.
        pc::WriteByte(rom, static_cast<uint8_t>(~romByte));
        EXPECT_EQ(pc::ReadByte(rom), romByte) << "the ROM is not written";
    });
    const std::array<uint8_t, 4> expected = {1, 2, 3, 9};
    EXPECT_EQ(block, expected);
}

TEST(MachineServices, ReadOnlyBlocksAreNotWritten) {
    Machine m;
    static const uint8_t image[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    const pc::FarAddress at = m.MapReadOnly(image, sizeof image);
    m.Run([&] {
        pc::WriteByte(at, 1);
        EXPECT_EQ(pc::ReadByte(at), 7);
        // The block is eight bytes long and starts at offset 0, so offset 8 is the first one
        // outside it.
        EXPECT_EQ(pc::ReadByte(pc::FarAddress{at.segment, 8}), 0xFF) << "past its end";
    });
}

// Many short-lived blocks use up the program area and it starts over; the read-only images
// (the payload, the driver's music) and the program's own storage stay where they were.
TEST(MachineServices, ReusingTheProgramAreaKeepsReadOnlyImagesMapped) {
    Machine m;
    static const uint8_t image[16] = {0x43, 0x54, 0x4D, 0x46};
    const pc::FarAddress at = m.MapReadOnly(image, sizeof image);
    static uint8_t storage[4] PLAYER_STORAGE;
    // 24 blocks of 32 KB are 786,432 bytes, more than the 640 KB of a PC's conventional memory, so
    // they cannot all be mapped at once.
    std::vector<uint8_t> blocks(24 * 0x8000, 0x5A);
    m.Run([&] {
        const pc::FarAddress own = pc::AddressOf(storage, sizeof storage);
        for (size_t i = 0; i < 24; ++i) {
            const pc::FarAddress block = pc::AddressOf(&blocks[i * 0x8000], 0x8000);
            // Reading the last byte shows that the block is mapped over its full length, also
            // after the area has started over.
            ASSERT_EQ(pc::ReadByte(pc::FarAddress{block.segment, 0x7FFF}), 0x5A) << "block " << i;
        }
        EXPECT_EQ(pc::ReadByte(at), 0x43);
        EXPECT_EQ(pc::ReadByte(pc::FarAddress{at.segment, 3}), 0x46);
        // The address was obtained before the blocks used up the area and must still lead to the
        // same storage.
        pc::WriteByte(own, 0x99);
        EXPECT_EQ(storage[0], 0x99);
        // The first block's place may belong to another block by now, so its address is asked for
        // again instead of being kept from the loop.
        const pc::FarAddress again = pc::AddressOf(&blocks[0], 16);
        EXPECT_EQ(pc::ReadByte(again), 0x5A);
    });
}

}  // namespace
