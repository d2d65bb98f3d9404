// The OPL2 FM synthesis chip at ports 388h (address / status) and 389h (data), and the sound
// output of the machine that it feeds.
//
// The synthesis: the Nuked OPL3 core (accurate, the default; stepped over the one register bank
// of an OPL2, nuked_opl2.c, or libadplug's own where adplug's source was not at hand) or
// libadplug's MAME-derived OPL2 core (fast). Samples are made in virtual time: before a register
// write takes effect, the chip produces every sample that lies before the write's moment, so each
// write lands on its exact sample; a timed event keeps production going between writes. The
// stream also carries the PC speaker's beeps, added to the chip's output.
//
// The chip's two timers (registers 02h-04h) are modelled for the status port, as programs
// detect the chip by starting timer 1 and reading its overflow flag.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "machine/core/devices.h"
#include "machine/core/timing.h"

class Copl;

namespace machine {

class Speaker;

enum class OplCore { kNuked, kFast };

// Receives the machine's sound: interleaved stereo 16-bit frames, `firstFrame` counted from
// the machine's power-on at Opl2::kSampleRate.
class SampleSink {
  public:
    virtual ~SampleSink() = default;
    virtual void WriteSamples(std::span<const int16_t> frames, uint64_t firstFrame) = 0;
};

class Opl2 final : public IoDevice, public TimedDevice {
  public:
    static constexpr uint32_t kSampleRate = 49716;  // the chip's own rate: 14.318 MHz / 288
    static constexpr int kChannels = 2;

    Opl2(DeviceBus& bus, Speaker& speaker, OplCore core);
    ~Opl2() override;

    uint8_t In(uint16_t port) override;
    void Out(uint16_t port, uint8_t value) override;
    // The status: its timer flags are worked out from the clock when read.
    bool ReadsChangeNothing() const override { return true; }
    Dots NextEventTime() const override;
    void RunUntil(Dots now) override;

    // Sound goes to the sinks from the moment they are added; with none the chip keeps its
    // registers but makes no samples.
    void AddSink(SampleSink* sink);
    void RemoveSink(SampleSink* sink);
    // Produces every sample up to the machine's present time; they have all reached the sinks
    // when it returns.
    void Flush();
    // From now on the synthesis runs on a thread of its own, from the register writes stamped
    // with the sample they land on: the same samples, made while the machine runs on. The
    // sinks still get them on the machine's thread and in order, a little later (at the latest
    // by Flush).
    void SynthesizeOnThread();

    // Frames whose sample time lies before `time`: the frame at which a write at `time` lands.
    static uint64_t FrameAt(Dots time) { return SampleFrameAt(time, kSampleRate); }

  private:
    // A timer counts up from its register's value in steps of `period`; at 256 it overflows,
    // sets its flag (unless masked) and counts on from the register's value again.
    struct Timer {
        Dots nextOverflow = 0;  // while running
        Dots period = 0;        // one count
        uint8_t count = 0;
        bool running = false;
        bool masked = false;
        bool flag = false;
        Dots Length() const { return static_cast<Dots>(256 - count) * period; }
    };
    // Work for the synthesis thread: make `frames` frames, then write `reg` (none when < 0).
    struct Step {
        uint32_t frames;
        int16_t reg;
        uint8_t value;
    };
    struct Batch {
        uint64_t firstFrame = 0;
        uint64_t frames = 0;
        std::vector<Step> steps;
        std::vector<int16_t> samples;
        bool done = false;
    };
    void MakeFrames(uint64_t untilFrame);
    void Deliver(std::span<int16_t> samples, uint64_t firstFrame);
    void WriteRegister(uint8_t reg, uint8_t value);
    void UpdateTimerFlags();
    void Submit();
    void DeliverDone(bool wait, size_t mostQueued);
    void SynthesisThread();

    DeviceBus& bus_;
    Speaker& speaker_;
    std::unique_ptr<Copl> core_;
    std::vector<SampleSink*> sinks_;
    std::vector<int16_t> buffer_;
    uint64_t framesMade_ = 0;
    uint8_t address_ = 0;
    Timer timers_[2];

    // The synthesis thread, once started; batches are made in order and delivered in order.
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable made_;
    std::deque<std::unique_ptr<Batch>> batches_;  // submitted, oldest first
    std::unique_ptr<Batch> filling_;              // being written by the machine's thread
    bool stopping_ = false;
};

}  // namespace machine
