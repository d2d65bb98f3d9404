/*
 * Emulates an OPL2 whose sound is made on demand: MakeFrames brings the sample stream up to a
 * given bus time, and framesMade_ marks how far it has got. Register writes, changes of sinks and
 * the bus's timed events all lead there. Sound must be made before a register changes, so
 * WriteRegister flushes first. The two timers are kept apart from the core and worked out from bus
 * time when the status is read or the control register written.
 */
#include "machine/opl2.h"

#include <adplug/nemuopl.h>
#include <adplug/temuopl.h>

#include <algorithm>

#include "machine/speaker.h"

namespace machine {

namespace {

constexpr uint64_t kFramesPerEvent = 1024;  // about 20 ms between productions when idle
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
        core_ = std::make_unique<CNemuopl>(static_cast<int>(kSampleRate));
    }
    core_->init();
    timers_[0].period = kTimer1Count;
    timers_[1].period = kTimer2Count;
    // The power-on state: every frame made so far was silence.
    framesMade_ = FrameAt(bus.Now());
    speaker_.ForgetRung();
}

Opl2::~Opl2() = default;

// The flush runs with the old list, so the new sink starts at the current frame. Rescheduling is
// needed because NextEventTime depends on whether there is a sink.
void Opl2::AddSink(SampleSink* sink) {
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
    // With no sink the core is not run: the count jumps ahead and the frames between are not made.
    if (sinks_.empty()) {
        framesMade_ = untilFrame;
        speaker_.ForgetRung();
        return;
    }
    while (framesMade_ < untilFrame) {
        // Batches bound the buffer: 2500 frames due go out as 1024, 1024 and 452, each passed on
        // with the index of its first frame.
        const uint64_t count = std::min<uint64_t>(untilFrame - framesMade_, kFramesPerEvent);
        buffer_.resize(count * kChannels);
        core_->update(buffer_.data(), static_cast<int>(count));
        speaker_.MixInto(buffer_, framesMade_);
        for (SampleSink* sink : sinks_) sink->WriteSamples(buffer_, framesMade_);
        framesMade_ += count;
    }
}

// A timer counts from its register value up to 256, so timer 1 runs out after 80 microseconds when
// loaded with 0xFF and after 256 x 80, or 20.48 ms, with 0.
void Opl2::UpdateTimerFlags() {
    const Dots now = bus_.Now();
    for (Timer& t : timers_) {
        if (t.running && !t.masked && !t.flag &&
            now >= t.start + static_cast<Dots>(256 - t.count) * t.period) {
            t.flag = true;
        }
    }
}

uint8_t Opl2::In(uint16_t port) {
    if (port != kAddressPort) return 0xFF;
    UpdateTimerFlags();
    uint8_t status = kStatusOpl2Bits;
    if (timers_[0].flag) status |= kStatusTimer1;
    if (timers_[1].flag) status |= kStatusTimer2;
    if (timers_[0].flag || timers_[1].flag) status |= kStatusIrq;
    return status;
}

void Opl2::Out(uint16_t port, uint8_t value) {
    if (port == kAddressPort) {
        address_ = value;
    } else if (port == kDataPort) {
        WriteRegister(address_, value);
    }
}

void Opl2::WriteRegister(uint8_t reg, uint8_t value) {
    // Every sample before this moment is made with the registers as they were.
    Flush();
    registers_[reg] = value;
    if (reg == kRegisterTimer1) timers_[0].count = value;
    if (reg == kRegisterTimer2) timers_[1].count = value;
    if (reg == kRegisterTimerControl) {
        // Latched first, under the old mask and run bits: a timer that ran out before this write
        // would otherwise lose its flag if the write stops or masks it.
        UpdateTimerFlags();
        if ((value & kTimerControlReset) != 0) {
            timers_[0].flag = timers_[1].flag = false;
            return;  // the reset bit leaves the rest of the register alone
        }
        const Dots now = bus_.Now();
        // Timer 1 has start bit 0x01 and mask bit 0x40, timer 2 has 0x02 and 0x20, so 0x21 starts
        // timer 1 and masks timer 2. A timer already running keeps its start time.
        for (int i = 0; i < 2; ++i) {
            Timer& t = timers_[i];
            const bool start = (value & (1 << i)) != 0;
            t.masked = (value & (0x40 >> i)) != 0;
            if (start && !t.running) t.start = now;
            t.running = start;
        }
        return;
    }
    core_->write(reg, value);
}

}  // namespace machine
