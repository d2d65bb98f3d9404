/*
 * Places the driver's image in emulated low memory while its code runs natively: the bytes there
 * are for programs that inspect memory, and the two registered routines do the work. Both routines
 * and the returned reference share one ResidentDriver, which the machine owns.
 */
#include "machine/firmware/fm_resident.h"

#include <memory>

#include "fm_driver.h"
#include "machine/core/firmware_bus.h"

namespace machine {

namespace {

struct ResidentDriver {
    fmdriver::FmDriver driver;
    pc::FarAddress chainedTimer;
};

}  // namespace

fmdriver::FmDriver& InstallFmDriver(FirmwareBus& machine, uint8_t vector) {
    auto resident = std::make_shared<ResidentDriver>();
    fmdriver::InitFmDriver(resident->driver);
    ResidentDriver* state = resident.get();

    // The image: the entry and timer routines (native here), the signature after the entry.
    const uint32_t base = FirmwareBus::Linear(pc::FarAddress{kFmDriverSegment, 0});
    // Zeroing comes first, because the return opcodes and the signature are then written into this
    // range, A000h to A3FFh linear.
    for (uint32_t i = 0; i < kFmDriverImageBytes; ++i) machine.Poke(base + i, 0);
    const pc::FarAddress entry{kFmDriverSegment, kFmDriverEntryOffset};
    const pc::FarAddress timer{kFmDriverSegment, kFmDriverTimerOffset};
    machine.Poke(entry, pc::kInterruptReturn);  // for anyone who looks at the entry
    machine.Poke(timer, pc::kInterruptReturn);
    for (uint16_t i = 0; i < sizeof pc::kFmDriverSignature; ++i) {
        const uint16_t offset =
            static_cast<uint16_t>(kFmDriverEntryOffset + pc::kFmDriverSignatureOffset + i);
        machine.Poke(pc::FarAddress{kFmDriverSegment, offset}, pc::kFmDriverSignature[i]);
    }

    machine.SetRoutine(
        entry, [state](pc::RegisterBlock& r) { fmdriver::HandleDriverCall(state->driver, r); });
    machine.SetVector(vector, entry);

    // The old vector must be read before the new one is set, or the timer routine would chain to
    // itself.
    state->chainedTimer = machine.Vector(pc::kTimerVector);
    FirmwareBus* m = &machine;
    machine.SetRoutine(timer, [state, m](pc::RegisterBlock& r) {
        // A true result passes the tick on to the previous handler.
        if (fmdriver::HandleTimerTick(state->driver)) m->CallRoutine(state->chainedTimer, r);
    });
    machine.SetVector(pc::kTimerVector, timer);

    machine.Own(resident);
    return state->driver;
}

}  // namespace machine
