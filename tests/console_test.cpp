// The text console against the emulated PC: cursor placement, glyph output with wrapping and
// scrolling, line ends, clearing, byte copy and fill, start-up in the modes it may find, the
// extent it keeps, the pause, Ctrl-Break, and the end of the program with its messages.
#include "display/console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "machine/devices/pic.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"

namespace {

using machine::Machine;
using machine::TraceEvent;
using machine::TraceKind;
using testing_support::AttrAt;
using testing_support::CharAt;
using testing_support::RowText;
using testing_support::RunOnMachine;

// The console's cursor, as column and row counted from 1.
struct Position {
    // Both count from 1, as SetCursor takes them, while the BIOS and the CRTC count from 0.
    int column;
    int row;
    bool operator==(const Position&) const = default;
};

// Reads the first cursor entry of the BIOS data area, where the column byte comes before the row
// byte. Both are stored from 0, so 1 is added: stored bytes 9 and 6 come back as column 10, row 7.
Position CursorOf(const Machine& m) {
    return {m.BiosDataByte(pc::bda::kCursorPositions) + 1,
            m.BiosDataByte(pc::bda::kCursorPositions + 1) + 1};
}

std::vector<uint8_t> Text(const std::string& s) {
    return {s.begin(), s.end()};
}

// The length goes to WriteText as one byte, so a string longer than 255 characters would lose the
// upper part of its length. The tests stay at 80 characters or fewer.
void Write(const std::string& s) {
    const auto t = Text(s);
    player::WriteText(t.data(), static_cast<uint8_t>(t.size()));
}

void Line(const std::string& s) {
    const auto t = Text(s);
    player::WriteLine(t.data(), static_cast<uint8_t>(t.size()));
}

// Every cell of rows 1 to 26 different: the character names the row, the attribute the column.
void FillPattern(Machine& m) {
    // Attributes run from 1 to 80 and characters from 'A' to 'Z', so a cell that has moved shows
    // which row and column it came from. Row 26 lies below the 25-row extent and serves as a guard
    // for writes that go too far.
    auto text = m.TextMemory();
    for (int row = 0; row < 26; ++row) {
        for (int column = 0; column < 80; ++column) {
            // A cell takes two bytes, the character at the even offset and the attribute at the
            // odd one.
            text[(row * 80 + column) * 2] = static_cast<uint8_t>('A' + row);
            text[(row * 80 + column) * 2 + 1] = static_cast<uint8_t>(column + 1);
        }
    }
}

// Copies the text memory, so that a later comparison is against the old contents and not against
// the live screen.
std::vector<uint8_t> Snapshot(const Machine& m) {
    auto text = m.TextMemory();
    return {text.begin(), text.end()};
}

// INT 10h calls of the program with the given AH, from trace index `from` on.
std::vector<TraceEvent> VideoCalls(const Machine& m, uint8_t ah, size_t from = 0) {
    // Calls made from inside an interrupt handler are left out, so the counts cover what the
    // program itself asked for. Tests take `from` from the size of the trace just before the step
    // under test, which keeps the calls of start-up and positioning out of the result.
    std::vector<TraceEvent> out;
    const auto& events = m.trace().Events();
    for (size_t i = from; i < events.size(); ++i) {
        const TraceEvent& e = events[i];
        if (e.kind == TraceKind::kInterrupt && !e.fromInterrupt && e.number == 0x10 &&
            e.ah() == ah) {
            out.push_back(e);
        }
    }
    return out;
}

// Runs StartConsole and then `body` on a machine booted to the DOS prompt.
testing_support::Run OnConsole(const std::function<void(Machine&)>& body,
                               machine::MachineOptions options = {},
                               const std::function<void(Machine&)>& setup = {}) {
    // The changes that `setup` makes are in place by the time StartConsole looks at the screen,
    // which the start-up tests depend on. The returned Run still holds the machine, so the screen,
    // the exit code and the DOS output can be read after the program has ended.
    return RunOnMachine(
        [&] {
            player::StartConsole();
            body(*Machine::Current());
        },
        testing_support::MakePayload(), options, setup);
}

// --- Cursor placement. ---

struct OutsideCase {
    int column, row;
};

TEST(Console, SetCursorOutsideTheExtentChangesNothing) {
    // The values are those next to the 80 by 25 extent: 0 is too low because counting starts at 1,
    // and 81 and 26 are one too high. Row 26 exists in text memory, but the console must still
    // refuse it. Two cases have both values out of range.
    const OutsideCase cases[] = {{0, 5}, {81, 5}, {5, 0}, {5, 26}, {255, 255}, {0, 0}};
    for (const OutsideCase& c : cases) {
        SCOPED_TRACE("SetCursor(" + std::to_string(c.column) + ", " + std::to_string(c.row) + ")");
        OnConsole([&](Machine& m) {
            // A valid position away from the corners comes first, so a refused call that clamped
            // or reset the cursor would show up as a change from (10, 7).
            player::SetCursor(10, 7);
            const size_t from = m.trace().Events().size();
            // The CRTC's own cursor is noted apart from the BIOS bytes, because either of the two
            // could move without the other.
            const uint16_t crtcCursor = m.vga().CursorLocation();
            player::SetCursor(static_cast<uint8_t>(c.column), static_cast<uint8_t>(c.row));
            EXPECT_EQ(CursorOf(m), (Position{10, 7}));
            EXPECT_EQ(m.vga().CursorLocation(), crtcCursor);
            EXPECT_EQ(m.trace().Events().size(), from) << "no service may be called";
        });
    }
}

TEST(Console, SetCursorAtTheCornersMovesTheBiosCursor) {
    const Position cases[] = {{1, 1}, {80, 1}, {1, 25}, {80, 25}};
    for (const Position& c : cases) {
        OnConsole([&](Machine& m) {
            player::SetCursor(static_cast<uint8_t>(c.column), static_cast<uint8_t>(c.row));
            EXPECT_EQ(CursorOf(m), c);
            // The CRTC counts cells from 0 across the rows: column 80 of row 25 is 24 * 80 + 79 =
            // 1999.
            EXPECT_EQ(m.vga().CursorLocation(), (c.row - 1) * 80 + c.column - 1);
        });
    }
}

// --- Output. ---

TEST(Console, TextWrapsAtColumn80ToTheNextRowWithoutScrolling) {
    auto run = OnConsole([](Machine& m) {
        player::currentAttribute = 0x1E;
        player::SetCursor(51, 23);
        const size_t from = m.trace().Events().size();
        // Starting in column 51, 30 characters fit up to column 80. The other three go to columns
        // 1 to 3 of row 24, which leaves the cursor in column 4.
        Write("abcdefghijklmnopqrstuvwxyz0123456");  // 33 characters
        EXPECT_EQ(CursorOf(m), (Position{4, 24}));
        EXPECT_TRUE(VideoCalls(m, 0x06, from).empty()) << "no scroll";
    });
    const Machine& m = *run.machine;
    EXPECT_EQ(RowText(m, 23).substr(50), "abcdefghijklmnopqrstuvwxyz0123");
    // The blank after "456" shows that the output stopped after its third wrapped character.
    EXPECT_EQ(RowText(m, 24).substr(0, 4), "456 ");
    for (int column = 51; column <= 80; ++column) EXPECT_EQ(AttrAt(m, column, 23), 0x1E);
    for (int column = 1; column <= 3; ++column) EXPECT_EQ(AttrAt(m, column, 24), 0x1E);
}

TEST(Console, TheLastCharacterInColumn80OfRow25ScrollsAtOnce) {
    auto run = OnConsole([](Machine& m) {
        player::currentAttribute = 0x2F;
        player::SetCursor(76, 25);
        const size_t from = m.trace().Events().size();
        // Five characters fill columns 76 to 80. The wrap after the '5' would lead to row 26, so
        // the screen scrolls at once instead of waiting for the next character. That is why the
        // text is found in row 24 and the cursor in column 1 of an empty row 25.
        Write("12345");
        EXPECT_EQ(CursorOf(m), (Position{1, 25}));
        const auto scrolls = VideoCalls(m, 0x06, from);
        ASSERT_EQ(scrolls.size(), 1u);
        // AH 06h scrolls up, here by the one line in AL. BH holds the attribute for the new row,
        // CX the top left corner and DX the bottom right one, both from 0: 184Fh is row 24, column
        // 79, the last cell of row 25.
        EXPECT_EQ(scrolls[0].in.ax, 0x0601);
        EXPECT_EQ(scrolls[0].in.bx >> 8, 0x2F);
        EXPECT_EQ(scrolls[0].in.cx, 0x0000);
        EXPECT_EQ(scrolls[0].in.dx, 0x184F);
    });
    const Machine& m = *run.machine;
    EXPECT_EQ(RowText(m, 24).substr(75), "12345");
    EXPECT_EQ(RowText(m, 25), std::string(80, ' '));
    EXPECT_EQ(AttrAt(m, 1, 25), 0x2F);
}

TEST(Console, EmptyLineOnRow25ScrollsRows1To25AndLeavesRow26) {
    auto run = OnConsole([](Machine& m) {
        player::SetCursor(7, 25);
        FillPattern(m);
        // Set after the pattern is in place, so that 0x4E can come into row 25 only through the
        // scroll.
        player::currentAttribute = 0x4E;
        player::WriteLine(nullptr, 0);
        EXPECT_EQ(CursorOf(m), (Position{1, 25}));
    });
    const Machine& m = *run.machine;
    for (int row = 1; row <= 24; ++row) {
        // Each row now shows the letter of the row below it: row 1 has 'B' and row 24 has 'Y'. The
        // attribute 80 in column 80 shows that attributes moved along with their characters and
        // stayed in their columns.
        EXPECT_EQ(RowText(m, row), std::string(80, static_cast<char>('A' + row))) << "row " << row;
        EXPECT_EQ(AttrAt(m, 80, row), 80);
    }
    EXPECT_EQ(RowText(m, 25), std::string(80, ' '));
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(AttrAt(m, column, 25), 0x4E);
    // The scrolled window ends at row 25, so row 26 must still have its 'Z' and its attributes.
    EXPECT_EQ(RowText(m, 26), std::string(80, 'Z'));
    EXPECT_EQ(AttrAt(m, 80, 26), 80);
}

TEST(Console, EmptyLineAboveRow25OnlyMovesTheCursor) {
    OnConsole([](Machine& m) {
        player::SetCursor(33, 12);
        FillPattern(m);
        const auto before = Snapshot(m);
        player::WriteLine(nullptr, 0);
        EXPECT_EQ(CursorOf(m), (Position{1, 13}));
        EXPECT_EQ(m.vga().CursorLocation(), 12 * 80);
        // Ending a line stores no cell: neither the rest of the old row nor the new row is
        // blanked.
        EXPECT_EQ(Snapshot(m), before);
    });
}

TEST(Console, TwentyFourScrollsKeepTheRowsInOrder) {
    auto run = OnConsole([](Machine&) {
        for (int k = 1; k <= 24; ++k) {
            player::SetCursor(1, 25);
            Write("line " + std::to_string(k));
            // Each empty line on row 25 moves the label just written up by one row. Label k is
            // scrolled 25 - k times in all and so ends on row k: the first goes from row 25 to row
            // 1, the last to row 24.
            player::WriteLine(nullptr, 0);
        }
    });
    for (int row = 1; row <= 24; ++row) {
        const std::string label = "line " + std::to_string(row);
        EXPECT_EQ(RowText(*run.machine, row).substr(0, label.size() + 1), label + " ")
            << "row " << row;
    }
}

TEST(Console, A80CharacterLineOnRow1EndsOnRow3) {
    auto run = OnConsole([](Machine& m) {
        player::SetCursor(1, 1);
        FillPattern(m);
        player::currentAttribute = 0x07;
        // The 80th character already wraps the cursor to column 1 of row 2, and the line end then
        // moves it to row 3. A full-width line therefore leaves an untouched row below it.
        Line(std::string(80, '#'));
        EXPECT_EQ(CursorOf(m), (Position{1, 3}));
        EXPECT_EQ(m.vga().CursorLocation(), 160);
    });
    const Machine& m = *run.machine;
    EXPECT_EQ(RowText(m, 1), std::string(80, '#'));
    for (int row = 2; row <= 26; ++row) {
        // Rows 2 to 26 keep their own letters, 'B' to 'Z', so nothing was scrolled and row 2 was
        // not blanked.
        EXPECT_EQ(RowText(m, row), std::string(80, static_cast<char>('A' + row - 1)))
            << "row " << row;
    }
}

// Control characters: where the cursor goes, and that no cell changes.
struct ControlCase {
    const char* name;
    Position start;
    std::string text;
    Position end;
    // How many bells the text must add, apart from those sounded earlier.
    size_t bells;
};

TEST(Console, ControlCharactersMoveTheCursorAndStoreNothing) {
    // Backspace stops at column 1 and does not go back to the row above. A line feed alone keeps
    // its column, unlike WriteLine, which returns to column 1. Bells in the last cell of row 25
    // must neither advance the cursor nor scroll.
    const ControlCase cases[] = {
        {"backspace in column 1", {1, 9}, "\b", {1, 9}, 0},
        {"backspaces past column 1", {3, 9}, "\b\b\b\b", {1, 9}, 0},
        {"backspace", {40, 9}, "\b", {39, 9}, 0},
        {"bell", {40, 9}, "\a", {40, 9}, 1},
        {"two bells", {80, 25}, "\a\a", {80, 25}, 2},
        {"carriage return", {40, 9}, "\r", {1, 9}, 0},
        {"line feed keeps the column", {40, 9}, "\n", {40, 10}, 0},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        OnConsole([&](Machine& m) {
            player::SetCursor(static_cast<uint8_t>(c.start.column),
                              static_cast<uint8_t>(c.start.row));
            FillPattern(m);
            // Taken after FillPattern, where no cell is blank, so a backspace that erased the cell
            // it moved to would be noticed.
            const auto before = Snapshot(m);
            const size_t bells = m.speaker().Bells().size();
            Write(c.text);
            EXPECT_EQ(CursorOf(m), c.end);
            EXPECT_EQ(m.speaker().Bells().size() - bells, c.bells);
            EXPECT_EQ(Snapshot(m), before);
        });
    }
}

TEST(Console, TabEndOfFileAndNulAreGlyphs) {
    auto run = OnConsole([](Machine& m) {
        player::SetCursor(1, 2);
        player::currentAttribute = 0x0A;
        // Each of these bytes takes one cell, so four of them move the cursor from column 1 to 5.
        // The zero byte must not end the text, since the length alone decides how much is written.
        const uint8_t text[] = {0x09, 0x1A, 0x00, 0xFF};
        player::WriteText(text, 4);
        EXPECT_EQ(CursorOf(m), (Position{5, 2}));
    });
    const Machine& m = *run.machine;
    EXPECT_EQ(CharAt(m, 1, 2), 0x09);
    EXPECT_EQ(CharAt(m, 2, 2), 0x1A);
    EXPECT_EQ(CharAt(m, 3, 2), 0x00);
    EXPECT_EQ(CharAt(m, 4, 2), 0xFF);
    EXPECT_EQ(AttrAt(m, 4, 2), 0x0A);
}

// The visible cursor follows the output, through the CRTC at the port base that the BIOS
// data area names.
TEST(Console, OutputWritesTheCursorBackToTheCrtcAtTheBiosPortBase) {
    for (const uint16_t base : {uint16_t{vga::kCrtcIndexPort}, uint16_t{vga::kMonoCrtcIndexPort}}) {
        SCOPED_TRACE(base);
        OnConsole([&](Machine& m) {
            player::SetCursor(5, 3);
            // Changed after SetCursor, so that the positioning still runs with the base the
            // machine started with. The trace index is taken next, which leaves just the output's
            // own port writes to compare.
            m.SetBiosDataWord(pc::bda::kCrtcBase, base);
            const size_t from = m.trace().Events().size();
            Write("ab");
            EXPECT_EQ(CursorOf(m), (Position{7, 3}));
            std::vector<std::pair<uint16_t, uint8_t>> outs;
            const auto& events = m.trace().Events();
            for (size_t i = from; i < events.size(); ++i) {
                // Collects port writes in order, as pairs of port and value, because the order
                // matters: a register index must be written before its data.
                if (events[i].kind == TraceKind::kPortOut)
                    outs.emplace_back(events[i].port, events[i].value);
            }
            // "ab" from column 5 of row 3 leaves the cursor in column 7, which is cell 2 * 80 + 6
            // = 166, or 00A6h. Register 0Eh takes the high byte 00h and register 0Fh the low byte
            // A6h, with the data port one above the index port.
            const uint16_t location = 2 * 80 + 6;
            const std::vector<std::pair<uint16_t, uint8_t>> expected = {
                {base, 0x0E}, {base + 1, location >> 8}, {base, 0x0F}, {base + 1, location & 0xFF}};
            EXPECT_EQ(outs, expected);
            // The screen is still in its colour mode, so the VGA's cursor is compared just for the
            // colour base. For the monochrome base the list of port writes is the check.
            if (base == vga::kCrtcIndexPort) {
                EXPECT_EQ(m.vga().CursorLocation(), location);
            }
        });
    }
}

TEST(Console, ClearScreenBlanksRows1To25InTheAttributeAndHomesTheCursor) {
    auto run = OnConsole([](Machine& m) {
        player::SetCursor(40, 20);
        FillPattern(m);
        player::currentAttribute = 0x08;
        player::ClearScreen();
        EXPECT_EQ(CursorOf(m), (Position{1, 1}));
        EXPECT_EQ(m.vga().CursorLocation(), 0);
    });
    const Machine& m = *run.machine;
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(RowText(m, row), std::string(80, ' ')) << "row " << row;
        for (int column = 1; column <= 80; ++column) ASSERT_EQ(AttrAt(m, column, row), 0x08);
    }
    // Clearing stops at the extent: row 26 keeps its letter and, in column 17, the attribute 17.
    EXPECT_EQ(RowText(m, 26), std::string(80, 'Z'));
    EXPECT_EQ(AttrAt(m, 17, 26), 17);
}

