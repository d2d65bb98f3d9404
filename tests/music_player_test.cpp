// The music client against the emulated PC: the driver search over vectors 80h-8Fh, the calls
// of a show's start and stop as the trace records them (numbers, registers, order, pause), and
// the clock divisor for every kind of header clock rate.
#include "music/music_player.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/console.h"
#include "harness.h"
#include "machine/devices/opl2.h"
#include "machine/firmware/fm_resident.h"
#include "music_fixture.h"
#include "pc/pc_devices.h"
#include "show/payload.h"
#include "show/sequence.h"

namespace {

using machine::Machine;
using machine::TraceEvent;
using machine::TraceKind;
using testing_support::MakePayload;
using testing_support::RunOnMachine;

// Places a signature text behind `vector`: the entry at seg:0010, the text at entry + offset.
void PlaceSignature(Machine& m, uint8_t vector, uint16_t offset, const char* text) {
    // The low four bits of the vector pick the segment, 30h paragraphs (300h bytes) apart, so
    // vector 8Ah gets segment 0CE0h. The longest reach used here, entry 10h plus 1FEh plus five
    // letters, ends at 213h and stays clear of the next vector's block. Vectors that share their
    // low four bits would share a block, so a case must not combine them.
    const pc::FarAddress entry{static_cast<uint16_t>(0x0B00 + (vector & 0x0F) * 0x30), 0x0010};
    // The text's closing zero is not poked; a search has to compare a fixed number of letters
    // rather than look for an end.
    for (size_t i = 0; text[i] != 0; ++i) {
        m.Poke(pc::FarAddress{entry.segment, static_cast<uint16_t>(entry.offset + offset + i)},
               static_cast<uint8_t>(text[i]));
    }
    // The vector is set to the entry, not to the text: the search has to add 115h or 1FEh to the
    // handler's offset itself.
    m.SetVector(vector, entry);
}

std::vector<uint8_t> PayloadWithMusic(const std::vector<uint8_t>& cmf) {
    std::vector<uint8_t> payload = MakePayload();
    // The file is laid over the start of the payload's music area with no check of length, so a
    // larger fixture must still fit between that offset and the payload's end.
    std::memcpy(&payload[player::kMusicAreaOffset], cmf.data(), cmf.size());
    return payload;
}

// One note on ten instruments, with the instrument block moved to 46h instead of the usual 28h.
// The event stream then starts at 46h + 10 * 16 = E6h. A client that took the block's place for
// granted instead of reading the header would pass wrong addresses, which the start test below
// checks.
std::vector<uint8_t> DeliveredLikeMusic() {
    music_fixture::Cmf cmf;
    cmf.instrumentOffset = 0x46;
    cmf.instruments.assign(10, music_fixture::kSine);
    cmf.Event(0, {0x90, 69, 0x40}).Event(96, {0x90, 69, 0}).End(0);
    return cmf.Build();
}

// The pointers lead into the machine's own trace, so the run that owns the machine must outlive
// the list, as it does in the tests that use it.
std::vector<const TraceEvent*> DriverCalls(const Machine& m) {
    std::vector<const TraceEvent*> calls;
    for (const TraceEvent& e : m.trace().Events()) {
        if (e.kind == TraceKind::kInterrupt && e.number >= 0x80 && e.number <= 0x8F) {
            calls.push_back(&e);
        }
    }
    return calls;
}

struct Signature {
    uint8_t vector;
    uint16_t offset;
    const char* text;
};

// With found false, the interrupt expected is 80h, the value the player holds when the search has
// come up empty.
struct SearchCase {
    const char* name;
    std::vector<Signature> signatures;
    bool found;
    uint8_t interrupt;
};

TEST(FindFmDriver, ScansEveryVectorAtBothPlaces) {
    // The cases cover both text offsets, the last vector of the range, letters that differ in case
    // or in the fifth place, and the two vectors just outside the range. With 82h and 86h both
    // matching, 86h is expected, so a search that stopped at its first match from below would
    // fail.
    const SearchCase cases[] = {
        {"none", {}, false, 0x80},
        {"at +115h", {{0x83, 0x115, "Sound"}}, true, 0x83},
        {"only at +1FEh", {{0x8A, 0x1FE, "Sound"}}, true, 0x8A},
        {"82h and 86h: the highest wins",
         {{0x82, 0x115, "Sound"}, {0x86, 0x1FE, "Sound"}},
         true,
         0x86},
        {"the last vector", {{0x8F, 0x115, "Sound"}}, true, 0x8F},
        {"capitals", {{0x84, 0x115, "SOUND"}, {0x85, 0x1FE, "SOUND"}}, false, 0x80},
        {"wrong fifth letter", {{0x84, 0x115, "Souns"}, {0x85, 0x1FE, "Soun!"}}, false, 0x80},
        {"outside 80h-8Fh", {{0x7F, 0x115, "Sound"}, {0x90, 0x115, "Sound"}}, false, 0x80},
    };
    for (const SearchCase& c : cases) {
        bool found = false;
        // Zero is no expected result, so the 80h of the cases without a driver has to come from
        // the player and not from this starting value.
        uint8_t interrupt = 0;
        RunOnMachine(
            [&] {
                player::InitMusicPlayer();
                found = player::FindFmDriver();
                interrupt = player::fmInterrupt;
            },
            MakePayload(), {},
            [&](Machine& m) {
                for (const Signature& s : c.signatures)
                    PlaceSignature(m, s.vector, s.offset, s.text);
            });
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(interrupt, c.interrupt) << c.name;
    }
}

// Whole shows: which driver calls a run makes, and through which interrupt.
struct ShowCase {
    const char* name;
    bool driver;
    bool music;
    bool decoyAt82;
    uint8_t driverVector;
    std::vector<uint16_t> functions;  // BX of every driver call, in order
};

TEST(MusicClient, ShowsCallTheDriverOnlyWhenFoundAndWithMusic) {
    const ShowCase cases[] = {
        {"driver and music", true, true, false, 0x80, {8, 1, 2, 4, 6, 7}},
        {"no driver", false, true, false, 0x80, {}},
        {"area holds only its filler", true, false, false, 0x80, {}},
        {"decoy at 82h, driver at 86h", true, true, true, 0x86, {8, 1, 2, 4, 6, 7}},
    };
    for (const ShowCase& c : cases) {
        auto run =
            RunOnMachine([] { player::ShowSequence(); },
                         c.music ? PayloadWithMusic(DeliveredLikeMusic()) : MakePayload(), {},
                         [&](Machine& m) {
                             // The chip is there in every case, so only the driver and the music
                             // decide whether calls are made.
                             m.InstallOpl2(machine::OplCore::kFast);
                             if (c.decoyAt82) PlaceSignature(m, 0x82, 0x115, "Sound");
                             if (c.driver) machine::InstallFmDriver(m, c.driverVector);
                             testing_support::PressEnterAt(m, 1.0);
                         });
        EXPECT_EQ(run.exitCode, 0) << c.name;
        std::vector<uint16_t> functions;
        for (const TraceEvent* e : DriverCalls(*run.machine)) {
            functions.push_back(e->in.bx);
            // A call that went to the decoy at 82h would show up here with the wrong number, even
            // if its BX values were right.
            EXPECT_EQ(e->number, c.driverVector) << c.name;
        }
        // For the cases without a driver or without music the expected list is empty, so a single
        // call to 80h-8Fh fails them.
        EXPECT_EQ(functions, c.functions) << c.name;
    }
}

TEST(MusicClient, StartPassesTheHeaderAndPausesBetweenResetAndStatus) {
    auto run = RunOnMachine(
        [] {
            player::StartConsole();  // the pause is measured against the console's calibration
            player::InitMusicPlayer();
            if (player::FindFmDriver()) player::StartMusic(player::MusicArea());
        },
        PayloadWithMusic(DeliveredLikeMusic()), {},
        [](Machine& m) {
            m.InstallOpl2(machine::OplCore::kFast);
            machine::InstallFmDriver(m, 0x80);
        });
    const auto calls = DriverCalls(*run.machine);
    // Stops the test here if a call is missing, since the checks below index the list up to
    // calls[4].
    ASSERT_EQ(calls.size(), 5u);
    const pc::FarAddress area = run.machine->ShowPayloadAddress();
    const uint16_t musicOffset = static_cast<uint16_t>(area.offset + player::kMusicAreaOffset);
    EXPECT_EQ(calls[0]->in.bx, 8);
    EXPECT_EQ(calls[1]->in.bx, 1);
    // The pause runs from the end of the reset, which takes its time at the chip: the last
    // thing the driver did before function 1.
    machine::Dots resetEnd = calls[0]->time;
    // Walks the trace up to function 1 and keeps the time of the last event made from inside an
    // interrupt. Measuring from calls[0] itself would count the reset's own work as part of the
    // pause.
    for (const TraceEvent& e : run.machine->trace().Events()) {
        if (e.time >= calls[1]->time) break;
        if (e.fromInterrupt) resetEnd = e.time;
    }
    // The pause must last at least 5 ms, and the next line allows up to 2 ms on top, so a pause
    // that is much too long fails as well.
    EXPECT_GE(calls[1]->time - resetEnd, machine::MicrosecondsToDots(5000));
    EXPECT_LT(calls[1]->time - resetEnd, machine::MicrosecondsToDots(5000 + 2000));
    EXPECT_EQ(calls[2]->in.bx, 2);
    EXPECT_EQ(calls[2]->in.cx, 10);
    EXPECT_EQ(calls[2]->in.dx, area.segment);
    // DX:AX is the far address of the instrument block: the payload's segment, and the music
    // area's offset plus the 46h from the header. CX above carries the number of instruments.
    EXPECT_EQ(calls[2]->in.ax, musicOffset + 0x46);
    EXPECT_EQ(calls[3]->in.bx, 4);
    // The division drops its fraction; for 96 ticks per second it gives 12428, the same figure the
    // rate table in the next test uses.
    EXPECT_EQ(calls[3]->in.ax, pc::kPitInputHz / 96);
    EXPECT_EQ(calls[4]->in.bx, 6);
    EXPECT_EQ(calls[4]->in.dx, area.segment);
    // The event stream follows ten instruments of 16 bytes: 46h + A0h = E6h.
    EXPECT_EQ(calls[4]->in.ax, musicOffset + 0xE6);
    // No other pause: 2, 4 and 6 follow 1 at once.
    EXPECT_LT(calls[4]->time - calls[1]->time, machine::MicrosecondsToDots(500));
}

TEST(MusicClient, ClockDivisorForEveryRate) {
    struct Rate {
        uint16_t ticksPerSecond;
        uint16_t divisor;
    };
    // 19 is the lowest rate whose quotient fits; 0 plays at the format's default of 96, and
    // 1-18 at the slowest divisor instead of overflowing it.
    const Rate rates[] = {{19, 62798}, {32767, 36}, {96, 12428}, {65535, 18},
                          {0, 12428},  {1, 65535},  {18, 65535}};
    for (const Rate& r : rates) {
        // A file with no instruments and nothing but the end event. Its start still makes the five
        // calls, so the divisor is again found in AX of the fourth.
        music_fixture::Cmf cmf;
        cmf.ticksPerSecond = r.ticksPerSecond;
        cmf.End(0);
        auto run = RunOnMachine(
            [] {
                player::InitMusicPlayer();
                if (player::FindFmDriver()) player::StartMusic(player::MusicArea());
            },
            PayloadWithMusic(cmf.Build()), {},
            [](Machine& m) { machine::InstallFmDriver(m, 0x80); });
        const auto calls = DriverCalls(*run.machine);
        ASSERT_EQ(calls.size(), 5u) << r.ticksPerSecond;
        EXPECT_EQ(calls[3]->in.ax, r.divisor) << r.ticksPerSecond;
    }
}

}  // namespace
