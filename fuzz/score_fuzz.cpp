// The score notation of the built-in show's music on any text: an error naming the line, or
// tracks that make a MIDI file our reader reads back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "authoring/midi_file.h"
#include "content/tools/score.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    content::tools::Score score;
    std::string error;
    if (!content::tools::ParseScore(text, score, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const std::vector<uint8_t> midi = authoring::WriteMidi(score.ticksPerQuarter, score.tracks);
    authoring::MidiSong song;
    if (!authoring::ReadMidi(midi, song, error)) {
        std::fprintf(stderr, "score_fuzz: the MIDI written does not read back: %s\n",
                     error.c_str());
        std::abort();
    }
    return 0;
}
