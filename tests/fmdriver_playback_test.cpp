// The resident FM driver playing small music blocks of our own on the emulated PC: the OPL2
// registers it writes and when, the status byte, the timer it runs from and the system clock
// beside it, and music data made to break it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fm_driver.h"
#include "harness.h"
#include "machine/devices/opl2.h"
#include "machine/firmware/fm_resident.h"
#include "music_fixture.h"
#include "pc/pc_devices.h"
#include "pc/pc_layout.h"
#include "show/payload.h"
#include "storage.h"

namespace {

using machine::Dots;
using machine::Machine;
using machine::TraceEvent;
using machine::TraceKind;
using music_fixture::Cmf;

constexpr uint8_t kVector = 0x80;

// The client's status byte: in the program's storage, where the driver may write.
PLAYER_STORAGE uint8_t status;

struct OplWrite {
    Dots time;
    uint8_t reg;
    uint8_t value;
};

struct Played {
    std::vector<OplWrite> resetWrites;  // the register writes of the calls before function 6
    std::vector<OplWrite> writes;       // every register write of the driver from function 6
    Dots playTime = 0;                  // when function 6 was called
    std::vector<uint8_t> status;        // the status byte, sampled every 10 ms of the run
    std::vector<std::pair<Dots, uint16_t>> ticks;  // the BIOS tick count, sampled with it
    uint32_t biosTicks = 0;                        // system clock ticks during the run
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
            r.ax = static_cast<uint16_t>(pc::kPitInputHz / (word(0x0C) == 0 ? 96 : word(0x0C)));
            pc::CallInterrupt(kVector, r);
            if (before) before(r);
            const uint32_t ticksBefore = m.BiosDataWord(pc::bda::kTickCount);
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
                played.ticks.emplace_back(m.Now(), m.BiosDataWord(pc::bda::kTickCount));
            }
            played.biosTicks = m.BiosDataWord(pc::bda::kTickCount) - ticksBefore;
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
        if (e.kind != TraceKind::kPortOut) continue;
        if (e.port == pc::kOplAddressPort) address = e.value;
        if (e.port == pc::kOplDataPort) {
            (e.time < played.playTime ? played.resetWrites : played.writes)
                .push_back({e.time, address, e.value});
        }
        if (e.time < played.playTime) continue;
        if (e.port == pc::kPitCommandPort) pitLow = true;
        if (e.port == pc::kPitChannel0Port) {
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

// The writes to `registers` (all when empty), in order, as "RR=VV" separated by blanks.
std::string Log(const std::vector<OplWrite>& writes, const std::vector<uint8_t>& registers = {}) {
    std::string out;
    char item[8];
    for (const OplWrite& w : writes) {
        if (!registers.empty() &&
            std::find(registers.begin(), registers.end(), w.reg) == registers.end()) {
            continue;
        }
        std::snprintf(item, sizeof item, "%02X=%02X", w.reg, w.value);
        if (!out.empty()) out += ' ';
        out += item;
    }
    return out;
}

// The voice of every key-on, in order, as "0 1 ...".
std::string KeyOnVoices(const Played& p) {
    std::string out;
    for (const OplWrite& w : p.writes) {
        if (w.reg < 0xB0 || w.reg > 0xB8 || (w.value & 0x20) == 0) continue;
        if (!out.empty()) out += ' ';
        out += std::to_string(w.reg - 0xB0);
    }
    return out;
}

// A note on and its note-off one tick later.
Cmf& Note(Cmf& cmf, uint8_t channel, uint8_t key, uint8_t velocity) {
    return cmf.Event(0, {static_cast<uint8_t>(0x90 | channel), key, velocity})
        .Event(1, {static_cast<uint8_t>(0x90 | channel), key, 0});
}

// The register writes that small pieces of our own make, one fact of the driver each. The
// instruments: 0 the sine, 1 the pluck, 2 the sine with a carrier of key scale level 2 and level
// 10. Velocity 40h scales the sine's carrier level 0 to 10h: 63 - 63 * (40h + 128) / 256.
TEST(FmDriverPlayback, RegisterWritesOfSmallPieces) {
    music_fixture::Instrument scaled = music_fixture::kSine;
    scaled[3] = 0x8A;
    struct Case {
        const char* name;
        std::function<void(Cmf&)> music;
        std::function<std::string(const Played&)> view;
        std::string expected;
    };
    const auto registers = [](std::initializer_list<uint8_t> list) {
        return [kept = std::vector<uint8_t>(list)](const Played& p) { return Log(p.writes, kept); };
    };
    const auto all = [](const Played& p) { return Log(p.writes); };
    // A note on channel 0 one tick in, after a transpose controller; it sounds at the end.
    const auto transposed = [](uint8_t controller, uint8_t value, uint8_t key) {
        return [=](Cmf& c) { c.Event(0, {0xB0, controller, value}).Event(1, {0x90, key, 0x40}); };
    };
    // The sine loaded into voice 0 (operators 00h and 03h) and into voice 1 (01h and 04h):
    // 20h, 20h, 40h modulator, 60h, 60h, 80h, 80h, E0h, E0h, C0h; the carrier's level follows
    // at the key-on, scaled.
    const std::string sine0 = "20=21 23=21 40=3F 60=F0 63=F0 80=00 83=0F E0=00 E3=00 C0=00 ";
    const std::string sine1 = "21=21 24=21 41=3F 61=F0 64=F0 81=00 84=0F E1=00 E4=00 C1=00 ";
    // The end of the music: voice 0's carrier 13h six times, then BDh with no drum keyed.
    const std::string end = "83=13 83=13 83=13 83=13 83=13 83=13 BD=";
    const Case cases[] = {
        // The carrier's level before each key-on, KSL kept: 63 - (63 - 10) * (v + 128) / 256.
        {"velocity ramp 127, 96, 64, 32, 1",
         [](Cmf& c) {
             c.Event(0, {0xC0, 2});
             for (uint8_t v : {127, 96, 64, 32, 1}) Note(c, 0, 60, v);
         },
         registers({0x43}), "43=8B 43=91 43=98 43=9E 43=A5"},
        // Struck again before its own note-off in one tick: a second voice, and the note-off
        // ends the lower voice. C4 is F-number 343 (157h) in block 4.
        {"two notes on one key in one tick",
         [](Cmf& c) {
             c.Event(0, {0x90, 60, 0x40}).Event(10, {0x90, 60, 0x40}).Event(0, {0x90, 60, 0});
             c.Event(10, {0x90, 60, 0});
         },
         registers({0xB0, 0xB1}), "B0=31 B1=31 B0=11 B1=11"},
        // A4 struck on voice 1, then again on voice 0 (channel 0's own free voice, its
        // instrument kept): the first release ends voice 0, the one struck last.
        {"a key struck twice, then released twice",
         [](Cmf& c) {
             c.Event(0, {0x90, 60, 0x40}).Event(0, {0x90, 69, 0x40});
             c.Event(1, {0x90, 60, 0}).Event(0, {0x90, 69, 0x40});
             c.Event(1, {0x90, 69, 0}).Event(1, {0x90, 69, 0});
         },
         all,
         sine0 + "43=10 A0=57 B0=31 " + sine1 +
             "44=10 A1=41 B1=32 A0=57 B0=11 43=10 A0=41 B0=32 A0=41 B0=12 A1=41 B1=12 " + end +
             "C0"},
        // Channel 0's program change gives voice 0 up; channel 1's note takes it as a voice
        // no channel claims (before voice 1, never played) and loads it, though it holds the
        // sine already. D4 is 385 (181h).
        {"a program change frees a voice for another channel",
         [](Cmf& c) {
             c.Event(0, {0x90, 60, 0x40}).Event(1, {0x90, 60, 0}).Event(0, {0xC0, 1});
             c.Event(0, {0x91, 62, 0x40});
         },
         all,
         sine0 + "43=10 A0=57 B0=31 A0=57 B0=11 " + sine0 + "43=10 A0=81 B0=31 " + end +
             "C0 A0=81 B0=11"},
        // A program change to the instrument the channel plays: its next note loads it again.
        {"a reload of the same instrument",
         [](Cmf& c) {
             Note(c, 0, 60, 0x40);
             c.Event(0, {0xC0, 0}).Event(0, {0x90, 60, 0x40});
         },
         all,
         sine0 + "43=10 A0=57 B0=31 A0=57 B0=11 " + sine0 + "43=10 A0=57 B0=31 " + end +
             "C0 A0=57 B0=11"},
        // Voices: first the channel's own free voice, else one no channel claims; a program
        // change gives the channel's voices up.
        {"program change between notes on one channel",
         [](Cmf& c) {
             c.Event(0, {0x90, 60, 0x40}).Event(0, {0x91, 62, 0x40});
             c.Event(1, {0x90, 60, 0}).Event(0, {0x91, 62, 0});
             c.Event(1, {0x91, 64, 0x40}).Event(0, {0x90, 65, 0x40}).Event(0, {0x92, 67, 0x40});
             c.Event(1, {0x91, 64, 0}).Event(0, {0x90, 65, 0}).Event(0, {0x92, 67, 0});
             c.Event(1, {0xC0, 1});
             Note(c, 0, 60, 0x40);
         },
         KeyOnVoices, "0 1 1 0 2 0"},
        // All nine voices played: a channel with no voice of its own takes the lowest free.
        {"every voice played once, then a new channel",
         [](Cmf& c) {
             for (uint8_t ch = 0; ch < 9; ++ch)
                 c.Event(0, {static_cast<uint8_t>(0x90 | ch), 60, 0x40});
             for (uint8_t ch = 1; ch < 9; ++ch)
                 c.Event(ch == 1, {static_cast<uint8_t>(0x90 | ch), 60, 0});
             Note(c, 9, 72, 0x40);
         },
         KeyOnVoices, "0 1 2 3 4 5 6 7 8 1"},
        // Transpose in 1/64 semitone: the value's floor quarter. A4 is 577 (241h) in block 4;
        // 68h 127 is 31/64 up, 593; 69h 1 is 1/64 down, the top of G#4, 576. C4 is 343, 68h 12
        // 344; 69h 12 takes it to 61/64 of the B below, 684 (2ACh) in block 3, 69h 1 to 685.
        // B4 is 647: 68h 127 666 (29Ah) in block 4; 69h 12 646 (286h).
        {"68h 0 at A4", transposed(0x68, 0, 69), registers({0xA0, 0xB0}),
         "A0=41 B0=32 A0=41 B0=12"},
        {"68h 64 at A4", transposed(0x68, 64, 69), registers({0xA0, 0xB0}),
         "A0=49 B0=32 A0=49 B0=12"},
        {"68h 127 at A4", transposed(0x68, 127, 69), registers({0xA0, 0xB0}),
         "A0=51 B0=32 A0=51 B0=12"},
        {"69h 1 at A4", transposed(0x69, 1, 69), registers({0xA0, 0xB0}),
         "A0=40 B0=32 A0=40 B0=12"},
        {"69h 127 at A4", transposed(0x69, 127, 69), registers({0xA0, 0xB0}),
         "A0=30 B0=32 A0=30 B0=12"},
        {"68h 12 at C4", transposed(0x68, 12, 60), all,
         sine0 + "43=10 A0=58 B0=31 " + end + "C0 A0=58 B0=11"},
        {"69h 12 at C4", transposed(0x69, 12, 60), all,
         sine0 + "43=10 A0=AC B0=2E " + end + "C0 A0=AC B0=0E"},
        {"69h 1 at C4", transposed(0x69, 1, 60), registers({0xA0, 0xB0}),
         "A0=AD B0=2E A0=AD B0=0E"},
        {"68h 127 at B4", transposed(0x68, 127, 71), all,
         sine0 + "43=10 A0=9A B0=32 " + end + "C0 A0=9A B0=12"},
        {"69h 12 at B4", transposed(0x69, 12, 71), all,
         sine0 + "43=10 A0=86 B0=32 " + end + "C0 A0=86 B0=12"},
        // A new value replaces the old, and the sounding note follows with its key kept.
        {"68h then 69h retune the sounding note",
         [](Cmf& c) {
             c.Event(0, {0x90, 69, 0x40}).Event(1, {0xB0, 0x68, 127}).Event(1, {0xB0, 0x69, 1});
         },
         registers({0xA0, 0xB0}), "A0=41 B0=32 A0=51 B0=32 A0=40 B0=32 A0=40 B0=12"},
        // Rhythm mode: BDh with deep tremolo and vibrato; at the program change the bass drum
        // loads both operators of voice 6 (10h, 13h) as a melodic voice does, the snare its
        // one operator (14h: 20h, 60h, 80h, E0h) and voice 7's C0h; each hit writes the
        // sounding operator's level scaled, the drum voice's pitch and BDh.
        {"drum loads and hits in rhythm mode",
         [](Cmf& c) {
             c.Event(0, {0xB0, 0x67, 1}).Event(0, {0xCB, 1}).Event(0, {0xCC, 1});
             c.Event(1, {0x9B, 36, 64}).Event(1, {0x9B, 36, 0}).Event(0, {0x9C, 38, 127});
         },
         all,
         "BD=E0 30=02 33=01 50=1A 70=F5 73=F6 90=33 93=44 F0=01 F3=00 C6=0A "
         "34=02 74=F5 94=33 F4=01 C7=0A "
         "53=13 A6=57 B6=09 BD=F0 BD=E0 54=1B A7=81 B7=09 BD=E8 " +
             end + "E0"},
        // The hi-hat's note-off with its bit clear writes BDh all the same.
        {"drum note-off with its bit clear",
         [](Cmf& c) {
             c.Event(0, {0xB0, 0x67, 1}).Event(1, {0x9F, 42, 0});
         },
         all, "BD=E0 BD=E0 " + end + "E0"},
        // End of song: the drum bits cleared in BDh, rhythm mode left on, then the notes that
        // still sound let go (A0h, then B0h).
        {"end of song in rhythm mode",
         [](Cmf& c) {
             c.Event(0, {0xB0, 0x67, 1}).Event(0, {0x90, 60, 0x40}).Event(0, {0x9B, 36, 0x40});
         },
         all,
         "BD=E0 " + sine0 +
             "43=10 A0=57 B0=31 30=21 33=21 50=3F 70=F0 73=F0 90=00 93=0F F0=00 F3=00 C6=00 "
             "53=10 A6=57 B6=09 BD=F0 " +
             end + "E0 A0=57 B0=11"},
    };
    for (const Case& c : cases) {
        Cmf cmf;
        cmf.instruments = {music_fixture::kSine, music_fixture::kPluck, scaled};
        c.music(cmf);
        cmf.End(1);
        const Played p = Play(cmf.Build(), 1.0);
        EXPECT_EQ(c.view(p), c.expected) << c.name;
    }
}

// The pitch table, worked out anew: every entry is the equal-tempered F-number it rounds, and
// none lies so near a half that another way of reckoning it could round it the other way.
TEST(FmDriverPitch, TableIsTheScaleIn64thsOfASemitone) {
    double nearestHalf = 1;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 64; ++j) {
            const double exact = 440.0 * 65536 / 50000 * std::exp2((i - 9) / 12.0 + j / 768.0);
            EXPECT_EQ(fmdriver::kPitchFnum[i][j], std::lround(exact)) << i << ' ' << j;
            nearestHalf = std::min(nearestHalf, std::abs(exact - std::floor(exact) - 0.5));
        }
    }
    EXPECT_GT(nearestHalf, 0.001);
    // The edges of the note range: MIDI 0 with a downward offset stays at C in block 0, at half
    // its F-number; G9 and above stop at the top pitch, doubled into block 7.
    EXPECT_EQ(fmdriver::BlockAndFnumFor(0, -256), 343 >> 1);
    EXPECT_EQ(fmdriver::BlockAndFnumFor(127, 255), 7 << 10 | 1023);
}

