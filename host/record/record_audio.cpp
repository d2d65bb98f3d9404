#include "host/record/record_audio.h"

#include <algorithm>
#include <iterator>

namespace host {

RecordingAudio::~RecordingAudio() {
    if (chip_ != nullptr) chip_->RemoveSink(this);
}

void RecordingAudio::Start(machine::Machine& machine, const Options& options) {
    if (!options.sound) return;
    chip_ = machine.opl2();
    if (chip_ != nullptr) chip_->AddSink(this);
}

void RecordingAudio::WriteSamples(std::span<const int16_t> frames, uint64_t firstFrame) {
    // The stream is counted from power-on; a gap (none is expected) would shift the sound
    // against the picture, so it is filled with silence.
    static const int16_t kSilence[512] = {};
    while (frames_ < firstFrame) {
        const uint64_t missing = (firstFrame - frames_) * machine::Opl2::kChannels;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(missing, std::size(kSilence)));
        if (handler_) handler_({kSilence, n});
        frames_ += n / machine::Opl2::kChannels;
    }
    if (handler_) handler_(frames);
    frames_ += frames.size() / machine::Opl2::kChannels;
}

void RecordingAudio::Finish() {
    if (chip_ == nullptr) return;
    chip_->Flush();
    chip_->RemoveSink(this);
    chip_ = nullptr;
}

}  // namespace host
