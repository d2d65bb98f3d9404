// The DOS program's run-time support: segments found by the start-up code, the table behind the
// interrupt entry stubs, and the program's end when the run-time support itself fails.
#pragma once

#include <stdint.h>

#include "pc/pc.h"

constexpr uint8_t kDosHandlerSlots = 8;

extern "C" {
extern uint16_t dos_psp_segment;
extern uint16_t dos_image_segment;    // the image's first segment (PSP + 10h)
extern uint16_t dos_payload_segment;  // the show payload, first in the image
extern pc::InterruptHandler dos_handlers[kDosHandlerSlots];
extern const uint8_t dos_handler_stubs[];
// The program proper, called by the start-up code with BSS zeroed and segments set.
[[noreturn]] void DosMain();
}

// Ends the program with `code` through DOS 4Ch, nothing put back.
[[noreturn]] void DosFatal(uint8_t code);
