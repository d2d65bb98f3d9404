// The maker page's side of `vgashow make`: the page hands over the files an artist picked and
// the command's own words, and this runs the command's code on them (host/cli/make_command.h) in
// the module's memory file system, then hands back the exit status, the words the command
// would print and every file it would write, and the show made, for the page to play.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "authoring/input.h"
#include "authoring/music.h"
#include "authoring/settings.h"
#include "authoring/text.h"
#include "host/cli/make_command.h"
#include "host/export/export_html.h"
#include "host/record/gif_writer.h"
#include "host/record/record.h"
#include "host/web/maker_resources.h"
#include "host/web/maker_tunes.h"
#include "machine/core/timing.h"
#include "pc/vga_registers.h"

// The page's side (host/web/maker.js).
EM_JS(void, MakerResult, (int status, const char* report, const char* error),
      { Module.vgashowMaker.result(status, UTF8ToString(report), UTF8ToString(error)); });
EM_JS(void, MakerFile, (const char* name, const uint8_t* bytes, int size),
      { Module.vgashowMaker.file(UTF8ToString(name), HEAPU8.slice(bytes, bytes + size)); });
EM_JS(void, MakerShow,
      (const uint8_t* payload, int payloadSize, const uint8_t* closing, int closingSize), {
          Module.vgashowMaker.show(HEAPU8.slice(payload, payload + payloadSize),
                                   HEAPU8.slice(closing, closing + closingSize));
      });

namespace {

// Where the command runs: its files are read from and named as in this folder.
constexpr const char* kWorkFolder = "/make";
constexpr int kTuneAsked = -1;

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};
std::vector<Input> gInputs;
std::vector<uint8_t> gResource;
std::vector<uint8_t> gBank;  // the GENMIDI lump the page carries
std::string gNames;
std::vector<char> gArguments;

bool WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A GIF recorded in the page, as `vgashow --record NAME.gif` writes it: the frame on screen
// every 1/50 s of virtual time, at 720 x 540 (the 4:3 picture), coded on this thread.
constexpr const char* kGifFile = "/recording.gif";
std::unique_ptr<host::GifWriter> gGif;
std::vector<uint8_t> gGifFrame;
uint64_t gGifFramesIn = 0;
uint64_t gGifNext = 0;

}  // namespace

// The bank of MIDI music when none is named: the one the page carries, once taken.
std::span<const uint8_t> authoring::BuiltinBank() {
    return gBank;
}

