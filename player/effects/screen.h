// The colour text screen as the effects move it: its rows, the cell heights they use, and the
// smooth scroll that ScrollOff and ScrollIn share.
#pragma once

#include "display/console.h"
#include "display/registers.h"

namespace player {

constexpr uint8_t kScreenRows = vga::kTextRows;
constexpr uint16_t kScreenCells = vga::kTextCells;
constexpr uint16_t kLastRowOffset = (kScreenRows - 1) * kTextRowBytes;  // 3840
constexpr uint8_t kShortestCellLine = 1;  // maximum scan line of 2-line cells
constexpr uint8_t kTallestCellLine = 15;  // maximum scan line of 16-line cells

// The empty text of a bare line end.
inline constexpr uint8_t kNoText[1] = {0};

// The smooth scroll of 24 rows, one scan line per frame: in each cycle the preset row scan
// steps 0 to 15, one value a frame; right after the retrace it returns to 0, `placeLastRow`
// (given the cycle, from 0) fills screen row 25, and the console scrolls the screen up one
// row, so the motion continues without a jump. The cursor stands on row 25 throughout.
template <typename PlaceLastRow>
void ScrollUpByPreset(PlaceLastRow placeLastRow) {
    constexpr uint8_t kScrollCycles = kScreenRows - 1;
    constexpr uint8_t kPresetSteps = 16;
    SetCursor(1, kScreenRows);
    for (uint8_t cycle = 0; cycle < kScrollCycles; ++cycle) {
        for (uint8_t step = 0; step < kPresetSteps; ++step) {
            SetPresetRowScan(step);
            PauseMs(1);
            WaitRetrace();
        }
        SetPresetRowScan(0);
        placeLastRow(cycle);
        WriteLine(kNoText, 0);
    }
}

}  // namespace player
