// Music as OPL2 register writes (a tracker tune played into a recorder) turned into a Creative
// Music File that the show's FM driver plays back to the same notes, and two register logs
// compared by their key-ons.
//
// Each OPL voice becomes a CMF channel (in rhythm mode voices 0-5, and the five drums the rhythm
// channels 11-15); a key-on becomes a note with the instrument its registers make (identical
// sets share a record) and the velocity that the driver's scaling turns into the logged carrier
// level; the F-number and block become the nearest note plus the driver's transpose (68h/69h)
// for the rest, and a pitch that moves while the note sounds is followed by transposes and the
// pitch wheel (together some two and a half semitones either way), or by a new note past their
// range. What CMF cannot carry is counted, not hidden.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace authoring {

// One register write at `seconds` from the start; `reg` 100h-1FFh is the second bank of an OPL3.
struct OplWrite {
    double seconds;
    uint16_t reg;
    uint8_t value;
};

struct OplTune {
    std::string format;  // what the tune's player calls it
    std::vector<OplWrite> writes;
    double seconds = 0;    // how long it was played
    double refreshHz = 0;  // the fastest rate its player asked to be called at
    bool ended = false;    // it came to its own end within `seconds`
};

struct OplConversion {
    uint16_t ticksPerSecond = 0;
    int notes = 0;  // melodic key-ons and drum hits
    int instruments = 0;
    int transposes = 0;    // pitch moves inside notes followed by 68h/69h or the pitch wheel
    int bends = 0;         // of those, the moves past the transpose's reach, with the wheel
    int retriggered = 0;   // moves past the reach of both, played as a new note
    int levelChanges = 0;  // register changes inside sounding notes, which CMF cannot carry
    int waveFeedbackChanges = 0;
    int otherChanges = 0;
    int secondBankWrites = 0;     // of voices past the OPL2's nine, and four-operator connections
    int secondBankVoices = 0;     // voices of the OPL3's second bank played on free OPL2 voices
    int levelsApproximated = 0;   // key-ons whose carrier level no velocity gives exactly
    int pitchesApproximated = 0;  // key-ons whose F-number the driver's steps do not hold
    int instrumentsMerged = 0;    // register sets past the 128 programs, played by the nearest
    int notesOutsideRhythm = 0;   // key-ons on voices 6-8 while the drums hold them, left out
};

// Converts `tune` (writes in time order; the OPL3's second bank as far as the OPL2's voices
// hold it). False with `error` when it has no notes.
bool ConvertOplToCmf(const OplTune& tune, std::vector<uint8_t>& cmf, OplConversion& report,
                     std::string& error);

struct OplFidelity {
    int keyOns = 0;         // of the original
    int keyOnsMatched = 0;  // found in the other log: same voice kind (melodic, or that drum),
                            // same frequency, within the window of time, in order
    int registers = 0;      // instrument registers of the matched key-ons
    int registersMatched = 0;
};

// The key-ons of `original` found in `played`; times count from each log's first key-on.
OplFidelity CompareKeyOns(const std::vector<OplWrite>& original,
                          const std::vector<OplWrite>& played, double windowSeconds);

// The summary's words for a fidelity: "97.1 % of 2,373 key-ons, 99.0 % of their instrument
// registers".
std::string FidelityText(const OplFidelity& f);

// What only a host can do for tracker music: play a tune into a register recorder (its format
// told by its name's extension and its bytes), and play a CMF through the show's FM driver into
// a register log. Unset (a browser page), tracker music is refused.
struct TuneTools {
    bool (*record)(std::span<const uint8_t> data, const std::string& name, double seconds,
                   OplTune& tune, std::string& error) = nullptr;
    bool (*play)(std::span<const uint8_t> cmf, double seconds,
                 std::vector<OplWrite>& writes) = nullptr;
};
void SetTuneTools(const TuneTools& tools);
const TuneTools& GetTuneTools();

}  // namespace authoring
