/*
 * Turns timed port writes into the stereo sample stream, with the PC speaker's beeps mixed in. A
 * data write first brings the stream up to the bus's present time through MakeFrames and then
 * changes the register, so sound and registers stay in step. Without a thread the core is called
 * directly; once SynthesizeOnThread has run, frames and writes are queued as steps in batches, and
 * finished batches come back through DeliverDone. framesMade_ is the stream position both ways
 * share. The timers need no events of their own: their flags are worked out from the clock when
 * needed.
 */
#include "machine/devices/opl2.h"

#include <adplug/temuopl.h>
#ifndef VGASHOW_NUKED_OPL2
#include <adplug/nemuopl.h>
#endif

#include <algorithm>
#include <new>

#include "machine/devices/speaker.h"
#ifdef VGASHOW_NUKED_OPL2
#include "machine/devices/nuked_opl2.h"
#include "pc/pc_devices.h"
#endif

namespace machine {

namespace {

#ifdef VGASHOW_NUKED_OPL2
// The accurate core stepped as an OPL2 (nuked_opl2.c), behind the library's core interface.
class NukedOpl2Core final : public Copl {
  public:
    explicit NukedOpl2Core(uint32_t rate) : core_(NukedOpl2_New(rate)) {
        // The factory returns null when out of memory; throwing here spares the other methods a
        // null check.
        if (core_ == nullptr) throw std::bad_alloc();
    }
    ~NukedOpl2Core() override { NukedOpl2_Free(core_); }
    NukedOpl2Core(const NukedOpl2Core&) = delete;
    NukedOpl2Core& operator=(const NukedOpl2Core&) = delete;

    void write(int reg, int val) override {
        NukedOpl2_Write(core_, static_cast<uint8_t>(reg), static_cast<uint8_t>(val));
    }
    void init() override { NukedOpl2_Reset(core_); }
    void update(short* buf, int samples) override {
        NukedOpl2_Generate(core_, buf, static_cast<uint32_t>(samples));
    }

  private:
    NukedOpl2* core_;
};
#endif

constexpr uint64_t kFramesPerEvent = 1024;  // about 20 ms between productions when idle
constexpr uint64_t kFramesPerBatch = 4096;  // work handed to the synthesis thread at a time
constexpr size_t kMostBatchesQueued = 16;   // then the machine waits for the synthesis
constexpr uint8_t kRegisterTimer1 = 0x02;
constexpr uint8_t kRegisterTimer2 = 0x03;
constexpr uint8_t kRegisterTimerControl = 0x04;
constexpr uint8_t kTimerControlReset = 0x80;
constexpr uint8_t kStatusIrq = 0x80;
constexpr uint8_t kStatusTimer1 = 0x40;
constexpr uint8_t kStatusTimer2 = 0x20;
constexpr uint8_t kStatusOpl2Bits = 0x06;  // the low bits an OPL2 reads back
constexpr Dots kTimer1Count = MicrosecondsToDots(80.0);
constexpr Dots kTimer2Count = MicrosecondsToDots(320.0);

}  // namespace

Opl2::Opl2(DeviceBus& bus, Speaker& speaker, OplCore core) : bus_(bus), speaker_(speaker) {
    if (core == OplCore::kFast) {
        core_ = std::make_unique<CTemuopl>(static_cast<int>(kSampleRate), true, true);
    } else {
#ifdef VGASHOW_NUKED_OPL2
        core_ = std::make_unique<NukedOpl2Core>(kSampleRate);
#else
        core_ = std::make_unique<CNemuopl>(static_cast<int>(kSampleRate));
#endif
    }
    core_->init();
    timers_[0].period = kTimer1Count;
    timers_[1].period = kTimer2Count;
    // The power-on state: every frame made so far was silence.
    framesMade_ = FrameAt(bus.Now());
    speaker_.ForgetRung();
}

// Stopping takes precedence over queued work, so batches not yet made are dropped; a caller who
// wants them must Flush first. The flag is set under the mutex so that the thread cannot miss it
// between testing its condition and going to sleep, and the join keeps core_ alive until the
// thread has left it.
Opl2::~Opl2() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    thread_.join();
}

