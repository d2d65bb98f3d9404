// mid2cmf [options] MIDI BANK CMF: converts a standard MIDI file into a Creative Music File,
// with OPL instruments from a GENMIDI bank (a WAD holding the lump, or the lump itself).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "authoring/cmf_convert.h"
#include "authoring/cmf_file.h"
#include "authoring/input.h"
#include "content/tools/show_sources.h"
#include "host/files/output_file.h"

namespace {

// Checks the command line first, then runs the conversion as a chain in memory: read and parse the
// song, read and parse the bank, convert, parse the result again, and only then write the output.
// Each stage runs only if the one before it succeeded, and all of them report through one shared
// error string. Exit code 2 means a mistake on the command line, 1 a failure in a later stage.
void Usage() {
    std::fprintf(stderr,
                 "usage: mid2cmf [--ticks-per-second N] [--instrument-block OFFSET] [--title T]\n"
                 "               [--composer C] [--remarks R] MIDI BANK CMF\n");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace content::tools;
    CmfOptions options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. The next
        // argument is taken even if it starts with a dash; null means the option came last.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--ticks-per-second" || arg == "--instrument-block") {
            const char* v = value();
            char* end = nullptr;
            // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal: 0x60 gives 96, 010
            // gives 8.
            const long n = v ? std::strtol(v, &end, 0) : -1;
            // The null test must come first, since end is still null then. Trailing characters
            // fail on *end, an empty value gives 0 and fails n < 1, and the upper limit keeps the
            // cast to 16 bits lossless.
            if (v == nullptr || *end != 0 || n < 1 || n > 0xFFFF) {
                Usage();
                return 2;
            }
            (arg == "--ticks-per-second" ? options.ticksPerSecond : options.instrumentBlock) =
                static_cast<uint16_t>(n);
        } else if (arg == "--title" || arg == "--composer" || arg == "--remarks") {
            const char* v = value();
            if (v == nullptr) {
                Usage();
                return 2;
            }
            (arg == "--title"      ? options.title
             : arg == "--composer" ? options.composer
                                   : options.remarks) = v;
        } else if (!arg.empty() && arg[0] == '-') {
            Usage();
            return 2;
        } else {
            // Options may stand between the names; only the order of the names counts.
            files.push_back(arg);
        }
    }
    if (files.size() != 3) {
        Usage();
        return 2;
    }
    std::string midiBytes, bankBytes, error;
    MidiSong song;
    std::vector<BankInstrument> bank;
    if (!ReadInput(files[0], kMusicInput, midiBytes, error) ||
        !ReadMidi({reinterpret_cast<const uint8_t*>(midiBytes.data()), midiBytes.size()}, song,
                  error)) {
        std::fprintf(stderr, "mid2cmf: %s: %s\n", files[0].c_str(), error.c_str());
        return 1;
    }
    if (!ReadInput(files[1], kBankInput, bankBytes, error) ||
        !ReadGenmidiBank({reinterpret_cast<const uint8_t*>(bankBytes.data()), bankBytes.size()},
                         bank, error)) {
        std::fprintf(stderr, "mid2cmf: %s: %s\n", files[1].c_str(), error.c_str());
        return 1;
    }
    std::vector<uint8_t> cmf;
    CmfReport report;
    if (!ConvertMidiToCmf(song, bank, options, cmf, report, error)) {
        std::fprintf(stderr, "mid2cmf: %s\n", error.c_str());
        return 1;
    }
    CmfInfo info;
    // Done before the write, so a failure here leaves the output path untouched.
    if (!ParseCmf(cmf, info, error)) {  // our own output must read back
        std::fprintf(stderr, "mid2cmf: internal error, the CMF does not read back: %s\n",
                     error.c_str());
        return 1;
    }
    // Whole or not at all: a failed write leaves no truncated file under the name.
    if (!host::WriteOutputFile(files[2], cmf, error)) {
        std::fprintf(stderr, "mid2cmf: %s\n", error.c_str());
        return 1;
    }
    // Too many voices is only remarked on: 10 notes add the remark, 9 do not, and both exit with
    // 0.
    std::printf("mid2cmf: %zu bytes, %d instruments, %.1f s, at most %d notes at once%s\n",
                cmf.size(), report.instruments, report.seconds, report.maxPolyphony,
                report.maxPolyphony > 9 ? " (more than the OPL2's 9 voices)" : "");
    return 0;
}