// --- Byte copy and fill. ---

struct MoveCase {
    const char* name;
    // Byte offsets into the text screen, and a count in bytes, not cells.
    uint16_t source, destination, count;
};

TEST(Console, MoveBytesComesOutAsIfThroughABuffer) {
    // Overlap in both directions rules out a fixed copying order. From 0 to 160, a copy from the
    // low end up would overwrite bytes 160 onward before reading them. From 160 to 0, a copy from
    // the high end down would do the same damage. A count of 0 must not be taken as 65536.
    const MoveCase cases[] = {
        {"one row down, overlapping", 0, 160, 4000},
        {"one row up, overlapping", 160, 0, 4000},
        {"one byte on", 100, 101, 300},
        {"apart", 0, 8000, 4000},
        {"nothing", 0, 160, 0},
        {"onto itself", 320, 320, 640},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        OnConsole([&](Machine& m) {
            auto text = m.TextMemory();
            // i * 7 alone repeats every 256 bytes. Adding i / 256 shifts each block by one, so a
            // copy that is off by 256 bytes is noticed too. 12000 bytes cover the farthest case,
            // 8000 + 4000.
            for (size_t i = 0; i < 12000; ++i) text[i] = static_cast<uint8_t>(i * 7 + i / 256);
            std::vector<uint8_t> expected(text.begin(), text.end());
            // The expected result is built in a separate buffer before MoveBytes runs, while the
            // screen still holds the source bytes.
            std::memmove(&expected[c.destination], &text[c.source], c.count);
            player::MoveBytes(player::TextScreenAt(c.source), player::TextScreenAt(c.destination),
                              c.count);
            EXPECT_TRUE(Snapshot(m) == expected);
        });
    }
}

