// The machine's sound on the host's audio device (SDL2), for the window and terminal views.
//
// The chip makes its samples in virtual time; the interactive run paces virtual time against
// the wall clock, so the samples arrive about as fast as the device plays them. They are
// queued with a short lead, and the queue is cut back when the host falls behind, so the
// sound never lags the picture by more than a fraction of a second.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "machine/devices/opl2.h"

namespace host {

class AudioOut final : public machine::SampleSink {
  public:
    AudioOut() = default;
    ~AudioOut() override;
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    // Opens the default device for the chip's stream and attaches to the chip. False with
    // `warning` set when there is no device: the run then goes on in silence.
    bool Open(machine::Opl2& chip, std::string& warning);
    void Close();
    bool IsOpen() const { return device_ != 0; }
    void WriteSamples(std::span<const int16_t> frames, uint64_t firstFrame) override;

  private:
    uint32_t device_ = 0;
    machine::Opl2* chip_ = nullptr;
    bool started_ = false;
    bool initialisedAudio_ = false;
};

}  // namespace host
