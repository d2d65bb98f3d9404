// A show's music: a Creative Music File checked by our reader, or a standard MIDI file converted
// to one with the OPL instruments of a GENMIDI bank. Either way it must fit the music area.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "authoring/cmf_file.h"

namespace authoring {

struct Music {
    std::string format;  // "CMF" or "MIDI, converted to CMF"
    std::vector<uint8_t> cmf;
    CmfInfo info;
    double seconds = 0;
    std::vector<std::string> warnings;
};

// The GENMIDI bank used when none is named (Debian's freedoom).
std::string DefaultBankPath();

// Reads `data` (CMF or MIDI, told by its signature). A MIDI file needs `bank`, the bytes of a
// WAD holding a GENMIDI lump or of the lump itself. False with `error` when the music cannot be
// used or does not fit the 30,000-byte music area.
bool ReadMusic(std::span<const uint8_t> data, std::span<const uint8_t> bank, Music& music,
               std::string& error);

}  // namespace authoring
