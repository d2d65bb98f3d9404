// The PC as the player sees it, on real DOS: far memory access in a few instructions (ports are
// in pc_ports.cpp), far addresses of the program's own storage (DS:offset) and of its interrupt
// handlers (the entry stubs in entry.S). Software interrupts are in entry.S.
//
// Segment registers: CS = DS = ES = SS is the program's near segment for the whole run, GS
// holds B800h (colour text memory) and FS the payload segment; any other segment is reached
// through ES, which is put back at once because the compiler takes ES = DS for granted.
#include "dos/dos_runtime.h"
#include "dos/far_access.h"
#include "pc/pc.h"
#include "pc/pc_layout.h"

extern "C" {
uint16_t dos_psp_segment;
uint16_t dos_image_segment;
uint16_t dos_payload_segment;
pc::InterruptHandler dos_handlers[kDosHandlerSlots];
}

namespace {

// The entry stubs lie 8 bytes apart.
constexpr uint16_t kHandlerStubBytes = 8;

uint16_t ProgramSegment() {
    uint16_t segment;
    asm volatile("movw %%ds, %0" : "=r"(segment));
    return segment;
}

uint16_t NearOffset(const void* p) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

namespace pc {

uint8_t ReadByte(FarAddress address) {
    uint8_t value;
    const uint32_t offset = address.offset;
    if (address.segment == pc::kTextSegment) {
        asm volatile("movb %%gs:(%1), %0" : "=q"(value) : "r"(offset) : "memory");
    } else if (address.segment == dos_payload_segment) {
        asm volatile("movb %%fs:(%1), %0" : "=q"(value) : "r"(offset) : "memory");
    } else {
        value = dos::FarRead(address);
    }
    return value;
}

void WriteByte(FarAddress address, uint8_t value) {
    const uint32_t offset = address.offset;
    if (address.segment == pc::kTextSegment) {
        asm volatile("movb %0, %%gs:(%1)" : : "q"(value), "r"(offset) : "memory");
    } else {
        dos::FarWrite(address, value);
    }
}

uint8_t WaitPort(uint16_t port, uint8_t mask, uint8_t expected) {
    uint8_t value;
    do {
        value = ReadPort(port);
    } while ((value & mask) != expected);
    return value;
}

uint32_t CountReadsWhile(FarAddress address, uint8_t mask, uint8_t expected, uint32_t limit) {
    uint32_t reads = 0;
    while (reads < limit && (ReadByte(address) & mask) == expected) ++reads;
    return reads;
}

FarAddress AddressOf(const void* storage, uint16_t) {
    return FarAddress{ProgramSegment(), NearOffset(storage)};
}

FarAddress HandlerAddress(InterruptHandler handler) {
    uint8_t slot = 0;
    while (slot < kDosHandlerSlots && dos_handlers[slot] != nullptr &&
           dos_handlers[slot] != handler) {
        ++slot;
    }
    if (slot == kDosHandlerSlots) {
        // More distinct handlers than stubs: a fault of the program itself.
        DosFatal(204);
    }
    dos_handlers[slot] = handler;
    return FarAddress{ProgramSegment(), static_cast<uint16_t>(NearOffset(dos_handler_stubs) +
                                                              slot * kHandlerStubBytes)};
}

// The link script puts the payload at offset 0 of the image's first segment.
FarAddress ShowPayloadAddress() {
    return FarAddress{dos_payload_segment, 0};
}

}  // namespace pc
