// A resident FM music driver: plays a Creative Music File's music block in place, from the
// system timer's interrupt, on an OPL2 at ports 388h/389h.
//
// Written freestanding (no library, no heap): all state lives in one FmDriver record, and the
// driver reaches memory and ports only through the primitives of pc.h. The resident wrapper
// (machine/firmware/fm_resident on the emulated PC, VGAFM.COM's entries in dos/ on DOS) routes the
// software interrupt to HandleDriverCall and the timer interrupt to HandleTimerTick, and chains to
// the system's own timer handler whenever HandleTimerTick says it is due.
#pragma once

#include <stdint.h>

#include "fm_pitch.h"
#include "pc/fm_driver_calls.h"
#include "pc/pc.h"

namespace fmdriver {

constexpr uint16_t kVersion = 0x0102;

constexpr uint8_t kMelodicVoices = 9;
constexpr uint8_t kRhythmMelodicVoices = 6;  // voices 6-8 make the drums in rhythm mode
constexpr uint8_t kMidiChannels = 16;
constexpr uint8_t kFirstDrumChannel = 11;  // bass drum, snare, tom-tom, cymbal, hi-hat
constexpr uint8_t kDrums = 5;
constexpr uint16_t kInstrumentBytes = 16;

// At most this many events are taken in one timer tick; the rest wait for the next tick, so
// a block of zero-delta events cannot hold the machine inside the interrupt.
constexpr uint16_t kMaxEventsPerTick = 128;
// A variable-length number is at most 4 bytes long (28 bits).
constexpr uint8_t kMaxNumberBytes = 4;
// The fastest clock either timer function accepts: divisor 36 is 32,767 ticks a second, the
// fastest rate a music header can ask for through the player. A smaller divisor (down to 1,
// some 1.19 million interrupts a second) is taken as this one: no music needs a finer tick,
// and so fast an interrupt leaves the machine no time for anything else.
constexpr uint16_t kFastestDivisor = 36;

using enum pc::FmDriverFunction;

// Pitch offsets are counted in 1/256 semitone (fm_pitch.h).
struct ChannelState {
    uint16_t program;   // instrument number; kNoInstrument for the default patch
    int16_t transpose;  // from controllers 68h (up, +value) and 69h (down, -value)
    int16_t bend;       // from the pitch wheel, two semitones either way
};

constexpr uint8_t kNoChannel = 0xFF;

struct VoiceState {
    uint8_t channel;  // of the note it sounds
    uint8_t note;
    uint8_t sounding;       // key on
    uint8_t claim;          // the MIDI channel that last played it, or kNoChannel: none since
                            // the reset or since that channel's last program change
    uint16_t instrument;    // loaded instrument number, kNoInstrument or kNotLoaded
    uint16_t lastUsed;      // age stamp of its last key on (while sounding) or key off
    uint16_t blockAndFnum;  // A0h/B0h values without the key-on bit
};

constexpr uint16_t kNoInstrument = 0xFFFE;  // the built-in patch
constexpr uint16_t kNotLoaded = 0xFFFF;

struct FmDriver {
    pc::FarAddress statusAddress;
    uint8_t haveStatusAddress;
    pc::FarAddress instrumentTable;
    uint16_t instrumentCount;
    uint32_t clockDivisor;   // PIT input ticks per music tick (1-65536)
    uint32_t systemDivisor;  // PIT input ticks per system clock tick (65536: 18.2 Hz)
    uint32_t timerDivisor;   // what channel 0 is programmed with now
    uint32_t chainCount;     // PIT ticks since the system's handler last ran
    int16_t transpose;       // semitones, function 5

    uint8_t playing;
    uint8_t paused;
    pc::FarAddress position;  // next byte of the music block
    uint32_t wait;            // music ticks before the next event
    uint8_t runningStatus;
    uint8_t rhythmMode;
    uint8_t rhythmRegister;  // BDh
    uint16_t age;

    ChannelState channels[kMidiChannels];
    VoiceState voices[kMelodicVoices];
    uint16_t drumInstrument[kDrums];
};

// Power-on state: nothing playing, the system clock at 18.2 Hz.
void InitFmDriver(FmDriver& driver);

// The software interrupt: function in BX, arguments in AX, CX, DX; result in AX.
void HandleDriverCall(FmDriver& driver, pc::RegisterBlock& registers);

// One timer interrupt: plays a music tick when music plays. Returns true when the system's
// own timer handler is due (it then acknowledges the interrupt); otherwise the driver has
// acknowledged it at the interrupt controller.
bool HandleTimerTick(FmDriver& driver);

// One OPL2 register write at ports 388h/389h, with the status reads that a real chip needs
// after the index and after the data.
void WriteOplRegister(uint8_t reg, uint8_t value);

}  // namespace fmdriver
