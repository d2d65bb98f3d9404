// score2mid SCORE MIDI: turns a score of ours (see score.h) into a standard MIDI file.
#include <cstdio>

#include "authoring/input.h"
#include "content/tools/score.h"
#include "content/tools/show_sources.h"
#include "host/files/output_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: score2mid SCORE MIDI\n");
        return 2;
    }
    using namespace content::tools;
    std::string text, error;
    Score score;
    if (!authoring::ReadInput(argv[1], authoring::kSourceInput, text, error) ||
        !ParseScore(text, score, error)) {
        std::fprintf(stderr, "score2mid: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::vector<uint8_t> midi = WriteMidi(score.ticksPerQuarter, score.tracks);
    // Whole or not at all: a failed write leaves no truncated file under the name.
    if (!host::WriteOutputFile(argv[2], midi, error)) {
        std::fprintf(stderr, "score2mid: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
