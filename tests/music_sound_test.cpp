// The machine's sound: OPL2 register writes landing on their exact sample, the status port's
// timers as programs detect the chip, the pitch of played notes in the samples and in a WAV
// file of a headless run, and the bell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "host/files/wav.h"
#include "machine/devices/opl2.h"
#include "machine/firmware/fm_resident.h"
#include "music_fixture.h"
#include "pc/pc_devices.h"
#include "show/payload.h"

namespace {

using machine::Dots;
using machine::Machine;
using machine::Opl2;
using machine::OplCore;

// Collects what the chip hands over as one run of left and right samples. The first delivery sets
// the number of the first frame; later ones are appended without looking at theirs, so the index
// holds only while deliveries follow on from each other.
class Capture final : public machine::SampleSink {
  public:
    void WriteSamples(std::span<const int16_t> frames, uint64_t firstFrame) override {
        if (samples.empty()) first = firstFrame;
        samples.insert(samples.end(), frames.begin(), frames.end());
    }
    // Turns a frame number of the run into an index: with first at 100, frame 103 is samples[6].
    // The frame must lie within what was captured, as there is no range check.
    int16_t Left(uint64_t frame) const { return samples[(frame - first) * 2]; }
    uint64_t first = 0;
    std::vector<int16_t> samples;
};

// Left-channel frequency by counting rising zero crossings over [from, to).
double Frequency(const std::vector<int16_t>& interleaved, size_t from, size_t to) {
    // N crossings enclose N - 1 whole periods, so the count less one is divided by the distance
    // from the first crossing to the last. Crossings at frames 100, 200 and 300 make two periods
    // in 200 frames, a frequency of a hundredth of the sample rate. Partial periods at the edges
    // of the window thus do not spoil the result.
    int crossings = 0;
    size_t firstCrossing = 0, lastCrossing = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (interleaved[(i - 1) * 2] < 0 && interleaved[i * 2] >= 0) {
            if (crossings == 0) firstCrossing = i;
            lastCrossing = i;
            ++crossings;
        }
    }
    // One crossing gives no period to measure, and its distance of zero must not become a divisor.
    if (crossings < 2) return 0;
    return (crossings - 1) * static_cast<double>(Opl2::kSampleRate) /
           (lastCrossing - firstCrossing);
}

