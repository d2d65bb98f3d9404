/*
 * Turns a music file's bytes into a CMF that fits the show's music area, with its length and a
 * list of warnings. The first four bytes choose the path: a CMF is copied as it is, a MIDI file
 * goes through the event list and the instrument bank to the converter, and anything else is
 * handed to the host's tracker player, whose register log is converted. The paths meet at one
 * parse of the resulting CMF, which fills the info that the last warnings and the length are drawn
 * from. Tracker music needs the host's tools set beforehand.
 */
#include "authoring/music.h"

#include <cstdio>
#include <cstring>

#include "authoring/cmf_convert.h"
#include "authoring/genmidi.h"
#include "authoring/input.h"
#include "authoring/midi_file.h"
#include "authoring/text.h"
#include "show/payload.h"

namespace authoring {

namespace {

constexpr int kOplVoices = 9;

// Returns false in every case, so a caller can fail with its result in one statement.
bool TooLarge(size_t bytes, const std::string& what, std::string& error) {
    error = what + " is " + Thousands(bytes) + " bytes; the show's music area holds " +
            Thousands(player::kMusicAreaSize) +
            " (use fewer tracks or notes, or a shorter loop of the tune)";
    return false;
}

}  // namespace

// Tracker music: played into a register log by the host's tracker player, converted, and the
// CMF played by the show's driver to see how close it comes.
bool ReadTrackerMusic(std::span<const uint8_t> data, const MusicOptions& options, Music& music,
                      std::string& error) {
    const TuneTools& tools = GetTuneTools();
    // Both known signatures have been ruled out by now, so without a recorder the error names the
    // two formats that remain readable.
    if (tools.record == nullptr) {
        error = "not a CMF (CTMF) or standard MIDI (MThd) file";
        return false;
    }
    OplTune tune;
    if (!tools.record(data, options.name, options.seconds, tune, error)) return false;
    music.fromTracker = true;
    music.format = tune.format + ", converted to CMF";
    if (!ConvertOplToCmf(tune, music.cmf, music.conversion, error)) return false;
    // Has its own message because a tracker tune can be cut shorter by an option, so the length
    // made is worth telling.
    if (music.cmf.size() > player::kMusicAreaSize) {
        char length[32];
        std::snprintf(length, sizeof length, "%.1f s", tune.seconds);
        error = "the tune converted to CMF is " + Thousands(music.cmf.size()) +
                " bytes; the show's music area holds " + Thousands(player::kMusicAreaSize) +
                " (give --music-seconds N for less than the " + length + " made)";
        return false;
    }
    // The comparison is optional: with no player, or one that fails, haveFidelity stays false and
    // the music is still accepted.
    if (tools.play != nullptr) {
        std::vector<OplWrite> played;
        if (tools.play(music.cmf, tune.seconds, played)) {
            // The window is one tick plus a microsecond, about 14.3 ms at 70 ticks a second.
            // Rounding to ticks can shift a key-on by half a tick, and so can the first key-on
            // both logs are timed from. The rate is never 0 after a successful conversion.
            music.fidelity =
                CompareKeyOns(tune.writes, played, 1.0 / music.conversion.ticksPerSecond + 1e-6);
            music.haveFidelity = true;
        }
    }
    const OplConversion& c = music.conversion;
    const auto count = [&](int n, const std::string& what) {
        if (n > 0) music.warnings.push_back(Thousands(static_cast<size_t>(n)) + " " + what);
    };
    count(c.retriggered,
          "pitch moves inside notes past the reach of the transpose and the pitch wheel (two and "
          "a half semitones), struck as new notes");
    count(c.levelChanges, "level changes inside notes, which CMF cannot carry, left out");
    count(c.waveFeedbackChanges,
          "waveform or feedback changes inside notes, which CMF cannot carry, left out");
    count(c.otherChanges,
          "other register changes inside notes (envelope, vibrato, "
          "multiplier), which CMF cannot carry, left out");
    count(c.secondBankWrites,
          "writes to the OPL3's second bank (voices past the OPL2's nine, four-operator "
          "connections), which the OPL2 has not, left out");
    count(c.notesOutsideRhythm, "notes on voices 6-8 while the drums hold them, left out");
    // Counts the notes affected, not the instruments.
    count(c.instrumentsMerged,
          "notes of instruments past the 128 a CMF holds, played with the "
          "nearest");
    return true;
}

bool ReadMusic(std::span<const uint8_t> data, std::span<const uint8_t> bank, Music& music,
               std::string& error, const MusicOptions& options) {
    // Clears warnings and flags left from an earlier read.
    music = Music{};
    if (data.empty()) {
        error = "the music file is empty";
        return false;
    }
    if (!CheckInputSize(data, kMusicInput, error)) return false;
    // The size test keeps memcmp inside the data; a file under four bytes falls through to the
    // tracker path.
    if (data.size() >= 4 && std::memcmp(data.data(), "CTMF", 4) == 0) {
        music.format = "CMF";
        if (data.size() > player::kMusicAreaSize) return TooLarge(data.size(), "the CMF", error);
        music.cmf.assign(data.begin(), data.end());
    } else if (data.size() >= 4 && std::memcmp(data.data(), "MThd", 4) == 0) {
        music.format = "MIDI, converted to CMF";
        MidiSong song;
        if (!ReadMidi(data, song, error)) return false;
        size_t notes = 0;
        // The mask drops the channel, so 93h counts as 90h; a note-on with velocity 0 is MIDI's
        // other form of note-off.
        for (const MidiEvent& e : song.events)
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0) ++notes;
        if (notes == 0) {
            error = "the MIDI file has no notes";
            return false;
        }
        std::vector<BankInstrument> instruments;
        // The bank is read on this path alone, so a bad one does not stop a CMF or a tracker tune.
        if (!ReadGenmidiBank(bank, instruments, error)) {
            error = "instrument bank: " + error;
            return false;
        }
        CmfReport report;
        if (!ConvertMidiToCmf(song, instruments, CmfOptions{}, music.cmf, report, error))
            return false;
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
    } else if (!ReadTrackerMusic(data, options, music, error)) {
        return false;
    }
    if (!ParseCmf(music.cmf, music.info, error)) {
        error = "the CMF does not read: " + error;
        return false;
    }
    // The format is cut at its comma: "MIDI, converted to CMF" gives "MIDI", while "CMF" has none
    // and is kept whole.
    if (options.seconds > 0 && !music.fromTracker) {
        music.warnings.push_back("--music-seconds is for tracker music; the " +
                                 music.format.substr(0, music.format.find(',')) +
                                 " plays as long as it is");
    }
    if (music.info.noteOns == 0) music.warnings.push_back("the music plays no notes");
    if (music.info.usesProgramBeyondTable) {
        music.warnings.push_back("a program change names an instrument the CMF does not hold");
    }
    if (music.info.noteOffs8n > 0) {
        music.warnings.push_back(std::to_string(music.info.noteOffs8n) +
                                 " note-offs are written as 8n; some players misread them");
    }
    // Dividing as double keeps the fraction: 1500 ticks at 1000 a second are 1.5 s. A rate of 0
    // gives length 0.
    music.seconds = music.info.ticksPerSecond == 0
                        ? 0
                        : static_cast<double>(music.info.lengthTicks) / music.info.ticksPerSecond;
    return true;
}

}  // namespace authoring
