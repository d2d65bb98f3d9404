// Machine profiles: what each primitive costs in virtual time. Pure computation is free; the
// program's pace comes from its port, memory and BIOS accesses, as on the real machine where
// the ISA bus and the video card dominate such code.
#pragma once

#include <string_view>

#include "machine/core/timing.h"

namespace machine {

struct MachineProfile {
    const char* name;
    Dots portAccess;         // one IN or OUT on the ISA bus
    Dots videoMemoryAccess;  // one byte of VGA memory
    Dots memoryAccess;       // one byte of main memory, with the loop around it
    Dots interruptCall;      // INT and IRET of a software interrupt
    Dots biosService;        // the body of a short BIOS or DOS service
    Dots modeSet;            // INT 10h 00h: registers, memory clear, font reload
    Dots fontLoad;           // INT 10h 11h: character generator upload
};

// A 486 at 33 MHz with a VGA on the 16-bit ISA bus. A BIOS service runs some hundred
// instructions of ROM code. With these, one frame of the Enter prompt outlasts the two-line
// vertical retrace, so each frame waits for a retrace of its own, while a SlideDown step (a
// 4000-byte move in video memory and a 10 ms pause) still fits in one frame.
inline constexpr MachineProfile kProfile486{
    "486",
    MicrosecondsToDots(1.0),
    MicrosecondsToDots(0.5),
    MicrosecondsToDots(0.1),
    MicrosecondsToDots(2.0),
    MicrosecondsToDots(30.0),
    MicrosecondsToDots(8000.0),
    MicrosecondsToDots(3000.0),
};

// A Pentium at 100 MHz with a PCI VGA.
inline constexpr MachineProfile kProfilePentium{
    "pentium",
    MicrosecondsToDots(0.4),
    MicrosecondsToDots(0.1),
    MicrosecondsToDots(0.02),
    MicrosecondsToDots(0.5),
    MicrosecondsToDots(3.0),
    MicrosecondsToDots(3000.0),
    MicrosecondsToDots(1000.0),
};

// A PC/AT-class 286 at 12 MHz with an 8-bit VGA.
inline constexpr MachineProfile kProfile286{
    "286",
    MicrosecondsToDots(2.0),
    MicrosecondsToDots(1.2),
    MicrosecondsToDots(0.5),
    MicrosecondsToDots(6.0),
    MicrosecondsToDots(40.0),
    MicrosecondsToDots(20000.0),
    MicrosecondsToDots(8000.0),
};

inline const MachineProfile* FindProfile(std::string_view name) {
    for (const MachineProfile* p : {&kProfile486, &kProfilePentium, &kProfile286}) {
        if (name == p->name) return p;
    }
    return nullptr;
}

}  // namespace machine
