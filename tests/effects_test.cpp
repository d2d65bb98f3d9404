// The leave and entry effects against the emulated PC: what each leaves on the screen, in the
// memory after row 25, in the DAC and the CRTC; how many frames each takes and how that holds
// on slower and faster machines; the character path of Melt; what the viewer sees between
// frames during the scrolls and the slide; and the opening and closing steps of the show
// sequence around them.
#include "effects/effects.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "display/console.h"
#include "display/palette.h"
#include "harness.h"
#include "pc/pc_devices.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"
#include "show/payload.h"
#include "show/sequence.h"

namespace {

using machine::Dots;
using machine::Machine;
using machine::MachineOptions;
using machine::MachineProfile;
using machine::TraceEvent;
using machine::TraceKind;
using player::Picture;
using testing_support::RunOnMachine;

constexpr int kRowBytes = vga::kTextRowBytes;
constexpr int kScreenBytes = vga::kTextScreenBytes;
constexpr int kFollowingRows = 27;  // rows 26 to 52 of text memory
constexpr int kCheckedBytes = kScreenBytes + kFollowingRows * kRowBytes;

// The state the effects start from: a patterned screen and memory after it, a patterned DAC,
// an unusual preset, 14-line cells, the cursor away from both corners and a coloured attribute.
constexpr uint8_t kStartPreset = 5;
constexpr uint8_t kStartMaxScanLine = 13;
constexpr uint8_t kStartColumn = 10;
constexpr uint8_t kStartRow = 7;
constexpr uint8_t kAttribute = 0x1E;  // yellow on blue: neither blank nor zero

using Bytes = std::vector<uint8_t>;

Bytes ScreenPattern() {
    Bytes b(kCheckedBytes);
    for (int i = 0; i < kCheckedBytes; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 160 * 3 + 1);
    return b;
}

Bytes DacPattern() {
    Bytes b(768);
    for (int i = 0; i < 768; ++i) b[i] = static_cast<uint8_t>((i * 29 + i / 3) % 64);
    return b;
}

Picture PicturePattern() {
    Picture p{};
    for (int i = 0; i < kScreenBytes; ++i) p.cells[i] = static_cast<uint8_t>(i * 13 + 9);
    return p;
}

Bytes TextOf(const Machine& m, int bytes = kCheckedBytes) {
    auto text = m.TextMemory();
    return Bytes(text.begin(), text.begin() + bytes);
}

Bytes DacOf(const Machine& m) {
    Bytes b(768);
    for (int i = 0; i < 256; ++i) {
        const machine::DacEntry& e = m.vga().Dac(static_cast<uint8_t>(i));
        b[i * 3] = e.red;
        b[i * 3 + 1] = e.green;
        b[i * 3 + 2] = e.blue;
    }
    return b;
}

Bytes RowsOf(const Bytes& text, int firstRow, int lastRow) {
    return Bytes(text.begin() + (firstRow - 1) * kRowBytes, text.begin() + lastRow * kRowBytes);
}

Bytes Repeated(int rows, uint8_t character, uint8_t attribute) {
    Bytes b(rows * kRowBytes);
    for (size_t i = 0; i < b.size(); i += 2) {
        b[i] = character;
        b[i + 1] = attribute;
    }
    return b;
}

Bytes Zero(int rows) {
    return Bytes(rows * kRowBytes, 0);
}

void PrepareScene(Machine& m, const Bytes& text) {
    std::copy(text.begin(), text.end(), m.TextMemory().begin());
    const Bytes dac = DacPattern();
    for (int i = 0; i < 256; ++i) {
        m.vga().SetDac(static_cast<uint8_t>(i), {dac[i * 3], dac[i * 3 + 1], dac[i * 3 + 2]});
    }
    m.vga().SetCrtc(vga::crtc::PresetRowScan::kIndex, kStartPreset);
    m.vga().SetCrtc(vga::crtc::MaxScanLine::kIndex, kStartMaxScanLine);
    m.SetBiosDataByte(pc::bda::kCursorPositions, kStartColumn - 1);
    m.SetBiosDataByte(pc::bda::kCursorPositions + 1, kStartRow - 1);
}

// How many vertical retraces have begun by `time`: the effects step right after a retrace, and
// their steps are counted by the retrace they waited for, not by the frame that the display
// starts 37 lines later.
uint64_t RetracesBy(Dots time) {
    constexpr Dots kRetraceStart = Dots{machine::kRetraceFirstLine} * machine::kDotsPerLine;
    return (time + machine::kDotsPerFrame - kRetraceStart) / machine::kDotsPerFrame;
}

// One frame as the display starts it: the text memory and the two CRTC values of the scroll.
struct Snapshot {
    uint64_t frame;
    Bytes text;
    uint8_t preset;
    uint8_t maxScanLine;
};

struct EffectRun {
    testing_support::Run run;
    size_t from = 0, to = 0;  // trace events of the effect
    Dots start = 0, end = 0;
    std::vector<Snapshot> frames;  // frame starts during the effect

