// The text console. Glyphs go straight into text memory; the video BIOS serves only for
// cursor placement, scrolling, clearing, the bell and the Ctrl-Break message. The cursor is the
// BIOS's cursor of display page 0, kept in the BIOS data area and mirrored into the CRTC.
#include "display/console.h"

#include "pc/pc_layout.h"
#include "pc/vga_registers.h"
#include "storage.h"

namespace player {

namespace {

// The vectors that the run-time support takes over and gives back at the end.
constexpr uint8_t kSavedVectorNumbers[19] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34,
                                             0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                             0x3C, 0x3D, 0x3E, 0x3F, 0x75};

constexpr uint8_t kTicksPerCalibration = 55;  // one BIOS tick is about 54.9 ms

struct ConsoleState {
    // In the order of kSavedVectorNumbers, so one index serves both arrays.
    pc::FarAddress savedVectors[19];
    uint8_t lastColumn;  // extent, counted from 0
    uint8_t lastRow;
    uint32_t roundsPerMs;
    // Set by RunTimeError; makes ExitProgram print the message from the two fields that follow.
    uint8_t faulted;
    pc::FarAddress faultAddress;
    uint8_t faultNumber;
};

PLAYER_STORAGE ConsoleState console;

pc::RegisterBlock Registers() {
    return pc::RegisterBlock{};
}

uint8_t ReadBda(uint16_t offset) {
    return pc::ReadByte(pc::FarAddress{pc::kBiosDataSegment, offset});
}

void WriteBda(uint16_t offset, uint8_t value) {
    pc::WriteByte(pc::FarAddress{pc::kBiosDataSegment, offset}, value);
}

void CallVideo(pc::RegisterBlock& r) {
    pc::CallInterrupt(pc::kVideoInterrupt, r);
}

// DOS function 25h, which takes the new vector in DS:DX.
void SetVector(uint8_t number, pc::FarAddress address) {
    pc::RegisterBlock r = Registers();
    r.ax = static_cast<uint16_t>(0x2500 | number);
    r.ds = address.segment;
    r.dx = address.offset;
    pc::CallInterrupt(pc::kDosInterrupt, r);
}

// DOS function 35h, which returns the vector in ES:BX.
pc::FarAddress GetVector(uint8_t number) {
    pc::RegisterBlock r = Registers();
    r.ax = static_cast<uint16_t>(0x3500 | number);
    pc::CallInterrupt(pc::kDosInterrupt, r);
    return pc::FarAddress{r.es, r.bx};
}

void BiosSetCursor(uint8_t column, uint8_t row) {
    pc::RegisterBlock r = Registers();
    r.ax = 0x0200;
    r.dx = static_cast<uint16_t>((row << 8) | column);
    CallVideo(r);
}

// Scrolls the whole screen, from 0,0 to the last column and row, through BIOS function 06h. The
// lines that come in are blank in currentAttribute, and a count of 0 blanks the entire window.
void ScrollWindowUp(uint8_t lines) {
    pc::RegisterBlock r = Registers();
    r.ax = static_cast<uint16_t>(0x0600 | lines);
    r.bx = static_cast<uint16_t>(currentAttribute << 8);
    r.cx = 0;
    r.dx = static_cast<uint16_t>((console.lastRow << 8) | console.lastColumn);
    CallVideo(r);
}

// One round of the calibrated busy loop is a read of the BIOS tick count; the calibration and
// the pause make their rounds in the same loop, so a round costs the same in both.
constexpr pc::FarAddress kTickCount{pc::kBiosDataSegment, pc::bda::kTickCount};
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// Counts how many reads fit between two changes of the tick count's low byte. 55,000 rounds in a
// tick would give 1,000 per millisecond. The timer interrupt must be running, since only a new
// tick ends these waits early.
void CalibratePause() {
    // The rest of the tick under way, then the rounds of one whole tick.
    (void)pc::CountReadsWhile(kTickCount, 0xFF, ReadBda(pc::bda::kTickCount), kNoLimit);
    const uint32_t rounds =
        pc::CountReadsWhile(kTickCount, 0xFF, ReadBda(pc::bda::kTickCount), kNoLimit);
    console.roundsPerMs = rounds / kTicksPerCalibration;
}

// RunTimeError ends the program, so control does not go back to the faulting instruction.
void DivideFaultHandler(pc::RegisterBlock& registers) {
    RunTimeError(200, pc::FarAddress{registers.si, registers.di});
}

void ControlCHandler(pc::RegisterBlock&) {
    ExitProgram(255);
}

// Runs inside the keyboard interrupt, so it only leaves a flag; WriteText acts on it once its text
// is out and the cursor is stored.
void BreakHook(pc::RegisterBlock&) {
    breakPending = 1;
}

// The cursor as console output works on it, counted from 0.
struct Cursor {
    uint8_t column;
    uint8_t row;
};

// Moves down one row and keeps the column. On the last row the picture moves up instead and the
// cursor stays where it is.
void LineFeed(Cursor& cursor) {
    if (cursor.row >= console.lastRow) {
        ScrollWindowUp(1);
    } else {
        ++cursor.row;
    }
}

// Updates the BIOS's record and the CRTC together, so later BIOS calls and the visible cursor
// agree. The CRTC counts in cells, not bytes: row 2, column 5 on 80 columns is 165, sent as 00h
// and A5h.
void StoreCursor(const Cursor& cursor) {
    WriteBda(pc::bda::kCursorPositions, cursor.column);
    WriteBda(pc::bda::kCursorPositions + 1, cursor.row);
    const uint16_t columns = ReadBda(pc::bda::kColumns);
    const uint16_t location = static_cast<uint16_t>(cursor.row * columns + cursor.column);
    // The index port comes from the BIOS data area, so the same code serves a CRTC at 3D4h or at
    // 3B4h.
    const uint16_t crtc =
        static_cast<uint16_t>(ReadBda(pc::bda::kCrtcBase) | (ReadBda(pc::bda::kCrtcBase + 1) << 8));
    pc::WritePort(crtc, vga::crtc::kCursorLocationHigh);
    pc::WritePort(static_cast<uint16_t>(crtc + 1), vga::HighByte(location));
    pc::WritePort(crtc, vga::crtc::kCursorLocationLow);
    pc::WritePort(static_cast<uint16_t>(crtc + 1), vga::LowByte(location));
}

// Function 01h only looks and sets the zero flag when no key waits; function 00h removes a key but
// would wait for one, so it is called only after a look has found one.
void EmptyBiosKeyboardBuffer() {
    for (;;) {
        pc::RegisterBlock r = Registers();
        r.ax = 0x0100;
        pc::CallInterrupt(pc::kKeyboardInterrupt, r);
        if (r.flags & pc::kZeroFlag) return;
        r = Registers();
        r.ax = 0x0000;
        pc::CallInterrupt(pc::kKeyboardInterrupt, r);
    }
}

// Ctrl-Break seen before the keyboard line was closed: "^C", a line end, exit 255.
[[noreturn]] void ActOnBreak(Cursor cursor) {
    breakPending = 0;
    EmptyBiosKeyboardBuffer();
    const uint8_t caret[2] = {'^', 'C'};
    for (uint8_t character : caret) {
        pc::RegisterBlock r = Registers();
        // BIOS function 09h writes at the BIOS cursor without advancing it, so the loop tracks the
        // position itself and places the cursor after each character.
        r.ax = static_cast<uint16_t>(0x0900 | character);
        r.bx = currentAttribute;
        r.cx = 1;
        CallVideo(r);
        if (++cursor.column > console.lastColumn) {
            cursor.column = 0;
            LineFeed(cursor);
        }
        BiosSetCursor(cursor.column, cursor.row);
    }
    cursor.column = 0;
    LineFeed(cursor);
    StoreCursor(cursor);
    ExitProgram(255);
}

// DOS function 06h, direct console output. DL = FFh would ask for input instead, so that value
// can't be printed this way.
void PutDosCharacter(uint8_t character) {
    pc::RegisterBlock r = Registers();
    r.ax = 0x0600;
    r.dx = character;
    pc::CallInterrupt(pc::kDosInterrupt, r);
}

void PutHexWord(uint16_t value) {
    // Takes the highest digit first and keeps leading zeros: 03AFh prints as 03AF.
    for (int shift = 12; shift >= 0; shift -= 4) {
        const uint8_t digit = (value >> shift) & 0xF;
        PutDosCharacter(static_cast<uint8_t>(digit < 10 ? '0' + digit : 'A' + digit - 10));
    }
}

}  // namespace

