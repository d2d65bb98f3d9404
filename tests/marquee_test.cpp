// The closing marquee on the emulated PC: its 160 retrace-paced frames read back from the trace,
// the top row it leaves, the descrambling of the stored text, and a show's own closing line on
// the machine the command and the web page set up.
#include "show/marquee.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/payload.h"
#include "authoring/show.h"
#include "display/console.h"
#include "harness.h"
#include "machine/firmware/fm_resident.h"
#include "machine/run/show_machine.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"

namespace {

using machine::Machine;
using machine::TraceEvent;
using machine::TraceKind;
using testing_support::AttrAt;
using testing_support::CharAt;
using testing_support::RunOnMachine;

struct MarqueeFrame {
    int column = 0, row = 0;
    std::vector<std::pair<uint16_t, uint8_t>> writes;  // text memory offset, byte
    uint32_t retraceReads = 0;
    uint64_t videoFrame = 0;
};

struct MarqueeRun {
    std::vector<MarqueeFrame> frames;
    std::unique_ptr<Machine> machine;
    uint32_t modeSets[2] = {0, 0};  // INT 10h 00h with AL 13h, then AL 3
    bool cursorShownBeforeFirstFrame = false;
};

std::vector<MarqueeFrame> ParseFrames(const Machine& m, size_t from, MarqueeRun& out) {
    std::vector<MarqueeFrame> frames;
    const auto& events = m.trace().Events();
    for (size_t i = from; i < events.size(); ++i) {
        const TraceEvent& e = events[i];
        if (e.fromInterrupt) continue;
        if (e.kind == TraceKind::kInterrupt && e.number == 0x10) {
            if (e.ah() == 0x02) {
                MarqueeFrame f;
                f.column = (e.in.dx & 0xFF) + 1;
                f.row = (e.in.dx >> 8) + 1;
                frames.push_back(f);
            } else if (e.ah() == 0x00 && frames.empty()) {
                if (e.al() == 0x13 && out.modeSets[1] == 0) ++out.modeSets[0];
                if (e.al() == 0x03 && out.modeSets[0] == 1) ++out.modeSets[1];
            } else if (e.ah() == 0x01 && e.in.cx == 0x0607 && frames.empty()) {
                out.cursorShownBeforeFirstFrame = out.modeSets[1] == 1;
            }
        } else if (!frames.empty() && e.kind == TraceKind::kMemory &&
                   e.segment == pc::kTextSegment) {
            for (uint32_t k = 0; k < e.count; ++k) {
                frames.back().writes.push_back({static_cast<uint16_t>(e.offset + k), e.data[k]});
            }
        } else if (!frames.empty() && e.kind == TraceKind::kPortIn &&
                   e.port == vga::kInputStatus1Port && (e.value & 0x08) != 0) {
            frames.back().retraceReads += e.count;
            frames.back().videoFrame = e.frame;
        }
    }
    return frames;
}

// A length-prefixed text from a string.
std::vector<uint8_t> Text(const std::string& s) {
    std::vector<uint8_t> t(s.size() + 1);
    t[0] = static_cast<uint8_t>(s.size());
    for (size_t i = 0; i < s.size(); ++i) t[i + 1] = static_cast<uint8_t>(s[i]);
    return t;
}

// Printable characters from '0' to 'z', none of them a blank, each unlike its neighbours.
std::string Printable(size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += static_cast<char>('0' + i % 75);
    return s;
}

MarqueeRun RunWithText(const std::vector<uint8_t>& text) {
    MarqueeRun result;
    auto run = RunOnMachine([&] {
        Machine& m = *Machine::Current();
        player::StartConsole();
        player::currentAttribute = 0x4E;  // the marquee sets its own
        const size_t from = m.trace().Events().size();
        player::RunMarquee(text.data());
        result.frames = ParseFrames(m, from, result);
    });
    result.machine = std::move(run.machine);
    return result;
}

// What frame f (0-159) writes, and where: the slide in (p from 80 down to 1) at column 1, the
// characters from p on, at most 80; the slide out (p from 1 to 80) at column p, the first
// 80 - p characters.
struct ExpectedFrame {
    int column;
    std::string text;
};

ExpectedFrame Expected(const std::string& s, int f) {
    const int length = static_cast<int>(s.size());
    if (f < 80) {
        const int p = 80 - f;
        if (p > length) return {1, ""};
        return {1, s.substr(static_cast<size_t>(p - 1), 80)};
    }
    const int p = f - 79;
    return {p, s.substr(0, static_cast<size_t>(std::min(length, 80 - p)))};
}

TEST(ClosingMarquee, FramesSlideInAndOutOneColumnPerRetrace) {
    for (const size_t length : {size_t{0}, size_t{1}, size_t{76}, size_t{79}, size_t{80},
                                size_t{81}, size_t{159}, size_t{200}, size_t{255}}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        const std::string s = Printable(length);
        const MarqueeRun run = RunWithText(Text(s));
        EXPECT_EQ(run.modeSets[0], 1u);
        EXPECT_EQ(run.modeSets[1], 1u);
        EXPECT_TRUE(run.cursorShownBeforeFirstFrame);
        ASSERT_EQ(run.frames.size(), 160u);
        for (int f = 0; f < 160; ++f) {
            const MarqueeFrame& frame = run.frames[f];
            const ExpectedFrame want = Expected(s, f);
            ASSERT_EQ(frame.row, 1) << "frame " << f + 1;
            ASSERT_EQ(frame.column, want.column) << "frame " << f + 1;
            ASSERT_EQ(frame.writes.size(), want.text.size() * 2) << "frame " << f + 1;
            for (size_t j = 0; j < want.text.size(); ++j) {
                ASSERT_EQ(frame.writes[2 * j].first, (want.column - 1 + j) * 2)
                    << "frame " << f + 1;
                ASSERT_EQ(frame.writes[2 * j].second, static_cast<uint8_t>(want.text[j]));
                ASSERT_EQ(frame.writes[2 * j + 1].second, 15);
            }
            ASSERT_EQ(frame.retraceReads, 1u) << "frame " << f + 1;
            if (f > 0) {
                // A frame short enough to end inside the retrace it waited for is followed at
                // once by the next: the wait returns while the retrace is under way.
                ASSERT_GE(frame.videoFrame, run.frames[f - 1].videoFrame) << "frame " << f + 1;
                ASSERT_LE(frame.videoFrame, run.frames[f - 1].videoFrame + 1) << "frame " << f + 1;
            }
        }
        // After the last frame the cursor rests at column 1 of row 2.
        EXPECT_EQ(run.machine->BiosDataByte(pc::bda::kCursorPositions), 0);
        EXPECT_EQ(run.machine->BiosDataByte(pc::bda::kCursorPositions + 1), 1);
        EXPECT_FALSE(run.machine->vga().CursorDisabled());
    }
}

TEST(ClosingMarquee, TopRowAfterTheLastFrame) {
    struct Case {
        const char* name;
        std::string text;
        int emptyFrames;       // leading slide-in frames that write nothing
        bool column80Written;  // holds character 80 at the end
    };
    std::string long255 = Printable(159) + std::string(96, '#');  // 160th on: never shown
    const std::vector<Case> cases = {
        {"empty", "", 80, false},
        {"76 characters", Printable(76), 4, false},
        {"80 characters", Printable(80), 0, true},
        {"255 characters", long255, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MarqueeRun run = RunWithText(Text(c.text));
        const Machine& m = *run.machine;
        ASSERT_EQ(run.frames.size(), 160u);
        int empty = 0;
        while (empty < 80 && run.frames[empty].writes.empty()) ++empty;
        EXPECT_EQ(empty, c.emptyFrames);
        if (c.text.empty()) {
            for (const MarqueeFrame& f : run.frames) EXPECT_TRUE(f.writes.empty());
            EXPECT_EQ(testing_support::RowText(m, 1), std::string(80, ' '));
            for (int column = 1; column <= 80; ++column) EXPECT_EQ(AttrAt(m, column, 1), 0x07);
            continue;
        }
        for (int column = 1; column <= 79; ++column) {
            EXPECT_EQ(CharAt(m, column, 1), static_cast<uint8_t>(c.text[0])) << column;
            EXPECT_EQ(AttrAt(m, column, 1), 15) << column;
        }
        if (c.column80Written) {
            EXPECT_EQ(CharAt(m, 80, 1), static_cast<uint8_t>(c.text[79]));
            EXPECT_EQ(AttrAt(m, 80, 1), 15);
        } else {
            EXPECT_EQ(CharAt(m, 80, 1), ' ');
            EXPECT_EQ(AttrAt(m, 80, 1), 0x07);
        }
        // Characters past the 159th never reach the screen.
        for (const MarqueeFrame& f : run.frames) {
            for (const auto& [offset, value] : f.writes) ASSERT_NE(value, '#') << offset;
        }
        // A full 80-character frame wraps the cursor to row 2 but writes nothing there.
        EXPECT_EQ(testing_support::RowText(m, 2), std::string(80, ' '));
    }
}

TEST(ClosingMarquee, DescrambleTwiceRestoresAnyText) {
    std::vector<std::vector<uint8_t>> texts = {{0}, Text("A"), Text(Printable(76))};
    std::vector<uint8_t> all{255};
    for (int i = 0; i < 255; ++i) all.push_back(static_cast<uint8_t>(i * 7));
    texts.push_back(all);
    std::vector<uint8_t> stale{0, 'x', 'y'};  // bytes past a length of 0 are not touched
    texts.push_back(stale);
    for (const auto& original : texts) {
        std::vector<uint8_t> text = original;
        player::Descramble(text.data());
        EXPECT_EQ(text[0], original[0]);
        if (original[0] == 0) {
            EXPECT_EQ(text, original);
        }
        player::Descramble(text.data());
        EXPECT_EQ(text, original) << "length " << int{original[0]};
    }
}

TEST(ClosingMarquee, ShowsTheStoredTextDescrambledAndLeavesTheConstant) {
    std::vector<uint8_t> stored(player::MarqueeText.bytes, player::MarqueeText.bytes + 256);
    std::vector<uint8_t> plain = stored;
    player::Descramble(plain.data());
    const int length = plain[0];
    ASSERT_GT(length, 0);
    for (int i = 1; i <= length; ++i) {
        EXPECT_GE(plain[i], 0x20) << "character " << i;
        EXPECT_LT(plain[i], 0x7F) << "character " << i;
    }
    auto run = RunOnMachine([] {
        player::StartConsole();
        player::ClosingMarquee();
    });
    const std::string top = testing_support::RowText(*run.machine, 1);
    for (int column = 1; column <= 79; ++column) {
        EXPECT_EQ(static_cast<uint8_t>(top[column - 1]), plain[1]) << column;
    }
    EXPECT_EQ(std::vector<uint8_t>(player::MarqueeText.bytes, player::MarqueeText.bytes + 256),
              stored);
}

// A show made with its own closing line: the program loaded with it shows that line, whatever
// its length, and the built-in constant stays as it was.
TEST(ClosingMarquee, AShowsOwnLineTakesThePlaceOfTheBuiltInOne) {
    for (const std::string& line : {std::string("Hi"), std::string(200, 'w')}) {
        std::vector<uint8_t> stored = authoring::ScrambleText(line, player::kScramblingByte);
        stored.resize(sizeof player::MarqueeText.bytes, 0);
        auto run = RunOnMachine(
            [] {
                player::StartConsole();
                player::ClosingMarquee();
            },
            testing_support::MakePayload(), {},
            [&](Machine& m) { m.LoadProgramConstant(player::MarqueeText.bytes, stored); });
        const std::string top = testing_support::RowText(*run.machine, 1);
        EXPECT_EQ(top.substr(0, 79), std::string(79, line[0])) << line.size();
        EXPECT_EQ(top[79], line.size() >= 80 ? line[79] : ' ') << line.size();
    }
}

// A show made with a closing line of its own leaves the top row blank when the line has
// passed: make puts a blank before a line that begins with another character, and says so; a
// line that begins with a blank, as the built-in one does, is kept as it is.
TEST(ClosingMarquee, AMadeShowsLineLeavesTheTopRowBlank) {
    struct Case {
        std::string line;
        std::string stored;  // what the show carries
        bool noted;
    };
    const Case cases[] = {
        {"Thanks for watching", " Thanks for watching", true},
        {" Thanks for watching", " Thanks for watching", false},
        {"", "", false},
        {std::string(254, 'x'), " " + std::string(254, 'x'), true},
    };
    const std::vector<uint8_t> base = testing_support::MakePayload();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 20));
        authoring::ShowRecipe recipe;
        recipe.closing = c.line;
        authoring::MadeShow show;
        std::string error;
        ASSERT_TRUE(authoring::MakeShow(recipe, {base, {}}, show, error)) << error;
        EXPECT_EQ(show.storedClosing, authoring::ScrambleText(c.stored, player::kScramblingByte));
        std::string summary;
        for (const std::string& s : show.summary) summary += s + "\n";
        EXPECT_EQ(summary.find("a blank put before it") != std::string::npos, c.noted) << summary;
        std::vector<uint8_t> closing = show.storedClosing;
        auto m = machine::MakeShowMachine({}, show.payload, closing, error);
        ASSERT_NE(m, nullptr) << error;
        m->Run([] {
            player::StartConsole();
            player::ClosingMarquee();
        });
        EXPECT_EQ(testing_support::RowText(*m, 1).substr(0, 79), std::string(79, ' '));
    }
    authoring::ShowRecipe recipe;
    recipe.closing = std::string(255, 'x');
    authoring::MadeShow show;
    std::string error;
    EXPECT_FALSE(authoring::MakeShow(recipe, {base, {}}, show, error));
    EXPECT_NE(error.find("at most 254"), std::string::npos) << error;
}

