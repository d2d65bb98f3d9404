#include "host/web/maker_tunes.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "authoring/music.h"
#include "authoring/opl_tune.h"
#include "host/cli/tune_record.h"

namespace web {

namespace {

// A tune as make asks for it, with the files given beside it.
struct Tune {
    std::vector<uint8_t> data;
    std::string name;
    double seconds = 0;
    std::vector<host::GivenFile> given;
    bool operator==(const Tune&) const = default;
};

// What playing a tune came to: the recording, and the CMF made of it as played by the driver.
struct Outcome {
    Tune tune;
    bool recorded = false;
    std::string error;
    authoring::OplTune opl;
    bool played = false;
    std::vector<uint8_t> cmf;
    std::vector<authoring::OplWrite> writes;
};

Tune gAsked;
bool gAsking = false;
std::vector<host::GivenFile> gGiven;  // the files given with the next make's tune
Outcome gOutcome;
bool gHaveOutcome = false;
std::vector<uint8_t> gBuffer;  // the bytes crossing between the page and the module
std::string gAnswer;

// make's instance: the outcome of the tune when the page handed it back, else the tune asked.
bool RecordFromPage(std::span<const uint8_t> data, const std::string& name, double seconds,
                    authoring::OplTune& opl, std::string& error) {
    Tune tune{{data.begin(), data.end()}, name, seconds, gGiven};
    if (gHaveOutcome && gOutcome.tune == tune) {
        opl = gOutcome.opl;
        error = gOutcome.error;
        return gOutcome.recorded;
    }
    if (!host::TuneSizeAllowed(data.size(), error)) return false;
    gAsked = std::move(tune);
    gAsking = true;
    error = "the tune is being played";
    return false;
}

bool PlayFromPage(std::span<const uint8_t> cmf, double, std::vector<authoring::OplWrite>& writes) {
    if (!gHaveOutcome || !gOutcome.played ||
        !std::equal(cmf.begin(), cmf.end(), gOutcome.cmf.begin(), gOutcome.cmf.end()))
        return false;
    writes = gOutcome.writes;
    return true;
}

// The Worker's instance: the tune played here, what it came to kept.
Outcome gHere;

bool RecordHere(std::span<const uint8_t> data, const std::string& name, double seconds,
                authoring::OplTune& opl, std::string& error) {
    gHere.recorded = host::RecordTuneHere(data, name, seconds, opl, error, gGiven);
    gHere.error = error;
    gHere.opl = opl;
    return gHere.recorded;
}

bool PlayHere(std::span<const uint8_t> cmf, double seconds,
              std::vector<authoring::OplWrite>& writes) {
    gHere.played = host::PlayCmf(cmf, seconds, writes);
    gHere.cmf.assign(cmf.begin(), cmf.end());
    gHere.writes = writes;
    return gHere.played;
}

}  // namespace

void InstallPageTuneTools() {
    authoring::SetTuneTools({.record = RecordFromPage, .play = PlayFromPage});
    gAsking = false;
}

bool TuneAsked() {
    return gAsking;
}

void ForgetGivenFiles() {
    gGiven.clear();
}

}  // namespace web

using web::gAnswer;
using web::gAsked;
using web::gBuffer;
using web::gGiven;

