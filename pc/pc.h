// The PC as the player and the FM driver see it: software interrupts with a full register set,
// I/O ports, far memory bytes, the busy waits and the delay made of those reads, and far
// addresses for the program's own storage, its interrupt handlers and the show payload it
// carries.
//
// Everything the player does to the machine goes through these few primitives. On DOS they
// are a few instructions each (dos/); on a modern host they are served by the emulated PC
// (machine/).
#pragma once

#include <stdint.h>

namespace pc {

// A real-mode far address: 16-bit segment and 16-bit offset. Offset arithmetic wraps within
// the segment (at 10000h) and never changes it.
struct FarAddress {
    uint16_t segment;
    uint16_t offset;
};

// The register set handed to a software interrupt and returned from it, in this order.
struct RegisterBlock {
    uint16_t ax, bx, cx, dx, bp, si, di, ds, es, flags;
};

// Bits of `flags`, as the processor's FLAGS register holds them.
constexpr uint16_t kCarryFlag = 1u << 0;
constexpr uint16_t kReservedFlag = 1u << 1;  // always set
constexpr uint16_t kZeroFlag = 1u << 6;
constexpr uint16_t kInterruptFlag = 1u << 9;  // maskable interrupts are taken

// An interrupt routine of the program's own; it gets the interrupted register set. For a
// processor fault (vector 00h) the platform passes the address of the faulting instruction in
// `si` (segment, counted from the program image's first segment) and `di` (offset).
using InterruptHandler = void (*)(RegisterBlock& registers);

// Loads AX..ES from the block, raises INT number, stores AX..ES and the flags back.
void CallInterrupt(uint8_t number, RegisterBlock& registers);

// The interrupts the system calls or takes over.
constexpr uint8_t kIrqVectorBase = 0x08;      // the master 8259's line n raises interrupt 08h + n
constexpr uint8_t kTimerVector = 0x08;        // IRQ0, the timer tick
constexpr uint8_t kKeyboardVector = 0x09;     // IRQ1, the keyboard
constexpr uint8_t kVideoInterrupt = 0x10;     // the video BIOS
constexpr uint8_t kKeyboardInterrupt = 0x16;  // the keyboard BIOS
constexpr uint8_t kCtrlBreakVector = 0x1B;    // called by the keyboard BIOS on Ctrl-Break
constexpr uint8_t kUserTickVector = 0x1C;     // called by the timer tick
constexpr uint8_t kDosInterrupt = 0x21;
constexpr uint8_t kInterruptReturn = 0xCF;  // the IRET instruction: a vector's do-nothing entry

uint8_t ReadPort(uint16_t port);
void WritePort(uint16_t port, uint8_t value);

uint8_t ReadByte(FarAddress address);
void WriteByte(FarAddress address, uint8_t value);

// The program's busy waits and delay, each a loop of the reads above. On DOS they are those
// loops; a host may serve them by working out where the loop ends, as long as every read
// happens as the loop would make it, at its moment and with its value.
//
// Reads `port` `count` times, the values unused: the delay a device needs after an access.
void ReadPortTimes(uint16_t port, uint16_t count);
// Reads `port` until (value & mask) == expected and returns the value that ended the wait.
uint8_t WaitPort(uint16_t port, uint8_t mask, uint8_t expected);
// Reads the byte at `address` while (value & mask) == expected, at most `limit` times; returns
// the number of reads that matched (the read that does not match ends the loop uncounted).
// With mask 0 it is a delay loop of `limit` rounds.
uint32_t CountReadsWhile(FarAddress address, uint8_t mask, uint8_t expected, uint32_t limit);

// The far address of a block of the program's own storage (globals, constants, locals).
FarAddress AddressOf(const void* storage, uint16_t size);

// The far address at which `handler` can be installed as an interrupt vector.
FarAddress HandlerAddress(InterruptHandler handler);

// The far address of the show payload, the constant block the program carries: on DOS a
// segment of the program image, on a host wherever the machine placed the show it runs.
FarAddress ShowPayloadAddress();

}  // namespace pc