void Opl2::SynthesizeOnThread() {
    if (thread_.joinable()) return;
    // The other methods test thread_.joinable() and then use filling_, so the first batch has to
    // exist before the thread starts.
    filling_ = std::make_unique<Batch>();
    filling_->firstFrame = framesMade_;
    thread_ = std::thread([this] { SynthesisThread(); });
}

void Opl2::SynthesisThread() {
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] {
                if (stopping_) return true;
                for (const auto& b : batches_) {
                    if (!b->done) return true;
                }
                return false;
            });
            if (stopping_) return;
            // Taking the oldest unfinished batch keeps the register writes in order. The pointer
            // stays good after the lock is released because DeliverDone removes a batch only once
            // it is done.
            for (const auto& b : batches_) {
                if (!b->done) {
                    batch = b.get();
                    break;
                }
            }
        }
        // The core is this thread's alone once it runs: the same calls, in the same order, as
        // the machine's thread would have made.
        batch->samples.resize(batch->frames * kChannels);
        int16_t* out = batch->samples.data();
        for (const Step& step : batch->steps) {
            if (step.frames > 0) {
                core_->update(out, static_cast<int>(step.frames));
                out += step.frames * kChannels;
            }
            if (step.reg >= 0) core_->write(step.reg, step.value);
        }
        {
            std::lock_guard lock(mutex_);
            batch->done = true;
        }
        made_.notify_all();
    }
}

void Opl2::Submit() {
    // The test is on steps, not frames, as a batch of register writes alone must also reach the
    // core.
    if (filling_->steps.empty()) return;
    auto next = std::make_unique<Batch>();
    next->firstFrame = filling_->firstFrame + filling_->frames;
    {
        std::lock_guard lock(mutex_);
        batches_.push_back(std::move(filling_));
    }
    filling_ = std::move(next);
    work_.notify_all();
}

// Hands finished batches to the sinks, oldest first. With `wait` it blocks until the queue is
// empty; without, it blocks only while more than mostQueued batches remain: with 17 queued and a
// limit of 16 it waits for the front one, and with 16 it returns if that one is unfinished.
void Opl2::DeliverDone(bool wait, size_t mostQueued) {
    for (;;) {
        std::unique_ptr<Batch> batch;
        {
            std::unique_lock lock(mutex_);
            if (batches_.empty()) return;
            if (!batches_.front()->done) {
                if (!wait && batches_.size() <= mostQueued) return;
                made_.wait(lock, [&] { return batches_.front()->done; });
            }
            // Taken out under the lock but delivered after it, so a slow sink does not hold up the
            // synthesis thread.
            batch = std::move(batches_.front());
            batches_.pop_front();
        }
        if (!batch->samples.empty()) Deliver(batch->samples, batch->firstFrame);
    }
}

void Opl2::Deliver(std::span<int16_t> samples, uint64_t firstFrame) {
    speaker_.MixInto(samples, firstFrame);
    for (SampleSink* sink : sinks_) sink->WriteSamples(samples, firstFrame);
}

void Opl2::AddSink(SampleSink* sink) {
    // Flushing first keeps earlier frames from the new sink. The reschedule follows because
    // NextEventTime depends on whether there are sinks.
    Flush();
    sinks_.push_back(sink);
    bus_.RescheduleEvents();
}

void Opl2::RemoveSink(SampleSink* sink) {
    Flush();
    std::erase(sinks_, sink);
    bus_.RescheduleEvents();
}

void Opl2::Flush() {
    MakeFrames(FrameAt(bus_.Now()));
    if (thread_.joinable()) {
        Submit();
        DeliverDone(true, 0);
    }
}

Dots Opl2::NextEventTime() const {
    if (sinks_.empty()) return ~Dots{0};
    return SampleTime(framesMade_ + kFramesPerEvent, kSampleRate);
}

void Opl2::RunUntil(Dots now) {
    MakeFrames(FrameAt(now));
}

