// What the compiler expects of a C++ run time on bare real-mode DOS: the memory block
// functions it may call for copies and fills, and what a stray virtual call or delete needs.
//
// All near data shares one segment with ES = DS, so `rep movsb/stosb` work on plain pointers.
#include <stddef.h>

#include "dos/dos_runtime.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
    void* d = destination;
    asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    if (d <= s || d >= s + count) return memcpy(destination, source, count);
    // Overlapping with the destination above the source: copy from the last byte down.
    d += count - 1;
    s += count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    void* d = destination;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

// A pure virtual function called: never in a correct program.
void __cxa_pure_virtual() {
    DosFatal(210);
}

}  // extern "C"

void DosFatal(uint8_t code) {
    for (;;) {
        asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | code)) : "memory");
    }
}

void operator delete(void*, unsigned) noexcept {}
void operator delete(void*) noexcept {}