// Function 8: wave select on, no keyboard split, deep tremolo and vibrato, then every voice
// the default patch (modulator / carrier) and key off.
TEST(FmDriverPlayback, ResetWritesTheDefaultPatch) {
    Cmf cmf;
    cmf.End(0);
    const Played p = Play(cmf.Build(), 0.1);
    std::string expected = "01=20 08=00 BD=C0";
    const auto add = [&](int reg, int value) {
        char item[8];
        std::snprintf(item, sizeof item, " %02X=%02X", reg & 0xFF, value & 0xFF);
        expected += item;
    };
    const uint8_t modulator[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
    const uint8_t patch[2][5] = {{0x01, 0x4F, 0xF1, 0x53, 0x00}, {0x11, 0x00, 0xF2, 0x74, 0x00}};
    const uint8_t base[5] = {0x20, 0x40, 0x60, 0x80, 0xE0};
    for (int voice = 0; voice < 9; ++voice) {
        for (int op = 0; op < 2; ++op) {
            for (int i = 0; i < 5; ++i) add(base[i] + modulator[voice] + 3 * op, patch[op][i]);
        }
        add(0xB0 + voice, 0);
    }
    EXPECT_EQ(Log(p.resetWrites), expected);
}

TEST(FmDriverPlayback, NoteOnAndOffAtTheirTicks) {
    Cmf cmf;
    cmf.instruments = {music_fixture::kSine};
    cmf.Event(10, {0x90, 69, 0x40}).Event(48, {0x90, 69, 0}).Event(48, {0x90, 60, 0x40});
    cmf.Event(24, {0x80, 60, 0x40}).End(0);
    const Played p = Play(cmf.Build(), 2.0);
    const auto b0 = WritesTo(p, 0xB0);
    // A4 is F-number 577 (241h) at block 4; C4 is 343 (157h).
    ASSERT_GE(b0.size(), 4u);
    EXPECT_EQ(b0[0].value, 0x20 | 4 << 2 | 0x02);
    EXPECT_NEAR(SecondsAfterPlay(p, b0[0]), 11 * kTick, kTick / 2);
    EXPECT_EQ(b0[1].value, 4 << 2 | 0x02);  // velocity 0: key off
    EXPECT_NEAR(SecondsAfterPlay(p, b0[1]), 59 * kTick, kTick / 2);
    const auto a0 = WritesTo(p, 0xA0);
    ASSERT_GE(a0.size(), 2u);
    EXPECT_EQ(a0[0].value, 0x41);
    // The second note reuses voice 0, the voice this channel played last.
    EXPECT_EQ(b0[2].value, 0x20 | 4 << 2 | 0x01);
    EXPECT_EQ(a0.back().value, 0x57);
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
    // First note, voice 0 (operators 00h/03h): the pluck's bytes, the carrier's level 4 scaled
    // by velocity 40h to 13h.
    const auto& k = music_fixture::kPluck;
    const auto& s = music_fixture::kSine;
    const std::vector<std::pair<uint8_t, uint8_t>> pluckOnVoice0 = {
        {0x20, k[0]}, {0x23, k[1]}, {0x40, k[2]}, {0x43, 0x13}, {0x60, k[4]}, {0x63, k[5]},
        {0x80, k[6]}, {0x83, k[7]}, {0xE0, k[8]}, {0xE3, k[9]}, {0xC0, k[10]}};
    for (const auto& [reg, value] : pluckOnVoice0) {
        const auto w = WritesTo(p, reg);
        ASSERT_FALSE(w.empty()) << std::hex << int(reg);
        EXPECT_EQ(w[0].value, value) << std::hex << int(reg);
    }
    // The second note (voice 0 still sounding) goes to voice 1 with the sine (its carrier's
    // level 0 scaled to 10h); program 9 is past the table, so the third note, on voice 2, keeps
    // the sine.
    EXPECT_EQ(WritesTo(p, 0x21).at(0).value, s[0]);
    EXPECT_EQ(WritesTo(p, 0x44).at(0).value, 0x10);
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
        0xE0,  // rhythm on, with deep tremolo and vibrato
        0xF0,  // bass drum struck
        0xF1,  // hi-hat struck beside it
        0xE1,  // bass drum off
        0xE9,  // snare struck
        0xC0,  // rhythm off: every drum off
        0xC0,  // the end of the music
    };
    EXPECT_EQ(bd, expected);
    // The bass drum takes the pluck on both operators of voice 6 (10h, 13h).
    EXPECT_EQ(WritesTo(p, 0x30).at(0).value, music_fixture::kPluck[0]);
    EXPECT_EQ(WritesTo(p, 0x33).at(0).value, music_fixture::kPluck[1]);
    EXPECT_EQ(WritesTo(p, 0xC6).at(0).value, music_fixture::kPluck[10]);
}

