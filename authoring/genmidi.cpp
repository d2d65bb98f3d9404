/*
 * Turns an OPL instrument bank into 16-byte CMF records with names. ReadGenmidiBank has
 * FindGenmidiLump check the input's size and narrow it to the lump, a view into the caller's bytes
 * that copies nothing. It then checks the lump's length and signature once, and the decoding loop
 * relies on that for its unchecked offsets.
 */
#include "authoring/genmidi.h"

#include <cstring>

#include "authoring/input.h"

namespace authoring {

namespace {

constexpr char kLumpSignature[] = "#OPL_II#";
constexpr size_t kInstrumentSize = 36;
constexpr size_t kNameSize = 32;

uint32_t Little32(std::span<const uint8_t> d, size_t at) {
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
    // otherwise reach the sign bit of an int.
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

}  // namespace

bool FindGenmidiLump(std::span<const uint8_t> data, std::span<const uint8_t>& lump,
                     std::string& error) {
    if (!CheckInputSize(data, kBankInput, error)) return false;
    lump = data;
    if (data.size() >= 12 &&
        (std::memcmp(data.data(), "IWAD", 4) == 0 || std::memcmp(data.data(), "PWAD", 4) == 0)) {
        const uint32_t count = Little32(data, 4);
        const uint32_t directory = Little32(data, 8);
        // Dividing the space left avoids overflow in count * 16: with 1000 bytes and a directory
        // at 900, at most 100 / 16 = 6 entries fit.
        if (directory > data.size() || count > (data.size() - directory) / 16) {
            error = "WAD directory lies outside the file";
            return false;
        }
        // Cleared so that an empty lump after the loop means none was found. The loop does not
        // stop at a match, so the last entry of that name wins.
        lump = {};
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = directory + size_t{i} * 16;
            if (std::memcmp(data.data() + entry + 8, "GENMIDI\0", 8) != 0) continue;
            const uint32_t at = Little32(data, entry);
            const uint32_t size = Little32(data, entry + 4);
            if (at > data.size() || size > data.size() - at) {
                error = "GENMIDI lump lies outside the WAD";
                return false;
            }
            lump = data.subspan(at, size);
        }
        if (lump.empty()) {
            error = "the WAD has no GENMIDI lump";
            return false;
        }
    }
    return true;
}

bool ReadGenmidiBank(std::span<const uint8_t> data, std::vector<BankInstrument>& bank,
                     std::string& error) {
    std::span<const uint8_t> lump;
    if (!FindGenmidiLump(data, lump, error)) return false;
    // 8 + 175 * (36 + 32) = 11,908 bytes: the signature, all the records, then all the names.
    // Longer lumps are accepted.
    const size_t need = 8 + kBankSize * (kInstrumentSize + kNameSize);
    if (lump.size() < need || std::memcmp(lump.data(), kLumpSignature, 8) != 0) {
        error = "not a GENMIDI instrument bank";
        return false;
    }
    bank.assign(kBankSize, BankInstrument{});
    for (int i = 0; i < kBankSize; ++i) {
        const uint8_t* r = lump.data() + 8 + i * kInstrumentSize;
        const uint16_t flags = static_cast<uint16_t>(r[0] | r[1] << 8);
        BankInstrument& b = bank[i];
        b.fixedNote = (flags & 1) != 0;
        b.note = r[3];
        // First voice: modulator (tremolo/vibrato/EG/KSR/multiplier, attack-decay,
        // sustain-release, waveform, key scale, level), feedback, carrier (same), unused,
        // base note offset.
        const uint8_t* v = r + 4;
        const uint8_t* mod = v;
        const uint8_t feedback = v[6];
        const uint8_t* car = v + 7;
        b.noteOffset = static_cast<int16_t>(v[14] | v[15] << 8);
        // Each pair is modulator, then carrier. Key scale and level share one register, so they
        // are ORed: 0x40 and 0x12 give 0x52.
        b.cmfRecord = {mod[0],
                       car[0],
                       static_cast<uint8_t>(mod[4] | mod[5]),
                       static_cast<uint8_t>(car[4] | car[5]),
                       mod[1],
                       car[1],
                       mod[2],
                       car[2],
                       static_cast<uint8_t>(mod[3] & 3),
                       static_cast<uint8_t>(car[3] & 3),
                       static_cast<uint8_t>(feedback & 0x0F),
                       0,
                       0,
                       0,
                       0,
                       0};
        const char* name = reinterpret_cast<const char*>(lump.data()) + 8 +
                           kBankSize * kInstrumentSize + i * kNameSize;
        // A name that fills all 32 bytes has no terminator, so the search for one is bounded.
        b.name.assign(name, strnlen(name, kNameSize));
    }
    return true;
}

}  // namespace authoring
