// The video and machine register operations against the emulated PC: which service or port each
// one drives, in which order, and what the machine holds afterwards.
#include "display/registers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "display/console.h"
#include "harness.h"
#include "machine/devices/pic.h"
#include "pc/pc_devices.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"

namespace {

using machine::Machine;
using machine::TraceEvent;
using machine::TraceKind;
using testing_support::RunOnMachine;

// One primitive of the program, in a compact readable form (interrupt-time events left out).
std::string Describe(const TraceEvent& e) {
    // The longest form is the interrupt line, 38 characters for a two-digit number and four-digit
    // registers, so 96 bytes leave room to spare.
    char text[96];
    switch (e.kind) {
        case TraceKind::kInterrupt:
            // Only the number and AX to DX at entry go into the text. ES and BP are left out, so a
            // test that cares about a far pointer has to look at the event itself.
            std::snprintf(text, sizeof text, "INT %02X AX=%04X BX=%04X CX=%04X DX=%04X", e.number,
                          e.in.ax, e.in.bx, e.in.cx, e.in.dx);
            break;
        case TraceKind::kPortIn:
            // The value read is not part of the text, so an expected "IN 60" matches whatever the
            // port returned.
            std::snprintf(text, sizeof text, "IN %X", e.port);
            break;
        case TraceKind::kPortOut:
            std::snprintf(text, sizeof text, "OUT %X %02X", e.port, e.value);
            break;
        case TraceKind::kMemory:
            std::snprintf(text, sizeof text, "MEM %04X:%04X", e.segment, e.offset);
            break;
    }
    return text;
}

// Walks the trace from index `from` to its end and keeps trace order, so comparing the result with
// a list checks sequence and count as well as content. A `from` at or past the end gives an empty
// list.
std::vector<std::string> ProgramPrimitives(const Machine& m, size_t from) {
    std::vector<std::string> out;
    const auto& events = m.trace().Events();
    for (size_t i = from; i < events.size(); ++i) {
        if (!events[i].fromInterrupt) out.push_back(Describe(events[i]));
    }
    return out;
}

// Runs `operation` on a fresh machine and returns the primitives that it issued.
std::vector<std::string> PrimitivesOf(const std::function<void()>& operation) {
    // Filled by reference from inside the run. The strings own their text, so they remain valid
    // after the run's result is dropped at the end of the statement.
    std::vector<std::string> primitives;
    RunOnMachine([&] {
        Machine& m = *Machine::Current();
        // Taken just before the operation, so events already in the trace at that point do not
        // count as the operation's own.
        const size_t from = m.trace().Events().size();
        operation();
        primitives = ProgramPrimitives(m, from);
    });
    return primitives;
}

// One row of the table test: a label for failure messages, the call to make, and the full list of
// primitives in the format that Describe produces.
struct DrivesCase {
    const char* name;
    std::function<void()> operation;
    std::vector<std::string> expected;
};

// Comparison is by whole list, so an extra, missing or reordered primitive fails the row. For the
// CRTC rows the order is essential: the register index goes to 3D4h before the data goes to 3D5h,
// as in 09 then 0D for SetMaxScanLine(13).
TEST(Registers, EachOperationDrivesItsServiceOrPortInOrder) {
    // Static, so that the captureless lambdas in the table can name it. The contents do not matter
    // here, because only the calls are compared.
    static const uint8_t font[vga::kCharacterSetBytes] = {};
    const std::vector<DrivesCase> cases = {
        {"SetVideoMode",
         [] { player::SetVideoMode(0x13); },
         {"INT 10 AX=0013 BX=0000 CX=0000 DX=0000"}},
        {"ResetTextMode",
         [] { player::ResetTextMode(); },
         {"INT 10 AX=0013 BX=0000 CX=0000 DX=0000", "INT 10 AX=0003 BX=0000 CX=0000 DX=0000"}},
        {"LoadFont",
         [] { player::LoadFont(font); },
         {"INT 10 AX=0500 BX=0000 CX=0000 DX=0000", "INT 10 AX=0003 BX=0000 CX=0000 DX=0000",
          "INT 10 AX=1110 BX=1000 CX=0100 DX=0000"}},
        {"HideCursor", [] { player::HideCursor(); }, {"INT 10 AX=0100 BX=0000 CX=2020 DX=0000"}},
        {"ShowCursor", [] { player::ShowCursor(); }, {"INT 10 AX=0100 BX=0000 CX=0607 DX=0000"}},
        {"SetMaxScanLine", [] { player::SetMaxScanLine(13); }, {"OUT 3D4 09", "OUT 3D5 0D"}},
        {"SetPresetRowScan", [] { player::SetPresetRowScan(7); }, {"OUT 3D4 08", "OUT 3D5 07"}},
        {"MaskKeyboardLine", [] { player::MaskKeyboardLine(); }, {"OUT 21 7A"}},
        {"UnmaskKeyboardLine",
         [] {
             // Gives the mask a known start. This write is traced too, which is why the expected
             // list begins with OUT 21 FF; the unmask then reads FFh and clears bit 1, the
             // keyboard's IRQ1, giving FDh.
             pc::WritePort(pc::kPicMaskPort, 0xFF);
             player::UnmaskKeyboardLine();
         },
         {"OUT 21 FF", "IN 21", "OUT 21 FD"}},
        {"ReadScanCode", [] { (void)player::ReadScanCode(); }, {"IN 60"}},
        {"DisableBreakCheck",
         [] { player::DisableBreakCheck(); },
         {"INT 21 AX=3301 BX=0000 CX=0000 DX=0000"}},
        {"FlushKeyboard",
         [] { player::FlushKeyboard(); },
         {"INT 21 AX=0C00 BX=0000 CX=0000 DX=0000"}},
        {"PrepareMachine",
         [] { player::PrepareMachine(); },
         {"INT 21 AX=3301 BX=0000 CX=0000 DX=0000", "INT 21 AX=0C00 BX=0000 CX=0000 DX=0000"}},
    };
    // Each row runs on its own machine, so a mode, mask or cursor left by one operation cannot
    // affect the next.
    for (const DrivesCase& c : cases) {
        EXPECT_EQ(PrimitivesOf(c.operation), c.expected) << c.name;
    }
}

TEST(Registers, LoadFontHandsTheSetsFarAddressAndTheMachineLoadsIt) {
    static uint8_t font[vga::kCharacterSetBytes];
    // Since 37 is odd, any 256 consecutive bytes are all different, and neighbouring glyphs differ
    // by 80 in every row (16 * 37 = 592, modulo 256). A load shifted by a row or a glyph therefore
    // shows up. The first bytes are 11, 48 and 85.
    for (int i = 0; i < vga::kCharacterSetBytes; ++i) font[i] = static_cast<uint8_t>(i * 37 + 11);
    auto run = RunOnMachine([] {
        Machine& m = *Machine::Current();
        const size_t from = m.trace().Events().size();
        // Hides the cursor first, so that finding it visible at the end shows that LoadFont's mode
        // set restored it.
        player::HideCursor();
        player::LoadFont(font);
        const pc::FarAddress set = m.AddressOf(font, vga::kCharacterSetBytes);
        const TraceEvent* load = nullptr;
        for (size_t i = from; i < m.trace().Events().size(); ++i) {
            const TraceEvent& e = m.trace().Events()[i];
            // AX=1110h is the BIOS call that loads a user font. The loop does not stop at a match,
            // so the last such call is the one examined.
            if (e.kind == TraceKind::kInterrupt && e.in.ax == 0x1110) load = &e;
        }
        // A failure here returns from the lambda only; the checks after the run still execute.
        ASSERT_NE(load, nullptr);
        EXPECT_EQ(load->in.es, set.segment);
        EXPECT_EQ(load->in.bp, set.offset);
    });
    const machine::Vga& vga = run.machine->vga();
    for (int character = 0; character < 256; ++character) {
        for (int row = 0; row < 16; ++row) {
            ASSERT_EQ(vga.Glyph(static_cast<uint8_t>(character))[row], font[character * 16 + row])
                << "glyph " << character << " row " << row;
        }
    }
    // Mode 3 with 16-line cells, 25 rows, page 0, and the mode set gave the cursor back.
    EXPECT_EQ(vga.MaxScanLine(), 15);
    // The BIOS stores the number of rows less one, so 24 means 25 rows.
    EXPECT_EQ(run.machine->BiosDataByte(pc::bda::kRows), 24);
    EXPECT_EQ(run.machine->BiosDataByte(pc::bda::kActivePage), 0);
    EXPECT_FALSE(vga.CursorDisabled());
}

TEST(Registers, CellHeightAndPresetRowScanAreWrittenAsWholeBytes) {
    static const uint8_t font[vga::kCharacterSetBytes] = {};
    auto run = RunOnMachine([] {
        player::LoadFont(font);
        player::SetMaxScanLine(13);
        player::SetPresetRowScan(5);
    });
    const machine::Vga& vga = run.machine->vga();
    // Mode 3 holds 4Fh in 09h; the whole byte is replaced, so no line-compare or double-scan bit
    // survives.
    EXPECT_EQ(vga.Crtc(vga::crtc::MaxScanLine::kIndex), 0x0D);
    // The cell height field is the low five bits and holds the last line number: 13 means 14
    // lines, where the mode set's 4Fh gave 15, or 16 lines.
    EXPECT_EQ(vga.MaxScanLine(), 13);
    EXPECT_EQ(vga.Crtc(vga::crtc::PresetRowScan::kIndex), 0x05);
    EXPECT_EQ(vga.PresetRowScan(), 5);
}

TEST(Registers, AModeSetBringsBackTheStandardVisibleCursor) {
    static const uint8_t font[vga::kCharacterSetBytes] = {};
    struct Case {
        const char* name;
        std::function<void()> modeSet;
    };
    const std::vector<Case> cases = {
        {"LoadFont", [] { player::LoadFont(font); }},
        {"ResetTextMode", [] { player::ResetTextMode(); }},
        {"SetVideoMode(3)", [] { player::SetVideoMode(3); }},
    };
    for (const Case& c : cases) {
        bool hiddenBefore = false;
        auto run = RunOnMachine([&] {
            player::HideCursor();
            // Sampled between the hide and the mode set. Without it, the later visibility check
            // would also pass if HideCursor did nothing.
            hiddenBefore = Machine::Current()->vga().CursorDisabled();
            c.modeSet();
        });
        const machine::Vga& vga = run.machine->vga();
        EXPECT_TRUE(hiddenBefore) << c.name;
        EXPECT_FALSE(vga.CursorDisabled()) << c.name;
        // Lines 6 and 7 of the colour adapter's 8-line cell, scaled to the 16-line cell.
        EXPECT_EQ(vga.CursorStart(), 0x0D) << c.name;
        EXPECT_EQ(vga.CursorEnd(), 0x0E) << c.name;
    }
}

TEST(Registers, ShowCursorAfterHideCursorGivesTheStandardShape) {
    auto run = RunOnMachine([] {
        player::HideCursor();
        player::ShowCursor();
    });
    EXPECT_FALSE(run.machine->vga().CursorDisabled());
    EXPECT_EQ(run.machine->vga().CursorStart(), 0x0D);
    EXPECT_EQ(run.machine->vga().CursorEnd(), 0x0E);
    EXPECT_EQ(run.machine->BiosDataWord(pc::bda::kCursorType), 0x0607);
}

// Spoils the font, cell height, row scan, text memory and palette first, then checks that one
// ResetTextMode call undoes each of them.
TEST(Registers, ResetTextModeAfterLoadFontGivesBuiltinFontDefaultPaletteBlankScreen) {
    static uint8_t font[vga::kCharacterSetBytes];
    for (int i = 0; i < vga::kCharacterSetBytes; ++i) font[i] = static_cast<uint8_t>(0xA5 ^ i);
    auto run = RunOnMachine([] {
        player::LoadFont(font);
        player::SetMaxScanLine(13);
        player::SetPresetRowScan(9);
        // 8000 bytes are 4000 cells, twice an 80 by 25 screen, so the blank check reaches past the
        // visible page. Character and attribute bytes both get 4Eh, which matches neither the
        // blank 20h nor the attribute 07h.
        for (uint16_t offset = 0; offset < 8000; ++offset) {
            pc::WriteByte(player::TextScreenAt(offset), 0x4E);
        }
        // The DAC moves to the next entry after three data writes, so a single index of 0 followed
        // by 768 writes covers all 256 entries.
        pc::WritePort(vga::kDacWriteIndexPort, 0);
        for (int i = 0; i < 768; ++i) pc::WritePort(vga::kDacDataPort, 33);
        player::ResetTextMode();
    });
    const Machine& m = *run.machine;
    const machine::Vga& vga = m.vga();
    for (int character = 0; character < 256; ++character) {
        for (int row = 0; row < 16; ++row) {
            ASSERT_EQ(vga.Glyph(static_cast<uint8_t>(character))[row],
                      machine::kBuiltinFont8x16[character * 16 + row])
                << "glyph " << character << " row " << row;
        }
    }
    for (int i = 0; i < 256; ++i) {
        const machine::DacEntry want = machine::DefaultTextDac(static_cast<uint8_t>(i));
        const machine::DacEntry& got = vga.Dac(static_cast<uint8_t>(i));
        ASSERT_TRUE(got.red == want.red && got.green == want.green && got.blue == want.blue)
            << "DAC entry " << i;
    }
    for (size_t i = 0; i < 8000; i += 2) {
        ASSERT_EQ(m.TextMemory()[i], 0x20) << "cell " << i / 2;
        ASSERT_EQ(m.TextMemory()[i + 1], 0x07) << "cell " << i / 2;
    }
    // ResetTextMode passes through mode 13h on its way, so this confirms that the text mode was
    // set last.
    EXPECT_EQ(m.BiosDataByte(pc::bda::kVideoMode), 3);
    EXPECT_EQ(vga.MaxScanLine(), 15);
    EXPECT_EQ(vga.PresetRowScan(), 0);
    EXPECT_EQ(vga.CursorLocation(), 0);
    EXPECT_FALSE(vga.GraphicsMode());
}

// Masking writes 7Ah outright, and unmasking clears bit 1 of what it reads: 7Ah & FDh = 78h. The
// other mask bits keep the values that the masking wrote.
TEST(Registers, MaskThenUnmaskLeaves78h) {
    uint8_t readBack = 0;
    auto run = RunOnMachine([&] {
        player::MaskKeyboardLine();
        readBack = pc::ReadPort(pc::kPicMaskPort);
        player::UnmaskKeyboardLine();
    });
    EXPECT_EQ(readBack, 0x7A);
    EXPECT_EQ(run.machine->pic().Mask(), 0x78);
}

TEST(Registers, WhileTheKeyboardLineIsMaskedScanCodesWaitInTheController) {
    std::vector<uint8_t> codes;
    // Started unequal, so the comparison below cannot pass unless the run really stored both
    // pointers.
    uint16_t bufferHead = 0, bufferTail = 1;
    auto run = RunOnMachine(
        [&] {
            Machine& m = *Machine::Current();
            player::MaskKeyboardLine();
            m.IdleUntil(machine::SecondsToDots(0.5));  // the keys arrive meanwhile
            bufferHead = m.BiosDataWord(pc::bda::kKeyboardHead);
            bufferTail = m.BiosDataWord(pc::bda::kKeyboardTail);
            // Four reads for three scheduled codes; the extra one shows what the port gives when
            // nothing new has arrived.
            for (int i = 0; i < 4; ++i) codes.push_back(player::ReadScanCode());
        },
        testing_support::MakePayload(), {},
        [](Machine& m) {
            m.ScheduleScanCode(machine::SecondsToDots(0.1), 0x1E);  // A down
            m.ScheduleScanCode(machine::SecondsToDots(0.2), 0x9E);  // A up
            m.ScheduleScanCode(machine::SecondsToDots(0.3), 0x1C);  // Enter down
        });
    // No BIOS keyboard handler ran: the type-ahead buffer stayed empty.
    EXPECT_EQ(bufferHead, bufferTail);
    // Looks at the raw trace rather than ProgramPrimitives, because that filter would drop
    // interrupt-time events. Interrupt 09h is the vector of IRQ1.
    for (const TraceEvent& e : run.machine->trace().Events()) {
        EXPECT_FALSE(e.kind == TraceKind::kInterrupt && e.number == 0x09) << "IRQ1 served";
    }
    // One byte per read, in the order sent; with nothing new the last byte reads again.
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x1E, 0x9E, 0x1C, 0x1C}));
}

