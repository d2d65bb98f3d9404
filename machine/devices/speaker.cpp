/*
 * Lays square-wave beeps over a buffer of samples, walking the recorded bells once in time order;
 * the current beep is kept between calls, so it can run on into the buffer that follows.
 */
#include "machine/devices/speaker.h"

#include <algorithm>

namespace machine {

Speaker::Speaker(uint32_t sampleRate, int channels)
    : sampleRate_(sampleRate), channels_(channels), bellFrames_(sampleRate / 8) {}

void Speaker::MixInto(std::span<int16_t> frames, uint64_t firstFrame) {
    const uint64_t endFrame = firstFrame + frames.size() / channels_;
    for (uint64_t frame = firstFrame; frame < endFrame; ++frame) {
        // A bell during a beep starts the beep afresh.
        while (nextBell_ < bells_.size() && FrameAt(bells_[nextBell_]) <= frame) {
            beepStartFrame_ = FrameAt(bells_[nextBell_]);
            beepUntilFrame_ = beepStartFrame_ + bellFrames_;
            ++nextBell_;
        }
        if (frame >= beepUntilFrame_) {
            // Silent up to the next ring: the frames between are passed over at once.
            if (nextBell_ == bells_.size()) return;
            // One short of the target, as the loop's own step adds it back: a bell at frame 500
            // sets 499.
            frame = std::max(frame, std::min(endFrame, FrameAt(bells_[nextBell_])) - 1);
            continue;
        }
        // Counts half waves, 1760 a second; odd ones are negative.
        const uint64_t phase = (frame - beepStartFrame_) * kBellHz * 2 / sampleRate_;
        const int beep = (phase & 1) != 0 ? -kBellAmplitude : kBellAmplitude;
        for (int c = 0; c < channels_; ++c) {
            int16_t& sample = frames[(frame - firstFrame) * channels_ + c];
            sample = static_cast<int16_t>(std::clamp(sample + beep, -32768, 32767));
        }
    }
}

}  // namespace machine