    const Machine& m() const { return *run.machine; }
    // Retraces that began from the effect's first retrace wait to its return. (Before its first
    // wait an effect runs at whatever point of the frame it was called.)
    uint64_t Retraces() const {
        const auto& events = m().trace().Events();
        for (size_t i = from; i < to; ++i) {
            if (events[i].kind == TraceKind::kPortIn && events[i].port == vga::kInputStatus1Port) {
                return RetracesBy(end) - RetracesBy(events[i].time);
            }
        }
        return 0;
    }
};

// Runs `effect` on the console, on the scene, with currentAttribute set to kAttribute.
EffectRun RunEffect(const std::function<void()>& effect, const Bytes& scene = ScreenPattern(),
                    MachineOptions options = {}, bool snapshots = false) {
    EffectRun out;
    bool during = false;
    out.run = RunOnMachine(
        [&] {
            player::StartConsole();
            player::currentAttribute = kAttribute;
            Machine* m = Machine::Current();
            out.from = m->trace().Events().size();
            out.start = m->Now();
            during = true;
            effect();
            during = false;
            out.end = m->Now();
            out.to = m->trace().Events().size();
        },
        testing_support::MakePayload(), options,
        [&](Machine& m) {
            PrepareScene(m, scene);
            if (!snapshots) return;
            m.host().onFrame = [&out, &during, &m](uint64_t frame) {
                if (!during) return;
                out.frames.push_back(
                    {frame, TextOf(m), m.vga().PresetRowScan(), m.vga().MaxScanLine()});
            };
        });
    return out;
}

// The program's own writes to one CRTC register, in order, with the frame of each.
struct RegisterWrite {
    Dots time;
    uint8_t value;
};

std::vector<RegisterWrite> CrtcWrites(const EffectRun& r, uint8_t index) {
    std::vector<RegisterWrite> out;
    int selected = -1;
    const auto& events = r.m().trace().Events();
    for (size_t i = r.from; i < r.to; ++i) {
        const TraceEvent& e = events[i];
        if (e.fromInterrupt || e.kind != TraceKind::kPortOut) continue;
        if (e.port == vga::kCrtcIndexPort) selected = e.value;
        if (e.port == vga::kCrtcDataPort && selected == index) out.push_back({e.time, e.value});
    }
    return out;
}

// The program's byte writes to text memory, one per byte in write order.
struct ByteWrite {
    uint64_t frame;
    uint16_t offset;
    uint8_t value;
};
std::vector<ByteWrite> TextWrites(const Machine& m, size_t from, size_t to) {
    std::vector<ByteWrite> out;
    const auto& events = m.trace().Events();
    for (size_t i = from; i < to; ++i) {
        const TraceEvent& e = events[i];
        if (e.fromInterrupt || e.kind != TraceKind::kMemory || e.segment != pc::kTextSegment)
            continue;
        for (uint32_t k = 0; k < e.count; ++k) {
            const uint32_t offset = e.descending ? e.offset + e.count - 1 - k : e.offset + k;
            out.push_back({e.frame, static_cast<uint16_t>(offset), e.data[k]});
        }
    }
    return out;
}

uint8_t CursorColumn(const Machine& m) {
    return m.BiosDataByte(pc::bda::kCursorPositions) + 1;
}
uint8_t CursorRow(const Machine& m) {
    return m.BiosDataByte(pc::bda::kCursorPositions + 1) + 1;
}

std::function<void()> Leave(uint8_t code) {
    return [code] { player::RunLeaveEffect(code); };
}
std::function<void()> Entry(uint8_t code) {
    return [code] { player::RunEntryEffect(code, PicturePattern()); };
}

// --- What each effect leaves behind. ---

TEST(Effects, LeaveTheScreenMemoryDacRegistersAndCursorAsTheirTableGives) {
    const Bytes scene = ScreenPattern();
    const Picture p = PicturePattern();
    const Bytes picture(p.cells, p.cells + kScreenBytes);
    Bytes melted = RowsOf(scene, 1, 25);
    for (size_t i = 0; i < melted.size(); i += 2) melted[i] = 0x20;
    Bytes slidFollowing = Zero(2);
    const Bytes oldRows2To25 = RowsOf(scene, 2, 25);
    slidFollowing.insert(slidFollowing.end(), oldRows2To25.begin(), oldRows2To25.end());
    const Bytes beyondRow51 = RowsOf(scene, 52, 25 + kFollowingRows);
    slidFollowing.insert(slidFollowing.end(), beyondRow51.begin(), beyondRow51.end());
    const Bytes following = RowsOf(scene, 26, 25 + kFollowingRows);
    const Bytes blanks = Repeated(25, 0x20, kAttribute);

    struct Case {
        const char* name;
        std::function<void()> effect;
        Bytes rows;       // rows 1 to 25
        Bytes following;  // rows 26 to 52
        uint8_t preset;
        uint8_t maxScanLine;
        uint8_t column, row;
    };
    const std::vector<Case> cases = {
        {"Melt", Leave(0), melted, following, kStartPreset, kStartMaxScanLine, kStartColumn,
         kStartRow},
        {"FadeOut", Leave(1), blanks, following, kStartPreset, kStartMaxScanLine, 1, 1},
        {"ScrollOff", Leave(2), Zero(25), following, 0, kStartMaxScanLine, 1, 25},
        {"SlideDown", Leave(3), Zero(25), slidFollowing, kStartPreset, kStartMaxScanLine,
         kStartColumn, kStartRow},
        {"Squash", Leave(4), blanks, following, kStartPreset, 15, 1, 1},
        {"FadeIn", Entry(0), picture, following, kStartPreset, kStartMaxScanLine, kStartColumn,
         kStartRow},
        {"ScrollIn", Entry(1), picture, following, 0, kStartMaxScanLine, 1, 25},
        {"Stretch", Entry(2), picture, following, kStartPreset, 15, kStartColumn, kStartRow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EffectRun r = RunEffect(c.effect, scene);
        const Bytes text = TextOf(r.m());
        EXPECT_EQ(RowsOf(text, 1, 25), c.rows);
        EXPECT_EQ(RowsOf(text, 26, 25 + kFollowingRows), c.following);
        EXPECT_EQ(DacOf(r.m()), DacPattern());
        EXPECT_EQ(r.m().vga().PresetRowScan(), c.preset);
        EXPECT_EQ(r.m().vga().MaxScanLine(), c.maxScanLine);
        EXPECT_EQ(CursorColumn(r.m()), c.column);
        EXPECT_EQ(CursorRow(r.m()), c.row);
        EXPECT_EQ(player::currentAttribute, kAttribute);
    }
}

TEST(Effects, ScrollOffAndSlideDownLeaveZeroRowsWhateverTheAttribute) {
    for (uint8_t attribute : {0x00, 0x07, 0x1E, 0xFF}) {
        for (uint8_t code : {2, 3}) {
            SCOPED_TRACE(testing::Message()
                         << "effect " << int(code) << " attribute " << int(attribute));
            const EffectRun r = RunEffect([&] {
                player::currentAttribute = attribute;
                player::RunLeaveEffect(code);
            });
            EXPECT_EQ(RowsOf(TextOf(r.m()), 1, 25), Zero(25));
        }
    }
}

TEST(Effects, CodesOutsideTheirTablesTouchNothing) {
    struct Case {
        const char* name;
        std::function<void()> effect;
    };
    const std::vector<Case> cases = {
        {"leave 5", Leave(5)},      {"leave 6", Leave(6)},      {"leave 80h", Leave(0x80)},
        {"leave FFh", Leave(0xFF)}, {"entry 3", Entry(3)},      {"entry 4", Entry(4)},
        {"entry 80h", Entry(0x80)}, {"entry FFh", Entry(0xFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EffectRun r = RunEffect(c.effect);
        size_t programEvents = 0;
        for (size_t i = r.from; i < r.to; ++i)
            programEvents += !r.m().trace().Events()[i].fromInterrupt;
        EXPECT_EQ(programEvents, 0u);
        EXPECT_EQ(TextOf(r.m()), ScreenPattern());
        EXPECT_EQ(DacOf(r.m()), DacPattern());
        EXPECT_EQ(r.m().vga().PresetRowScan(), kStartPreset);
        EXPECT_EQ(r.m().vga().MaxScanLine(), kStartMaxScanLine);
        EXPECT_EQ(CursorColumn(r.m()), kStartColumn);
        EXPECT_EQ(CursorRow(r.m()), kStartRow);
    }
}

// --- Melt. ---

// A screen of blanks in varied colours, with the given characters in a few cells.
Bytes BlankScene(std::vector<std::pair<int, uint8_t>> cells) {
    Bytes b = ScreenPattern();
    for (int i = 0; i < kScreenBytes; i += 2) b[i] = 0x20;
    for (auto [cell, character] : cells) b[cell * 2] = character;
    return b;
}

TEST(Melt, WalksEachCharacterToTheBlankAlongItsPathAndStopsAfterAPassWithoutChange) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint8_t>> cells;
        int passes;
        Bytes pathOfFirstCell;  // the values written to the first listed cell, in order
    };
    auto path = [](std::vector<std::pair<int, int>> ranges) {
        Bytes b;
        for (auto [from, to] : ranges) {
            for (int v = from; from <= to ? v <= to : v >= to; v += from <= to ? 1 : -1)
                b.push_back(static_cast<uint8_t>(v));
        }
        return b;
    };
    const std::vector<Case> cases = {
        {"blanks only", {}, 1, {}},
        {"80h", {{1000, 0x80}}, 161, path({{0x81, 0xFF}, {0x00, 0x20}})},
        {"7Fh", {{0, 0x7F}}, 96, path({{0x7E, 0x20}})},
        {"00h", {{1999, 0x00}}, 33, path({{0x01, 0x20}})},
        {"21h and FFh", {{5, 0x21}, {6, 0xFF}}, 34, path({{0x20, 0x20}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes scene = BlankScene(c.cells);
        const EffectRun r = RunEffect(Leave(0), scene);

        // Each pass reads the 2000 character bytes; each change writes one.
        const auto writes = TextWrites(r.m(), r.from, r.to);
        const Dots access = r.m().Profile().videoMemoryAccess;
        const Dots elapsed = r.end - r.start;
        EXPECT_EQ((elapsed - writes.size() * access) / (2000 * access),
                  static_cast<Dots>(c.passes));

        Bytes firstCellPath;
        for (const ByteWrite& w : writes) {
            EXPECT_EQ(w.offset % 2, 0) << "attribute byte written at " << w.offset;
            if (w.offset == c.cells.front().first * 2) firstCellPath.push_back(w.value);
        }
        if (!c.cells.empty()) {
            EXPECT_EQ(firstCellPath, c.pathOfFirstCell);
        }
        Bytes expected = scene;
        for (int i = 0; i < kScreenBytes; i += 2) expected[i] = 0x20;
        EXPECT_EQ(TextOf(r.m()), expected);
    }
}

// --- Frames and pacing. ---

// Steps that each come exactly `spacing` retraces after the one before. The first step comes
// wherever the effect was called, so the gap after it is not checked.
void ExpectSteadySteps(const std::vector<Dots>& steps, uint64_t spacing) {
    ASSERT_GE(steps.size(), 3u);
    for (size_t i = 2; i < steps.size(); ++i) {
        ASSERT_EQ(RetracesBy(steps[i]) - RetracesBy(steps[i - 1]), spacing) << "step " << i;
    }
}

TEST(Effects, RetraceDrivenEffectsTakeTheirFramesOnEveryMachineProfile) {
    struct Case {
        const char* name;
        std::function<void()> effect;
        uint8_t crtcIndex;  // the register that each step writes
        Bytes stepValues;   // its values, in order, one per step
        uint64_t framesPerStep;
        uint64_t retraces;  // begun between call and return
    };
    auto scrollValues = [] {
        Bytes b;
        for (int cycle = 0; cycle < 24; ++cycle) {
            for (int s = 0; s < 16; ++s) b.push_back(static_cast<uint8_t>(s));
            b.push_back(0);  // the reset after each cycle
        }
        return b;
    };
    Bytes stretchValues{1};
    for (int h = 1; h <= 15; ++h) stretchValues.push_back(static_cast<uint8_t>(h));
    Bytes squashValues;
    for (int h = 15; h >= 1; --h) squashValues.push_back(static_cast<uint8_t>(h));
    squashValues.push_back(15);
    const std::vector<Case> cases = {
        {"ScrollOff", Leave(2), vga::crtc::PresetRowScan::kIndex, scrollValues(), 1, 384},
        {"ScrollIn", Entry(1), vga::crtc::PresetRowScan::kIndex, scrollValues(), 1, 384},
        // The first wait finds a retrace; then 15 steps of one frame.
        {"Stretch", Entry(2), vga::crtc::MaxScanLine::kIndex, stretchValues, 1, 1 + 15},
        // Each height is held to the next retrace and then 15 ms more, past the retrace after
        // it: two frames a step.
        {"Squash", Leave(4), vga::crtc::MaxScanLine::kIndex, squashValues, 2, 30},
    };
    for (const MachineProfile* profile :
         {&machine::kProfile486, &machine::kProfilePentium, &machine::kProfile286}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " on " << profile->name);
            MachineOptions options;
            options.profile = profile;
            const EffectRun r = RunEffect(c.effect, ScreenPattern(), options);
            const auto writes = CrtcWrites(r, c.crtcIndex);
            Bytes values;
            for (const RegisterWrite& w : writes) values.push_back(w.value);
            EXPECT_EQ(values, c.stepValues);

            // The steps proper: for the scrolls every preset value but the resets, for Stretch
            // the heights after the first, for Squash the 15 heights.
            std::vector<Dots> steps;
            for (size_t i = 0; i < writes.size(); ++i) {
                if (c.crtcIndex == vga::crtc::PresetRowScan::kIndex && i % 17 == 16) continue;
                if (c.crtcIndex == vga::crtc::MaxScanLine::kIndex && c.stepValues.front() == 1 &&
                    i == 0)
                    continue;
                if (c.crtcIndex == vga::crtc::MaxScanLine::kIndex && c.stepValues.front() == 15 &&
                    i == 15)
                    continue;
                steps.push_back(writes[i].time);
            }
            ExpectSteadySteps(steps, c.framesPerStep);
            EXPECT_EQ(r.Retraces(), c.retraces);
        }
    }
}

// The steps of SlideDown as the trace shows them: each begins with the 160-byte zero row
// copied to row i + 1 and ends when its retrace wait begins.
struct SlideStep {
    Dots begin, end;
    uint16_t offset;
};
std::vector<SlideStep> SlideSteps(const EffectRun& r) {
    std::vector<SlideStep> out;
    const auto& events = r.m().trace().Events();
    for (size_t i = r.from; i < r.to; ++i) {
        const TraceEvent& e = events[i];
        if (e.fromInterrupt) continue;
        if (e.kind == TraceKind::kMemory && e.segment == pc::kTextSegment && e.count == kRowBytes &&
            e.offset % kRowBytes == 0 && e.data == Bytes(kRowBytes, 0)) {
            out.push_back({e.time, 0, e.offset});
        }
        if (!out.empty() && out.back().end == 0 && e.kind == TraceKind::kPortIn &&
            e.port == vga::kInputStatus1Port) {
            out.back().end = e.time;
        }
    }
    return out;
}

TEST(SlideDown, MakesTwentySixStepsUpToRow51OneFrameApartWhereTheCopyFitsAFrame) {
    struct Case {
        const MachineProfile* profile;
        uint64_t framesPerStep;
        uint64_t retraces;
    };
    // On the 286 the 4000-byte copy and the 10 ms pause outlast a frame, so each step waits
    // for the retrace after next.
    const std::vector<Case> cases = {{&machine::kProfile486, 1, 26},
                                     {&machine::kProfilePentium, 1, 26},
                                     {&machine::kProfile286, 2, 1 + 25 * 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile->name);
        MachineOptions options;
        options.profile = c.profile;
        const EffectRun r = RunEffect(Leave(3), ScreenPattern(), options);
        const auto steps = SlideSteps(r);
        ASSERT_EQ(steps.size(), 26u);
        std::vector<Dots> begins;
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].offset, i * kRowBytes);
            begins.push_back(steps[i].begin);
        }
        ExpectSteadySteps(begins, c.framesPerStep);
        EXPECT_EQ(r.Retraces(), c.retraces);
        uint32_t highest = 0;
        for (const ByteWrite& w : TextWrites(r.m(), r.from, r.to))
            highest = std::max<uint32_t>(highest, w.offset);
        EXPECT_EQ(highest, 51u * kRowBytes - 1);
    }
}

