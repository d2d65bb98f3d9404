// The show sequence as a whole run on the emulated PC: the order of the services and ports it
// drives, read from the trace as a list of tokens, for the settings that select no effect and
// for the white-flash openings and closings.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "machine/devices/pic.h"
#include "pc/pc_devices.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"
#include "show/payload.h"
#include "show/sequence.h"

namespace {

using machine::Machine;
using machine::TraceEvent;
using machine::TraceKind;
using testing_support::RunOnMachine;

// The program's primitives as tokens: "21:35" (DOS function), "10:00/13" (video BIOS with AL),
// "10:01/2020" (cursor shape CX), "21<-7A" / "21?" (interrupt mask write / read), "R" (whole
// palette read), "W" (whole palette write), "E" (one palette entry), "crtc09<-0D". Runs of one
// token collapse into "token×N". The cursor location writes of console output are left out.
struct Tokens {
    std::vector<std::string> list;
    std::vector<std::vector<uint8_t>> paletteWrites;  // the 768 bytes of each "W"
    uint32_t marqueeRetraceWaits = 0;                 // retrace reads after the marquee's mode set
    bool driverCalled = false;                        // any INT 80h-8Fh, at any level
};

Tokens Tokenize(const Machine& m) {
    Tokens out;
    std::vector<std::string> raw;
    uint16_t lastPortOut = 0;
    uint8_t crtcIndex = 0;
    bool inMarquee = false;
    std::vector<uint8_t>* writing = nullptr;
    char text[48];
    for (const TraceEvent& e : m.trace().Events()) {
        if (e.kind == TraceKind::kInterrupt && e.number >= 0x80 && e.number <= 0x8F) {
            out.driverCalled = true;
        }
        if (e.fromInterrupt) continue;
        text[0] = 0;
        switch (e.kind) {
            case TraceKind::kInterrupt:
                if (e.number == 0x21) {
                    const bool withAl = e.ah() == 0x25 || e.ah() == 0x33 || e.ah() == 0x4C;
                    if (withAl) {
                        std::snprintf(text, sizeof text, "21:%02X/%02X", e.ah(), e.al());
                    } else {
                        std::snprintf(text, sizeof text, "21:%02X", e.ah());
                    }
                } else if (e.number == 0x10) {
                    if (e.ah() == 0x00 || e.ah() == 0x11) {
                        std::snprintf(text, sizeof text, "10:%02X/%02X", e.ah(), e.al());
                    } else if (e.ah() == 0x01) {
                        std::snprintf(text, sizeof text, "10:01/%04X", e.in.cx);
                    } else {
                        std::snprintf(text, sizeof text, "10:%02X", e.ah());
                    }
                    if (e.ah() == 0x00 && e.al() == 0x03 && !raw.empty() &&
                        raw.back() == "10:00/13") {
                        inMarquee = true;
                    }
                } else {
                    std::snprintf(text, sizeof text, "INT %02X", e.number);
                }
                if (e.number == 0x21 && e.ah() == 0x35 && inMarquee) inMarquee = false;
                break;
            case TraceKind::kPortOut:
                if (e.port == pc::kPicMaskPort)
                    std::snprintf(text, sizeof text, "21<-%02X", e.value);
                if (e.port == vga::kCrtcIndexPort) crtcIndex = e.value;
                if (e.port == vga::kCrtcDataPort && crtcIndex != vga::crtc::kCursorLocationHigh &&
                    crtcIndex != vga::crtc::kCursorLocationLow) {
                    std::snprintf(text, sizeof text, "crtc%02X<-%02X", crtcIndex, e.value);
                }
                if (e.port == vga::kDacReadIndexPort) std::snprintf(text, sizeof text, "R");
                if (e.port == vga::kDacWriteIndexPort) {
                    const bool whole = lastPortOut == vga::kDacPixelMaskPort;
                    std::snprintf(text, sizeof text, whole ? "W" : "E");
                    writing = nullptr;
                    if (whole) {
                        out.paletteWrites.emplace_back();
                        writing = &out.paletteWrites.back();
                    }
                }
                if (e.port == vga::kDacDataPort && writing != nullptr && writing->size() < 768) {
                    writing->push_back(e.value);
                }
                lastPortOut = e.port;
                break;
            case TraceKind::kPortIn:
                if (e.port == pc::kPicMaskPort) std::snprintf(text, sizeof text, "21?");
                if (e.port == vga::kInputStatus1Port &&
                    vga::InputStatus1{e.value}.VerticalRetrace() && inMarquee) {
                    out.marqueeRetraceWaits += e.count;
                }
                break;
            case TraceKind::kMemory:
                break;
        }
        if (text[0] != 0) raw.emplace_back(text);
    }
    for (size_t i = 0; i < raw.size();) {
        size_t j = i;
        while (j < raw.size() && raw[j] == raw[i]) ++j;
        out.list.push_back(j - i == 1 ? raw[i] : raw[i] + "×" + std::to_string(j - i));
        i = j;
    }
    return out;
}

// `expected` may hold "token×*" for a run of any length.
void ExpectTokens(const std::vector<std::string>& got, const std::vector<std::string>& expected,
                  const std::string& name) {
    bool same = got.size() == expected.size();
    for (size_t i = 0; same && i < got.size(); ++i) {
        const std::string& want = expected[i];
        if (want.size() > 3 && want.ends_with("×*")) {
            same = got[i].starts_with(want.substr(0, want.size() - 1));
        } else {
            same = got[i] == want;
        }
    }
    std::string text;
    for (const std::string& t : got) text += t + " ";
    EXPECT_TRUE(same) << name << ": got " << text;
}

struct ShowRun {
    testing_support::Run run;
    Tokens tokens;
};

ShowRun RunShow(std::array<uint8_t, 5> settings, const std::function<void(Machine&)>& setup = {},
                std::vector<uint8_t> payload = {}) {
    if (payload.empty()) payload = testing_support::MakePayload(settings);
    ShowRun show;
    show.run = RunOnMachine([] { player::ShowSequence(); }, std::move(payload), {},
                            [&](Machine& m) {
                                if (setup) setup(m);
                                testing_support::PressEnterAt(m, 4);
                            });
    show.tokens = Tokenize(*show.run.machine);
    return show;
}

const std::vector<std::string> kStart = {
    "21:35×19", "21:25/00", "21:25/23", "10:0F", "10:11/30", "10:08", "21:25/1B",  // console
    "21:33/01", "21:0C",                                                           // machine
    "21<-7A",                                                                      // keyboard line
    "21:35×16",                                                                    // driver search
};
const std::vector<std::string> kEnd = {
    "10:00/13",
    "10:00/03",
    "10:01/0607",
    "10:02×160",  // marquee
    "21:35×16",   // driver search
    "21?",
    "21<-78",
    "10:01/0607",  // machine given back
    // the run-time support's vectors put back, then the exit
    "21:25/00",
    "21:25/02",
    "21:25/1B",
    "21:25/21",
    "21:25/23",
    "21:25/24",
    "21:25/34",
    "21:25/35",
    "21:25/36",
    "21:25/37",
    "21:25/38",
    "21:25/39",
    "21:25/3A",
    "21:25/3B",
    "21:25/3C",
    "21:25/3D",
    "21:25/3E",
    "21:25/3F",
    "21:25/75",
    "21:4C/00",
};
const std::vector<std::string> kPrompt = {"10:01/2020", "10:02×*"};
const std::vector<std::string> kClearAndRestore = {"10:06", "10:02", "W"};
const std::vector<std::string> kFontLoad = {"10:05", "10:00/03", "10:11/10", "crtc09<-0D"};
constexpr const char* kFade = "E×16384";

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(ShowSequence, RunsItsStepsInOrderWhenNoEffectIsSelected) {
    struct Case {
        const char* name;
        std::array<uint8_t, 5> settings;
        std::vector<std::string> middle;  // between the driver search and the prompt
    };
    const std::vector<Case> cases = {
        {"no effects, no font", {0, 0, 0, 0x17, 0}, {"R"}},
        {"codes outside the tables", {7, 4, 0xFF, 0x17, 0}, {"R"}},
        {"font enabled", {0, 0, 0, 0x17, 1}, Join({{"R"}, kFontLoad})},
        {"fontEnabled 2 is no font", {0, 0, 0, 0x17, 2}, {"R"}},
    };
    for (const Case& c : cases) {
        const ShowRun show = RunShow(c.settings);
        EXPECT_EQ(show.run.exitCode, 0) << c.name;
        ExpectTokens(show.tokens.list, Join({kStart, c.middle, kPrompt, kClearAndRestore, kEnd}),
                     c.name);
        EXPECT_EQ(show.tokens.marqueeRetraceWaits, 160u) << c.name;
        EXPECT_FALSE(show.tokens.driverCalled) << c.name;
        EXPECT_EQ(show.run.machine->pic().Mask(), 0x78) << c.name;
        EXPECT_FALSE(show.run.machine->vga().CursorDisabled()) << c.name;
    }
}

TEST(ShowSequence, WhiteFlashPaths) {
    struct Case {
        const char* name;
        std::array<uint8_t, 5> settings;
        std::vector<std::string> middle;   // between the driver search and the prompt
        std::vector<std::string> closing;  // between the prompt and the marquee
    };
    const std::vector<Case> cases = {
        // Start palette, flash palette, the fade's own read; fade to white; the picture placed;
        // fade back. No entry effect runs after the flash.
        {"opening flash", {6, 2, 0, 0x17, 0}, {"R×3", kFade, "R", kFade}, kClearAndRestore},
        {"opening flash with the font",
         {6, 0, 0, 0x17, 1},
         Join({{"R×3", kFade}, kFontLoad, {"W", "R", kFade}}),
         kClearAndRestore},
        {"closing flash",
         {0, 0, 6, 0x17, 0},
         {"R"},
         Join({{"R×2", kFade, "R", kFade}, kClearAndRestore, kClearAndRestore})},
    };
    for (const Case& c : cases) {
        const ShowRun show = RunShow(c.settings);
        EXPECT_EQ(show.run.exitCode, 0) << c.name;
        ExpectTokens(show.tokens.list, Join({kStart, c.middle, kPrompt, c.closing, kEnd}), c.name);
        EXPECT_FALSE(show.tokens.driverCalled) << c.name;
    }
}

TEST(ShowSequence, OpeningFlashPlacesThePictureWhileTheScreenIsWhite) {
    for (const uint8_t font : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(testing::Message() << "fontEnabled " << int{font});
        std::vector<uint8_t> payload = testing_support::MakePayload({6, 0, 0, 0x17, font});
        for (int i = 0; i < 4000; i += 2) {
            payload[i] = static_cast<uint8_t>('A' + i % 26);
            payload[i + 1] = static_cast<uint8_t>(0x10 + i % 7);
        }
        const ShowRun show = RunShow({6, 0, 0, 0x17, font}, {}, payload);
        // The 4000 picture bytes reach the start of text memory in one run; at that moment the
        // last palette written is all white (with the font) or the fade to white has ended.
        const auto& events = show.run.machine->trace().Events();
        size_t copy = events.size();
        for (size_t i = 0; i < events.size(); ++i) {
            const TraceEvent& e = events[i];
            if (e.kind == TraceKind::kMemory && e.segment == pc::kTextSegment && e.offset == 0 &&
                e.count == 4000) {
                copy = i;
                break;
            }
        }
        ASSERT_LT(copy, events.size());
        EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + 4000, events[copy].data.begin()));
        // Replay the DAC entry writes up to the copy: every component is 63.
        std::array<uint8_t, 768> dac{};
        int index = 0, component = 0;
        for (size_t i = 0; i < copy; ++i) {
            const TraceEvent& e = events[i];
            if (e.kind != TraceKind::kPortOut || e.fromInterrupt) continue;
            if (e.port == vga::kDacWriteIndexPort) {
                index = e.value;
                component = 0;
            } else if (e.port == vga::kDacDataPort) {
                dac[index * 3 + component] = e.value;
                if (++component == 3) {
                    component = 0;
                    index = (index + 1) & 0xFF;
                }
            }
        }
        for (int i = 0; i < 768; ++i) ASSERT_EQ(dac[i], 63) << "component " << i;
        if (font == 1) {
            EXPECT_EQ(show.tokens.paletteWrites.front(), std::vector<uint8_t>(768, 63));
        }
    }
}

