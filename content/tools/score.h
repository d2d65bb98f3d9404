// A plain-text score notation, turned into MIDI tracks.
//
//   tempo 76                      quarter notes a minute, one tempo for the piece
//   division 96                   MIDI ticks a quarter note (optional, before the parts)
//   part lead channel 0 program 73 velocity 96 gate 90
//   lead: v100 f#5/2 e5 | d5/4. c#5/8 (b4/8 a4)x2 [d4 f#4 a4]/1 r/4
//
// Notes are a letter, an optional # or b, and an octave (c4 is middle C, key 60); drums on
// channel 9 may also be named (kick, snare, hat, ohat, crash, ride, tamb, clap, ltom, htom).
// A duration follows a slash: 1, 2, 4, 8, 16 or 32, with dots, and `+` joins durations; a
// note without one keeps the previous duration. [ ] sounds notes together, ( )xN repeats,
// vN sets the velocity, | is a bar line (ignored), # starts a comment. A part's lines are
// joined in order; all parts must end at the same time, so that the piece loops whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "authoring/midi_file.h"

namespace content::tools {

using authoring::MidiEvent;

struct Score {
    uint16_t ticksPerQuarter = 96;
    std::vector<std::vector<MidiEvent>> tracks;  // conductor first, then one per part
    uint64_t lengthTicks = 0;
};

// Parses a score; false with `error` naming the line and the fault.
bool ParseScore(const std::string& text, Score& score, std::string& error);

}  // namespace content::tools