TEST(Console, FillBytesStoresTheValueCountTimesAndWrapsInTheSegment) {
    OnConsole([](Machine& m) {
        FillPattern(m);
        auto before = Snapshot(m);
        player::FillBytes(player::TextScreenAt(10), 0, 0xAA);
        EXPECT_EQ(Snapshot(m), before) << "count 0 changes nothing";

        player::FillBytes(player::TextScreenAt(10), 5, 0xAA);
        // Only offsets 10 to 14 are changed in the old snapshot, so the comparison also shows that
        // the neighbours on both sides were left alone.
        for (int i = 10; i < 15; ++i) before[i] = 0xAA;
        EXPECT_EQ(Snapshot(m), before);

        // Offsets wrap at 10000h within the segment: B000:FFFE onward reaches B000:0000.
        auto ram = m.Ram();
        // The four bytes go to BFFFEh, BFFFFh, B0000h and B0001h. Without the wrap the last two
        // would land at C0000h, beyond the segment.
        player::FillBytes(pc::FarAddress{pc::kMonoTextSegment, 0xFFFE}, 4, 0x55);
        EXPECT_EQ(ram[0xBFFFE], 0x55);
        EXPECT_EQ(ram[0xBFFFF], 0x55);
        EXPECT_EQ(ram[pc::kMonoTextMemoryStart], 0x55);
        EXPECT_EQ(ram[pc::kMonoTextMemoryStart + 1], 0x55);
        EXPECT_NE(ram[pc::kMonoTextMemoryStart + 2], 0x55) << "no more than the count";
    });
}

