// VGAFM.COM, the FM music driver as a DOS resident program: what its resident part and its
// installer share. Both are one image, so an installer finds a resident copy's variables at
// the offsets of its own.
#pragma once

#include <stdint.h>

#include "fm_driver.h"
#include "pc/pc.h"

extern "C" {
// Interrupt entries (vgafm_entry.S): the driver's software interrupt and INT 08h.
extern const uint8_t vgafm_driver_entry[];
extern const uint8_t vgafm_timer_entry[];
// "Sound" at vgafm_driver_entry + 115h, then this program's own mark.
extern const uint8_t vgafm_signature[];
extern const uint8_t vgafm_mark[];
constexpr uint8_t kVgafmMarkBytes = 8;
// Saved at installation, put back at unloading: far addresses as offset, then segment.
extern uint16_t vgafm_old_timer[2];
extern uint16_t vgafm_old_vector[2];
extern uint8_t vgafm_vector;
// The end of what stays resident, counted from the PSP.
extern const uint8_t vgafm_resident_end[];

extern fmdriver::FmDriver vgafm_driver;
extern pc::RegisterBlock vgafm_call_registers;
void VgafmCall();
uint8_t VgafmTimer();
// The installer, entered with CS = DS = ES = SS = the PSP; ends through DOS.
[[noreturn]] void VgafmMain();
}
