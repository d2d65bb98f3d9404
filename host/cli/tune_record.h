// Tracker music played in the process (or the page's module) that runs it: libadplug plays a
// tune of any format it reads into a recorder of its OPL register writes (its chip interface; no
// sound made), and a made CMF is played by the show's FM driver on the emulated PC into a
// register log. libadplug's readers are not made for hostile files, so whoever calls these runs
// them apart from the rest of its work (a child process, a module instance of their own) and
// takes the outcome back as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/opl_tune.h"

namespace host {

// The largest tune taken: the largest register captures of a show's length are a few MB.
constexpr size_t kLargestTune = 16u << 20;
// Wall-clock seconds a recording may take before the player is stopped.
constexpr int kRecordingSeconds = 60;

// False with the words for a file too large to be a tune.
bool TuneSizeAllowed(size_t size, std::string& error);
// The words for a player that failed (crashed) on the file, and for one still busy after
// kRecordingSeconds.
std::string TrackerPlayerFailed();
std::string TrackerPlayerBusy();

// The largest second file a player may read beside a tune (an instrument bank), and how many a
// tune's player may read.
constexpr size_t kLargestCompanion = 1u << 20;
constexpr size_t kMostCompanions = 16;

// A file given with a tune where the tune has no folder (the page): its name, its size, and its
// bytes, left empty for one larger than kLargestCompanion (never read).
struct GivenFile {
    std::string name;
    uint64_t size = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const GivenFile&) const = default;
};

// The tune (its format told by its name's extension and its bytes) played for its own length,
// or for `seconds` when that is above 0, into `tune`; false with `error` when it does not play.
// A second file its player asks for is read from the tune's folder, or, where there is none
// (the page), taken from `given` by its name.
bool RecordTuneHere(std::span<const uint8_t> data, const std::string& name, double seconds,
                    authoring::OplTune& tune, std::string& error,
                    std::span<const GivenFile> given = {});

// The CMF played by the show's FM driver on the emulated PC, from its start for `seconds`: the
// register writes from the start of the music, and the driver's reset before it.
bool PlayCmf(std::span<const uint8_t> cmf, double seconds,
             std::vector<authoring::OplWrite>& writes);

// A recording's outcome as bytes and back: whether it played, the error or the tune.
std::string SerialiseRecording(bool ok, const std::string& error, const authoring::OplTune& tune);
bool DeserialiseRecording(std::string_view in, size_t& at, bool& ok, std::string& error,
                          authoring::OplTune& tune);
// A register log as bytes (appended to `out`) and back.
void SerialiseWrites(const std::vector<authoring::OplWrite>& writes, std::string& out);
bool DeserialiseWrites(std::string_view in, size_t& at, std::vector<authoring::OplWrite>& writes);

}  // namespace host