// Loudness of the left channel over the frames [from, to); an empty range counts as silence
// instead of dividing by zero.
double Rms(const std::vector<int16_t>& interleaved, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(interleaved[i * 2]) * interleaved[i * 2];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

// The register number has to go out first, as the chip applies a data byte to the register last
// selected. Each call costs two port accesses of machine time, which the key-on test below counts
// on.
void WriteOpl(uint8_t reg, uint8_t value) {
    pc::WritePort(pc::kOplAddressPort, reg);
    pc::WritePort(pc::kOplDataPort, value);
}

// A sine on voice 0 at A4 (440 Hz), keyed on by the write of B0h.
void SetUpSine() {
    // The values match those of kSine in the fixture, written straight to voice 0's registers: the
    // modulator at 20h, 40h, 60h and 80h, the carrier three higher.
    WriteOpl(0x01, 0x20);
    WriteOpl(0x20, 0x21);
    WriteOpl(0x23, 0x21);
    WriteOpl(0x40, 0x3F);
    WriteOpl(0x43, 0x00);
    WriteOpl(0x60, 0xF0);
    WriteOpl(0x63, 0xF0);
    WriteOpl(0x80, 0x00);
    WriteOpl(0x83, 0x0F);
    WriteOpl(0xC0, 0x00);
    // Low byte of the pitch. With the later 32h in B0h (key on, block 4, top bits 2) the frequency
    // number is 244h = 580, and 580 * 49716 / 65536 is about 440 Hz.
    WriteOpl(0xA0, 0x44);
}

TEST(Opl2Chip, KeyOnLandsOnItsSample) {
    for (const OplCore core : {OplCore::kNuked, OplCore::kFast}) {
        // Key-on moments on a sample's own time, one dot after it, one dot before the next.
        for (const int64_t shift : {0, 1, -1}) {
            Capture capture;
            uint64_t keyOnFrame = 0;
            testing_support::RunOnMachine(
                [&] {
                    Machine& m = *Machine::Current();
                    SetUpSine();
                    // Two thousand frames ahead leaves time for the wait to end on the chosen dot
                    // and gives the silence check a long stretch to look at.
                    const uint64_t target = Opl2::FrameAt(m.Now()) + 2000;
                    const Dots at = machine::SampleTime(target, Opl2::kSampleRate) + shift -
                                    m.Profile().portAccess;
                    m.IdleUntil(at);
                    WriteOpl(0xB0, 0x32);  // the data write lands one port access after `at`
                    keyOnFrame = Opl2::FrameAt(at + m.Profile().portAccess * 2);
                    m.IdleUntil(m.Now() + machine::SecondsToDots(0.05));
                    m.opl2()->Flush();
                },
                testing_support::MakePayload(), {},
                [&](Machine& m) { m.InstallOpl2(core).AddSink(&capture); });
            // Without some frames before the key-on, the loop below would have nothing to check
            // and would pass for no reason.
            ASSERT_GT(keyOnFrame, capture.first + 10);
            for (uint64_t f = capture.first; f < keyOnFrame; ++f) {
                ASSERT_EQ(capture.Left(f), 0)
                    << "frame " << f << " before the key-on at " << keyOnFrame;
            }
            bool sounded = false;
            // A sine starts from zero and its first samples may still round to 0, so one sample
            // other than zero among the eight frames from the key-on is enough.
            for (uint64_t f = keyOnFrame; f < keyOnFrame + 8; ++f) sounded |= capture.Left(f) != 0;
            EXPECT_TRUE(sounded) << "shift " << shift;
        }
    }
}

TEST(Opl2Chip, TimerFlagsForDetection) {
    uint8_t before = 0, after = 0, cleared = 0;
    testing_support::RunOnMachine(
        [&] {
            Machine& m = *Machine::Current();
            // The usual way to look for an AdLib: 60h masks both timers, then 80h clears their
            // flags, in two writes because the clearing bit makes the chip ignore the others in
            // that byte.
            WriteOpl(0x04, 0x60);
            WriteOpl(0x04, 0x80);
            before = pc::ReadPort(pc::kOplAddressPort);
            // Timer 1 counts up in steps of 80 microseconds, so from FFh it overflows after one
            // step. The 21h starts it with timer 2 masked, and the wait of 100 microseconds covers
            // that step.
            WriteOpl(0x02, 0xFF);
            WriteOpl(0x04, 0x21);
            m.IdleUntil(m.Now() + machine::MicrosecondsToDots(100));
            after = pc::ReadPort(pc::kOplAddressPort);
            WriteOpl(0x04, 0x60);
            WriteOpl(0x04, 0x80);
            cleared = pc::ReadPort(pc::kOplAddressPort);
        },
        testing_support::MakePayload(), {}, [](Machine& m) { m.InstallOpl2(OplCore::kFast); });
    EXPECT_EQ(before & 0xE0, 0x00);
    // The top three bits are the interrupt flag, timer 1 and timer 2. C0h means timer 1 has run
    // out and raised the interrupt flag while timer 2 stayed quiet; the lower bits are masked off.
    EXPECT_EQ(after & 0xE0, 0xC0);
    EXPECT_EQ(cleared & 0xE0, 0x00);
}

TEST(Opl2Chip, BellIsAShortBeep) {
    Capture capture;
    uint64_t bellFrame = 0;
    testing_support::RunOnMachine(
        [&] {
            Machine& m = *Machine::Current();
            // A tenth of a second of silence first, so that the capture holds frames from before
            // the bell to compare with.
            m.IdleUntil(machine::SecondsToDots(0.1));
            bellFrame = Opl2::FrameAt(m.Now());
            m.speaker().Ring(m.Now());
            m.IdleUntil(m.Now() + machine::SecondsToDots(0.5));
            m.opl2()->Flush();
        },
        testing_support::MakePayload(), {},
        [&](Machine& m) { m.InstallOpl2(OplCore::kFast).AddSink(&capture); });
    // From here on positions are counted from the capture's start, as Rms and Frequency expect,
    // and not from the machine's first frame.
    const size_t at = bellFrame - capture.first;
    const size_t eighth = Opl2::kSampleRate / 8;
    EXPECT_EQ(Rms(capture.samples, 0, at), 0);
    EXPECT_GT(Rms(capture.samples, at, at + eighth), 3000);
    EXPECT_NEAR(Frequency(capture.samples, at, at + eighth), 880, 10);
    // The beep may run ten frames past its eighth of a second; after that the samples must be
    // exactly zero up to the end.
    EXPECT_EQ(Rms(capture.samples, at + eighth + 10, capture.samples.size() / 2), 0);
}

// Notes played by the driver: the sound's pitch is the note's.
TEST(FmDriverSound, PitchOfPlayedNotes) {
    struct Note {
        uint8_t key;
        double hz;
    };
    for (const Note note : {Note{69, 440.0}, Note{60, 261.63}, Note{81, 880.0}, Note{45, 110.0}}) {
        music_fixture::Cmf cmf;
        cmf.instruments = {music_fixture::kSine};
        // Selects instrument 0, strikes the key, and lets it go 96 ticks later with a note-on of
        // velocity 0. The end event comes ten ticks after that.
        cmf.Event(0, {0xC0, 0})
            .Event(0, {0x90, note.key, 0x7F})
            .Event(96, {0x90, note.key, 0})
            .End(10);
        const auto file = cmf.Build();
        std::vector<uint8_t> payload = testing_support::MakePayload();
        std::memcpy(&payload[player::kMusicAreaOffset], file.data(), file.size());
        Capture capture;
        testing_support::RunOnMachine(
            [&] {
                Machine& m = *Machine::Current();
                pc::FarAddress area = m.ShowPayloadAddress();
                area.offset = static_cast<uint16_t>(area.offset + player::kMusicAreaOffset);
                pc::RegisterBlock r{};
                // The driver is called directly, without the player: 8 resets it, 2 hands over the
                // instruments, 6 starts the music. Function 4 is left out, so the tick rate is the
                // one the driver has after its reset.
                r.bx = 8;
                pc::CallInterrupt(0x80, r);
                r = {.ax = static_cast<uint16_t>(area.offset + 0x28),
                     .bx = 2,
                     .cx = 1,
                     .dx = area.segment};
                pc::CallInterrupt(0x80, r);
                // With one instrument the events begin at 28h + 16 = 38h within the file.
                // Assigning a fresh block also sets the registers not named here to zero, so
                // nothing is left over from the call before.
                r = {.ax = static_cast<uint16_t>(area.offset + cmf.MusicOffset()),
                     .bx = 6,
                     .dx = area.segment};
                pc::CallInterrupt(0x80, r);
                m.IdleUntil(m.Now() + machine::SecondsToDots(1.5));
                m.opl2()->Flush();
            },
            std::move(payload), {},
            [&](Machine& m) {
                m.InstallOpl2(OplCore::kNuked).AddSink(&capture);
                machine::InstallFmDriver(m, 0x80);
            });
        const size_t frames = capture.samples.size() / 2;
        // Keeps the windows below inside the capture: one reaches to three quarters of a second,
        // the other covers the last tenth.
        ASSERT_GT(frames, Opl2::kSampleRate);
        // The note sounds from the first tick for one second; take the middle half second. Its
        // fast release has ended before the music's end slows voice 0's.
        const size_t from = Opl2::kSampleRate / 4, to = Opl2::kSampleRate * 3 / 4;
        EXPECT_GT(Rms(capture.samples, from, to), 500) << int(note.key);
        // Neighbouring keys lie about 6% apart, so a tolerance of 1% fails a note that is off by
        // even one key.
        EXPECT_NEAR(Frequency(capture.samples, from, to), note.hz, note.hz * 0.01) << int(note.key);
        EXPECT_LT(Rms(capture.samples, frames - Opl2::kSampleRate / 10, frames), 50)
            << int(note.key);
    }
}

}  // namespace
