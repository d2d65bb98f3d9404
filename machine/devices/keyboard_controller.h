// The keyboard controller as a program polls it: bytes that the keyboard sends wait in the
// controller in the order sent; a read of port 60h takes the byte it holds and lets the next one
// in, and a read with nothing new gives the last byte again. A newly held byte raises IRQ1. The
// status at 64h says whether a byte is held; commands to 60h and 64h are taken and ignored.
// System control port B (61h) keeps what is written to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "machine/core/devices.h"
#include "machine/core/timing.h"

namespace machine {

class KeyboardController final : public IoDevice, public TimedDevice {
  public:
    explicit KeyboardController(DeviceBus& bus) : bus_(bus) {}
    uint8_t In(uint16_t port) override;
    void Out(uint16_t port, uint8_t value) override;
    Dots NextEventTime() const override;
    void RunUntil(Dots now) override;

    // A byte from the keyboard, now.
    void Receive(uint8_t code);
    // A byte from the keyboard at a later virtual time.
    void Schedule(Dots time, uint8_t code);
    bool OutputFull() const { return outputFull_; }
    size_t Waiting() const { return waiting_.size() + (outputFull_ ? 1 : 0); }

  private:
    DeviceBus& bus_;
    // The Enter release that followed the command which started the program.
    uint8_t output_ = 0x9C;
    bool outputFull_ = false;
    std::deque<uint8_t> waiting_;
    std::vector<std::pair<Dots, uint8_t>> scheduled_;  // sorted by time
    size_t nextScheduled_ = 0;
    uint8_t portB_ = 0;
};

}  // namespace machine