TEST(Console, MoveBytesWrapsOffsetsWithinTheSegment) {
    OnConsole([](Machine& m) {
        auto ram = m.Ram();
        ram[0xBFFFF] = 0x11;
        ram[pc::kMonoTextMemoryStart] = 0x22;
        // The wrap falls between the two source bytes: the first is read at offset FFFFh, the
        // second at offset 0. The destination does not wrap, so the bytes must arrive side by side
        // at 0100h and 0101h.
        player::MoveBytes(pc::FarAddress{pc::kMonoTextSegment, 0xFFFF},
                          pc::FarAddress{pc::kMonoTextSegment, 0x0100}, 2);
        EXPECT_EQ(ram[0xB0100], 0x11);
        EXPECT_EQ(ram[0xB0101], 0x22);
    });
}

// --- Start-up. ---

struct StartCase {
    const char* name;
    uint8_t mode;
    bool kept;           // the screen found stays as it was
    int columns;         // the extent taken
    uint32_t textStart;  // where that mode's text memory is
};

TEST(Console, StartUpKeepsTextModesAndReplacesOthersWithMode3) {
    const StartCase cases[] = {
        {"colour text, mode 3", 0x03, true, 80, pc::kTextMemoryStart},
        {"40-column text, mode 1", 0x01, true, 40, pc::kTextMemoryStart},
        {"monochrome text, mode 7", 0x07, true, 80, pc::kMonoTextMemoryStart},
        {"graphics, mode 13h", 0x13, false, 80, pc::kTextMemoryStart},
        {"graphics, mode 12h", 0x12, false, 80, pc::kTextMemoryStart},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled by the setup step with the screen as the program will find it, then compared
        // after StartConsole.
        std::vector<uint8_t> found;
        auto run = RunOnMachine(
            [&] {
                Machine& m = *Machine::Current();
                // RunOnMachine is used directly instead of OnConsole, because the trace index has
                // to be taken before StartConsole to catch a mode set made by it.
                const size_t from = m.trace().Events().size();
                player::StartConsole();
                EXPECT_EQ(player::ConsoleColumns(), c.columns);
                EXPECT_EQ(player::ConsoleRows(), 25);
                // AH 00h sets a video mode. A text mode must be kept without such a call, since
                // setting the mode again would clear the screen; a graphics mode takes exactly
                // one.
                EXPECT_EQ(VideoCalls(m, 0x00, from).size(), c.kept ? 0u : 1u);
                EXPECT_EQ(m.BiosDataByte(pc::bda::kVideoMode), c.kept ? c.mode : 0x03);
                if (c.kept) {
                    EXPECT_TRUE(
                        std::equal(found.begin(), found.end(), m.Ram().begin() + c.textStart));
                    // The cells hold 0x9E. Dropping the blink bit, 0x80, leaves 0x1E.
                    EXPECT_EQ(player::currentAttribute, 0x1E)
                        << "the cell's attribute without blink";
                } else {
                    // After the change to mode 3 the 80 by 25 cells, 4000 bytes, must be blanks in
                    // attribute 0x07, with nothing left of the pattern stored before.
                    for (size_t i = 0; i < 4000; i += 2) {
                        ASSERT_EQ(m.Ram()[pc::kTextMemoryStart + i], 0x20);
                        ASSERT_EQ(m.Ram()[pc::kTextMemoryStart + i + 1], 0x07);
                    }
                    EXPECT_EQ(player::currentAttribute, 0x07);
                    // Output wraps at the text mode's 80 columns, not the graphics mode's.
                    player::SetCursor(79, 1);
                    // 'x' and 'y' fill columns 79 and 80 of row 1, and 'z' goes to column 1 of row
                    // 2, so the cursor ends in column 2.
                    Write("xyz");
                    EXPECT_EQ(CursorOf(m), (Position{2, 2}));
                }
            },
            testing_support::MakePayload(), {},
            [&](Machine& m) {
                pc::RegisterBlock r{};
                // With AH 0 and the mode in AL this is the BIOS call that sets the mode. It has to
                // come before the pattern is stored, because setting a mode clears the screen.
                r.ax = c.mode;
                m.CallInterrupt(pc::kVideoInterrupt, r);
                auto ram = m.Ram();
                for (uint32_t i = 0; i < 4000; i += 2) {
                    // The characters stay between '0' and 'Z', and neighbouring cells differ, so a
                    // screen that was shifted or cleared would not compare equal.
                    ram[c.textStart + i] = static_cast<uint8_t>('0' + i % 43);
                    ram[c.textStart + i + 1] = 0x9E;  // blinking yellow on blue
                }
                found.assign(ram.begin() + c.textStart, ram.begin() + c.textStart + 4000);
            });
        EXPECT_EQ(run.exitCode, 0);
    }
}

