// Interfaces through which device models attach to the emulated PC.
#pragma once

#include <cstdint>

#include "machine/timing.h"

namespace machine {

// A device behind a range of I/O ports.
class IoDevice {
public:
    virtual ~IoDevice() = default;
    virtual uint8_t In(uint16_t port) = 0;
    virtual void Out(uint16_t port, uint8_t value) = 0;
};

// A device with work to do at moments of virtual time (scan lines, timer ticks, samples).
// The machine calls RunUntil(now) once the clock has reached NextEventTime().
class TimedDevice {
public:
    virtual ~TimedDevice() = default;
    virtual Dots NextEventTime() const = 0;
    virtual void RunUntil(Dots now) = 0;
};

}  // namespace machine
