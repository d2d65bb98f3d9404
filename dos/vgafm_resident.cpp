// The resident part of VGAFM.COM: the driver's state and the two routines that the interrupt
// entries in vgafm_entry.S call, on the driver's own stack with CS = DS = ES = SS. The driver
// reaches ports and memory through the primitives below, which use ES alone for far memory:
// the interrupted program's other segment registers mean nothing here.
#include "dos/far_access.h"
#include "dos/vgafm.h"
#include "fm_driver.h"

extern "C" {

fmdriver::FmDriver vgafm_driver;
pc::RegisterBlock vgafm_call_registers;

void VgafmCall() {
    fmdriver::HandleDriverCall(vgafm_driver, vgafm_call_registers);
}

uint8_t VgafmTimer() {
    return fmdriver::HandleTimerTick(vgafm_driver) ? 1 : 0;
}

}  // extern "C"

namespace pc {

uint8_t ReadByte(FarAddress address) {
    return dos::FarRead(address);
}

void WriteByte(FarAddress address, uint8_t value) {
    dos::FarWrite(address, value);
}

}  // namespace pc