extern "C" {

// Starts a GIF; returns where each frame goes (720 x 400 RGB bytes) before vgashow_gif_frame,
// or null when the file cannot be made.
EMSCRIPTEN_KEEPALIVE uint8_t* vgashow_gif_start() {
    host::GifSettings settings;
    settings.threads = 0;
    settings.sourceWidth = vga::kFrameWidth;
    settings.sourceHeight = vga::kFrameHeight;
    settings.width = vga::kFrameWidth;
    settings.height = vga::kAspectHeight;
    gGif = std::make_unique<host::GifWriter>(settings);
    std::string error;
    if (!gGif->Open(kGifFile, error)) {
        gGif.reset();
        return nullptr;
    }
    gGifFrame.assign(size_t{vga::kFrameWidth} * vga::kFrameHeight * 3, 0);
    gGifFramesIn = gGifNext = 0;
    return gGifFrame.data();
}

// The run's next frame (counted from power-on) is in the frame buffer: 0 once the GIF failed.
EMSCRIPTEN_KEEPALIVE int vgashow_gif_frame() {
    if (!gGif) return 0;
    for (int n = host::GifFramesShowing(gGifFramesIn, gGifNext); n > 0; --n) {
        if (!gGif->Add(gGifFrame, 100 / host::kGifFramesPerSecond)) return 0;
    }
    ++gGifFramesIn;
    return 1;
}

// Completes the GIF and hands it to the page's file call as `name`; 0 when it failed.
EMSCRIPTEN_KEEPALIVE int vgashow_gif_finish(const char* name) {
    if (!gGif) return 0;
    std::string error;
    const bool written = gGif->Finish(error);
    gGif.reset();
    gGifFrame = {};
    std::vector<uint8_t> bytes;
    // The page's own recording, bound only by the memory the page has.
    constexpr authoring::InputKind kRecording{"recording", "recordings", size_t{1} << 30};
    if (written && authoring::ReadInput(kGifFile, kRecording, bytes, error)) {
        MakerFile(name, bytes.data(), static_cast<int>(bytes.size()));
    }
    std::remove(kGifFile);
    return written ? 1 : 0;
}

// Room for one of the page's resources (maker_resources.h), gzip-compressed; then
// vgashow_take_resource inflates it.
EMSCRIPTEN_KEEPALIVE uint8_t* vgashow_resource_buffer(int size) {
    gResource.assign(static_cast<size_t>(size), 0);
    return gResource.data();
}

// 1 when the resource was taken; the GENMIDI bank becomes make's built-in one.
EMSCRIPTEN_KEEPALIVE int vgashow_take_resource(int kind) {
    std::vector<uint8_t> bytes;
    if (!web::TakeResource(static_cast<web::Resource>(kind), gResource, bytes)) return 0;
    gResource.clear();
    if (static_cast<web::Resource>(kind) == web::Resource::kBank) {
        gBank = std::move(bytes);
    }
    return 1;
}

// Room for the next make's arguments, packed as vgashow_make takes them.
EMSCRIPTEN_KEEPALIVE char* vgashow_arguments_buffer(int size) {
    gArguments.assign(static_cast<size_t>(size) + 1, 0);
    return gArguments.data();
}

// The show page this maker page carries (for NAME.html): the page's player is taken from it.
EMSCRIPTEN_KEEPALIVE const char* vgashow_show_page() {
    return host::EmbeddedWebPage().data();
}
EMSCRIPTEN_KEEPALIVE int vgashow_show_page_size() {
    return static_cast<int>(host::EmbeddedWebPage().size());
}

// Room for a file the next make reads, by its name in the command's folder.
EMSCRIPTEN_KEEPALIVE uint8_t* vgashow_input_buffer(const char* name, int size) {
    gInputs.push_back({name, std::vector<uint8_t>(static_cast<size_t>(size))});
    return gInputs.back().bytes.data();
}

// The effects' names for the page's choices: 0 the opening and closing effects, 1 the entry's,
// as "a|b|c".
EMSCRIPTEN_KEEPALIVE const char* vgashow_effect_names(int kind) {
    gNames = kind == 0 ? authoring::LeaveEffectNames() : authoring::EntryEffectNames();
    return gNames.c_str();
}

// Runs `vgashow make` with the `count` arguments (after "make") in the arguments buffer, one
// after the other with a NUL after each, on the files given since the last make. Reports
// through the page's result, file and show calls; returns the exit status, or kTuneAsked,
// reporting nothing, when a tracker tune is to be played first (maker_tunes.h), the files kept
// for the make again.
EMSCRIPTEN_KEEPALIVE int vgashow_make(int count) {
    const char* packed = gArguments.data();
    const int size = static_cast<int>(gArguments.size()) - 1;
    std::error_code ignored;
    std::filesystem::remove_all(kWorkFolder, ignored);
    std::filesystem::create_directories(kWorkFolder, ignored);
    std::filesystem::current_path(kWorkFolder, ignored);
    bool written = true;
    for (const Input& input : gInputs) written = WriteWholeFile(input.name, input.bytes) && written;

    std::vector<std::string> words{"make"};
    for (int i = 0, at = 0; i < count && at < size; ++i) {
        words.emplace_back(packed + at);
        at += static_cast<int>(words.back().size()) + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    web::InstallPageTuneTools();
    host::MakeOutcome outcome = host::MakeFiles(static_cast<int>(argv.size()), argv.data());
    std::filesystem::remove_all(kWorkFolder, ignored);
    // A tracker tune to play first: the page plays it and makes again on the same files.
    if (web::TuneAsked()) return kTuneAsked;
    gInputs.clear();
    web::ForgetGivenFiles();
    if (!written && outcome.status == 0) {
        outcome.status = host::kExitUsage;
        outcome.error = "vgashow make: the page could not keep the files it was given\n";
    }
    if (outcome.status == 0 && outcome.run && !outcome.options.recordFile.empty()) {
        outcome.status = host::kExitUsage;
        outcome.error =
            "vgashow make: the page records the show with its own buttons, not with "
            "--record\n";
    }
    MakerResult(outcome.status, outcome.report.c_str(), outcome.error.c_str());
    if (outcome.status != 0) return outcome.status;
    for (const auto& [name, bytes] : outcome.files)
        MakerFile(name.c_str(), bytes.data(), static_cast<int>(bytes.size()));
    MakerShow(outcome.show.payload.data(), static_cast<int>(outcome.show.payload.size()),
              outcome.show.storedClosing.data(),
              static_cast<int>(outcome.show.storedClosing.size()));
    return 0;
}
}
