// The show in a web page: the same machine, player and FM driver as the vgashow command, built
// for WebAssembly and run on the page's main thread. The page hands over the show payload and
// asks the machine to run up to a frame; at every frame start the machine checks whether it
// has reached that frame and, when it has, gives the page the newest picture and the chip's
// samples and waits (the wait suspends the whole call stack until the page's next turn, once
// per displayed frame, or the next turn of its event loop when it runs unthrottled).
#include <emscripten.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/record/enter_after_prompt.h"
#include "machine/core/machine.h"
#include "machine/core/timing.h"
#include "machine/devices/opl2.h"
#include "machine/display/scanout_vga.h"
#include "machine/run/host_link.h"
#include "machine/run/show_machine.h"
#include "pc/vga_registers.h"
#include "show/sequence.h"

// The page's side (host/web/page.js). Frames are 720 x 400 RGBA, of which lines `first` up to
// `end` (none when they are equal) differ from the frame presented before; samples are
// interleaved stereo 16-bit frames at the chip's rate.
EM_JS(void, PresentFrame, (const uint8_t* rgba, int first, int end, double frame), {
    Module.vgashowPage.presentFrame(HEAPU8.subarray(rgba + first * 2880, rgba + end * 2880), first,
                                    frame);
});
EM_JS(void, PresentSamples, (const int16_t* frames, int count), {
    Module.vgashowPage.presentSamples(HEAP16.subarray(frames >> 1, (frames >> 1) + 2 * count));
});
// Scan codes that the page's Enter key, clicks and taps made since the last call.
EM_JS(int, TakeScanCodes, (uint8_t * codes, int capacity), {
    const taken = Module.vgashowPage.takeScanCodes(capacity);
    HEAPU8.set(taken, codes);
    return taken.length;
});
// Every frame of a run that records (vgashow_record_frames), as 720 x 400 RGB bytes, counted
// from power-on.
EM_JS(void, RecordFrame, (const uint8_t* rgb, double frame),
      { Module.vgashowPage.recordFrame(HEAPU8.subarray(rgb, rgb + 720 * 400 * 3), frame); });
// Resolves with the frame number to run up to, or with -1 when the page stops the show.
EM_ASYNC_JS(double, WaitForPage, (double frame),
            { return await Module.vgashowPage.waitForPage(frame); });

namespace {

constexpr int kScanCodeBatch = 64;
// What vgashow_run returns for a run that the page stopped (to start another show).
constexpr int kStoppedByPage = -2;

// FNV-1a over every 16-bit sample the chip made in a run, from stereo frame `first` (counted
// from power-on) on, and how many frames that is: what the page shows of the sound it made,
// to hold against the command's.
struct SoundDigest {
    double first = -1;  // none yet
    double frames = 0;
    uint32_t hash = 0x811c9dc5u;

    void Add(std::span<const int16_t> samples, uint64_t firstFrame) {
        if (first < 0) first = static_cast<double>(firstFrame);
        uint32_t h = hash;
        for (const int16_t sample : samples) {
            h = (h ^ static_cast<uint16_t>(sample)) * 0x01000193u;
        }
        hash = h;
        frames += static_cast<double>(samples.size() / machine::Opl2::kChannels);
    }
};
SoundDigest gSoundDigest;

class PageSound final : public machine::SampleSink {
  public:
    void WriteSamples(std::span<const int16_t> frames, uint64_t firstFrame) override {
        gSoundDigest.Add(frames, firstFrame);
        PresentSamples(frames.data(), static_cast<int>(frames.size() / machine::Opl2::kChannels));
    }
};

// What the page asks of the next run besides the show: every frame handed over (for a
// recording), Enter pressed on its own after the prompt as the command's recordings press it.
struct RunOptions {
    bool recordFrames = false;
    bool enterAfterPrompt = false;
};

class WebRun {
  public:
    WebRun(std::vector<uint8_t> payload, std::vector<uint8_t> storedClosing)
        : payload_(std::move(payload)), closing_(std::move(storedClosing)) {}