PLAYER_STORAGE uint8_t currentAttribute;
// Volatile because BreakHook sets it from an interrupt while the main program reads it.
PLAYER_STORAGE volatile uint8_t breakPending;

uint8_t ConsoleColumns() {
    return static_cast<uint8_t>(console.lastColumn + 1);
}
uint8_t ConsoleRows() {
    return static_cast<uint8_t>(console.lastRow + 1);
}

void StartConsole() {
    // Global storage is zero here: the platform loads the program with its storage cleared.
    for (uint8_t i = 0; i < 19; ++i) {
        // All vectors are saved before the first one is replaced; otherwise ExitProgram would put
        // this program's own handlers back.
        console.savedVectors[i] = GetVector(kSavedVectorNumbers[i]);
    }
    SetVector(0x00, pc::HandlerAddress(DivideFaultHandler));
    SetVector(0x23, pc::HandlerAddress(ControlCHandler));

    pc::RegisterBlock r = Registers();
    r.ax = 0x0F00;
    CallVideo(r);
    // Function 0Fh returns the mode in AL and the column count in AH. Bit 7 of the mode is not
    // part of its number.
    const uint8_t mode = static_cast<uint8_t>(r.ax & 0x7F);
    // Modes 0 to 3 and 7 are the text modes and stay as found; anything else is switched to mode
    // 3, 80-column colour text.
    if (!(mode <= 3 || mode == 7)) {
        pc::RegisterBlock set = Registers();
        set.ax = 0x0003;
        CallVideo(set);
        // The column count of the mode found belongs to that mode; take the text mode's.
        r = Registers();
        r.ax = 0x0F00;
        CallVideo(r);
    }
    console.lastColumn = static_cast<uint8_t>((r.ax >> 8) - 1);

    r = Registers();
    r.ax = 0x1130;
    CallVideo(r);
    const uint8_t lastRow = static_cast<uint8_t>(r.dx & 0xFF);
    // Function 1130h returns the last row in DL. DX went in as 0, so a BIOS that leaves it alone
    // ends up here with 0 and gets 25 rows.
    console.lastRow = lastRow == 0 ? 24 : lastRow;

    r = Registers();
    r.ax = 0x0800;
    CallVideo(r);
    // Output goes on in the colours found at the cursor (function 08h, attribute in AH), with the
    // blink bit removed.
    currentAttribute = static_cast<uint8_t>((r.ax >> 8) & 0x7F);

    CalibratePause();
    SetVector(0x1B, pc::HandlerAddress(BreakHook));
}

