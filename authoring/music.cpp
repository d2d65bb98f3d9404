/*
 * Produces a CMF that fits the show's music area, along with its length in seconds and warnings
 * for the user. ReadMusic tells the input by its first four bytes: a CMF is copied as it is, while
 * a MIDI file goes through ReadMidi, ReadGenmidiBank and ConvertMidiToCmf. Both paths then meet at
 * ParseCmf, so converted music is checked in the same way as a CMF from outside.
 */
#include "authoring/music.h"

#include <cstring>

#include "authoring/cmf_convert.h"
#include "authoring/genmidi.h"
#include "authoring/midi_file.h"
#include "authoring/text.h"
#include "show/payload.h"

namespace authoring {

namespace {

constexpr int kOplVoices = 9;

// Returns false in every case, so a caller can set the error and fail in one statement.
bool TooLarge(size_t bytes, const std::string& what, std::string& error) {
    error = what + " is " + Thousands(bytes) + " bytes; the show's music area holds " +
            Thousands(player::kMusicAreaSize) +
            " (use fewer tracks or notes, or a shorter loop of the tune)";
    return false;
}

}  // namespace

std::string DefaultBankPath() {
    return VGASHOW_DEFAULT_BANK;
}

bool ReadMusic(std::span<const uint8_t> data, std::span<const uint8_t> bank, Music& music,
               std::string& error) {
    music = Music{};
    if (data.empty()) {
        error = "the music file is empty";
        return false;
    }
    if (data.size() >= 4 && std::memcmp(data.data(), "CTMF", 4) == 0) {
        music.format = "CMF";
        if (data.size() > player::kMusicAreaSize) return TooLarge(data.size(), "the CMF", error);
        music.cmf.assign(data.begin(), data.end());
    } else if (data.size() >= 4 && std::memcmp(data.data(), "MThd", 4) == 0) {
        music.format = "MIDI, converted to CMF";
        MidiSong song;
        if (!ReadMidi(data, song, error)) return false;
        // A note-on with velocity 0 is a note-off by MIDI convention, so it is not counted. The
        // mask removes the channel: 93h counts as 90h.
        size_t notes = 0;
        for (const MidiEvent& e : song.events)
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0) ++notes;
        if (notes == 0) {
            error = "the MIDI file has no notes";
            return false;
        }
        std::vector<BankInstrument> instruments;
        // The bank is read on this path only; for a CMF it may be empty.
        if (!ReadGenmidiBank(bank, instruments, error)) {
            error = "instrument bank: " + error;
            return false;
        }
        CmfReport report;
        if (!ConvertMidiToCmf(song, instruments, CmfOptions{}, music.cmf, report, error))
            return false;
        // The size of the result is known only after the conversion, so the limit is tested here
        // and not on the MIDI file.
        if (music.cmf.size() > player::kMusicAreaSize)
            return TooLarge(music.cmf.size(), "the music converted to CMF", error);
        if (report.maxPolyphony > kOplVoices) {
            music.warnings.push_back("up to " + std::to_string(report.maxPolyphony) +
                                     " notes sound at once; the OPL2 has 9 voices, so some are "
                                     "cut");
        }
        if (report.droppedEvents > 0) {
            music.warnings.push_back(std::to_string(report.droppedEvents) +
                                     " MIDI event(s) have no CMF form and were left out");
        }
    } else {
        error = "not a CMF (CTMF) or standard MIDI (MThd) file";
        return false;
    }
    if (!ParseCmf(music.cmf, music.info, error)) {
        error = "the CMF does not read: " + error;
        return false;
    }
    // A CMF without notes gets a warning, while a MIDI file without them was refused above.
    if (music.info.noteOns == 0) music.warnings.push_back("the music plays no notes");
    if (music.info.usesProgramBeyondTable) {
        music.warnings.push_back("a program change names an instrument the CMF does not hold");
    }
    if (music.info.noteOffs8n > 0) {
        music.warnings.push_back(std::to_string(music.info.noteOffs8n) +
                                 " note-offs are written as 8n; some players misread them");
    }
    // 960 ticks at 96 a second make 10 seconds. A rate of zero gives 0 and avoids the division.
    music.seconds = music.info.ticksPerSecond == 0
                        ? 0
                        : static_cast<double>(music.info.lengthTicks) / music.info.ticksPerSecond;
    return true;
}

}  // namespace authoring