TEST(ShowSequence, ClosingFlashWritesTheFlashPaletteThenTheStartPalette) {
    // The font load's mode set puts the default palette in the DAC, so the palette at the
    // closing flash (the default) differs from the one found at the start.
    auto custom = [](uint8_t i) {
        return machine::DacEntry{static_cast<uint8_t>(i % 64), static_cast<uint8_t>(63 - i % 64),
                                 static_cast<uint8_t>(i / 4)};
    };
    const ShowRun show = RunShow({0, 0, 6, 0x17, 1}, [&](Machine& m) {
        for (int i = 0; i < 256; ++i)
            m.vga().SetDac(static_cast<uint8_t>(i), custom(static_cast<uint8_t>(i)));
    });
    ASSERT_EQ(show.tokens.paletteWrites.size(), 2u);
    std::vector<uint8_t> defaults, found;
    for (int i = 0; i < 256; ++i) {
        const machine::DacEntry d = machine::DefaultTextDac(static_cast<uint8_t>(i));
        const machine::DacEntry f = custom(static_cast<uint8_t>(i));
        defaults.insert(defaults.end(), {d.red, d.green, d.blue});
        found.insert(found.end(), {f.red, f.green, f.blue});
    }
    EXPECT_EQ(show.tokens.paletteWrites[0], defaults);
    EXPECT_EQ(show.tokens.paletteWrites[1], found);
    // The marquee's mode reset then brings the default palette back.
    const machine::DacEntry last = show.run.machine->vga().Dac(1);
    EXPECT_EQ(last.blue, machine::DefaultTextDac(1).blue);
}

TEST(ShowSequence, SpineRunsToExitZero) {
    auto run = RunOnMachine([] { player::ShowSequence(); }, testing_support::MakePayload(), {},
                            [](machine::Machine& m) { testing_support::PressEnterAt(m, 3); });
    EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
