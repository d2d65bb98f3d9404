// The text console on the colour text screen: cursor, glyph output with wrapping and
// scrolling, clearing, the current attribute, the calibrated millisecond pause, far byte copy
// and fill, and the program's start and end (saved vectors, Ctrl-Break, run-time errors).
#pragma once

#include "pc/pc.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"

namespace player {

using vga::kTextRowBytes;  // 160

// The console's current text attribute: bits 0-3 foreground, 4-6 background, 7 blink.
extern uint8_t currentAttribute;
// Set by the Ctrl-Break hook; acted on at the end of the next console output.
extern volatile uint8_t breakPending;

void StartConsole();
void SetCursor(uint8_t column, uint8_t row);
void WriteText(const uint8_t* characters, uint8_t length);
void WriteLine(const uint8_t* characters, uint8_t length);
void ClearScreen();
void PauseMs(uint16_t milliseconds);
void MoveBytes(pc::FarAddress source, pc::FarAddress destination, uint16_t count);
void FillBytes(pc::FarAddress destination, uint16_t count, uint8_t value);
[[noreturn]] void ExitProgram(uint8_t code);
// A fault of the run-time support: message "Runtime error NNN at SSSS:OOOO." then exit.
[[noreturn]] void RunTimeError(uint8_t number, pc::FarAddress faultAddress);

// The console's extent, taken once by StartConsole (columns and rows).
uint8_t ConsoleColumns();
uint8_t ConsoleRows();

// A far address in the colour text memory.
inline pc::FarAddress TextScreenAt(uint16_t offset) {
    return pc::FarAddress{pc::kTextSegment, offset};
}

}  // namespace player
