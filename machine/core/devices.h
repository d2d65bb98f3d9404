// Interfaces through which device models attach to the emulated PC.
#pragma once

#include <cstdint>

#include "machine/core/timing.h"

namespace machine {

// What a device sees of the machine it sits in: the virtual clock, the scheduler, the request
// lines of the interrupt controller and the display. Devices hold this, not the machine, so a
// device model can be built and tested on its own.
class DeviceBus {
  public:
    virtual Dots Now() const = 0;
    // A device's next event time moved earlier than the machine last asked.
    virtual void RescheduleEvents() = 0;
    // Raises the request on master PIC line `line` (0-7); the machine takes it when the line is
    // open and interrupts may run.
    virtual void RequestInterrupt(uint8_t line) = 0;
    // Drops a request that was not taken yet (a device that lowered its request line).
    virtual void WithdrawInterrupt(uint8_t line) = 0;
    // Called before any change of what the display shows, so the scan-out can catch up first.
    virtual void BeforeDisplayChange() = 0;

  protected:
    ~DeviceBus() = default;
};

// A device behind a range of I/O ports.
class IoDevice {
  public:
    virtual ~IoDevice() = default;
    virtual uint8_t In(uint16_t port) = 0;
    virtual void Out(uint16_t port, uint8_t value) = 0;
    // True when reading the device's ports leaves it as it was: what a read gives follows the
    // clock and what was written alone, so reads between events can be made all at once.
    virtual bool ReadsChangeNothing() const { return false; }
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