TEST(Console, StartUpTakesTheAttributeUnderTheCursorOfTheDosPrompt) {
    OnConsole(
        [](Machine& m) {
            // The cell under the cursor has 0x8E, and without the blink bit that is 0x0E.
            EXPECT_EQ(player::currentAttribute, 0x0E);
            EXPECT_EQ(CursorOf(m), (Position{11, 16})) << "the cursor stays where DOS left it";
        },
        {},
        [](Machine& m) {
            // The BIOS counts from 0, so column 10 and row 15 are position (11, 16). The attribute
            // goes into that same cell, at byte (15 * 80 + 10) * 2 + 1 = 2421, so a start-up that
            // read another cell would not find it.
            m.SetBiosDataByte(pc::bda::kCursorPositions, 10);
            m.SetBiosDataByte(pc::bda::kCursorPositions + 1, 15);
            m.TextMemory()[(15 * 80 + 10) * 2 + 1] = 0x8E;
        });
}

// An 8-line character set loaded by the BIOS with recalculation gives 50 rows.
void LoadEightLineFont(Machine& m) {
    // 256 characters of 8 bytes, all blank. The tests read character codes and not pixels, so just
    // the height of the font matters.
    static const uint8_t font[256 * 8] = {};
    const pc::FarAddress at = m.MapReadOnly(font, sizeof font);
    pc::RegisterBlock r{};
    r.ax = 0x1110;
    // BH gives 8 bytes per character and BL the font block 0. DX stays 0 from the initialiser, so
    // loading starts at character 0.
    r.bx = 0x0800;
    r.cx = 256;
    r.es = at.segment;
    r.bp = at.offset;
    m.CallInterrupt(pc::kVideoInterrupt, r);
    // The BIOS stores the number of the last row, so 49 means 50 rows.
    ASSERT_EQ(m.BiosDataByte(pc::bda::kRows), 49);
}

