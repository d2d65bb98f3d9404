// The sound of a recording: the OPL2 chip's samples, produced in virtual time as the run goes,
// handed to the recorder as they come.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "host/cli/options.h"
#include "machine/core/machine.h"
#include "machine/devices/opl2.h"

namespace host {

using SampleHandler = std::function<void(std::span<const int16_t> interleaved)>;

class RecordingAudio final : public machine::SampleSink {
  public:
    RecordingAudio() = default;
    ~RecordingAudio() override;
    RecordingAudio(const RecordingAudio&) = delete;
    RecordingAudio& operator=(const RecordingAudio&) = delete;

    // Listens to the machine's chip from the start of the run. With --no-sound, or a machine
    // without a chip, the recording has no sound stream.
    void Start(machine::Machine& machine, const Options& options);
    uint32_t SampleRate() const { return chip_ ? machine::Opl2::kSampleRate : 0; }
    int Channels() const { return chip_ ? machine::Opl2::kChannels : 0; }
    void SetHandler(SampleHandler handler) { handler_ = std::move(handler); }
    // After the run: every sample up to the machine's last moment goes out, then the chip is
    // left alone.
    void Finish();
    // Samples (frames of all channels) handed on so far.
    uint64_t Frames() const { return frames_; }

    void WriteSamples(std::span<const int16_t> frames, uint64_t firstFrame) override;

  private:
    machine::Opl2* chip_ = nullptr;
    SampleHandler handler_;
    uint64_t frames_ = 0;
};

}  // namespace host