TEST(Registers, WaitRetraceReturnsAtRetraceStartAndAtOnceInsideIt) {
    machine::Dots first = 0, second = 0;
    auto run = RunOnMachine([&] {
        Machine& m = *Machine::Current();
        player::WaitRetrace();
        first = m.Now();
        player::WaitRetrace();
        second = m.Now();
    });
    const machine::Vga& vga = run.machine->vga();
    const machine::Dots port = run.machine->Profile().portAccess;
    // The first wait ends on the first read that sees the retrace.
    const machine::Dots intoFrame = first % machine::kDotsPerFrame;
    const machine::Dots retraceStart =
        machine::Dots{machine::kRetraceFirstLine} * machine::kDotsPerLine;
    EXPECT_TRUE(vga.InVerticalRetrace(first));
    EXPECT_GE(intoFrame, retraceStart);
    // The polling read before the last one still fell ahead of the retrace, and reads are one port
    // access apart, so the wait can overshoot the start by less than one access.
    EXPECT_LT(intoFrame, retraceStart + port);
    // The second, inside the same retrace, takes one read.
    EXPECT_EQ(second - first, port);
    // Both waits ended in the same frame, so the second did not run on to the next retrace.
    EXPECT_EQ(first / machine::kDotsPerFrame, second / machine::kDotsPerFrame);
}

