#include "host/interactive/audio.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace host {

namespace {

constexpr uint32_t kBytesPerFrame = machine::Opl2::kChannels * 2;
// The device takes this many frames at a time (41 ms): its thread wakes 24 times a second (a
// wake-up costs tens of microseconds on a virtual machine), and the sound follows the picture
// by 21 ms more than it would with half of it (some 100 ms in all; the show's music is not
// played to anything the viewer does).
constexpr uint32_t kDeviceFrames = 2048;
// Queued before the device starts, so that each of its takes finds enough queued although the
// machine's thread may be late by up to 42 ms: 83 ms.
constexpr uint32_t kLeadFrames = kDeviceFrames + machine::Opl2::kSampleRate / 24;
constexpr uint32_t kMostQueuedFrames = machine::Opl2::kSampleRate / 4;  // 250 ms

// The sound system's library reports every device it fails to find on standard error, a
// dozen lines on a machine without a sound card; SDL's own error says the same in one line, so
// standard error is set aside while the device is looked for.
class QuietStderr {
  public:
    QuietStderr() {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        saved_ = dup(STDERR_FILENO);
        if (null < 0 || saved_ < 0 || dup2(null, STDERR_FILENO) < 0) {
            if (saved_ >= 0) close(saved_);
            saved_ = -1;
        }
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_ = -1;
};

}  // namespace

AudioOut::~AudioOut() {
    Close();
}

bool AudioOut::Open(machine::Opl2& chip, std::string& warning) {
    const QuietStderr quiet;
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            warning = std::string("no sound: ") + SDL_GetError();
            return false;
        }
        initialisedAudio_ = true;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(machine::Opl2::kSampleRate);
    want.format = AUDIO_S16SYS;
    want.channels = machine::Opl2::kChannels;
    want.samples = kDeviceFrames;
    want.callback = nullptr;  // queued from the machine's thread
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts the chip's rate to whatever the device runs at.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        warning = std::string("no sound: ") + SDL_GetError();
        Close();
        return false;
    }
    chip_ = &chip;
    started_ = false;
    chip.AddSink(this);
    return true;
}

void AudioOut::Close() {
    if (chip_ != nullptr) {
        chip_->RemoveSink(this);
        chip_ = nullptr;
    }
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (initialisedAudio_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        initialisedAudio_ = false;
    }
}

void AudioOut::WriteSamples(std::span<const int16_t> frames, uint64_t) {
    if (device_ == 0) return;
    const uint32_t queued = SDL_GetQueuedAudioSize(device_) / kBytesPerFrame;
    if (queued > kMostQueuedFrames) SDL_ClearQueuedAudio(device_);  // the host fell behind
    SDL_QueueAudio(device_, frames.data(), static_cast<uint32_t>(frames.size_bytes()));
    if (!started_ && SDL_GetQueuedAudioSize(device_) / kBytesPerFrame >= kLeadFrames) {
        SDL_PauseAudioDevice(device_, 0);
        started_ = true;
    }
}

}  // namespace host
