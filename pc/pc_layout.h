// The PC as this system uses it, named once beside the VGA's registers (vga_registers.h): the
// memory map. Constant data only, freestanding.
#pragma once

#include <stdint.h>

namespace pc {

// --- Memory map (linear addresses of the 1 MiB real-mode space) ---

constexpr uint32_t kMemoryBytes = 1u << 20;
constexpr uint32_t kGraphicsMemoryStart = 0xA0000;  // the VGA's graphics window, 64 KiB
constexpr uint32_t kMonoTextMemoryStart = 0xB0000;
constexpr uint32_t kTextMemoryStart = 0xB8000;  // colour text, 32 KiB
constexpr uint32_t kTextMemoryBytes = 0x8000;
constexpr uint32_t kRomStart = 0xC0000;
constexpr uint32_t kUpperMemoryStart = 0xD0000;  // an upper memory block, free for images
constexpr uint16_t kBiosSegment = 0xF000;
constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint32_t kBiosDataLinear = kBiosDataSegment * 16u;

}  // namespace pc
