// The resident FM driver playing small music blocks of our own on the emulated PC: the OPL2
// registers it writes and when, the status byte, the timer it runs from and the system clock
// beside it, and music data made to break it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fm_driver.h"
#include "harness.h"
#include "machine/fm_resident.h"
#include "machine/opl2.h"
#include "music_fixture.h"
#include "show/payload.h"
#include "storage.h"

namespace {

using machine::Dots;
using machine::Machine;
using machine::TraceEvent;
using machine::TraceKind;
using music_fixture::Cmf;

constexpr uint8_t kVector = 0x80;
constexpr uint16_t kTickCount = 0x006C;

// The client's status byte: in the program's storage, where the driver may write.
PLAYER_STORAGE uint8_t status;

struct OplWrite {
    Dots time;
    uint8_t reg;
    uint8_t value;
};

struct Played {
    std::vector<OplWrite> writes;       // every register write of the driver
    Dots playTime = 0;                  // when function 6 was called
    std::vector<uint8_t> status;        // the status byte, sampled every 10 ms of the run
    uint32_t biosTicks = 0;             // system clock ticks during the run
    std::vector<uint16_t> pitDivisors;  // every count the driver programmed into channel 0
    std::unique_ptr<Machine> machine;
};

// Loads `cmf` into the show payload's music area and runs it through the driver as the music
// client would, for `seconds` of virtual time. `before` may issue extra driver calls.
Played Play(const std::vector<uint8_t>& cmf, double seconds,
            const std::function<void(pc::RegisterBlock&)>& before = {}) {
    std::vector<uint8_t> payload = testing_support::MakePayload();
    std::memcpy(&payload[player::kMusicAreaOffset], cmf.data(),
                std::min<size_t>(cmf.size(), 30000));
    Played played;
    auto run = testing_support::RunOnMachine(
        [&] {
            Machine& m = *Machine::Current();
            status = 0x55;
            const pc::FarAddress statusAddress = pc::AddressOf(&status, 1);
            pc::FarAddress area = m.ShowPayloadAddress();
            area.offset = static_cast<uint16_t>(area.offset + player::kMusicAreaOffset);
            const auto word = [&](uint16_t at) {
                return static_cast<uint16_t>(
                    pc::ReadByte({area.segment, static_cast<uint16_t>(area.offset + at)}) |
                    pc::ReadByte({area.segment, static_cast<uint16_t>(area.offset + at + 1)}) << 8);
            };
            pc::RegisterBlock r{};
            r.bx = 8;
            pc::CallInterrupt(kVector, r);
            r = {};
            r.bx = 1;
            r.dx = statusAddress.segment;
            r.ax = statusAddress.offset;
            pc::CallInterrupt(kVector, r);
            r = {};
            r.bx = 2;
            r.dx = area.segment;
            r.ax = static_cast<uint16_t>(area.offset + word(0x06));
            r.cx = word(0x24);
            pc::CallInterrupt(kVector, r);
            r = {};
            r.bx = 4;
            r.ax = static_cast<uint16_t>(1193180 / (word(0x0C) == 0 ? 96 : word(0x0C)));
            pc::CallInterrupt(kVector, r);
            if (before) before(r);
            const uint32_t ticksBefore = m.BiosDataWord(kTickCount);
            r = {};
            r.bx = 6;
            r.dx = area.segment;
            r.ax = static_cast<uint16_t>(area.offset + word(0x08));
            played.playTime = m.Now();
            pc::CallInterrupt(kVector, r);
            const Dots end = m.Now() + machine::SecondsToDots(seconds);
            while (m.Now() < end) {
                m.IdleUntil(std::min(end, m.Now() + machine::SecondsToDots(0.01)));
                played.status.push_back(status);
            }
            played.biosTicks = m.BiosDataWord(kTickCount) - ticksBefore;
        },
        std::move(payload), {},
        [](Machine& m) {
            m.InstallOpl2(machine::OplCore::kFast);
            machine::InstallFmDriver(m, kVector);
        });
    uint8_t address = 0;
    bool pitLow = true;
    uint16_t pitValue = 0;
    for (const TraceEvent& e : run.machine->trace().Events()) {
        if (e.kind != TraceKind::kPortOut || e.time < played.playTime) continue;
        if (e.port == 0x388) address = e.value;
        if (e.port == 0x389) played.writes.push_back({e.time, address, e.value});
        if (e.port == 0x43) pitLow = true;
        if (e.port == 0x40) {
            if (pitLow) {
                pitValue = e.value;
            } else {
                played.pitDivisors.push_back(static_cast<uint16_t>(pitValue | e.value << 8));
            }
            pitLow = !pitLow;
        }
    }
    played.machine = std::move(run.machine);
    return played;
}

std::vector<OplWrite> WritesTo(const Played& p, uint8_t reg) {
    std::vector<OplWrite> out;
    for (const OplWrite& w : p.writes) {
        if (w.reg == reg) out.push_back(w);
    }
    return out;
}

double SecondsAfterPlay(const Played& p, const OplWrite& w) {
    return machine::DotsToSeconds(w.time - p.playTime);
}

constexpr double kTick = 1.0 / 96;

TEST(FmDriverPlayback, NoteOnAndOffAtTheirTicks) {
    Cmf cmf;
    cmf.instruments = {music_fixture::kSine};
    cmf.Event(10, {0x90, 69, 0x40}).Event(48, {0x90, 69, 0}).Event(48, {0x90, 60, 0x40});
    cmf.Event(24, {0x80, 60, 0x40}).End(0);
    const Played p = Play(cmf.Build(), 2.0);
    const auto b0 = WritesTo(p, 0xB0);
    // A4 is F-number 580 (244h) at block 4; C4 is 345 (159h).
    ASSERT_GE(b0.size(), 4u);
    EXPECT_EQ(b0[0].value, 0x20 | 4 << 2 | 0x02);
    EXPECT_NEAR(SecondsAfterPlay(p, b0[0]), 11 * kTick, kTick / 2);
    EXPECT_EQ(b0[1].value, 4 << 2 | 0x02);  // velocity 0: key off
    EXPECT_NEAR(SecondsAfterPlay(p, b0[1]), 59 * kTick, kTick / 2);
    const auto a0 = WritesTo(p, 0xA0);
    ASSERT_GE(a0.size(), 2u);
    EXPECT_EQ(a0[0].value, 0x44);
    // The second note reuses voice 0, the voice that last played this instrument.
    EXPECT_EQ(b0[2].value, 0x20 | 4 << 2 | 0x01);
    EXPECT_EQ(a0.back().value, 0x59);
    EXPECT_NEAR(SecondsAfterPlay(p, b0[2]), 107 * kTick, kTick / 2);
    EXPECT_EQ(b0[3].value, 4 << 2 | 0x01);  // 8n: key off too
    EXPECT_NEAR(SecondsAfterPlay(p, b0[3]), 131 * kTick, kTick / 2);
}

TEST(FmDriverPlayback, ProgramChangeLoadsTheInstrumentIntoTheVoice) {
    Cmf cmf;
    cmf.instruments = {music_fixture::kSine, music_fixture::kPluck};
    cmf.Event(0, {0xC0, 1})
        .Event(0, {0x90, 64, 0x40})
        .Event(10, {0xC0, 0})
        .Event(0, {0x90, 67, 0x40});
    cmf.Event(10, {0xC0, 9}).Event(0, {0x90, 71, 0x40}).End(10);
    const Played p = Play(cmf.Build(), 1.0);
    // First note, voice 0 (operators 00h/03h): the pluck's bytes.
    const auto& k = music_fixture::kPluck;
    const auto& s = music_fixture::kSine;
    const std::vector<std::pair<uint8_t, uint8_t>> pluckOnVoice0 = {
        {0x20, k[0]}, {0x23, k[1]}, {0x40, k[2]}, {0x43, k[3]}, {0x60, k[4]}, {0x63, k[5]},
        {0x80, k[6]}, {0x83, k[7]}, {0xE0, k[8]}, {0xE3, k[9]}, {0xC0, k[10]}};
    for (const auto& [reg, value] : pluckOnVoice0) {
        const auto w = WritesTo(p, reg);
        ASSERT_FALSE(w.empty()) << std::hex << int(reg);
        EXPECT_EQ(w[0].value, value) << std::hex << int(reg);
    }
    // The second note (voice 0 still sounding) goes to voice 1 with the sine; program 9 is past
    // the table, so the third note keeps the sine and needs no load on voice 2... of the sine.
    EXPECT_EQ(WritesTo(p, 0x21).at(0).value, s[0]);
    EXPECT_EQ(WritesTo(p, 0x44).at(0).value, s[3]);
    EXPECT_EQ(WritesTo(p, 0x22).at(0).value, s[0]);
    EXPECT_EQ(WritesTo(p, 0xB2).at(0).value & 0x20, 0x20);
}

TEST(FmDriverPlayback, RhythmModeDrumsOnChannels11To15) {
    Cmf cmf;
    cmf.instruments = {music_fixture::kSine, music_fixture::kPluck};
    cmf.Event(0, {0xB0, 0x67, 1});
    cmf.Event(0, {0xCB, 1}).Event(0, {0x9B, 36, 0x7F});  // bass drum
    cmf.Event(6, {0x9F, 42, 0x7F});                      // hi-hat
    cmf.Event(6, {0x9B, 36, 0});
    cmf.Event(6, {0x9C, 38, 0x7F});  // snare
    cmf.Event(6, {0xB0, 0x67, 0}).End(6);
    const Played p = Play(cmf.Build(), 1.0);
    std::vector<uint8_t> bd;
    for (const OplWrite& w : WritesTo(p, 0xBD)) bd.push_back(w.value);
    const std::vector<uint8_t> expected = {
        0x20,        // rhythm on
        0x20, 0x30,  // bass drum struck
        0x30, 0x31,  // hi-hat struck beside it
        0x21,        // bass drum off
        0x21, 0x29,  // snare struck
        0x00,        // rhythm off
        0x00,        // end of song: every drum off
    };
    EXPECT_EQ(bd, expected);
    // The bass drum takes the pluck on both operators of voice 6 (10h, 13h).
    EXPECT_EQ(WritesTo(p, 0x30).at(0).value, music_fixture::kPluck[0]);
    EXPECT_EQ(WritesTo(p, 0x33).at(0).value, music_fixture::kPluck[1]);
    EXPECT_EQ(WritesTo(p, 0xC6).at(0).value, music_fixture::kPluck[10]);
}

TEST(FmDriverPlayback, TransposeControllersAndFunction5) {
    struct Case {
        const char* name;
        uint8_t controller;  // 0: none
        uint8_t value;
        int16_t semitones;  // function 5
        uint8_t fnumLow;
        uint8_t b0;
    };
    // A4 is 580 at block 4, the semitone above 615, below 547; a step of value/128 semitone lies
    // between them. An octave up is 580 at block 5.
    const Case cases[] = {
        {"none", 0, 0, 0, 0x44, 0x32},
        {"68h half a semitone up", 0x68, 64, 0, 0x55, 0x32},    // 597
        {"69h half a semitone down", 0x69, 64, 0, 0x33, 0x32},  // 563
        {"68h 127/128 up", 0x68, 127, 0, 0x66, 0x32},           // 614
        {"function 5, +12", 0, 0, 12, 0x44, 0x36},
    };
    for (const Case& c : cases) {
        Cmf cmf;
        cmf.instruments = {music_fixture::kSine};
        if (c.controller != 0) cmf.Event(0, {0xB0, c.controller, c.value});
        cmf.Event(1, {0x90, 69, 0x40}).End(10);
        const Played p = Play(cmf.Build(), 0.5, [&](pc::RegisterBlock& r) {
            r = {};
            r.bx = 5;
            r.ax = static_cast<uint16_t>(c.semitones);
            pc::CallInterrupt(kVector, r);
        });
        ASSERT_FALSE(WritesTo(p, 0xA0).empty()) << c.name;
        EXPECT_EQ(WritesTo(p, 0xA0)[0].value, c.fnumLow) << c.name;
        EXPECT_EQ(WritesTo(p, 0xB0)[0].value, c.b0) << c.name;
    }
}

TEST(FmDriverPlayback, EndOfSongSilencesAndGivesTheClockBack) {
    Cmf cmf;
    cmf.instruments = {music_fixture::kSine};
    for (uint8_t ch = 0; ch < 9; ++ch) cmf.Event(0, {static_cast<uint8_t>(0x90 | ch), 60, 0x40});
    cmf.Event(0, {0xB0, 0x66, 0x07});  // a marker
    cmf.End(48);
    cmf.Event(0, {0x90, 72, 0x40});  // after the end: never played
    const Played p = Play(cmf.Build(), 1.5);
    // Status: FFh while playing, the marker 7 from the first tick, 0 once the song ends.
    ASSERT_FALSE(p.status.empty());
    std::vector<uint8_t> seen;
    for (uint8_t value : p.status) {
        if (seen.empty() || seen.back() != value) seen.push_back(value);
    }
    EXPECT_EQ(seen, (std::vector<uint8_t>{0xFF, 0x07, 0x00}));
    EXPECT_EQ(p.status.size(), 150u);
    EXPECT_NE(p.status[48], 0);  // 0.49 s: the last tick before the end
    for (uint8_t voice = 0; voice < 9; ++voice) {
        const auto b0 = WritesTo(p, static_cast<uint8_t>(0xB0 + voice));
        ASSERT_EQ(b0.size(), 2u) << int(voice);
        EXPECT_EQ(b0[0].value & 0x20, 0x20);
        EXPECT_EQ(b0[1].value & 0x20, 0);
        EXPECT_NEAR(SecondsAfterPlay(p, b0[1]), 49 * kTick, kTick / 2);
    }
    EXPECT_EQ(p.pitDivisors, (std::vector<uint16_t>{1193180 / 96, 0}));
}

TEST(FmDriverPlayback, SystemClockKeepsItsRateWhileMusicPlays) {
    for (const uint16_t rate : {19, 96, 560, 32767}) {
        Cmf cmf;
        cmf.ticksPerSecond = rate;
        cmf.instruments = {music_fixture::kSine};
        cmf.Event(0, {0x90, 60, 0x40}).End(0x0FFFFFFF);
        const Played p = Play(cmf.Build(), 5.0);
        EXPECT_NEAR(p.biosTicks, 5.0 * 18.2065, 1.5) << rate;
    }
}

// Music data made to break the driver: the run must end on time with the system clock going.
TEST(FmDriverPlayback, HostileMusicNeverHangsOrReadsOutsideTheMachine) {
    struct Case {
        const char* name;
        std::vector<uint8_t> cmf;
    };
    std::vector<Case> cases;
    {
        Cmf c;  // the music block's offset points far past the area, into unmapped memory
        c.End(0);
        auto f = c.Build();
        f[0x08] = 0xF0;
        f[0x09] = 0xFF;
        cases.push_back({"music offset outside the area", f});
    }
    {
        Cmf c;  // every byte a continuation byte
        c.instruments = {music_fixture::kSine};
        auto f = c.Build();
        f.resize(30000, 0x80);
        cases.push_back({"endless delta", f});
    }
    {
        Cmf c;  // a note-on cut off at the area's end, then the payload's last bytes
        c.instruments = {music_fixture::kSine};
        auto f = c.Build();
        f.resize(30000 - 2, 0x00);
        f.push_back(0x00);
        f.push_back(0x90);
        cases.push_back({"truncated event at the end", f});
    }
    {
        Cmf c;  // a count of 65535 instruments and program changes to the top of the table
        c.instruments = {music_fixture::kSine};
        for (int i = 0; i < 100; ++i) c.Event(1, {0xC0, 0x7F}).Event(0, {0x90, 60, 0x40});
        auto f = c.Build();
        f[0x24] = 0xFF;
        f[0x25] = 0xFF;
        cases.push_back({"huge instrument count", f});
    }
    {
        Cmf c;  // the whole area full of zero-delta note-ons
        c.instruments = {music_fixture::kSine};
        while (c.music.size() < 29000) c.Event(0, {0x90, 60, 0x40});
        cases.push_back({"flood of events in one tick", c.Build()});
    }
    {
        Cmf c;  // data bytes with no status, a meta event claiming a huge length, sysex
        c.instruments = {music_fixture::kSine};
        c.Event(0, {0x40, 0x40}).Event(0, {0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F});
        c.Event(0, {0xF0, 0x83, 0x00}).Event(0, {0xE0, 0x7F, 0x7F});
        cases.push_back({"no status, huge meta, sysex", c.Build()});
    }
    for (const Case& c : cases) {
        const Played p = Play(c.cmf, 2.0);
        EXPECT_NEAR(p.biosTicks, 2.0 * 18.2065, 1.5) << c.name;
        // The interrupt never holds the machine for long: at most one tick's bounded events.
        EXPECT_LT(machine::DotsToSeconds(p.machine->Now() - p.playTime), 2.05) << c.name;
    }
}

}  // namespace
