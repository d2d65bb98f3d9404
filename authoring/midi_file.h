// Standard MIDI files (formats 0 and 1): reading into one time-ordered event list, and
// writing tracks of channel and meta events.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace authoring {

struct MidiEvent {
    uint64_t tick = 0;   // absolute, in the file's ticks per quarter note
    uint8_t status = 0;  // channel event status (80h..EFh), or FFh for a meta event
    uint8_t data1 = 0;   // channel events: first data byte; meta: the type
    uint8_t data2 = 0;
    std::vector<uint8_t> meta;  // meta event contents
    uint32_t order = 0;         // position in the file, to keep simultaneous events in order
};

struct MidiSong {
    uint16_t ticksPerQuarter = 96;
    std::vector<MidiEvent> events;  // sorted by tick, then by order
    uint64_t endTick = 0;           // the latest end-of-track (or last event) of any track
};

// Parses a file; false with `error` set when it is not a usable format 0/1 file
// (SMPTE time division, truncated chunks, running status without a status).
bool ReadMidi(std::span<const uint8_t> data, MidiSong& song, std::string& error);

// A format 1 file: one MTrk per entry of `tracks`, each given in absolute ticks (any order
// of simultaneous events is kept); every track gets its end-of-track event.
std::vector<uint8_t> WriteMidi(uint16_t ticksPerQuarter,
                               const std::vector<std::vector<MidiEvent>>& tracks);

// Seven bits a byte, high bit set on all but the last.
void AppendVariable(std::vector<uint8_t>& out, uint32_t value);

}  // namespace authoring
