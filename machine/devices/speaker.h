// The PC speaker as the video BIOS teletype uses it: the bell (character 07h) is a short
// square-wave beep. The speaker keeps the moments it rang and makes its beeps as samples at the
// rate of the machine's sound stream, which adds them to the FM chip's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/core/timing.h"

namespace machine {

class Speaker {
  public:
    // The beep: an 880 Hz square wave for an eighth of a second.
    static constexpr uint32_t kBellHz = 880;
    static constexpr int kBellAmplitude = 5000;

    // `sampleRate` and `channels` are those of the stream the beeps are mixed into.
    Speaker(uint32_t sampleRate, int channels);

    // The bell rings at virtual time `now`.
    void Ring(Dots now) { bells_.push_back(now); }
    // The times it rang.
    const std::vector<Dots>& Bells() const { return bells_; }

    // Adds the beeps that sound during the frames starting at `firstFrame` (counted from
    // power-on) to `frames` (interleaved), saturating.
    void MixInto(std::span<int16_t> frames, uint64_t firstFrame);
    // The bells rung so far are not heard (nobody listened when they rang).
    void ForgetRung() { nextBell_ = bells_.size(); }

  private:
    uint64_t FrameAt(Dots time) const { return SampleFrameAt(time, sampleRate_); }

    uint32_t sampleRate_;
    int channels_;
    uint64_t bellFrames_;
    std::vector<Dots> bells_;
    size_t nextBell_ = 0;
    uint64_t beepStartFrame_ = 0;
    uint64_t beepUntilFrame_ = 0;
};

}  // namespace machine
