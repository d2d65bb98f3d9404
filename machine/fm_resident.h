// The resident FM music driver of the emulated PC.
#pragma once

#include <cstdint>

namespace machine {

class Machine;

// Makes the driver resident behind `vector` (80h-8Fh), with its signature in memory.
void InstallFmDriver(Machine& machine, uint8_t vector);

}  // namespace machine
