// Channel 0 of the 8253/8254 programmable interval timer, which raises IRQ0 every `reload`
// input ticks (65536 at power-on: 18.2065 Hz). Ports 40h (channel 0 data) and 43h (mode).
#pragma once

#include <cstdint>

#include "machine/core/devices.h"
#include "machine/core/timing.h"
#include "pc/pc_devices.h"

namespace machine {

class Pit final : public IoDevice, public TimedDevice {
  public:
    explicit Pit(DeviceBus& bus) : bus_(bus) {}
    uint8_t In(uint16_t port) override;
    void Out(uint16_t port, uint8_t value) override;
    Dots NextEventTime() const override { return PitTicksToDots(nextIrqTick_); }
    void RunUntil(Dots now) override;

    uint32_t Reload() const { return reload_ == 0 ? 65536u : reload_; }
    void SetReload(uint32_t reload);

  private:
    uint64_t CurrentTick() const;

    DeviceBus& bus_;
    uint16_t reload_ = 0;
    uint64_t nextIrqTick_ = 65536;
    bool writeHighNext_ = false;
    uint8_t lowByte_ = 0;
    uint8_t accessMode_ = pc::kPitAccessLowHigh;
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool readHighNext_ = false;
};

}  // namespace machine
