// MIDI to Creative Music File conversion: one merged track timed in the CMF clock, note-offs
// written as note-ons with velocity 0, instruments taken from a GENMIDI bank by program
// (melodic channels) or by key (General MIDI percussion on channel 10, each drum given a
// channel of its own so that its notes never cut another drum's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "authoring/genmidi.h"
#include "authoring/midi_file.h"

namespace authoring {

struct CmfOptions {
    uint16_t ticksPerSecond = 96;
    uint16_t instrumentBlock = 0;  // 0: right after the texts; else pad the texts up to here
    std::string title, composer, remarks;
};

struct CmfReport {
    int instruments = 0;
    int maxPolyphony = 0;  // most notes sounding at once (the OPL2 has 9 melodic voices)
    uint32_t droppedEvents = 0;
    double seconds = 0;
};

bool ConvertMidiToCmf(const MidiSong& song, const std::vector<BankInstrument>& bank,
                      const CmfOptions& options, std::vector<uint8_t>& cmf, CmfReport& report,
                      std::string& error);

}  // namespace authoring