TEST(Console, OnA50RowScreenTheExtentStays80By50) {
    OnConsole(
        [](Machine& m) {
            EXPECT_EQ(player::ConsoleRows(), 50);
            player::SetCursor(1, 40);
            EXPECT_EQ(CursorOf(m), (Position{1, 40}));
            player::SetCursor(1, 50);
            EXPECT_EQ(CursorOf(m), (Position{1, 50}));
            player::SetCursor(1, 25);
            const size_t from = m.trace().Events().size();
            // Row 25 is not the last row here, so the line end moves on to row 26 without a
            // scroll.
            player::WriteLine(nullptr, 0);
            EXPECT_EQ(CursorOf(m), (Position{1, 26}));
            EXPECT_TRUE(VideoCalls(m, 0x06, from).empty());
            // The show's own mode changes do not alter the extent.
            pc::RegisterBlock r{};
            r.ax = 0x0003;
            pc::CallInterrupt(pc::kVideoInterrupt, r);
            player::SetCursor(1, 45);
            EXPECT_EQ(CursorOf(m), (Position{1, 45}));
            player::ClearScreen();
            // `from` was taken before the line end, which has been shown to make no scroll call,
            // so the one call found belongs to ClearScreen. Its DX of 314Fh is row 49, column 79,
            // counted from 0: the whole 50 rows, even after the mode was set anew.
            const auto clears = VideoCalls(m, 0x06, from);
            ASSERT_EQ(clears.size(), 1u);
            EXPECT_EQ(clears[0].in.dx, 0x314F);
        },
        {}, LoadEightLineFont);
}