// Takes positions counted from 1. A 0 wraps to 255 and is rejected on an 80-column screen like any
// other position outside it; the cursor then stays put.
void SetCursor(uint8_t column, uint8_t row) {
    const uint8_t c = static_cast<uint8_t>(column - 1);
    const uint8_t r = static_cast<uint8_t>(row - 1);
    if (c > console.lastColumn || r > console.lastRow) return;
    BiosSetCursor(c, r);
}

// Works on a local copy of the cursor and stores it once at the end, so the visible cursor does
// not follow each character. Bell, backspace, line feed and carriage return act as controls; other
// bytes are stored as glyphs.
void WriteText(const uint8_t* characters, uint8_t length) {
    Cursor cursor{ReadBda(pc::bda::kCursorPositions), ReadBda(pc::bda::kCursorPositions + 1)};
    const uint16_t columns = ReadBda(pc::bda::kColumns);
    for (uint16_t i = 0; i < length; ++i) {
        const uint8_t character = characters[i];
        switch (character) {
            case 0x07: {
                pc::RegisterBlock r = Registers();
                r.ax = 0x0E07;
                CallVideo(r);
                break;
            }
            case 0x08:
                // Only steps back: the character there stays, and column 0 is not left for the row
                // above.
                if (cursor.column > 0) --cursor.column;
                break;
            case 0x0A:
                LineFeed(cursor);
                break;
            case 0x0D:
                cursor.column = 0;
                break;
            default: {
                // Two bytes per cell: row 1, column 2 on 80 columns is (80 + 2) * 2 = 164, with
                // the attribute at 165.
                const uint16_t offset =
                    static_cast<uint16_t>((cursor.row * columns + cursor.column) * 2);
                pc::WriteByte(TextScreenAt(offset), character);
                pc::WriteByte(TextScreenAt(static_cast<uint16_t>(offset + 1)), currentAttribute);
                // Wraps as soon as the last column is filled, so a character in the bottom right
                // cell scrolls the screen at once.
                if (++cursor.column > console.lastColumn) {
                    cursor.column = 0;
                    LineFeed(cursor);
                }
            }
        }
    }
    StoreCursor(cursor);
    // Must follow StoreCursor, because ActOnBreak's first BIOS write lands at the stored cursor.
    if (breakPending) ActOnBreak(cursor);
}