// The machine the command and the web page both run a show on: the show's own closing line in
// its stored form reaches the marquee; a payload or closing line of another form is refused
// before anything maps it; the driver is resident only when chosen, behind its vector.
TEST(ShowMachine, LoadsTheShowsOwnLineAndRefusesOtherForms) {
    const std::vector<uint8_t> payload = testing_support::MakePayload();
    std::string error;
    {
        std::vector<uint8_t> closing = authoring::ScrambleText("Hi", player::kScramblingByte);
        const machine::ShowMachineSetup setup =
            machine::ChooseShowMachine("286", "fast", true, 0x85);
        auto m = machine::MakeShowMachine(setup, payload, closing, error);
        ASSERT_NE(m, nullptr) << error;
        EXPECT_STREQ(setup.options.profile->name, "286");
        EXPECT_EQ(setup.core, machine::OplCore::kFast);
        EXPECT_EQ(m->Vector(0x85).segment, machine::kFmDriverSegment);
        ASSERT_NE(m->opl2(), nullptr);
        m->Run([] {
            player::StartConsole();
            player::ClosingMarquee();
        });
        EXPECT_EQ(testing_support::RowText(*m, 1).substr(0, 79), std::string(79, 'H'));
    }
    {
        std::vector<uint8_t> none;
        auto m = machine::MakeShowMachine(machine::ChooseShowMachine("486", "nuked", false, 0x80),
                                          payload, none, error);
        ASSERT_NE(m, nullptr) << error;
        EXPECT_NE(m->Vector(0x80).segment, machine::kFmDriverSegment);
    }
    struct Case {
        const char* name;
        size_t payloadBytes;
        std::vector<uint8_t> closing;
    };
    const Case refused[] = {
        {"payload one byte short", payload.size() - 1, {}},
        {"payload one byte long", payload.size() + 1, {}},
        {"length byte past the line", payload.size(), {5, 'a', 'b'}},
        {"line past its length byte", payload.size(), {1, 'a', 'b'}},
        {"larger than the program's constant", payload.size(),
         std::vector<uint8_t>(sizeof player::MarqueeText.bytes + 1, 0)},
    };
    for (const Case& c : refused) {
        std::vector<uint8_t> bytes(c.payloadBytes, 0);
        std::vector<uint8_t> closing = c.closing;
        error.clear();
        EXPECT_EQ(machine::MakeShowMachine({}, bytes, closing, error), nullptr) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // Names the command line does not know fall back to the defaults the page takes.
    const machine::ShowMachineSetup fallback =
        machine::ChooseShowMachine("386", "opl3", true, 0x90);
    EXPECT_STREQ(fallback.options.profile->name, "486");
    EXPECT_EQ(fallback.core, machine::OplCore::kNuked);
    EXPECT_EQ(fallback.fmInterrupt, 0x80);
}

}  // namespace
