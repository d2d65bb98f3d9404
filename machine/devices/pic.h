// The master 8259 interrupt controller as the BIOS and the program use it: the mask register
// at 21h (OCW1), requests latched until their line is open, end-of-interrupt at 20h (taken and
// ignored: a request is cleared as it is delivered).
#pragma once

#include <cstdint>

#include "machine/core/devices.h"
#include "pc/pc_devices.h"

namespace machine {

class Pic final : public IoDevice {
  public:
    uint8_t In(uint16_t port) override { return port == pc::kPicMaskPort ? mask_ : requests_; }
    void Out(uint16_t port, uint8_t value) override {
        if (port == pc::kPicMaskPort) mask_ = value;  // OCW1; 20h takes EOI and other commands
    }
    uint8_t Mask() const { return mask_; }
    bool AnyReady() const { return (requests_ & static_cast<uint8_t>(~mask_)) != 0; }
    void Raise(uint8_t line) { requests_ |= static_cast<uint8_t>(1u << line); }
    // The device dropped its request line before the request was taken (the keyboard
    // controller's output buffer was read by polling): an edge-triggered request that is gone
    // by the time its line opens raises no interrupt.
    void Withdraw(uint8_t line) { requests_ &= static_cast<uint8_t>(~(1u << line)); }
    // The lowest open line with a request, or -1.
    int Pending() const {
        const uint8_t ready = requests_ & static_cast<uint8_t>(~mask_);
        for (int line = 0; line < 8; ++line) {
            if (ready & (1u << line)) return line;
        }
        return -1;
    }
    void Acknowledge(int line) { requests_ &= static_cast<uint8_t>(~(1u << line)); }

  private:
    uint8_t mask_ = 0xB8;  // as DOS leaves it: timer, keyboard, cascade, COM1/2... open
    uint8_t requests_ = 0;
};

}  // namespace machine