// Function 5 moves every note by whole semitones: A4 an octave up is 577 in block 5.
TEST(FmDriverPlayback, Function5TransposesBySemitones) {
    for (const int16_t semitones : {12, -12}) {
        Cmf cmf;
        cmf.instruments = {music_fixture::kSine};
        cmf.Event(1, {0x90, 69, 0x40}).End(10);
        const Played p = Play(cmf.Build(), 0.5, [&](pc::RegisterBlock& r) {
            r = {};
            r.bx = 5;
            r.ax = static_cast<uint16_t>(semitones);
            pc::CallInterrupt(kVector, r);
        });
        EXPECT_EQ(Log(p.writes, {0xA0, 0xB0}),
                  semitones > 0 ? "A0=41 B0=36 A0=41 B0=16" : "A0=41 B0=2E A0=41 B0=0E")
            << semitones;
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
    EXPECT_EQ(p.pitDivisors, (std::vector<uint16_t>{pc::kPitInputHz / 96, 0}));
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

// Either timer function given a divisor below 36 (32,767 ticks a second) runs at 36; 0 is
// the full count of 65536. The music's timer (function 4) is programmed at the start, the
// system clock's (function 3) when the music ends.
TEST(FmDriverPlayback, TimerDivisorsBelowTheFastestRunAtTheFastest) {
    struct Case {
        uint16_t divisor;
        uint16_t programmed;  // into PIT channel 0; 0 is 65536
    };
    for (const Case c :
         {Case{1, 36}, Case{17, 36}, Case{35, 36}, Case{36, 36}, Case{37, 37}, Case{0, 0}}) {
        Cmf cmf;
        cmf.instruments = {music_fixture::kSine};
        cmf.Event(0, {0x90, 60, 0x40}).End(0x0FFFFFFF);
        const Played music = Play(cmf.Build(), 0.5, [&](pc::RegisterBlock& r) {
            r = {};
            r.bx = 4;
            r.ax = c.divisor;
            pc::CallInterrupt(kVector, r);
        });
        ASSERT_FALSE(music.pitDivisors.empty());
        EXPECT_EQ(music.pitDivisors[0], c.programmed) << c.divisor;
        EXPECT_NEAR(music.biosTicks, 0.5 * 18.2065, 1.5) << c.divisor;

        Cmf shortPiece;
        shortPiece.instruments = {music_fixture::kSine};
        shortPiece.End(2);
        const Played system = Play(shortPiece.Build(), 0.2, [&](pc::RegisterBlock& r) {
            r = {};
            r.bx = 3;
            r.ax = c.divisor;
            pc::CallInterrupt(kVector, r);
        });
        ASSERT_FALSE(system.pitDivisors.empty());
        EXPECT_EQ(system.pitDivisors.back(), c.programmed) << c.divisor;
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
        const Played p = Play(c.cmf, 3.0);
        // The interrupt never holds the machine for long: at most one tick's bounded events.
        EXPECT_LT(machine::DotsToSeconds(p.machine->Now() - p.playTime), 3.05) << c.name;
        // The system clock goes on. While a flood of events is played, 128 in every tick, each
        // tick outlasts the timer's period and the clock falls behind; in the last second it
        // keeps its rate again.
        const auto lastSecond = std::find_if(p.ticks.begin(), p.ticks.end(), [&](const auto& t) {
            return t.first >= p.playTime + machine::SecondsToDots(2.0);
        });
        ASSERT_NE(lastSecond, p.ticks.end()) << c.name;
        const double seconds = machine::DotsToSeconds(p.ticks.back().first - lastSecond->first);
        EXPECT_NEAR(static_cast<uint16_t>(p.ticks.back().second - lastSecond->second),
                    seconds * 18.2065, 1.5)
            << c.name;
        EXPECT_GT(p.biosTicks, 18u) << c.name;
    }
}

}  // namespace
