/*
 * Keeps the timer as one number, the tick of its next interrupt; the running count is worked out
 * from that and the bus clock when it is read or latched. Port writes set the access mode and the
 * reload value, and RunUntil raises the requests that have fallen due.
 */
#include "machine/devices/pit.h"

#include "pc/pc_devices.h"

namespace machine {

uint64_t Pit::CurrentTick() const {
    // The tick count at the machine's present time, from the exact dot/tick ratio.
    const Dots now = bus_.Now();
    // Dividing first keeps the products small without losing ticks: with a ratio of 7 to 3, 20
    // dots give 2 * 3 + 6 * 3 / 7 = 8, the same as 60 / 7.
    return now / kPitDotsNumerator * kPitDotsDenominator +
           now % kPitDotsNumerator * kPitDotsDenominator / kPitDotsNumerator;
}

void Pit::SetReload(uint32_t reload) {
    // 65536 is stored as 0, which Reload reads back as 65536.
    reload_ = static_cast<uint16_t>(reload);
    // A new count takes effect at once in modes 2 and 3 as the BIOS and drivers use them.
    nextIrqTick_ = CurrentTick() + Reload();
    bus_.RescheduleEvents();
}

void Pit::RunUntil(Dots now) {
    while (PitTicksToDots(nextIrqTick_) <= now) {
        // Stepping from the old tick rather than from `now` avoids drift, and each period that has
        // passed makes its own request.
        nextIrqTick_ += Reload();
        bus_.RequestInterrupt(pc::kTimerLine);
    }
}

uint8_t Pit::In(uint16_t port) {
    if (port != pc::kPitChannel0Port) return 0xFF;
    uint16_t count =
        latched_ ? latch_ : static_cast<uint16_t>((nextIrqTick_ - CurrentTick()) % Reload());
    const uint8_t value =
        readHighNext_ ? static_cast<uint8_t>(count >> 8) : static_cast<uint8_t>(count);
    if (accessMode_ == pc::kPitAccessLowHigh) {
        readHighNext_ = !readHighNext_;
        if (!readHighNext_) latched_ = false;
    } else {
        latched_ = false;
    }
    return value;
}

void Pit::Out(uint16_t port, uint8_t value) {
    if (port == pc::kPitCommandPort) {
        if ((value >> 6) != 0) return;  // channels 1 and 2 are not modelled
        const uint8_t access = (value >> 4) & 3;
        if (access == pc::kPitAccessLatch) {
            latch_ = static_cast<uint16_t>((nextIrqTick_ - CurrentTick()) % Reload());
            latched_ = true;
            readHighNext_ = false;
            return;
        }
        accessMode_ = access;
        writeHighNext_ = false;
        readHighNext_ = false;
        return;
    }
    if (port != pc::kPitChannel0Port) return;
    if (accessMode_ == pc::kPitAccessLow) {
        SetReload(value);
    } else if (accessMode_ == pc::kPitAccessHigh) {
        SetReload(static_cast<uint32_t>(value) << 8);
    } else if (!writeHighNext_) {
        // The low byte only waits here; the old count runs on until the high byte arrives.
        lowByte_ = value;
        writeHighNext_ = true;
    } else {
        writeHighNext_ = false;
        SetReload(static_cast<uint32_t>(value) << 8 | lowByte_);
    }
}

}  // namespace machine
