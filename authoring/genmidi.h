// OPL instrument bank in the GENMIDI lump format (an "#OPL_II#" header, 175 instruments: 128
// melodic in General MIDI program order, then 47 percussion for keys 35 to 81), read from a
// WAD file or a bare lump, and each instrument's first voice as a 16-byte CMF record.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace authoring {

struct BankInstrument {
    std::array<uint8_t, 16> cmfRecord{};  // modulator/carrier pairs: 20h, 40h, 60h, 80h, E0h; C0h
    bool fixedNote = false;
    uint8_t note = 0;        // the note a fixed-note (percussion) instrument always plays
    int16_t noteOffset = 0;  // semitones added to every note played with it
    std::string name;
};

constexpr int kBankSize = 175;
constexpr int kFirstPercussionKey = 35;
constexpr int kLastPercussionKey = 81;

// The GENMIDI lump of `data`, a whole WAD or the lump itself (which is not checked here).
bool FindGenmidiLump(std::span<const uint8_t> data, std::span<const uint8_t>& lump,
                     std::string& error);

// `data` is a whole WAD (IWAD/PWAD, the GENMIDI lump is looked up) or the lump itself.
bool ReadGenmidiBank(std::span<const uint8_t> data, std::vector<BankInstrument>& bank,
                     std::string& error);

}  // namespace authoring
