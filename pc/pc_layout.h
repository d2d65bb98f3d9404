// The PC as this system uses it, named once beside the VGA's registers (vga_registers.h) and the
// other devices' ports (pc_devices.h): the memory map and the BIOS data area. Constant data
// only, freestanding.
#pragma once

#include <stdint.h>

namespace pc {

// --- Memory map (linear addresses of the 1 MiB real-mode space) ---

constexpr uint32_t kMemoryBytes = 1u << 20;
constexpr uint32_t kGraphicsMemoryStart = 0xA0000;  // the VGA's graphics window, 64 KiB
constexpr uint16_t kMonoTextSegment = 0xB000;
constexpr uint32_t kMonoTextMemoryStart = kMonoTextSegment * 16u;
constexpr uint16_t kTextSegment = 0xB800;
constexpr uint32_t kTextMemoryStart = kTextSegment * 16u;  // colour text, 32 KiB
constexpr uint32_t kTextMemoryBytes = 0x8000;
constexpr uint32_t kRomStart = 0xC0000;
constexpr uint32_t kUpperMemoryStart = 0xD0000;  // an upper memory block, free for images
constexpr uint16_t kBiosSegment = 0xF000;
constexpr uint32_t kBiosStart = kBiosSegment * 16u;  // the BIOS ROM, to the end of the 1 MiB
constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint32_t kBiosDataLinear = kBiosDataSegment * 16u;

// --- The BIOS data area: offsets in segment 0040h ---

namespace bda {
constexpr uint16_t kEquipment = 0x0010;
constexpr uint16_t kMemorySizeKb = 0x0013;
constexpr uint16_t kShiftFlags = 0x0017;
constexpr uint16_t kKeyboardHead = 0x001A;  // the keyboard buffer's next key to take
constexpr uint16_t kKeyboardTail = 0x001C;  // where the next key goes
constexpr uint16_t kKeyboardBufferStart = 0x001E;
constexpr uint16_t kKeyboardBufferEnd = 0x003E;
constexpr uint16_t kVideoMode = 0x0049;
constexpr uint16_t kColumns = 0x004A;  // word
constexpr uint16_t kPageSize = 0x004C;
constexpr uint16_t kPageStart = 0x004E;
constexpr uint16_t kCursorPositions = 0x0050;  // column, then row, for each of 8 pages
constexpr uint16_t kCursorType = 0x0060;       // end line, then start line
constexpr uint16_t kActivePage = 0x0062;
constexpr uint16_t kCrtcBase = 0x0063;  // word: the CRTC's index port
constexpr uint16_t kModeControl = 0x0065;
constexpr uint16_t kTickCount = 0x006C;  // double word: timer ticks since midnight
constexpr uint16_t kMidnight = 0x0070;
constexpr uint16_t kBreakFlag = 0x0071;
constexpr uint16_t kBufferStartPointer = 0x0080;
constexpr uint16_t kBufferEndPointer = 0x0082;
constexpr uint16_t kRows = 0x0084;  // rows - 1
constexpr uint16_t kCharacterHeight = 0x0085;
constexpr uint16_t kVideoControl = 0x0087;
constexpr uint16_t kKeyboardStatus3 = 0x0096;  // bit 1: the last code was E0h
}  // namespace bda

}  // namespace pc