// --- Pause. ---

TEST(Console, PauseMsWaitsTheGivenTimeOnEveryProfile) {
    // The profiles stand for different processors, and the pause must last equally long on each,
    // so it cannot rest on a fixed number of loop passes.
    for (const machine::MachineProfile* profile :
         {&machine::kProfile486, &machine::kProfilePentium, &machine::kProfile286}) {
        SCOPED_TRACE(profile->name);
        machine::MachineOptions options;
        options.profile = profile;
        OnConsole(
            [](Machine& m) {
                for (const uint16_t ms : {uint16_t{15}, uint16_t{100}, uint16_t{1000}}) {
                    const machine::Dots start = m.Now();
                    player::PauseMs(ms);
                    // Measured on the emulated machine's clock, so the speed of the computer
                    // running the test has no influence.
                    const double waited = machine::DotsToSeconds(m.Now() - start) * 1000;
                    // The margin is 3 percent: 0.45 ms for 15 ms and 30 ms for 1000 ms.
                    EXPECT_NEAR(waited, ms, ms * 0.03) << ms << " ms";
                }
                const machine::Dots start = m.Now();
                // A pause of 0 must return within a microsecond instead of counting down from a
                // wrapped value.
                player::PauseMs(0);
                EXPECT_LT(machine::DotsToSeconds(m.Now() - start), 1e-6);
            },
            options);
    }
}

// --- Ctrl-Break, Ctrl-C and the end of the program. ---

TEST(Console, CtrlBreakBeforeTheKeyboardLineIsClosedEndsWithCaretCAnd255) {
    auto run = OnConsole([](Machine& m) {
        // Bit 1 of the mask belongs to IRQ1, the keyboard. If it were set, the scan codes below
        // would not reach the BIOS handler and no break could be recorded.
        ASSERT_EQ(m.pic().Mask() & 0x02, 0) << "IRQ1 open";
        // Ctrl down, Scroll Lock (Break) down and up, Ctrl up; then some keys in the buffer.
        const machine::Dots soon = m.Now() + machine::MicrosecondsToDots(500);
        const uint8_t codes[] = {0x1D, 0x46, 0xC6, 0x9D, 0x1E, 0x9E};
        // The codes arrive 300 microseconds apart, the first after 500 and the last after 2000.
        // The pause of 20 ms therefore covers them all before the flag is looked at.
        for (int i = 0; i < 6; ++i)
            m.ScheduleScanCode(soon + i * machine::MicrosecondsToDots(300), codes[i]);
        player::PauseMs(20);
        EXPECT_EQ(static_cast<int>(player::breakPending), 1) << "the hook only records the break";
        player::currentAttribute = 0x0C;
        player::SetCursor(79, 10);
        // The output call is where the recorded break takes effect. The 'x' is still stored in
        // column 79, "^C" follows in column 80 and, after the wrap, in column 1 of row 11, and a
        // line end puts the cursor on row 12. The program then ends inside the call.
        Write("x");
        ADD_FAILURE() << "console output returned after a Ctrl-Break";
    });
    const Machine& m = *run.machine;
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(CharAt(m, 79, 10), 'x');
    EXPECT_EQ(CharAt(m, 80, 10), '^');
    EXPECT_EQ(CharAt(m, 1, 11), 'C');
    EXPECT_EQ(AttrAt(m, 80, 10), 0x0C);
    EXPECT_EQ(AttrAt(m, 1, 11), 0x0C);
    EXPECT_EQ(CursorOf(m), (Position{1, 12}));
    // The keyboard buffer is a ring, and equal head and tail mean that it is empty. The key
    // pressed after the break must not be left for the DOS prompt.
    EXPECT_EQ(m.BiosDataWord(pc::bda::kKeyboardHead), m.BiosDataWord(pc::bda::kKeyboardTail))
        << "keyboard buffer emptied";
    // The "^C" goes to text memory in the current attribute, not through DOS.
    EXPECT_EQ(m.DosOutput(), "");
    bool breakRaised = false;
    for (const TraceEvent& e : m.trace().Events()) {
        if (e.kind == TraceKind::kInterrupt && e.number == 0x1B && e.fromInterrupt)
            breakRaised = true;
    }
    EXPECT_TRUE(breakRaised) << "the BIOS keyboard handler raises INT 1Bh";
}