extern "C" {

// The tune the last make asked for: its bytes, their size, its name and seconds.
EMSCRIPTEN_KEEPALIVE const uint8_t* vgashow_asked_tune() {
    return gAsked.data.data();
}
EMSCRIPTEN_KEEPALIVE int vgashow_asked_tune_size() {
    return static_cast<int>(gAsked.data.size());
}
EMSCRIPTEN_KEEPALIVE const char* vgashow_asked_tune_name() {
    return gAsked.name.c_str();
}
EMSCRIPTEN_KEEPALIVE double vgashow_asked_tune_seconds() {
    return gAsked.seconds;
}
// The files given with it: how many, and each one's name, size and bytes (none for a file
// larger than a player reads beside a tune).
EMSCRIPTEN_KEEPALIVE int vgashow_asked_given_count() {
    return static_cast<int>(gAsked.given.size());
}
EMSCRIPTEN_KEEPALIVE const char* vgashow_asked_given_name(int i) {
    return gAsked.given.at(static_cast<size_t>(i)).name.c_str();
}
EMSCRIPTEN_KEEPALIVE double vgashow_asked_given_size(int i) {
    return static_cast<double>(gAsked.given.at(static_cast<size_t>(i)).size);
}
EMSCRIPTEN_KEEPALIVE const uint8_t* vgashow_asked_given(int i) {
    return gAsked.given.at(static_cast<size_t>(i)).bytes.data();
}
EMSCRIPTEN_KEEPALIVE int vgashow_asked_given_bytes(int i) {
    return static_cast<int>(gAsked.given.at(static_cast<size_t>(i)).bytes.size());
}
EMSCRIPTEN_KEEPALIVE int vgashow_recording_seconds() {
    return host::kRecordingSeconds;
}

// Room for a file given with the next tune (in make's instance, for the next make; in the
// Worker's, for vgashow_play_tune): its name and size, and `length` bytes (0 for one too large
// to be read). The page gives at most host::kMostCompanions; one past them is not kept (0).
EMSCRIPTEN_KEEPALIVE uint8_t* vgashow_given_file(const char* name, double size, int length) {
    static uint8_t none;
    if (gGiven.size() >= host::kMostCompanions) return nullptr;
    gGiven.push_back(
        {name, static_cast<uint64_t>(size), std::vector<uint8_t>(static_cast<size_t>(length))});
    return length > 0 ? gGiven.back().bytes.data() : &none;
}

// Room for bytes handed to the module: a tune for vgashow_play_tune, or what one came to for
// vgashow_take_tune_outcome.
EMSCRIPTEN_KEEPALIVE uint8_t* vgashow_tune_buffer(int size) {
    gBuffer.assign(static_cast<size_t>(size), 0);
    return gBuffer.data();
}

// In the Worker's instance: plays the tune in the buffer as make does (libadplug's recording,
// the conversion, the driver's playing of the CMF) and keeps what it came to, as bytes at
// vgashow_tune_answer; returns their size.
EMSCRIPTEN_KEEPALIVE int vgashow_play_tune(const char* name, double seconds) {
    authoring::SetTuneTools({.record = web::RecordHere, .play = web::PlayHere});
    web::gHere = {};
    authoring::Music music;
    authoring::MusicOptions options;
    options.name = name;
    options.seconds = seconds;
    std::string error;
    authoring::ReadMusic(gBuffer, {}, music, error, options);
    gBuffer = {};
    gGiven.clear();
    const web::Outcome& here = web::gHere;
    gAnswer = host::SerialiseRecording(here.recorded, here.error, here.opl);
    gAnswer += here.played ? '1' : '0';
    const auto size = static_cast<uint32_t>(here.cmf.size());
    gAnswer.append(reinterpret_cast<const char*>(&size), 4);
    gAnswer.append(here.cmf.begin(), here.cmf.end());
    host::SerialiseWrites(here.writes, gAnswer);
    web::gHere = {};
    return static_cast<int>(gAnswer.size());
}
EMSCRIPTEN_KEEPALIVE const char* vgashow_tune_answer() {
    return gAnswer.data();
}

// In make's instance: what the tune asked for came to, for the next make: 0, the Worker's answer
// in the buffer; 1, the player failed (the Worker's instance crashed); 2, it was still busy
// after vgashow_recording_seconds. 0 when the answer does not read.
EMSCRIPTEN_KEEPALIVE int vgashow_take_tune_outcome(int kind) {
    web::Outcome outcome;
    outcome.tune = std::move(gAsked);
    web::gAsking = false;
    gAsked = {};
    bool read = true;
    if (kind == 1) {
        outcome.error = host::TrackerPlayerFailed();
    } else if (kind == 2) {
        outcome.error = host::TrackerPlayerBusy();
    } else {
        const std::string_view in(reinterpret_cast<const char*>(gBuffer.data()), gBuffer.size());
        size_t at = 0;
        uint32_t size = 0;
        read = host::DeserialiseRecording(in, at, outcome.recorded, outcome.error, outcome.opl) &&
               in.size() - at >= 5;
        if (read) {
            outcome.played = in[at++] == '1';
            std::memcpy(&size, in.data() + at, 4);
            at += 4;
            read = in.size() - at >= size;
        }
        if (read) {
            outcome.cmf.assign(in.begin() + at, in.begin() + at + size);
            at += size;
            read = host::DeserialiseWrites(in, at, outcome.writes);
        }
        if (!read) {
            outcome = {outcome.tune};
            outcome.error = host::TrackerPlayerFailed();
        }
    }
    gBuffer = {};
    web::gOutcome = std::move(outcome);
    web::gHaveOutcome = true;
    return read ? 1 : 0;
}
}
