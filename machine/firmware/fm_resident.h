// The resident FM music driver of the emulated PC: the driver of fmdriver/ loaded as a
// memory-resident program, its entry behind a software interrupt and its timer routine hooked
// into INT 08h.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace fmdriver {
struct FmDriver;
}

namespace machine {

class FirmwareBus;

// Where the driver's image lies in low memory.
constexpr uint16_t kFmDriverSegment = 0x0A00;
constexpr uint16_t kFmDriverEntryOffset = 0x0000;
constexpr uint16_t kFmDriverTimerOffset = 0x0300;
constexpr uint16_t kFmDriverImageBytes = 0x0400;

// Makes the driver resident behind `vector` (80h-8Fh), with its signature in memory, and
// hooks the system timer. Returns the driver's state (owned by the machine).
fmdriver::FmDriver& InstallFmDriver(FirmwareBus& bus, uint8_t vector);

}  // namespace machine
