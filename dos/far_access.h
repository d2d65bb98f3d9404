// Far memory and port access on real-mode DOS through ES, for code that cannot count on any
// segment register but CS = DS = ES = SS (the FM driver runs inside other programs'
// interrupts). ES is put back at once because the compiler takes ES = DS for granted.
#pragma once

#include <stdint.h>

#include "pc/pc.h"

namespace dos {

inline uint8_t PortIn(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void PortOut(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

inline uint8_t FarRead(pc::FarAddress address) {
    uint8_t value;
    const uint32_t offset = address.offset;
    asm volatile(
        "movw %w1, %%es\n\t"
        "movb %%es:(%2), %0\n\t"
        "pushw %%ds\n\t"
        "popw %%es"
        : "=q"(value)
        : "r"(address.segment), "r"(offset)
        : "memory");
    return value;
}

inline void FarWrite(pc::FarAddress address, uint8_t value) {
    const uint32_t offset = address.offset;
    asm volatile(
        "movw %w0, %%es\n\t"
        "movb %1, %%es:(%2)\n\t"
        "pushw %%ds\n\t"
        "popw %%es"
        :
        : "r"(address.segment), "q"(value), "r"(offset)
        : "memory");
}

}  // namespace dos
