// The accurate OPL2 core (Nuked stepped over one register bank) against libadplug's Nuked core,
// the whole OPL3 stepped: given the same register writes and the same update calls, the same
// samples, every one of them, whether the operators are stepped on the vector unit or one at a
// time.
#include <adplug/nemuopl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef VGASHOW_NUKED_OPL2
#include "machine/devices/nuked_opl2.h"
#endif

namespace {

#ifndef VGASHOW_NUKED_OPL2
TEST(NukedOpl2, SameSamplesAsTheWholeOpl3) {
    GTEST_SKIP() << "this build uses libadplug's own Nuked core";
}
#else
// What is done to both chips: make `frames` frames, then write `reg` (none when < 0).
struct Step {
    int frames;
    int reg;
    int value;
};

using Steps = std::vector<Step>;

// Channels 0-8's first operators (their second ones are three on).
constexpr int kOperator[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// Nine melodic voices with random instruments (every waveform, feedback, both connections,
// tremolo and vibrato deep), keyed on and off at random with random pitches.
Steps Melodic(std::mt19937& rng) {
    Steps steps;
    auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    steps.push_back({0, 0x01, 0x20});  // waveform select on
    steps.push_back({0, 0xBD, 0xC0});  // deep tremolo and vibrato
    for (int round = 0; round < 400; ++round) {
        const int ch = any(9);
        for (int op : {kOperator[ch], kOperator[ch] + 3}) {
            steps.push_back({0, 0x20 + op, any(256)});
            steps.push_back({0, 0x40 + op, any(64) | (any(4) << 6)});
            steps.push_back({0, 0x60 + op, any(256) | 0x40});
            steps.push_back({0, 0x80 + op, any(256)});
            steps.push_back({0, 0xE0 + op, any(4)});
        }
        steps.push_back({0, 0xC0 + ch, any(16)});
        steps.push_back({any(40), 0xA0 + ch, any(256)});
        steps.push_back({any(900), 0xB0 + ch, any(32) | (any(3) == 0 ? 0 : 0x20)});
    }
    return steps;
}

// Rhythm mode: the five drums struck and released at random over pitched channels 6-8.
Steps Rhythm(std::mt19937& rng) {
    Steps steps = Melodic(rng);
    steps.resize(steps.size() / 4);
    auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 600; ++round) {
        if (any(8) == 0) steps.push_back({0, 0xA6 + any(3), any(256)});
        if (any(8) == 0) steps.push_back({0, 0xB6 + any(3), any(32)});
        steps.push_back({any(700), 0xBD, 0x20 | any(32) | (any(4) << 6)});
    }
    return steps;
}

// After the music: every voice released to rest, where all that comes out is the operators'
// signs (the ~0 of a sine's negative half), which their phases still move, under new pitches,
// waveforms and the vibrato; then a note again.
Steps AtRest(std::mt19937& rng) {
    Steps steps = Melodic(rng);
    steps.resize(steps.size() / 8);
    auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int ch = 0; ch < 9; ++ch) {
        for (int op : {kOperator[ch], kOperator[ch] + 3}) steps.push_back({0, 0x80 + op, 0x0F});
        steps.push_back({0, 0xB0 + ch, 0x00});
    }
    steps.push_back({20000, -1, 0});
    for (int i = 0; i < 300; ++i) {
        const int ch = any(9);
        steps.push_back({any(3000), 0xA0 + ch, any(256)});
        steps.push_back({0, 0xB0 + ch, any(32)});
        if (any(3) == 0) steps.push_back({0, 0xE0 + kOperator[any(9)] + 3 * any(2), any(4)});
        if (any(3) == 0) steps.push_back({0, 0x20 + kOperator[any(9)] + 3 * any(2), any(256)});
    }
    steps.push_back({100, 0xB3, 0x31});
    steps.push_back({5000, -1, 0});
    return steps;
}

// Writes made faster than the chip takes them (one every two samples): the core's buffer of
// pending writes fills, and from then on each write makes the oldest pending one at once.
Steps Hurried(std::mt19937& rng) {
    Steps steps = Melodic(rng);
    for (Step& step : steps) step.frames /= 64;
    steps.push_back({20000, -1, 0});
    return steps;
}

// Any register, any value, at any moment: the timers, CSM and note select, the test register
// and the unused addresses among them.
Steps EveryRegister(std::mt19937& rng) {
    Steps steps;
    for (int i = 0; i < 6000; ++i)
        steps.push_back({static_cast<int>(rng() % 40), static_cast<int>(rng() % 256),
                         static_cast<int>(rng() % 256)});
    return steps;
}

struct Case {
    const char* name;
    std::function<Steps(std::mt19937&)> make;
    uint32_t rate;
    int mostPerUpdate;  // each run of frames is made in update calls of 1 to this many frames
};

enum class Core { kLibrary, kOwn, kOwnOneAtATime };

std::vector<int16_t> Play(const Steps& steps, const Case& c, Core which) {
    std::vector<int16_t> out;
    CNemuopl library(static_cast<int>(c.rate));
    library.init();
    NukedOpl2* core = NukedOpl2_New(c.rate);
    NukedOpl2_UseVectorUnit(core, which == Core::kOwn ? 1 : 0);
    const bool own = which != Core::kLibrary;
    std::mt19937 chunks(7);
    for (const Step& step : steps) {
        for (int left = step.frames; left > 0;) {
            const int n = std::min(
                left, 1 + static_cast<int>(chunks() % static_cast<unsigned>(c.mostPerUpdate)));
            const size_t at = out.size();
            out.resize(at + static_cast<size_t>(n) * 2);
            if (own) {
                NukedOpl2_Generate(core, &out[at], static_cast<uint32_t>(n));
            } else {
                library.update(&out[at], n);
            }
            left -= n;
        }
        if (step.reg >= 0) {
            if (own) {
                NukedOpl2_Write(core, static_cast<uint8_t>(step.reg),
                                static_cast<uint8_t>(step.value));
            } else {
                library.write(step.reg, step.value);
            }
        }
    }
    NukedOpl2_Free(core);
    return out;
}

TEST(NukedOpl2, SameSamplesAsTheWholeOpl3) {
    const Case cases[] = {
        {"melodic", Melodic, 49716, 1024},
        {"melodic, frame by frame", Melodic, 49716, 1},
        {"rhythm", Rhythm, 49716, 300},
        {"at rest after the music", AtRest, 49716, 1024},
        {"every register", EveryRegister, 49716, 64},
        {"writes faster than the chip takes them", Hurried, 49716, 256},
        {"melodic, resampled to 44100", Melodic, 44100, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(2024);
        const Steps steps = c.make(rng);
        const std::vector<int16_t> library = Play(steps, c, Core::kLibrary);
        int peak = 0;
        for (int16_t s : library) peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_GT(peak, 1000) << "the fixture should make sound";
        for (const Core which : {Core::kOwn, Core::kOwnOneAtATime}) {
            SCOPED_TRACE(which == Core::kOwn ? "vector unit" : "one operator at a time");
            const std::vector<int16_t> own = Play(steps, c, which);
            ASSERT_EQ(own.size(), library.size());
            size_t first = 0;
            while (first < own.size() && own[first] == library[first]) ++first;
            EXPECT_EQ(first, own.size())
                << "first differing sample: frame " << first / 2 << (first % 2 ? " right" : " left")
                << " of " << own.size() / 2;
        }
    }
}
#endif

}  // namespace
