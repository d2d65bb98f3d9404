// The resident FM music driver as its clients meet it: found by the text "Sound" behind one of
// the software interrupts 80h to 8Fh, and called through that interrupt with the function
// number in BX. The driver (fmdriver/) and the player's music client (player/music/) both take
// these names from here.
#pragma once

#include <stdint.h>

namespace pc {

// BX of a driver call.
enum FmDriverFunction : uint16_t {
    kGetVersion = 0,          // AX := version, major in AH
    kSetStatusAddress = 1,    // DX:AX: the status byte the driver writes while it plays
    kSetInstrumentTable = 2,  // CX instruments at DX:AX, 16 bytes each, used in place
    kSetSystemClock = 3,      // AX: the PIT divisor of the system timer the driver chains
    kSetClockDivisor = 4,     // AX: the PIT divisor of one music tick
    kSetTranspose = 5,        // AX: semitones added to every note
    kPlayMusic = 6,           // DX:AX: a music block, played in place from the timer
    kStopMusic = 7,
    kResetDriver = 8,
    kPauseMusic = 9,
    kResumeMusic = 10,
};

constexpr uint8_t kFirstFmDriverVector = 0x80;
constexpr uint8_t kLastFmDriverVector = 0x8F;

// The signature, at one of these offsets from the interrupt's entry.
constexpr uint8_t kFmDriverSignature[5] = {'S', 'o', 'u', 'n', 'd'};
constexpr uint16_t kFmDriverSignatureOffset = 0x115;
constexpr uint16_t kFmDriverAlternateSignatureOffset = 0x1FE;

}  // namespace pc
