// A show's music: a Creative Music File checked by our reader, a standard MIDI file converted
// to one with the OPL instruments of a GENMIDI bank, or AdLib tracker music (every format of
// the tracker player the host has) converted from its OPL register writes. Each must fit the
// music area.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "authoring/cmf_file.h"
#include "authoring/opl_tune.h"

namespace authoring {

struct Music {
    std::string format;  // "CMF" or "MIDI, converted to CMF"
    std::vector<uint8_t> cmf;
    CmfInfo info;
    double seconds = 0;
    std::vector<std::string> warnings;
    // Tracker music: what the conversion made of it, and how much of its key-ons and their
    // instrument registers the show's driver plays as the tune did (when the host can tell).
    bool fromTracker = false;
    OplConversion conversion;
    bool haveFidelity = false;
    OplFidelity fidelity;
};

struct MusicOptions {
    std::string name;    // the file's name: its extension helps tell a tracker's format
    double seconds = 0;  // tracker music: how long to play it; 0 for its own length
};

// The GENMIDI bank used when none is named: Freedoom's lump, carried by the program (the
// command's build takes it in from the WAD; the maker page is handed it with its resources).
std::span<const uint8_t> BuiltinBank();

// Reads `data` (CMF or MIDI, told by its signature). A MIDI file needs `bank`, the bytes of a
// WAD holding a GENMIDI lump or of the lump itself. False with `error` when the music cannot be
// used or does not fit the 30,000-byte music area.
bool ReadMusic(std::span<const uint8_t> data, std::span<const uint8_t> bank, Music& music,
               std::string& error, const MusicOptions& options = {});

}  // namespace authoring