void WriteLine(const uint8_t* characters, uint8_t length) {
    static constexpr uint8_t kLineEnd[2] = {0x0D, 0x0A};
    if (length > 0) WriteText(characters, length);
    WriteText(kLineEnd, 2);
}

void ClearScreen() {
    ScrollWindowUp(0);
    BiosSetCursor(0, 0);
}

// Relies on the rounds per millisecond that StartConsole measured; before that the count is 0.
void PauseMs(uint16_t milliseconds) {
    for (uint16_t ms = 0; ms < milliseconds; ++ms) {
        (void)pc::CountReadsWhile(kTickCount, 0, 0, console.roundsPerMs);  // every read counts
    }
}

// Copies backwards when the destination has the higher offset, so overlapping blocks in one
// segment survive: moving 4 bytes from 0 to 2 copies 3 to 5 first, before offset 3 is overwritten.
// Only offsets are compared, not segments. Offsets wrap at 64 KiB.
void MoveBytes(pc::FarAddress source, pc::FarAddress destination, uint16_t count) {
    if (count == 0) return;
    if (source.offset < destination.offset) {
        for (uint16_t i = count; i-- > 0;) {
            const uint8_t value = pc::ReadByte(
                pc::FarAddress{source.segment, static_cast<uint16_t>(source.offset + i)});
            pc::WriteByte(
                pc::FarAddress{destination.segment, static_cast<uint16_t>(destination.offset + i)},
                value);
        }
    } else {
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t value = pc::ReadByte(
                pc::FarAddress{source.segment, static_cast<uint16_t>(source.offset + i)});
            pc::WriteByte(
                pc::FarAddress{destination.segment, static_cast<uint16_t>(destination.offset + i)},
                value);
        }
    }
}

void FillBytes(pc::FarAddress destination, uint16_t count, uint8_t value) {
    for (uint16_t i = 0; i < count; ++i) {
        pc::WriteByte(
            pc::FarAddress{destination.segment, static_cast<uint16_t>(destination.offset + i)},
            value);
    }
}

// Records the fault before leaving, since ExitProgram decides from it whether to print; the error
// number is also the exit code.
void RunTimeError(uint8_t number, pc::FarAddress faultAddress) {
    console.faulted = 1;
    console.faultNumber = number;
    console.faultAddress = faultAddress;
    ExitProgram(number);
}

void ExitProgram(uint8_t code) {
    // The console writes no buffered text channel, so there is nothing to close.
    for (uint8_t i = 0; i < 19; ++i) {
        // The vectors go back before the message is printed, so the DOS calls below already run
        // with the ones found at the start.
        SetVector(kSavedVectorNumbers[i], console.savedVectors[i]);
    }
    if (console.faulted) {
        static constexpr uint8_t kPrefix[] = "Runtime error ";
        for (uint8_t i = 0; kPrefix[i] != 0; ++i) PutDosCharacter(kPrefix[i]);
        // Always three digits: 200 prints as 200, and 7 would print as 007.
        PutDosCharacter(static_cast<uint8_t>('0' + console.faultNumber / 100));
        PutDosCharacter(static_cast<uint8_t>('0' + console.faultNumber / 10 % 10));
        PutDosCharacter(static_cast<uint8_t>('0' + console.faultNumber % 10));
        static constexpr uint8_t kAt[] = " at ";
        for (uint8_t i = 0; kAt[i] != 0; ++i) PutDosCharacter(kAt[i]);
        PutHexWord(console.faultAddress.segment);
        PutDosCharacter(':');
        PutHexWord(console.faultAddress.offset);
        PutDosCharacter('.');
        PutDosCharacter(0x0D);
        PutDosCharacter(0x0A);
    }
    // Function 4Ch ends the program; the loop ensures that this function never returns to its
    // callers, which have no path for that.
    for (;;) {
        pc::RegisterBlock r = Registers();
        r.ax = static_cast<uint16_t>(0x4C00 | code);
        pc::CallInterrupt(pc::kDosInterrupt, r);
    }
}

}  // namespace player