TEST(Effects, MeltAndTheFadesRunFasterOnAFasterMachine) {
    struct Case {
        const char* name;
        std::function<void()> effect;
    };
    const std::vector<Case> cases = {
        {"Melt", Leave(0)}, {"FadeOut", Leave(1)}, {"FadeIn", Entry(0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Dots> durations;
        for (const MachineProfile* profile :
             {&machine::kProfile286, &machine::kProfile486, &machine::kProfilePentium}) {
            MachineOptions options;
            options.profile = profile;
            const EffectRun r = RunEffect(c.effect, ScreenPattern(), options);
            durations.push_back(r.end - r.start);
        }
        EXPECT_GT(durations[0], durations[1]);
        EXPECT_GT(durations[1], durations[2]);
    }
}

// --- What the viewer sees between frames. ---

// The frames of a scroll, each with the number of cycles completed before it. Frames that
// show preset 0 are left out: they begin while the console's one-row scroll of the cycle end
// is still under way.
struct ScrollFrame {
    const Snapshot* frame;
    int cycles;
};
std::vector<ScrollFrame> SettledScrollFrames(const EffectRun& r) {
    std::vector<ScrollFrame> out;
    int cycles = 0;
    uint8_t previous = 0;
    for (const Snapshot& f : r.frames) {
        if (previous == 15 && f.preset != 15) ++cycles;
        previous = f.preset;
        if (f.preset != 0) out.push_back({&f, cycles});
    }
    return out;
}

TEST(ScrollOff, TheOldRow25TurnsBlackAtTheEndOfTheFirstCycleAndBlackRowsFollowFromBelow) {
    const Bytes scene = ScreenPattern();
    const EffectRun r = RunEffect(Leave(2), scene, {}, true);
    const auto frames = SettledScrollFrames(r);
    ASSERT_GE(frames.size(), 24u * 15u);
    int firstCycleFrames = 0;
    for (const ScrollFrame& f : frames) {
        const Bytes& text = f.frame->text;
        SCOPED_TRACE(testing::Message()
                     << "frame " << f.frame->frame << " after cycle " << f.cycles);
        if (f.cycles == 0) {
            ++firstCycleFrames;
            ASSERT_EQ(RowsOf(text, 1, 25), RowsOf(scene, 1, 25));
            continue;
        }
        // Row 25 blank in the attribute, beneath one more zero row per cycle; the old row 25
        // was the first to turn black and never rose above row 24.
        ASSERT_EQ(RowsOf(text, 25, 25), Repeated(1, 0x20, kAttribute));
        ASSERT_EQ(RowsOf(text, 25 - f.cycles, 24), Zero(f.cycles));
        if (f.cycles < 24) {
            ASSERT_EQ(RowsOf(text, 1, 24 - f.cycles), RowsOf(scene, f.cycles + 1, 24));
        }
    }
    EXPECT_EQ(firstCycleFrames, 15);
}

TEST(ScrollIn, PictureRowREntersRow24AtTheEndOfCycleRAboveABlankRow25) {
    const Picture p = PicturePattern();
    const Bytes picture(p.cells, p.cells + kScreenBytes);
    const Bytes scene = ScreenPattern();
    const EffectRun r = RunEffect(Entry(1), scene, {}, true);
    const auto frames = SettledScrollFrames(r);
    ASSERT_GE(frames.size(), 24u * 15u);
    for (const ScrollFrame& f : frames) {
        const Bytes& text = f.frame->text;
        SCOPED_TRACE(testing::Message()
                     << "frame " << f.frame->frame << " after cycle " << f.cycles);
        ASSERT_LT(f.cycles, 24);
        ASSERT_EQ(RowsOf(text, 1, 24 - f.cycles), RowsOf(scene, f.cycles + 1, 24));
        if (f.cycles > 0) {
            ASSERT_EQ(RowsOf(text, 25 - f.cycles, 24), RowsOf(picture, 1, f.cycles));
        }
        ASSERT_EQ(RowsOf(text, 25, 25),
                  f.cycles == 0 ? RowsOf(scene, 25, 25) : Repeated(1, 0x20, kAttribute));
    }
}

TEST(SlideDown, TheOldRow1TurnsBlackAtTheFirstStepAndNeverSlides) {
    const Bytes scene = ScreenPattern();
    const EffectRun r = RunEffect(Leave(3), scene, {}, true);
    const auto steps = SlideSteps(r);
    ASSERT_EQ(steps.size(), 26u);
    int checked = 0;
    for (const Snapshot& f : r.frames) {
        const Dots start = f.frame * machine::kDotsPerFrame;
        int done = 0;
        bool copying = false;
        for (const SlideStep& step : steps) {
            done += step.end <= start;
            copying |= step.begin <= start && start < step.end;
        }
        if (copying || done == 0) continue;
        SCOPED_TRACE(testing::Message() << "frame " << f.frame << " after " << done << " steps");
        // After the step with index i (done = i + 1), rows 1 to i + 2 are zero rows and the old
        // rows from row 2 on follow.
        const int zeroRows = std::min(done + 1, 25);
        ASSERT_EQ(RowsOf(f.text, 1, zeroRows), Zero(zeroRows));
        if (zeroRows < 25) {
            ASSERT_EQ(RowsOf(f.text, zeroRows + 1, 25), RowsOf(scene, 2, 25 - zeroRows + 1));
        }
        ++checked;
    }
    EXPECT_GE(checked, 25);
}

// --- The opening and closing steps of the show sequence. ---

struct SequenceRun {
    testing_support::Run run;
    size_t enterIndex = 0;    // trace index of the read that gave 1Ch
    size_t marqueeIndex = 0;  // trace index of the marquee's mode 13h set
    Bytes foundText;
    Bytes textAtPrompt;  // as the prompt leaves it, before the closing clear
};

SequenceRun RunShow(std::array<uint8_t, 5> settings, const Bytes& picture) {
    SequenceRun out;
    std::vector<uint8_t> payload = testing_support::MakePayload(settings);
    std::copy(picture.begin(), picture.end(), payload.begin() + player::kPictureOffset);
    bool promptSeen = false;
    size_t scanned = 0;
    out.run = RunOnMachine(
        [] { player::ShowSequence(); }, payload, {},
        [&](Machine& m) {
            out.foundText = TextOf(m, kScreenBytes);
            testing_support::PressEnterAt(m, 3);
            // The screen as the prompt left it: taken when the first clear after the prompt's
            // first key test is about to run.
            m.host().onProgramInterrupt = [&out, &promptSeen, &scanned, &m](
                                              uint8_t number, const pc::RegisterBlock& r) {
                const auto& events = m.trace().Events();
                for (; !promptSeen && scanned < events.size(); ++scanned) {
                    const TraceEvent& e = events[scanned];
                    if (!e.fromInterrupt && e.kind == TraceKind::kPortIn &&
                        e.port == pc::kKeyboardDataPort) {
                        promptSeen = true;
                    }
                }
                if (promptSeen && out.textAtPrompt.empty() && number == 0x10 && r.ax == 0x0600) {
                    out.textAtPrompt = TextOf(m, kScreenBytes);
                }
            };
        });
    const auto& events = out.run.machine->trace().Events();
    for (size_t i = 0; i < events.size(); ++i) {
        const TraceEvent& e = events[i];
        if (e.fromInterrupt) continue;
        if (!out.enterIndex && e.kind == TraceKind::kPortIn && e.port == pc::kKeyboardDataPort &&
            e.value == 0x1C)
            out.enterIndex = i;
        if (out.enterIndex && !out.marqueeIndex && e.kind == TraceKind::kInterrupt &&
            e.number == 0x10 && e.in.ax == 0x0013)
            out.marqueeIndex = i;
    }
    return out;
}

// Whole-palette writes (write index 0, then 768 data writes) between two trace indices.
std::vector<Bytes> PaletteWrites(const Machine& m, size_t from, size_t to) {
    std::vector<Bytes> out;
    const auto& events = m.trace().Events();
    Bytes run;
    bool open = false;
    for (size_t i = from; i < to; ++i) {
        const TraceEvent& e = events[i];
        if (e.fromInterrupt || e.kind != TraceKind::kPortOut) continue;
        if (e.port == vga::kDacWriteIndexPort) {
            if (open && run.size() >= 768) out.push_back(Bytes(run.begin(), run.begin() + 768));
            open = e.value == 0;
            run.clear();
        } else if (e.port == vga::kDacDataPort && open) {
            run.push_back(e.value);
        }
    }
    if (open && run.size() >= 768) out.push_back(Bytes(run.begin(), run.begin() + 768));
    return out;
}

TEST(ShowSequence, OpeningAndClosingStepsAroundTheEffects) {
    enum class Screen { kFound, kBlank, kPicture };
    struct Case {
        const char* name;
        std::array<uint8_t, 5> settings;
        Screen atPrompt;
        int fontLoads;
        int presetWrites;  // before Enter: a scroll ran
        int clearsAfterEnter;
        int paletteWritesAfterEnter;
    };
    const std::vector<Case> cases = {
        {"06 02: the flash brings the picture, no ScrollIn",
         {6, 2, 0, 0x17, 0},
         Screen::kPicture,
         0,
         0,
         1,
         1},
        {"06 03 font: the set loads inside the flash, no Stretch",
         {6, 3, 0, 0x17, 1},
         Screen::kPicture,
         1,
         0,
         1,
         1},
        {"06 01 closing 6", {6, 1, 6, 0x17, 0}, Screen::kPicture, 0, 0, 2, 2},
        {"00 00: the screen found stays", {0, 0, 0, 0x17, 0}, Screen::kFound, 0, 0, 1, 1},
        {"00 00 font: the mode set blanks it", {0, 0, 0, 0x17, 1}, Screen::kBlank, 1, 0, 1, 1},
        {"00 02: ScrollIn brings the picture",
         {0, 2, 0, 0x17, 0},
         Screen::kPicture,
         0,
         24 * 17,
         1,
         1},
    };
    Bytes picture(kScreenBytes);
    for (int i = 0; i < kScreenBytes; i += 2) {
        picture[i] = static_cast<uint8_t>('A' + i / 2 % 26);
        picture[i + 1] = static_cast<uint8_t>(0x10 + i / 2 % 0x60);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceRun s = RunShow(c.settings, picture);
        const Machine& m = *s.run.machine;
        EXPECT_EQ(s.run.exitCode, 0);
        ASSERT_NE(s.enterIndex, 0u);
        ASSERT_NE(s.marqueeIndex, 0u);

        // Rows 1 to 22 as the prompt starts (it draws on rows 23 and 24).
        ASSERT_EQ(s.textAtPrompt.size(), static_cast<size_t>(kScreenBytes));
        const Bytes shown = RowsOf(s.textAtPrompt, 1, 22);
        if (c.atPrompt == Screen::kFound) {
            EXPECT_EQ(shown, RowsOf(s.foundText, 1, 22));
        }
        if (c.atPrompt == Screen::kPicture) {
            EXPECT_EQ(shown, RowsOf(picture, 1, 22));
        }
        if (c.atPrompt == Screen::kBlank) {
            for (size_t i = 0; i < shown.size(); i += 2) ASSERT_EQ(shown[i], 0x20) << "byte " << i;
        }

        const auto& events = m.trace().Events();
        int fontLoads = 0, presetWrites = 0, clears = 0;
        size_t fontLoadIndex = 0;
        int selected = -1;
        for (size_t i = 0; i < events.size(); ++i) {
            const TraceEvent& e = events[i];
            if (e.fromInterrupt) continue;
            if (e.kind == TraceKind::kInterrupt && e.number == 0x10 && e.in.ax == 0x1110) {
                ++fontLoads;
                fontLoadIndex = i;
            }
            if (e.kind == TraceKind::kPortOut && e.port == vga::kCrtcIndexPort) selected = e.value;
            if (i < s.enterIndex && e.kind == TraceKind::kPortOut && e.port == vga::kCrtcDataPort &&
                selected == vga::crtc::PresetRowScan::kIndex)
                ++presetWrites;
            if (i > s.enterIndex && i < s.marqueeIndex && e.kind == TraceKind::kInterrupt &&
                e.number == 0x10 && e.in.ax == 0x0600)
                ++clears;
        }
        EXPECT_EQ(fontLoads, c.fontLoads);
        EXPECT_EQ(presetWrites, c.presetWrites);
        EXPECT_EQ(clears, c.clearsAfterEnter);

        // After Enter the last whole-palette write puts back the palette found at the start.
        const auto written = PaletteWrites(m, s.enterIndex, s.marqueeIndex);
        ASSERT_EQ(written.size(), static_cast<size_t>(c.paletteWritesAfterEnter));
        Bytes defaultDac(768);
        for (int i = 0; i < 256; ++i) {
            const machine::DacEntry e = machine::DefaultTextDac(static_cast<uint8_t>(i));
            defaultDac[i * 3] = e.red;
            defaultDac[i * 3 + 1] = e.green;
            defaultDac[i * 3 + 2] = e.blue;
        }
        EXPECT_EQ(written.back(), defaultDac);

        // A flash that loads the set does it while the screen is white and writes white again.
        if (c.settings[0] == 6 && c.settings[4] == 1) {
            ASSERT_NE(fontLoadIndex, 0u);
            Bytes dataBefore;
            for (size_t i = 0; i < fontLoadIndex; ++i) {
                const TraceEvent& e = events[i];
                if (!e.fromInterrupt && e.kind == TraceKind::kPortOut &&
                    e.port == vga::kDacDataPort)
                    dataBefore.push_back(e.value);
            }
            ASSERT_GE(dataBefore.size(), 768u);
            EXPECT_EQ(Bytes(dataBefore.end() - 768, dataBefore.end()), Bytes(768, 63));
            const auto afterLoad = PaletteWrites(m, fontLoadIndex, s.enterIndex);
            ASSERT_FALSE(afterLoad.empty());
            EXPECT_EQ(afterLoad.front(), Bytes(768, 63));
        }
    }
}

}  // namespace
