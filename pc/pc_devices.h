// The PC's devices other than the VGA (vga_registers.h), named once: the ports of the interrupt
// controller, the timer, the keyboard controller and the FM chip, and the values and bits this
// system writes and reads there. The program, the FM driver, the emulated machine and the tests
// all take the names from here. Constant data only, freestanding.
#pragma once

#include <stdint.h>

namespace pc {

// --- The master 8259 interrupt controller ---

constexpr uint16_t kPicCommandPort = 0x20;  // write: end of interrupt (OCW2); read: requests
constexpr uint16_t kPicMaskPort = 0x21;     // OCW1: a set bit closes its line
constexpr uint8_t kEndOfInterrupt = 0x20;   // non-specific, written to kPicCommandPort
// The lines of the devices this system uses.
constexpr uint8_t kTimerLine = 0;     // IRQ0, the PIT's channel 0
constexpr uint8_t kKeyboardLine = 1;  // IRQ1, the keyboard controller's output buffer
constexpr uint8_t LineBit(uint8_t line) {
    return static_cast<uint8_t>(1u << line);
}

// --- The 8253/8254 programmable interval timer ---

constexpr uint16_t kPitChannel0Port = 0x40;  // the system timer, on IRQ0 (41h, 42h: channels 1, 2)
constexpr uint16_t kPitCommandPort = 0x43;
// The input clock, 105/88 MHz (1,193,181.8 Hz), in whole hertz as programs work out a divisor.
constexpr uint32_t kPitInputHz = 1193180;
// Command (43h, write)
//   7-6  channel (3: read-back)
//   5-4  access: 0 latch the count, 1 low byte, 2 high byte, 3 low then high byte
//   3-1  mode
//   0    BCD
constexpr uint8_t kPitAccessLatch = 0;
constexpr uint8_t kPitAccessLow = 1;
constexpr uint8_t kPitAccessHigh = 2;
constexpr uint8_t kPitAccessLowHigh = 3;
constexpr uint8_t kPitChannel0SquareWave = 0x36;  // channel 0, low then high byte, mode 3
constexpr uint8_t kPitChannel0Latch = 0x00;

// --- The 8042 keyboard controller, and system control port B beside it ---

constexpr uint16_t kKeyboardDataPort = 0x60;    // read: the byte in the output buffer
constexpr uint16_t kSystemControlPort = 0x61;   // port B: speaker gate and data, parity checks
constexpr uint16_t kKeyboardStatusPort = 0x64;  // read: status; write: controller commands
// Status (64h, read)
//   7-5  -
//   4    keyboard not inhibited
//   3    the last write was a command (64h), not data (60h)
//   2    system flag: the self-test passed
//   1    input buffer full
//   0    output buffer full: a byte waits at 60h
constexpr uint8_t kKeyboardNotInhibited = 1u << 4;
constexpr uint8_t kKeyboardLastWriteCommand = 1u << 3;
constexpr uint8_t kKeyboardSystemFlag = 1u << 2;
constexpr uint8_t kKeyboardOutputFull = 1u << 0;

// --- The OPL2 FM chip of the sound card ---

constexpr uint16_t kOplAddressPort = 0x388;  // write: register index; read: status
constexpr uint16_t kOplDataPort = 0x389;

}  // namespace pc
