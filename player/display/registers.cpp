// Video BIOS services, VGA CRTC and status registers, the 8259 mask and the keyboard port.
#include "display/registers.h"

#include "display/console.h"
#include "pc/pc_devices.h"
#include "pc/vga_registers.h"

namespace player {

namespace {

// Lines 1, 3, 4, 5 and 6 closed; 0 (timer), 2 (cascade) and 7 open.
constexpr uint8_t kShowInterruptMask = 0x7A;
constexpr uint8_t kKeyboardLineBit = pc::LineBit(pc::kKeyboardLine);

void CallVideo(pc::RegisterBlock& r) {
    pc::CallInterrupt(pc::kVideoInterrupt, r);
}

void WriteCrtc(uint8_t index, uint8_t value) {
    // The index port selects which CRTC register the data port reaches, so the index has to be
    // written first.
    pc::WritePort(vga::kCrtcIndexPort, index);
    pc::WritePort(vga::kCrtcDataPort, value);
}

// BIOS function 01h takes the first cursor scan line in CH and the last in CL: start 6 and end 7
// give CX = 0607h.
void SetCursorShape(uint8_t start, uint8_t end) {
    pc::RegisterBlock r{};
    r.ax = 0x0100;
    r.cx = static_cast<uint16_t>((start << 8) | end);
    CallVideo(r);
}

}  // namespace

void PrepareMachine() {
    DisableBreakCheck();
    currentAttribute = 15;
    FlushKeyboard();
}

void SetVideoMode(uint8_t mode) {
    pc::RegisterBlock r{};
    r.ax = mode;
    CallVideo(r);
}

void ResetTextMode() {
    SetVideoMode(0x13);
    SetVideoMode(0x03);
}

void LoadFont(const uint8_t* characterSet) {
    pc::RegisterBlock r{};
    r.ax = 0x0500;
    CallVideo(r);
    // The mode set comes before the font load because it puts the adapter's own font back into
    // block 0 and would overwrite the new glyphs.
    SetVideoMode(0x03);
    const pc::FarAddress set = pc::AddressOf(characterSet, vga::kCharacterSetBytes);
    r = pc::RegisterBlock{};
    r.ax = 0x1110;
    r.bx = vga::kGlyphRows << 8;  // bytes per character, block 0
    r.cx = 256;
    r.dx = 0;
    r.es = set.segment;
    r.bp = set.offset;
    CallVideo(r);
}

void HideCursor() {
    // Bit 5 of the start line (20h) switches the cursor off.
    SetCursorShape(0x20, 0x20);
}
void ShowCursor() {
    SetCursorShape(6, 7);
}

void SetMaxScanLine(uint8_t value) {
    WriteCrtc(vga::crtc::MaxScanLine::kIndex, value);
}
void SetPresetRowScan(uint8_t value) {
    WriteCrtc(vga::crtc::PresetRowScan::kIndex, value);
}

// Returns at once when a retrace is already running, so two calls in a row can meet the same one.
// Loops that count frames put a pause between their waits.
void WaitRetrace() {
    (void)pc::WaitPort(vga::kInputStatus1Port, vga::InputStatus1::kVerticalRetrace,
                       vga::InputStatus1::kVerticalRetrace);
}

void MaskKeyboardLine() {
    pc::WritePort(pc::kPicMaskPort, kShowInterruptMask);
}

void UnmaskKeyboardLine() {
    const uint8_t mask = pc::ReadPort(pc::kPicMaskPort);
    pc::WritePort(pc::kPicMaskPort, static_cast<uint8_t>(mask & ~kKeyboardLineBit));
}

uint8_t ReadScanCode() {
    return pc::ReadPort(pc::kKeyboardDataPort);
}

void DisableBreakCheck() {
    pc::RegisterBlock r{};
    r.ax = 0x3301;
    r.dx = 0;
    pc::CallInterrupt(pc::kDosInterrupt, r);
}

// DOS function 0Ch empties the type-ahead buffer; AL = 0 names no input function to run
// afterwards.
void FlushKeyboard() {
    pc::RegisterBlock r{};
    r.ax = 0x0C00;
    pc::CallInterrupt(pc::kDosInterrupt, r);
}

}  // namespace player
