// The DAC palette operations against the emulated VGA: whole-palette reads and writes, single
// entries, and the 64-pass fade, checked on the DAC and on the port accesses that reached it.
#include "display/palette.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/vga_registers.h"

namespace {

using machine::Machine;
using machine::TraceEvent;
using machine::TraceKind;
using player::Palette;
using testing_support::RunOnMachine;

// A palette that uses the whole 0-63 range and differs from the mode's default.
Palette Pattern(int seed) {
    Palette p{};
    for (int i = 0; i < player::kPaletteBytes; ++i) {
        // The `i / 3` term shifts the sequence from entry to entry. With seed 1, byte 1 is (29 +
        // 13 + 0) % 64 = 42 and byte 3 is (87 + 13 + 1) % 64 = 37.
        p.value[i] = static_cast<uint8_t>((i * 29 + seed * 13 + i / 3) % 64);
    }
    // Pins both ends of the range, so 0 and 63 occur whatever the seed.
    p.value[0] = 0;
    p.value[767] = 63;
    return p;
}

Palette Filled(uint8_t value) {
    Palette p{};
    for (uint8_t& v : p.value) v = value;
    return p;
}

// Takes the entries from the emulated VGA itself and not through its ports, so looking at the
// result adds nothing to the trace and leaves the DAC's index registers alone.
Palette DacOf(const Machine& m) {
    Palette p{};
    for (int i = 0; i < 256; ++i) {
        const machine::DacEntry& e = m.vga().Dac(static_cast<uint8_t>(i));
        p.value[i * 3] = e.red;
        p.value[i * 3 + 1] = e.green;
        p.value[i * 3 + 2] = e.blue;
    }
    return p;
}

// Copies the palette into a vector, which the test macros can compare by content and print on
// failure.
std::vector<uint8_t> Bytes(const Palette& p) {
    return {p.value, p.value + player::kPaletteBytes};
}

// The program's port writes from trace index `from` on.
std::vector<const TraceEvent*> PortWrites(const Machine& m, size_t from) {
    // The pointers refer to the machine's own trace, so they may be used only while that machine
    // lives and records nothing more.
    std::vector<const TraceEvent*> out;
    const auto& events = m.trace().Events();
    for (size_t i = from; i < events.size(); ++i) {
        // Port writes made inside interrupt handlers are left out, so they cannot upset the counts
        // and the order the tests expect.
        if (!events[i].fromInterrupt && events[i].kind == TraceKind::kPortOut) {
            out.push_back(&events[i]);
        }
    }
    return out;
}

TEST(Palette, WriteThenReadGivesBackTheSameBytesAndLeavesTheCallersPalette) {
    const Palette written = Pattern(1);
    // WritePalette gets a copy, so the last check can tell whether it altered its caller's
    // palette.
    Palette caller = written;
    Palette read{};
    auto run = RunOnMachine([&] {
        player::WritePalette(caller);
        player::ReadPalette(read);
    });
    EXPECT_EQ(Bytes(read), Bytes(written));
    EXPECT_EQ(Bytes(DacOf(*run.machine)), Bytes(written));
    EXPECT_EQ(Bytes(caller), Bytes(written));
}

TEST(Palette, WholePaletteAccessSetsThePixelMaskFirstSingleEntriesLeaveIt) {
    struct Case {
        const char* name;
        std::function<void()> operation;
        std::vector<std::pair<uint16_t, int>> firstWrites;  // port, value (-1: any)
        uint8_t maskAfter;
    };
    // Static because the lambda below captures nothing and so could not use an ordinary local. Its
    // contents are not checked.
    static Palette scratch;
    const std::vector<Case> cases = {
        {"ReadPalette",
         [] { player::ReadPalette(scratch); },
         {{vga::kDacPixelMaskPort, 0xFF}, {vga::kDacReadIndexPort, 0}},
         0xFF},
        {"WritePalette",
         [] { player::WritePalette(Pattern(2)); },
         {{vga::kDacPixelMaskPort, 0xFF}, {vga::kDacWriteIndexPort, 0}, {vga::kDacDataPort, -1}},
         0xFF},
        {"FadeToPalette",
         [] { player::FadeToPalette(Pattern(3)); },
         {{vga::kDacPixelMaskPort, 0xFF},
          {vga::kDacReadIndexPort, 0},
          {vga::kDacWriteIndexPort, 0}},
         0xFF},
        {"SetPaletteEntry",
         [] { player::SetPaletteEntry(200, 1, 2, 3); },
         {{vga::kDacWriteIndexPort, 200},
          {vga::kDacDataPort, 1},
          {vga::kDacDataPort, 2},
          {vga::kDacDataPort, 3}},
         0x0F},
        {"BlackOutPalette",
         [] { player::BlackOutPalette(); },
         {{vga::kDacWriteIndexPort, 0},
          {vga::kDacDataPort, 0},
          {vga::kDacDataPort, 0},
          {vga::kDacDataPort, 0},
          {vga::kDacWriteIndexPort, 1}},
         0x0F},
    };
    for (const Case& c : cases) {
        size_t from = 0;
        auto run = RunOnMachine([&] {
            // A mask other than FFh shows which operations set it: those that leave it alone end
            // with 0Fh still in place.
            pc::WritePort(vga::kDacPixelMaskPort, 0x0F);
            // Taken after the mask write above, so that this setup write is not counted as the
            // operation's.
            from = Machine::Current()->trace().Events().size();
            c.operation();
        });
        const auto writes = PortWrites(*run.machine, from);
        // Stops before the loop can index past the recorded writes. Only the beginning of the
        // sequence is compared; more writes may follow.
        ASSERT_GE(writes.size(), c.firstWrites.size()) << c.name;
        for (size_t i = 0; i < c.firstWrites.size(); ++i) {
            EXPECT_EQ(writes[i]->port, c.firstWrites[i].first) << c.name << " write " << i;
            if (c.firstWrites[i].second >= 0) {
                EXPECT_EQ(writes[i]->value, c.firstWrites[i].second) << c.name << " write " << i;
            }
        }
        size_t maskWrites = 0;
        for (const TraceEvent* w : writes) maskWrites += w->port == vga::kDacPixelMaskPort;
        // An operation that ends with FFh must have written the mask exactly once, the others not
        // at all. The final mask value alone would not show a repeated write.
        EXPECT_EQ(maskWrites, c.maskAfter == 0xFF ? 1u : 0u) << c.name;
        EXPECT_EQ(run.machine->vga().PixelMask(), c.maskAfter) << c.name;
    }
}

TEST(Palette, SetPaletteEntryAndBlackOutChangeOnlyWhatTheyName) {
    const Palette start = Pattern(4);
    auto run = RunOnMachine([&] {
        player::WritePalette(start);
        player::SetPaletteEntry(17, 63, 0, 31);
    });
    Palette expected = start;
    // Entry 17 starts at byte 17 * 3 = 51; the bytes around these three must keep their values.
    expected.value[51] = 63;
    expected.value[52] = 0;
    expected.value[53] = 31;
    EXPECT_EQ(Bytes(DacOf(*run.machine)), Bytes(expected));

    auto black = RunOnMachine([&] {
        player::WritePalette(start);
        player::BlackOutPalette();
    });
    EXPECT_EQ(Bytes(DacOf(*black.machine)), Bytes(Filled(0)));
}

// Replays the fade's entry writes from the trace: for each pass, the values written per entry.
struct FadeWrites {
    size_t entryWrites = 0;
    size_t dataWrites = 0;
    std::vector<Palette> passes;  // DAC after each complete pass of 256 entries
};

FadeWrites ReplayFade(const Machine& m, size_t from) {
    FadeWrites out;
    // Starts as all zeros, not as the DAC's contents at `from`. A recorded pass is therefore
    // complete only if it wrote every entry; one that was never written would show as black.
    Palette current{};
    // Data that comes before the first index write is ignored, as `index` is still -1. The replay
    // does not advance the index by itself, so it relies on an index write ahead of each entry's
    // three components.
    int index = -1, component = 0, entriesThisPass = 0;
    for (const TraceEvent* w : PortWrites(m, from)) {
        if (w->port == vga::kDacWriteIndexPort) {
            ++out.entryWrites;
            index = w->value;
            component = 0;
        } else if (w->port == vga::kDacDataPort && index >= 0) {
            ++out.dataWrites;
            current.value[index * 3 + component] = w->value;
            // The entry count rises only with an entry's third component, because && skips it
            // otherwise. A pass is 256 finished entries, in whatever order they come.
            if (++component == 3 && ++entriesThisPass == 256) {
                out.passes.push_back(current);
                entriesThisPass = 0;
            }
        }
    }
    return out;
}

TEST(Palette, FadeTowardThePaletteInTheDacRewritesEveryEntry64TimesAndChangesNothing) {
    const Palette start = Pattern(5);
    size_t from = 0;
    auto run = RunOnMachine([&] {
        player::WritePalette(start);
        // The initial WritePalette lies before this index, so the counts below are the fade's
        // alone.
        from = Machine::Current()->trace().Events().size();
        player::FadeToPalette(start);
    });
    const FadeWrites fade = ReplayFade(*run.machine, from);
    // Every entry gets its own index write in each pass, even though no value changes: 16384 index
    // writes and 49152 data writes.
    EXPECT_EQ(fade.entryWrites, 64u * 256u);
    EXPECT_EQ(fade.dataWrites, 3u * 64u * 256u);
    ASSERT_EQ(fade.passes.size(), 64u);
    for (size_t pass = 0; pass < fade.passes.size(); ++pass) {
        ASSERT_EQ(Bytes(fade.passes[pass]), Bytes(start)) << "pass " << pass + 1;
    }
    EXPECT_EQ(Bytes(DacOf(*run.machine)), Bytes(start));
    // The DAC is read once, at the start, and never again.
    size_t dataReads = 0;
    for (size_t i = from; i < run.machine->trace().Events().size(); ++i) {
        const TraceEvent& e = run.machine->trace().Events()[i];
        // Adds up `count` and not the number of events, since one event can stand for several port
        // reads. The whole DAC is 256 * 3 = 768 bytes.
        if (!e.fromInterrupt && e.kind == TraceKind::kPortIn && e.port == vga::kDacDataPort)
            dataReads += e.count;
    }
    EXPECT_EQ(dataReads, 768u);
}

TEST(Palette, FadesReachTheirTargetExactlyMovingOneStepPerPass) {
    struct Case {
        const char* name;
        Palette start;
        Palette target;
        bool blackOutFirst;  // the fade starts from a blacked-out DAC
    };
    // No component has further to go than 63 steps, so 64 passes suffice for each case. Between
    // Pattern(9) and Pattern(10) a component rises by 13 or, where that would pass 63, falls by
    // 51; the two pinned bytes stay.
    const std::vector<Case> cases = {
        {"to white", Pattern(6), Filled(63), false},
        {"to black", Pattern(7), Filled(0), false},
        {"black to white", Filled(0), Filled(63), false},
        {"after blackout, to the saved palette", Pattern(8), Pattern(8), true},
        {"between two palettes", Pattern(9), Pattern(10), false},
    };
    for (const Case& c : cases) {
        size_t from = 0;
        auto run = RunOnMachine([&] {
            player::WritePalette(c.start);
            if (c.blackOutFirst) player::BlackOutPalette();
            from = Machine::Current()->trace().Events().size();
            player::FadeToPalette(c.target);
        });
        EXPECT_EQ(Bytes(DacOf(*run.machine)), Bytes(c.target)) << c.name;
        const FadeWrites fade = ReplayFade(*run.machine, from);
        ASSERT_EQ(fade.passes.size(), 64u) << c.name;
        // After a blackout the fade must begin from black. Start and target are equal in that
        // case, so a fade that began from the earlier palette and not from the DAC would show no
        // movement and fail.
        const Palette origin = c.blackOutFirst ? Filled(0) : c.start;
        // After n passes each component has moved n steps or its whole distance.
        for (size_t pass = 0; pass < 64; ++pass) {
            const int n = static_cast<int>(pass) + 1;
            for (int i = 0; i < player::kPaletteBytes; ++i) {
                const int a = origin.value[i], b = c.target.value[i];
                // Stops at the target without overshooting: from 10 to 13 the passes give 11, 12,
                // 13, 13 and so on; from 2 to 0 they give 1, 0, 0.
                const int want = a < b ? std::min(a + n, b) : std::max(a - n, b);
                ASSERT_EQ(fade.passes[pass].value[i], want)
                    << c.name << ": pass " << n << " component " << i;
            }
        }
    }
}

TEST(Palette, FadeToBlackEndsWithEveryEntryBlack) {
    auto run = RunOnMachine([] {
        player::WritePalette(Pattern(11));
        player::FadeToBlack();
    });
    EXPECT_EQ(Bytes(DacOf(*run.machine)), Bytes(Filled(0)));
}

// The DAC model itself: index registers, the three-access cycle, 6-bit components.
TEST(Dac, IndexesAdvanceAfterTheThirdAccessAndComponentsHoldSixBits) {
    std::vector<uint8_t> reads;
    uint8_t stateAfterRead = 0, stateAfterWrite = 0;
    auto run = RunOnMachine([&] {
        pc::WritePort(vga::kDacWriteIndexPort, 254);
        // Six bytes fill entries 254 and 255. Only the low six bits are kept: FFh becomes 63, 40h
        // becomes 0 and 15h stays 21.
        for (uint8_t v : {0xFFu, 0x40u, 0x15u, 1u, 2u, 3u}) pc::WritePort(vga::kDacDataPort, v);
        // Two components only: entry 10 keeps its value until the third arrives.
        pc::WritePort(vga::kDacWriteIndexPort, 10);
        pc::WritePort(vga::kDacDataPort, 50);
        pc::WritePort(vga::kDacDataPort, 51);
        // Reading this port returns the DAC's state and not an index: 0 after the write index was
        // set, 3 after the read index was set.
        stateAfterWrite = pc::ReadPort(vga::kDacReadIndexPort);
        // Setting an index starts a new three-access cycle, so the two components still waiting
        // for entry 10 are dropped.
        pc::WritePort(vga::kDacReadIndexPort, 254);
        stateAfterRead = pc::ReadPort(vga::kDacReadIndexPort);
        // Six reads return entries 254 and 255; the seventh shows that the index wraps from 255 to
        // entry 0, whose red is 0.
        for (int i = 0; i < 7; ++i) reads.push_back(pc::ReadPort(vga::kDacDataPort));
    });
    EXPECT_EQ(reads, (std::vector<uint8_t>{63, 0, 21, 1, 2, 3, 0}));
    const machine::DacEntry ten = run.machine->vga().Dac(10);
    // Nothing else in this test writes entry 10, so it must still hold the machine's default
    // colour.
    const machine::DacEntry want = machine::DefaultTextDac(10);
    EXPECT_TRUE(ten.red == want.red && ten.green == want.green && ten.blue == want.blue);
    EXPECT_EQ(stateAfterWrite, 0);
    EXPECT_EQ(stateAfterRead, 3);
}

}  // namespace