TEST(Console, CtrlCThatDosActsOnEndsWith255AndNoMessage) {
    auto run = OnConsole([](Machine&) {
        pc::RegisterBlock r{};
        // Raises INT 23h directly, the interrupt DOS calls when it acts on Ctrl-C. The handler
        // must end the program, so coming back from it is a failure.
        pc::CallInterrupt(0x23, r);
        ADD_FAILURE() << "returned from the Ctrl-C handler";
    });
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.machine->DosOutput(), "");
}

struct ErrorCase {
    uint8_t number;
    pc::FarAddress address;
    const char* message;
};

TEST(Console, RunTimeErrorWritesItsMessageThroughDosAndExitsWithItsNumber) {
    // The number is padded to three decimal digits, and segment and offset to four hexadecimal
    // digits in capitals. The cases cover leading zeros in each part as well as the largest
    // number, 255.
    const ErrorCase cases[] = {
        {5, {0x0000, 0x0000}, "Runtime error 005 at 0000:0000.\r\n"},
        {42, {0x0001, 0x00AB}, "Runtime error 042 at 0001:00AB.\r\n"},
        {200, {0x1A2B, 0xFFFF}, "Runtime error 200 at 1A2B:FFFF.\r\n"},
        {255, {0xABCD, 0x0EF0}, "Runtime error 255 at ABCD:0EF0.\r\n"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.message);
        auto run = OnConsole([&](Machine&) { player::RunTimeError(c.number, c.address); });
        EXPECT_EQ(run.exitCode, c.number);
        EXPECT_EQ(run.machine->DosOutput(), c.message);
        // Each character through DOS 06h.
        size_t characters = 0;
        for (const TraceEvent& e : run.machine->trace().Events()) {
            if (e.kind == TraceKind::kInterrupt && e.number == 0x21 && e.ah() == 0x06) ++characters;
        }
        // One call for each character, with the carriage return and line feed included: 33 for
        // each of these messages.
        EXPECT_EQ(characters, std::string(c.message).size());
    }
}

TEST(Console, ADivideFaultEndsWithRunTimeError200AtTheFaultAddress) {
    auto run = OnConsole([](Machine&) {
        pc::RegisterBlock r{};
        // SI and DI carry the segment and offset that the message must show, so the zeros of 0012
        // and 03C4 are checked along with their order.
        r.si = 0x0012;
        r.di = 0x03C4;
        pc::CallInterrupt(0x00, r);
    });
    EXPECT_EQ(run.exitCode, 200);
    EXPECT_EQ(run.machine->DosOutput(), "Runtime error 200 at 0012:03C4.\r\n");
}

TEST(Console, ExitProgramGivesBackThe19VectorsAndEndsWithTheCode) {
    const uint8_t saved[] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37,
                             0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x75};
    std::vector<pc::FarAddress> before;
    auto run = RunOnMachine(
        [] {
            player::StartConsole();
            player::ExitProgram(7);
        },
        testing_support::MakePayload(), {},
        [&](Machine& m) {
            for (uint8_t n : saved) {
                // The vectors from 34h up get values that differ from each other, such as
                // 1234:00D0 for 34h, so one restored into the wrong place would be seen. The lower
                // ones keep what the booted machine has, as the system needs them to work.
                if (n >= 0x34) m.SetVector(n, pc::FarAddress{0x1234, static_cast<uint16_t>(n * 4)});
                // Recorded before StartConsole runs, and after the made-up values are set, so this
                // is the state the program has to give back.
                before.push_back(m.Vector(n));
            }
        });
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.machine->DosOutput(), "");
    for (size_t i = 0; i < std::size(saved); ++i) {
        const pc::FarAddress now = run.machine->Vector(saved[i]);
        EXPECT_EQ(now.segment, before[i].segment) << "vector " << int{saved[i]};
        EXPECT_EQ(now.offset, before[i].offset) << "vector " << int{saved[i]};
    }
    // The last call is DOS 4Ch with the code in AL.
    const auto& events = run.machine->trace().Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().number, 0x21);
    EXPECT_EQ(events.back().in.ax, 0x4C07);
}

}  // namespace
