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

// A tune as make asks for it.
struct Tune {
    std::vector<uint8_t> data;
    std::string name;
    double seconds = 0;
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
Outcome gOutcome;
bool gHaveOutcome = false;
std::vector<uint8_t> gBuffer;  // the bytes crossing between the page and the module
std::string gAnswer;

// make's instance: the outcome of the tune when the page handed it back, else the tune asked.
bool RecordFromPage(std::span<const uint8_t> data, const std::string& name, double seconds,
                    authoring::OplTune& opl, std::string& error) {
    Tune tune{{data.begin(), data.end()}, name, seconds};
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
    gHere.recorded = host::RecordTuneHere(data, name, seconds, opl, error);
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

}  // namespace web

using web::gAnswer;
using web::gAsked;
using web::gBuffer;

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
EMSCRIPTEN_KEEPALIVE int vgashow_recording_seconds() {
    return host::kRecordingSeconds;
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
