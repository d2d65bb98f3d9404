// The firmware of the emulated PC, installed by the machine at power-on: the BIOS, DOS and the
// screen the program is started from. Each reaches the machine only as its FirmwareBus.
#pragma once

namespace machine {

class FirmwareBus;

// Video (INT 10h), keyboard (INT 16h, IRQ1), timer tick (IRQ0), equipment, memory size and
// time of day, with the BIOS data area they keep; the machine starts in mode 3.
void InstallBios(FirmwareBus& bus);
// DOS services (INT 21h) and program termination (INT 20h).
void InstallDos(FirmwareBus& bus);
// A DOS prompt in mode 3 with the command that ran the program.
void DrawStartScreen(FirmwareBus& bus);

}  // namespace machine
