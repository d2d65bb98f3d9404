// Leave effects: take whatever the colour text screen shows away and leave a blank or black
// screen. Melt walks every character byte toward the blank; FadeOut fades the DAC to black and
// clears behind it; ScrollOff scrolls the screen up one scan line per frame with the preset row
// scan; SlideDown moves the rows down one text row per frame; Squash shrinks the character
// cells toward the top edge. Each runs to completion; none reads the keyboard.
#include "display/console.h"
#include "display/palette.h"
#include "display/registers.h"
#include "effects/effects.h"
#include "effects/screen.h"

namespace player {

namespace {

constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kSlideSteps = 26;

// Every character byte one step closer to the blank, as a signed byte compared with 20h: the
// glyphs 80h-FFh and 00h-1Fh count up (FFh wraps to 00h), 21h-7Fh count down. Attribute bytes
// are left alone. Passes repeat until one changes nothing.
void Melt() {
    for (;;) {
        uint16_t changes = 0;
        for (uint16_t cell = 0; cell < kScreenCells; ++cell) {
            const pc::FarAddress at = TextScreenAt(static_cast<uint16_t>(cell * 2));
            const int8_t character = static_cast<int8_t>(pc::ReadByte(at));
            if (character == static_cast<int8_t>(kBlank)) continue;
            const uint8_t next = static_cast<uint8_t>(
                character < static_cast<int8_t>(kBlank) ? character + 1 : character - 1);
            pc::WriteByte(at, next);
            ++changes;
        }
        if (changes == 0) return;
    }
}

// The colours fade to black, the screen is cleared unseen, and the colours come back on the
// cleared screen.
void FadeOut() {
    Palette palette;
    ReadPalette(palette);
    FadeToBlack();
    ClearScreen();
    WritePalette(palette);
}

// The screen rises one scan line per frame; the row that comes in at the bottom of each cycle
// is first made a zero row, so black follows the picture up.
void ScrollOff() {
    ScrollUpByPreset([](uint8_t) { FillBytes(TextScreenAt(kLastRowOffset), kTextRowBytes, 0); });
    FillBytes(TextScreenAt(kLastRowOffset), kTextRowBytes, 0);
}

// Each step puts a zero row at row i + 1 and moves the 25 rows from there down one row, into
// the memory that follows the screen; after 26 steps that memory holds the rows pushed out.
void SlideDown() {
    uint8_t zeroRow[kTextRowBytes] = {};
    const pc::FarAddress zeroRowAddress = pc::AddressOf(zeroRow, kTextRowBytes);
    for (uint8_t step = 0; step < kSlideSteps; ++step) {
        const uint16_t rowOffset = static_cast<uint16_t>(step * kTextRowBytes);
        MoveBytes(zeroRowAddress, TextScreenAt(rowOffset), kTextRowBytes);
        MoveBytes(TextScreenAt(rowOffset),
                  TextScreenAt(static_cast<uint16_t>(rowOffset + kTextRowBytes)), kPictureBytes);
        WaitRetrace();
        PauseMs(10);
    }
}

// The cells shrink from 16 to 2 scan lines, one line a frame, then the screen is cleared and
// the cells return to 16 lines.
void Squash() {
    for (uint8_t line = kTallestCellLine; line >= kShortestCellLine; --line) {
        SetMaxScanLine(line);
        WaitRetrace();
        PauseMs(15);
    }
    ClearScreen();
    SetMaxScanLine(kTallestCellLine);
}

struct LeaveRow {
    uint8_t code;
    void (*opening)();
    void (*closing)();
};

#define PLAYER_LEAVE_ROW(code, name, opening, closing) {code, opening, closing},
constexpr LeaveRow kLeaveRows[] = {PLAYER_LEAVE_EFFECTS(PLAYER_LEAVE_ROW)};
#undef PLAYER_LEAVE_ROW

const LeaveRow* LeaveRowOf(uint8_t code) {
    for (const LeaveRow& row : kLeaveRows) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

}  // namespace

void RunOpeningEffect(uint8_t code) {
    if (const LeaveRow* row = LeaveRowOf(code)) row->opening();
}

void RunClosingEffect(uint8_t code) {
    if (const LeaveRow* row = LeaveRowOf(code)) row->closing();
}

void RunLeaveEffect(uint8_t effect) {
    if (effect < kLeaveEffectCount) RunClosingEffect(static_cast<uint8_t>(effect + 1));
}

}  // namespace player
