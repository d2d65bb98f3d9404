// The MIDI reader on any bytes, and the MIDI to CMF conversion of what it accepts: a song is
// refused with a message or converted into a CMF that our own reader reads back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "authoring/cmf_convert.h"
#include "authoring/cmf_file.h"
#include "authoring/genmidi.h"
#include "authoring/input.h"
#include "authoring/midi_file.h"

namespace {

const std::vector<authoring::BankInstrument>& Bank() {
    static const std::vector<authoring::BankInstrument> bank = [] {
        std::vector<uint8_t> wad;
        std::vector<authoring::BankInstrument> b;
        std::string error;
        if (!authoring::ReadInput(VGASHOW_GENMIDI_BANK, authoring::kBankInput, wad, error) ||
            !authoring::ReadGenmidiBank(wad, b, error)) {
            std::fprintf(stderr, "midi_fuzz: %s\n", error.c_str());
            std::abort();
        }
        return b;
    }();
    return bank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    authoring::MidiSong song;
    std::string error;
    if (!authoring::ReadMidi(std::span(data, size), song, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    authoring::CmfOptions options;
    if (size > 0) options.ticksPerSecond = static_cast<uint16_t>(1 + data[size - 1] * 257);
    std::vector<uint8_t> cmf;
    authoring::CmfReport report;
    if (!authoring::ConvertMidiToCmf(song, Bank(), options, cmf, report, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    authoring::CmfInfo info;
    if (!authoring::ParseCmf(cmf, info, error)) {
        std::fprintf(stderr, "midi_fuzz: the CMF written does not read back: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
