// The Enter prompt on the emulated PC: the frames it draws (column, row, attribute, the cells
// written) and its key tests, read back from the trace of the program's primitives.
#include "show/prompt.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "display/console.h"
#include "display/registers.h"
#include "harness.h"
#include "machine/devices/keyboard_controller.h"
#include "pc/pc_devices.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"

namespace {

using machine::Machine;
using machine::TraceEvent;
using machine::TraceKind;
using testing_support::RunOnMachine;

struct CellWrite {
    uint16_t offset;
    uint8_t value;
};

struct PromptFrame {
    int column = 0, row = 0;        // where SetCursor placed the text
    std::vector<CellWrite> writes;  // text memory bytes written, in order
    uint32_t retraceReads = 0;      // Input Status 1 reads that saw the retrace
    uint64_t videoFrame = 0;        // the display frame in which the retrace wait ended
};

struct PromptRun {
    std::vector<PromptFrame> frames;
    uint32_t keyReads = 0;
    uint32_t keyReadsBeforeFirstFrame = 0;
    uint32_t cursorShapeCalls = 0;
    uint32_t strayTextWrites = 0;    // text memory writes outside any frame
    uint32_t strayRetraceReads = 0;  // retrace reads outside any frame
    uint8_t attributeAfter = 0;
    std::vector<uint8_t> keyValues;  // one per read (collapsed reads expanded)
};

PromptRun Parse(const Machine& m, size_t from) {
    PromptRun out;
    const auto& events = m.trace().Events();
    for (size_t i = from; i < events.size(); ++i) {
        const TraceEvent& e = events[i];
        if (e.fromInterrupt) continue;
        PromptFrame* frame = out.frames.empty() ? nullptr : &out.frames.back();
        switch (e.kind) {
            case TraceKind::kInterrupt:
                if (e.number == 0x10 && e.ah() == 0x02) {
                    PromptFrame f;
                    f.column = (e.in.dx & 0xFF) + 1;
                    f.row = (e.in.dx >> 8) + 1;
                    out.frames.push_back(f);
                } else if (e.number == 0x10 && e.ah() == 0x01) {
                    ++out.cursorShapeCalls;
                }
                break;
            case TraceKind::kMemory:
                if (e.segment != pc::kTextSegment) break;
                if (frame == nullptr) {
                    out.strayTextWrites += e.count;
                    break;
                }
                for (uint32_t k = 0; k < e.count; ++k) {
                    const uint16_t offset = static_cast<uint16_t>(
                        e.descending ? e.offset + e.count - 1 - k : e.offset + k);
                    frame->writes.push_back({offset, e.data[k]});
                }
                break;
            case TraceKind::kPortIn:
                if (e.port == vga::kInputStatus1Port && (e.value & 0x08) != 0) {
                    if (frame == nullptr) {
                        out.strayRetraceReads += e.count;
                    } else {
                        frame->retraceReads += e.count;
                        frame->videoFrame = e.frame;
                    }
                } else if (e.port == pc::kKeyboardDataPort) {
                    out.keyReads += e.count;
                    if (frame == nullptr) out.keyReadsBeforeFirstFrame += e.count;
                    for (uint32_t k = 0; k < e.count; ++k) out.keyValues.push_back(e.value);
                }
                break;
            case TraceKind::kPortOut:
                break;
        }
    }
    return out;
}

struct Key {
    double at;  // seconds of virtual time
    uint8_t code;
};

// Starts the console, closes the keyboard line, waits until `startAt`, then runs the prompt on
// `row`; `keys` arrive at the keyboard controller at their times.
PromptRun RunPrompt(uint8_t row, std::vector<Key> keys, double startAt = 0.3,
                    uint8_t attribute = 0x0F) {
    PromptRun result;
    auto run = RunOnMachine(
        [&] {
            Machine& m = *Machine::Current();
            player::StartConsole();
            player::currentAttribute = attribute;
            player::MaskKeyboardLine();
            m.IdleUntil(machine::SecondsToDots(startAt));
            const size_t from = m.trace().Events().size();
            player::EnterPrompt(row);
            result = Parse(m, from);
            result.attributeAfter = player::currentAttribute;
        },
        testing_support::MakePayload(), {},
        [&](Machine& m) {
            for (const Key& k : keys) m.ScheduleScanCode(machine::SecondsToDots(k.at), k.code);
        });
    EXPECT_EQ(run.exitCode, 0);
    return result;
}

// The column of frame k (from 1): 2 up to 51, then 50 down to 1, every 100 frames.
int ExpectedColumn(int k) {
    const int m = (k - 1) % 100;
    return m < 50 ? 2 + m : 51 - (m - 49);
}

// The attribute of frame k: five frames in the attribute found, eleven in 08h, then the
// 29-frame cycle.
uint8_t ExpectedAttribute(int k, uint8_t found) {
    if (k <= 5) return found;
    if (k <= 16) return 0x08;
    const int m = (k - 17) % 29;
    if (m < 5) return 0x07;
    if (m < 10) return 0x0F;
    if (m < 15) return 0x07;
    return 0x08;
}

TEST(EnterPrompt, TextIsExactlyTheShowsPrompt) {
    const char* text = "  Jump on [ENTER] to Continue... ";
    ASSERT_EQ(player::PromptText[0], 33);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(player::PromptText[1 + i], text[i]) << i;
}

TEST(EnterPrompt, BouncesBetweenColumns1And51InTheColourCycle) {
    struct Case {
        uint8_t row;
        uint8_t attributeFound;
    };
    for (const Case c : {Case{23, 0x0F}, Case{1, 0x0F}, Case{12, 0x1E}}) {
        SCOPED_TRACE(testing::Message() << "row " << int{c.row});
        // Enter at 3.5 s: about 225 frames, so the motion and the colour cycle both repeat.
        const PromptRun run = RunPrompt(c.row, {{3.5, 0x1C}, {3.6, 0x9C}}, 0.3, c.attributeFound);
        ASSERT_GT(run.frames.size(), 200u);
        EXPECT_EQ(run.cursorShapeCalls, 1u);  // HideCursor, once, at the start
        EXPECT_EQ(run.keyReadsBeforeFirstFrame, 0u);
        EXPECT_EQ(run.strayTextWrites, 0u);

        std::map<int, int> drawnInFirst100;
        for (size_t i = 0; i < run.frames.size(); ++i) {
            const int k = static_cast<int>(i) + 1;
            const PromptFrame& f = run.frames[i];
            ASSERT_EQ(f.row, c.row) << "frame " << k;
            ASSERT_EQ(f.column, ExpectedColumn(k)) << "frame " << k;
            if (k <= 100) ++drawnInFirst100[f.column];
            // 33 characters, each with the frame's attribute, from the column on, continuing
            // at column 1 of the next row past column 80.
            ASSERT_EQ(f.writes.size(), 66u) << "frame " << k;
            const uint8_t attribute = ExpectedAttribute(k, c.attributeFound);
            for (int j = 0; j < 33; ++j) {
                const int cell = (c.row - 1) * 80 + (f.column - 1) + j;
                ASSERT_EQ(f.writes[2 * j].offset, cell * 2) << "frame " << k << " char " << j;
                ASSERT_EQ(f.writes[2 * j].value, player::PromptText[1 + j]);
                ASSERT_EQ(f.writes[2 * j + 1].value, attribute) << "frame " << k << " char " << j;
            }
            // One retrace wait per frame.
            ASSERT_EQ(f.retraceReads, 1u) << "frame " << k;
            if (i > 0) {
                // A frame that ends inside the retrace it waited for is followed at once by the
                // next: the wait returns while a retrace is under way.
                ASSERT_GE(f.videoFrame, run.frames[i - 1].videoFrame) << "frame " << k;
                ASSERT_LE(f.videoFrame, run.frames[i - 1].videoFrame + 1) << "frame " << k;
            }
        }
        EXPECT_EQ(drawnInFirst100.size(), 51u);
        for (int column = 1; column <= 51; ++column) {
            EXPECT_EQ(drawnInFirst100[column], column == 1 || column == 51 ? 1 : 2)
                << "column " << column;
        }
        // One key test per frame; the prompt ended on the read that gave 1Ch.
        EXPECT_EQ(run.keyReads, run.frames.size());
        EXPECT_EQ(run.keyValues.back(), 0x1C);
        EXPECT_EQ(run.attributeAfter,
                  ExpectedAttribute(static_cast<int>(run.frames.size()) + 1, c.attributeFound));
    }
}

TEST(EnterPrompt, TailPastColumn80LandsInColumns1To3OfTheNextRow) {
    struct Case {
        int startColumn;
        const char* tail;  // what columns 1-3 of row 24 hold after the frame at that column
    };
    for (const Case c : {Case{49, " "}, Case{50, ". "}, Case{51, ".. "}}) {
        SCOPED_TRACE(testing::Message() << "column " << c.startColumn);
        // Run the prompt until the frame at the given column is the last one drawn: frames
        // 48, 49, 50 draw at columns 49, 50, 51, and the Enter comes right after it.
        const int frames = c.startColumn - 1;
        auto r = RunOnMachine([&] {
            Machine& m = *Machine::Current();
            player::StartConsole();
            player::currentAttribute = 0x0F;
            player::MaskKeyboardLine();
            // Row 24 starts with a picture's characters that only the tail replaces.
            for (int column = 1; column <= 3; ++column) {
                pc::WriteByte(
                    player::TextScreenAt(static_cast<uint16_t>((23 * 80 + column - 1) * 2)), 'X');
            }
            // Every key test before frame `frames` reads A; the last one reads Enter.
            for (int i = 0; i < frames - 1; ++i) m.keyboard().Receive(0x1E);
            m.keyboard().Receive(0x1C);
            player::EnterPrompt(23);
        });
        const std::string row24 = testing_support::RowText(*r.machine, 24);
        const size_t tailLength = std::string(c.tail).size();
        EXPECT_EQ(row24.substr(0, tailLength), c.tail);
        EXPECT_EQ(row24.substr(tailLength, 3 - tailLength), std::string(3 - tailLength, 'X'));
        for (int column = 1; column <= static_cast<int>(tailLength); ++column) {
            EXPECT_EQ(testing_support::AttrAt(*r.machine, column, 24),
                      ExpectedAttribute(frames, 0x0F))
                << column;
        }
        // The row itself: the text ends in column 80.
        EXPECT_EQ(testing_support::CharAt(*r.machine, 80, 23),
                  player::PromptText[1 + 80 - c.startColumn]);
    }
}

TEST(EnterPrompt, KeyTestsEndItOnlyOnTheEnterMakeCode) {
    struct Case {
        const char* name;
        uint8_t row;
        std::vector<Key> keys;  // all arrive before the prompt starts at 0.3 s
        size_t frames;          // frames drawn before the prompt returns
        size_t keyReads;
    };
    const std::vector<Case> cases = {
        {"Enter queued before the prompt: one frame", 23, {{0.2, 0x1C}, {0.25, 0x9C}}, 1, 1},
        {"other keys read one per iteration, then Enter",
         23,
         {{0.20, 0x1E}, {0.21, 0x9E}, {0.22, 0x2A}, {0.23, 0xAA}, {0.24, 0x1C}},
         5,
         5},
        {"Enter release does not end it", 23, {{0.2, 0x9C}, {0.21, 0x9C}, {0.22, 0x1C}}, 3, 3},
        {"keypad Enter: E0h then 1Ch", 23, {{0.2, 0xE0}, {0.21, 0x1C}}, 2, 2},
        {"Ctrl+Break does not end it",
         23,
         {{0.2, 0x1D},
          {0.21, 0xE0},
          {0.22, 0x46},
          {0.23, 0xE0},
          {0.24, 0xC6},
          {0.25, 0x9D},
          {0.26, 0x1C}},
         7,
         7},
        {"row 0 draws nothing", 0, {{0.2, 0x1E}, {0.21, 0x1C}}, 0, 2},
        {"row 24 draws nothing", 24, {{0.2, 0x1C}}, 0, 1},
        {"row 25 draws nothing", 25, {{0.2, 0x1E}, {0.21, 0x9E}, {0.22, 0x1C}}, 0, 3},
    };
    for (const Case& c : cases) {
        const PromptRun run = RunPrompt(c.row, c.keys);
        EXPECT_EQ(run.frames.size(), c.frames) << c.name;
        EXPECT_EQ(run.keyReads, c.keyReads) << c.name;
        EXPECT_EQ(run.keyValues.back(), 0x1C) << c.name;
        EXPECT_EQ(run.strayTextWrites, 0u) << c.name;
        EXPECT_EQ(run.strayRetraceReads, 0u) << c.name;
        if (c.frames == 0) {
            EXPECT_EQ(run.attributeAfter, 0x0F) << c.name;
        }
        if (c.frames > 0) {
            EXPECT_EQ(run.frames.front().column, 2) << c.name;
        }
    }
}

TEST(EnterPrompt, OffScreenRowWaitsForEnterArrivingLater) {
    // No frames and no retrace waits: the port is read as fast as the machine allows, and an
    // Enter that comes a second later still ends the prompt.
    const PromptRun run = RunPrompt(24, {{1.3, 0x1C}});
    EXPECT_TRUE(run.frames.empty());
    EXPECT_EQ(run.strayRetraceReads, 0u);
    EXPECT_GT(run.keyReads, 1000u);
    EXPECT_EQ(run.keyValues.back(), 0x1C);
}

}  // namespace