TEST(Registers, PrepareMachineTurnsOffBreakCheckingSetsWhiteAndEmptiesTypeAhead) {
    uint8_t attribute = 0;
    auto run = RunOnMachine(
        [&] {
            Machine& m = *Machine::Current();
            m.IdleUntil(machine::SecondsToDots(0.2));  // a key reaches the BIOS buffer
            // Head and tail differ only when a key is waiting. This makes sure that there is
            // something to flush before PrepareMachine runs.
            ASSERT_NE(m.BiosDataWord(pc::bda::kKeyboardHead),
                      m.BiosDataWord(pc::bda::kKeyboardTail));
            player::PrepareMachine();
            attribute = player::currentAttribute;
        },
        testing_support::MakePayload(), {},
        [](Machine& m) {
            m.ScheduleScanCode(machine::SecondsToDots(0.1), 0x1E);
            m.ScheduleScanCode(machine::SecondsToDots(0.15), 0x9E);
        });
    EXPECT_EQ(attribute, 15);
    pc::RegisterBlock breakCheck{};
    breakCheck.ax = 0x3300;  // DOS: get Ctrl-Break checking
    run.machine->CallInterrupt(pc::kDosInterrupt, breakCheck);
    // DOS answers in DL, where 0 means that checking is off, so DH is masked away.
    EXPECT_EQ(breakCheck.dx & 0xFF, 0);
    // An empty buffer is one whose head equals its tail, wherever in the ring the two stand.
    EXPECT_EQ(run.machine->BiosDataWord(pc::bda::kKeyboardHead),
              run.machine->BiosDataWord(pc::bda::kKeyboardTail));
}

}  // namespace