    // False when the payload is not a show payload or the closing line not one in stored form.
    bool Prepare(const machine::ShowMachineSetup& setup, const RunOptions& options) {
        std::string error;
        machine_ = machine::MakeShowMachine(setup, payload_, closing_, error);
        if (!machine_) return false;
        chip_ = machine_->opl2();
        chip_->AddSink(&sound_);
        rgba_.assign(vga::kFrameWidth * vga::kFrameHeight, 0xFF000000u);
        scanOut_ = std::make_unique<machine::VgaScanOut>(
            *machine_, [this](uint64_t frame, std::span<const uint8_t> rgb) {
                if (recording_) RecordFrame(rgb.data(), static_cast<double>(frame));
                // The lines that changed since the frame last presented: only they are
                // converted, and only when the next wait presents this frame.
                changedLines_ |= scanOut_->ChangedLines();
                if (frame + 1 < targetFrame_) return;
                ConvertChangedLines(rgb);
                newestFrame_ = frame;
                haveNewFrame_ = true;
            });
        machine_->host().onFrame = [this](uint64_t frame) {
            if (frame >= targetFrame_) Yield(frame);
        };
        recording_ = options.recordFrames;
        if (options.enterAfterPrompt) {
            enter_ = std::make_unique<host::EnterAfterPrompt>(*machine_,
                                                              host::kDefaultEnterDelaySeconds);
        }
        return true;
    }

    int Run() {
        int code = 0;
        try {
            code = machine_->Run([] { player::ShowSequence(); });
        } catch (const machine::RunStopped&) {
            return kStoppedByPage;
        }
        // The screen as the program left it: the frame being scanned out, finished (for the
        // canvas; a recording ends with the frames before it, as the command's does).
        recording_ = false;
        machine_->host().onFrame = nullptr;
        machine_->Advance(machine::kDotsPerFrame);
        Present();
        return code;
    }

  private:
    // Converts the changed lines of `rgb` into the RGBA picture and notes the range they span.
    void ConvertChangedLines(std::span<const uint8_t> rgb) {
        for (int y = 0; y < static_cast<int>(vga::kFrameHeight); ++y) {
            if (!changedLines_[static_cast<size_t>(y)]) continue;
            if (dirtyEnd_ == dirtyFirst_) dirtyFirst_ = y;
            dirtyFirst_ = std::min(dirtyFirst_, y);
            dirtyEnd_ = std::max(dirtyEnd_, y + 1);
            // WebAssembly is little-endian: R, G, B, A in memory order.
            const uint8_t* in = rgb.data() + static_cast<size_t>(y) * vga::kFrameWidth * 3;
            uint32_t* out = rgba_.data() + static_cast<size_t>(y) * vga::kFrameWidth;
            for (uint32_t x = 0; x < vga::kFrameWidth; ++x, in += 3) {
                *out++ = 0xFF000000u | uint32_t{in[2]} << 16 | uint32_t{in[1]} << 8 | in[0];
            }
        }
        changedLines_.reset();
    }

    void Present() {
        chip_->Flush();
        if (haveNewFrame_) {
            PresentFrame(reinterpret_cast<const uint8_t*>(rgba_.data()), dirtyFirst_, dirtyEnd_,
                         static_cast<double>(newestFrame_));
            haveNewFrame_ = false;
            dirtyFirst_ = dirtyEnd_ = 0;
        }
    }

    void Yield(uint64_t frame) {
        Present();
        const double target = WaitForPage(static_cast<double>(frame));
        if (target < 0) throw machine::RunStopped{"the page stopped the show"};
        targetFrame_ = static_cast<uint64_t>(target);
        uint8_t codes[kScanCodeBatch];
        const int count = TakeScanCodes(codes, kScanCodeBatch);
        for (int i = 0; i < count; ++i) machine_->host().PostScanCode(codes[i]);
    }