void Opl2::MakeFrames(uint64_t untilFrame) {
    if (untilFrame <= framesMade_) return;
    // With no sinks the stream position jumps ahead without stepping the core, and bells rung in
    // the gap are dropped.
    if (sinks_.empty()) {
        framesMade_ = untilFrame;
        speaker_.ForgetRung();
        if (thread_.joinable()) {
            // The register writes so far still go to the core, with the next batch; the
            // stream goes on from here.
            if (filling_->frames > 0 || filling_->steps.size() >= kFramesPerBatch) Submit();
            filling_->firstFrame = untilFrame;
        }
        return;
    }
    while (framesMade_ < untilFrame) {
        // 2500 frames due are made as 1024, 1024 and 452.
        const uint64_t count = std::min<uint64_t>(untilFrame - framesMade_, kFramesPerEvent);
        if (thread_.joinable()) {
            filling_->steps.push_back(Step{static_cast<uint32_t>(count), -1, 0});
            filling_->frames += count;
        } else {
            buffer_.resize(count * kChannels);
            core_->update(buffer_.data(), static_cast<int>(count));
            Deliver(buffer_, framesMade_);
        }
        framesMade_ += count;
    }
    if (thread_.joinable() && filling_->frames >= kFramesPerBatch) {
        Submit();
        DeliverDone(false, kMostBatchesQueued);
    }
}

void Opl2::UpdateTimerFlags() {
    const Dots now = bus_.Now();
    for (Timer& t : timers_) {
        if (!t.running || now < t.nextOverflow) continue;
        // A masked timer goes on counting but leaves its flag alone. With overflows 80 apart, the
        // next due at 100 and now at 270, those at 100, 180 and 260 have passed and the next
        // becomes 340.
        if (!t.masked) t.flag = true;
        // The overflows up to now; the next one is a whole count on from the last.
        t.nextOverflow += ((now - t.nextOverflow) / t.Length() + 1) * t.Length();
    }
}

uint8_t Opl2::In(uint16_t port) {
    if (port != pc::kOplAddressPort) return 0xFF;
    UpdateTimerFlags();
    uint8_t status = kStatusOpl2Bits;
    if (timers_[0].flag) status |= kStatusTimer1;
    if (timers_[1].flag) status |= kStatusTimer2;
    if (timers_[0].flag || timers_[1].flag) status |= kStatusIrq;
    return status;
}

void Opl2::Out(uint16_t port, uint8_t value) {
    if (port == pc::kOplAddressPort) {
        address_ = value;
    } else if (port == pc::kOplDataPort) {
        WriteRegister(address_, value);
    }
}

void Opl2::WriteRegister(uint8_t reg, uint8_t value) {
    // Every sample before this moment is made with the registers as they were.
    MakeFrames(FrameAt(bus_.Now()));
    if (reg == kRegisterTimer1) timers_[0].count = value;
    if (reg == kRegisterTimer2) timers_[1].count = value;
    if (reg == kRegisterTimerControl) {
        // Overflows up to now are judged under the old mask, before the write changes it.
        UpdateTimerFlags();
        if ((value & kTimerControlReset) != 0) {
            timers_[0].flag = timers_[1].flag = false;
            return;  // the reset bit leaves the rest of the register alone
        }
        const Dots now = bus_.Now();
        // Timer 1 starts on bit 0 and is masked by bit 6, timer 2 by bits 1 and 5: 21h starts
        // timer 1 and masks timer 2. A timer already running keeps its next overflow; only a
        // stopped one begins a fresh count.
        for (int i = 0; i < 2; ++i) {
            Timer& t = timers_[i];
            const bool start = (value & (1 << i)) != 0;
            t.masked = (value & (0x40 >> i)) != 0;
            if (start && !t.running) t.nextOverflow = now + t.Length();
            t.running = start;
        }
        return;
    }
    if (thread_.joinable()) {
        // A step of no frames: the write takes effect after the frames MakeFrames has just queued.
        filling_->steps.push_back(Step{0, reg, value});
    } else {
        core_->write(reg, value);
    }
}

}  // namespace machine