    std::vector<uint8_t> payload_;
    std::vector<uint8_t> closing_;  // the show's own closing line, stored form; or empty
    std::unique_ptr<machine::Machine> machine_;
    std::unique_ptr<host::EnterAfterPrompt> enter_;  // ends before the machine it hooks
    bool recording_ = false;
    machine::Opl2* chip_ = nullptr;
    PageSound sound_;
    std::unique_ptr<machine::VgaScanOut> scanOut_;
    std::vector<uint32_t> rgba_;
    std::bitset<vga::kFrameHeight> changedLines_;
    int dirtyFirst_ = 0;  // the lines of rgba_ not yet presented: dirtyFirst_ up to dirtyEnd_
    int dirtyEnd_ = 0;
    uint64_t newestFrame_ = 0;
    bool haveNewFrame_ = false;
    uint64_t targetFrame_ = 0;
};

std::vector<uint8_t> gPayload;
std::vector<uint8_t> gClosing;
// The machine as the command line that made the page chose it.
machine::ShowMachineSetup gSetup;
RunOptions gOptions;

}  // namespace

extern "C" {

// Room for the payload; the page copies it there before it starts the run.
EMSCRIPTEN_KEEPALIVE uint8_t* vgashow_payload_buffer(int size) {
    gPayload.assign(static_cast<size_t>(size), 0);
    return gPayload.data();
}

// Room for the show's own closing line in its stored form (length byte, scrambled text); a
// size of 0 keeps the program's own.
EMSCRIPTEN_KEEPALIVE uint8_t* vgashow_closing_buffer(int size) {
    gClosing.assign(static_cast<size_t>(size), 0);
    return gClosing.data();
}

// The machine to play on: a profile name as --profile takes it (else the 486), the FM driver
// on or off and its vector (80h-8Fh, else 80h), the fast OPL core or Nuked.
EMSCRIPTEN_KEEPALIVE void vgashow_configure(const char* profile, int fmDriver, int fmInterrupt,
                                            int fastOpl) {
    gSetup = machine::ChooseShowMachine(profile, fastOpl != 0 ? "fast" : "nuked", fmDriver != 0,
                                        fmInterrupt);
}

// For the next run: every frame to the page's recordFrame (1) or not (0), and Enter pressed
// on its own a recording's delay after the prompt begins (1) or not (0).
EMSCRIPTEN_KEEPALIVE void vgashow_record(int frames, int enterAfterPrompt) {
    gOptions = {frames != 0, enterAfterPrompt != 0};
}

// Plays the show to its end; returns the program's exit code, -1 when the payload is not a
// show payload or the closing line not one in stored form, -2 when the page stopped it.
EMSCRIPTEN_KEEPALIVE int vgashow_run() {
    gSoundDigest = {};
    WebRun run(std::move(gPayload), std::move(gClosing));
    if (!run.Prepare(gSetup, gOptions)) return -1;
    return run.Run();
}

// The frame that holds virtual moment `seconds`, as the command's --screenshot-at counts it.
EMSCRIPTEN_KEEPALIVE double vgashow_frame_at(double seconds) {
    return static_cast<double>(machine::SecondsToDots(seconds) / machine::kDotsPerFrame);
}

// The digest of the sound of the run playing or last played (SoundDigest): its first frame
// (-1 while there is none), its frames and its hash.
EMSCRIPTEN_KEEPALIVE double vgashow_sound_digest_first() {
    return gSoundDigest.first;
}
EMSCRIPTEN_KEEPALIVE double vgashow_sound_digest_frames() {
    return gSoundDigest.frames;
}
EMSCRIPTEN_KEEPALIVE double vgashow_sound_digest_hash() {
    return gSoundDigest.hash;
}

EMSCRIPTEN_KEEPALIVE double vgashow_frames_per_second() {
    return static_cast<double>(machine::kDotClockHz) / static_cast<double>(machine::kDotsPerFrame);
}
}
