// A recording is a function of the show, its settings and its keys: two headless runs give the
// same frames and the same samples, bit for bit. With no keys, Enter comes 8 s after the prompt
// appears, so an unattended recording holds the whole show.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content/builtin_show.h"
#include "harness.h"
#include "host/cli/options.h"
#include "host/cli/session.h"
#include "host/record/record_run.h"
#include "machine/devices/opl2.h"
#include "machine/display/scanout_vga.h"
#include "music_fixture.h"
#include "pc/pc.h"
#include "pc/pc_devices.h"
#include "pc/pc_layout.h"
#include "pc/vga_registers.h"
#include "show/payload.h"

namespace {

uint64_t Fnv1a(uint64_t hash, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    return hash;
}
constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;

struct Fingerprint {
    uint64_t frameHash = kFnvBasis;
    uint64_t sampleHash = kFnvBasis;
    uint64_t frames = 0;
    uint64_t samples = 0;
    int exitCode = -1;
    uint64_t traceHash = kFnvBasis;
    uint64_t traceRows = 0;
    std::optional<machine::Dots> promptTime;
    machine::Dots end = 0;
};

class SampleHasher final : public machine::SampleSink {
  public:
    explicit SampleHasher(Fingerprint& f) : f_(f) {}
    void WriteSamples(std::span<const int16_t> frames, uint64_t) override {
        f_.sampleHash = Fnv1a(
            f_.sampleHash, {reinterpret_cast<const uint8_t*>(frames.data()), frames.size_bytes()});
        f_.samples += frames.size() / machine::Opl2::kChannels;
    }

  private:
    Fingerprint& f_;
};

Fingerprint RecordHeadless(const host::Options& options) {
    Fingerprint f;
    host::Session session;
    std::string error;
    EXPECT_TRUE(session.Prepare(options, false, error)) << error;
    machine::Machine& m = session.Machine();
    host::EnterAfterPrompt enter(m, host::kDefaultEnterDelaySeconds);
    SampleHasher hasher(f);
    machine::Opl2* chip = m.opl2();
    EXPECT_NE(chip, nullptr);
    if (chip) chip->AddSink(&hasher);
    machine::VgaScanOut scanOut(m, [&](uint64_t, std::span<const uint8_t> rgb) {
        f.frameHash = Fnv1a(f.frameHash, rgb);
        ++f.frames;
    });
    f.exitCode = session.Run();
    if (chip) {
        chip->Flush();
        chip->RemoveSink(&hasher);
    }
    f.promptTime = enter.PromptTime();
    f.end = m.Now();
    // A trace file holds every row of the run (the machine keeps only those not yet written).
    EXPECT_TRUE(session.Finish(error)) << error;
    if (!options.traceFile.empty()) {
        std::ifstream in(options.traceFile, std::ios::binary);
        const std::string rows{std::istreambuf_iterator<char>(in), {}};
        f.traceHash =
            Fnv1a(f.traceHash, {reinterpret_cast<const uint8_t*>(rows.data()), rows.size()});
        f.traceRows = static_cast<uint64_t>(std::count(rows.begin(), rows.end(), '\n'));
    }
    return f;
}

// The built-in show with `cmf` in place of its music.
std::vector<uint8_t> BuiltinShowWithMusic(const std::vector<uint8_t>& cmf) {
    const auto builtin = content::BuiltinShowPayload();
    std::vector<uint8_t> payload(builtin.begin(), builtin.end());
    EXPECT_LE(cmf.size(), player::kMusicAreaSize);
    std::memset(&payload[player::kMusicAreaOffset], 0, player::kMusicAreaSize);
    std::memcpy(&payload[player::kMusicAreaOffset], cmf.data(),
                std::min<size_t>(cmf.size(), player::kMusicAreaSize));
    return payload;
}

TEST(RecordDeterminism, TwoRunsOfTheBuiltInShowAreIdentical) {
    host::Options options;
    options.frontend = host::FrontendKind::kHeadless;
    options.timeLimit = 600;
    const Fingerprint a = RecordHeadless(options);
    const Fingerprint b = RecordHeadless(options);

    // The whole show ran: the prompt came, Enter ended it 8 s later, the program exited 0.
    ASSERT_TRUE(a.promptTime.has_value());
    EXPECT_EQ(a.exitCode, 0);
    EXPECT_GT(a.end, *a.promptTime + machine::SecondsToDots(host::kDefaultEnterDelaySeconds));
    EXPECT_GT(a.frames, 0u);
    EXPECT_GT(a.samples, 0u);

    EXPECT_EQ(a.promptTime, b.promptTime);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.frameHash, b.frameHash) << "the frames differ between two runs";
    EXPECT_EQ(a.sampleHash, b.sampleHash) << "the samples differ between two runs";
}

TEST(RecordDeterminism, BusyWaitsWorkedOutAreTheReadsOfThePollingLoop) {
    // The machine works out where a retrace wait or a delay loop ends instead of making each
    // read; the run must be the one the reads make: same frames, samples and trace rows. The
    // cases reach every effect's waits, with the FM driver's timer interrupting them, on each
    // machine profile's port and memory timing, and the driver's delay after each register
    // write with a piece that writes the chip's registers many times a second.
    struct Case {
        const char* name;
        const char* profile;
        std::optional<std::array<uint8_t, 5>> settings;
        std::vector<uint8_t> payload;  // empty: the built-in show
    };
    const Case cases[] = {
        {"built-in show, 486", "486", std::nullopt, {}},
        {"melt, fade in, fade out on a 286", "286", std::array<uint8_t, 5>{1, 1, 2, 0x17, 1}, {}},
        {"slide down, stretch, squash on a Pentium",
         "pentium",
         std::array<uint8_t, 5>{4, 3, 5, 0x17, 1},
         {}},
        {"white flashes, prompt row 0", "486", std::array<uint8_t, 5>{6, 2, 6, 0, 0}, {}},
        {"nine busy voices on a 286", "286", std::nullopt,
         BuiltinShowWithMusic(music_fixture::BusyNineVoices(24).Build())},
    };
    const std::string trace = ::testing::TempDir() + "busy_waits_trace.jsonl";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Options options;
        options.profile = c.profile;
        options.settings = c.settings;
        options.madePayload = c.payload;
        options.timeLimit = 600;
        options.traceFile = trace;
        const Fingerprint workedOut = RecordHeadless(options);
        options.pollBusyWaits = true;
        const Fingerprint polled = RecordHeadless(options);
        EXPECT_EQ(workedOut.exitCode, 0);
        EXPECT_GT(workedOut.traceRows, 1000u);
        EXPECT_EQ(workedOut.end, polled.end);
        EXPECT_EQ(workedOut.frames, polled.frames);
        EXPECT_EQ(workedOut.frameHash, polled.frameHash);
        EXPECT_EQ(workedOut.samples, polled.samples);
        EXPECT_EQ(workedOut.sampleHash, polled.sampleHash);
        EXPECT_EQ(workedOut.traceRows, polled.traceRows);
        EXPECT_EQ(workedOut.traceHash, polled.traceHash) << "the trace rows differ";
    }
}

// What a program of delays on the chip's status port saw: after each delay the clock and the
// status, the BIOS's tick count, and the trace rows when traced.
struct DelayRun {
    std::vector<std::pair<machine::Dots, uint8_t>> afterEachDelay;
    uint32_t ticks = 0;
    uint64_t traceHash = kFnvBasis;
    uint64_t traceRows = 0;
    uint64_t timerInterrupts = 0;
};

DelayRun RunDelays(const machine::MachineProfile* profile, bool trace, bool poll) {
    const auto writeOpl = [](uint8_t reg, uint8_t value) {
        pc::WritePort(pc::kOplAddressPort, reg);
        pc::WritePort(pc::kOplDataPort, value);
    };
    machine::MachineOptions options;
    options.profile = profile;
    options.trace = trace;
    options.pollBusyWaits = poll;
    machine::Machine m(options);
    m.InstallOpl2(machine::OplCore::kFast);
    DelayRun run;
    // Each round starts timer 1 afresh (16 counts of 80 us) and delays: none, one read, reads
    // that end before the timer's overflow or pass it, and the longest, which pass the BIOS's
    // timer ticks too (IRQ0 is open, so they are taken between reads).
    const auto program = [&] {
        writeOpl(0x02, 0xF0);
        for (uint16_t reads : {0, 1, 200, 1000, 5000, 65535, 65535, 65535, 65535, 30000}) {
            writeOpl(0x04, 0x00);  // timer 1 stopped
            writeOpl(0x04, 0x80);  // the flags cleared
            writeOpl(0x04, 0x01);  // timer 1 running from now
            pc::ReadPortTimes(pc::kOplAddressPort, reads);
            run.afterEachDelay.emplace_back(m.Now(), pc::ReadPort(pc::kOplAddressPort));
        }
        pc::ReadPortTimes(0x2F0, 3000);  // a port with nothing behind it
        run.afterEachDelay.emplace_back(m.Now(), pc::ReadPort(0x2F0));
    };
    EXPECT_EQ(m.Run(program), 0);
    run.ticks = m.BiosDataWord(pc::bda::kTickCount);
    for (const machine::TraceEvent& e : m.trace().Events()) {
        const std::string row = machine::Trace::ToJson(e);
        run.traceHash =
            Fnv1a(run.traceHash, {reinterpret_cast<const uint8_t*>(row.data()), row.size()});
        ++run.traceRows;
        if (e.kind == machine::TraceKind::kInterrupt && e.number == 8) ++run.timerInterrupts;
    }
    return run;
}

TEST(RecordDeterminism, DelayReadsWorkedOutAreTheReadsOfTheLoop) {
    // The chip's status reads of a delay made at once instead of one by one: the same moments,
    // the same status with its timer flags (traced read by read), the same interrupts taken
    // between them, on each profile's port timing, traced or not.
    for (const machine::MachineProfile* profile :
         {&machine::kProfile486, &machine::kProfilePentium, &machine::kProfile286}) {
        for (const bool trace : {true, false}) {
            SCOPED_TRACE(std::string(profile->name) + (trace ? ", traced" : ", untraced"));
            const DelayRun workedOut = RunDelays(profile, trace, false);
            const DelayRun polled = RunDelays(profile, trace, true);
            EXPECT_EQ(workedOut.afterEachDelay, polled.afterEachDelay);
            EXPECT_EQ(workedOut.ticks, polled.ticks);
            EXPECT_GE(workedOut.ticks, 2u);
            EXPECT_EQ(workedOut.traceRows, polled.traceRows);
            EXPECT_EQ(workedOut.traceHash, polled.traceHash) << "the trace rows differ";
            if (trace) {
                EXPECT_EQ(workedOut.timerInterrupts, workedOut.ticks);
            }
            // The rounds saw the timer before and after its overflow.
            const auto& after = workedOut.afterEachDelay;
            EXPECT_EQ(after[1].second & 0xE0, 0x00);
            EXPECT_EQ(after[4].second & 0xE0, 0xC0);
            EXPECT_EQ(after.back().second, 0xFF);
        }
    }
}

TEST(RecordDeterminism, ChipOnItsOwnThreadMakesTheSameSamples) {
    // The chip's synthesis on a thread of its own, from the stamped register writes, against
    // the synthesis on the machine's thread: sample for sample, with both cores.
    for (const char* core : {"nuked", "fast"}) {
        SCOPED_TRACE(core);
        host::Options options;
        options.opl = core;
        options.timeLimit = 600;
        const Fingerprint threaded = RecordHeadless(options);
        options.synthesisThread = false;
        const Fingerprint inline_ = RecordHeadless(options);
        EXPECT_GT(threaded.samples, 0u);
        EXPECT_EQ(threaded.samples, inline_.samples);
        EXPECT_EQ(threaded.sampleHash, inline_.sampleHash) << "the samples differ";
        EXPECT_EQ(threaded.frameHash, inline_.frameHash);
    }
}

TEST(RecordDeterminism, EnterComesEightSecondsAfterThePromptAppears) {
    // On a show whose prompt row is out of range nothing is drawn, but the prompt still starts
    // (and polls the keyboard), so Enter still comes and the show still ends.
    struct Case {
        const char* name;
        std::optional<std::array<uint8_t, 5>> settings;
    };
    const Case cases[] = {{"built-in settings", std::nullopt},
                          {"prompt row 0", std::array<uint8_t, 5>{0, 0, 0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Options options;
        options.settings = c.settings;
        options.timeLimit = 600;
        host::Session session;
        std::string error;
        ASSERT_TRUE(session.Prepare(options, false, error)) << error;
        machine::Machine& m = session.Machine();
        auto enter = std::make_unique<host::EnterAfterPrompt>(m, host::kDefaultEnterDelaySeconds);
        EXPECT_EQ(session.Run(), 0);
        ASSERT_TRUE(enter->PromptTime().has_value());
        // The show went on past the prompt only once Enter came.
        const machine::Dots enterTime = enter->EnterTime();
        EXPECT_GT(m.Now(), enterTime);
        // The session's own hook ran beside it, and is given back.
        EXPECT_EQ(session.PromptTime(), enter->PromptTime());
        enter.reset();
        EXPECT_TRUE(m.host().onProgramPortRead);
    }
}

void WaitFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
        (void)pc::WaitPort(vga::kInputStatus1Port, vga::InputStatus1::kVerticalRetrace, 0);
        (void)pc::WaitPort(vga::kInputStatus1Port, vga::InputStatus1::kVerticalRetrace,
                           vga::InputStatus1::kVerticalRetrace);
    }
}

TEST(RecordDeterminism, EnterFollowsTheProgramsFirstPollOfTheKeyboardWhateverItDraws) {
    // A program of its own, not the player: it hides the cursor at once, lets the BIOS's
    // keyboard interrupt take a key (which reads the keyboard port from an interrupt routine),
    // and only 3 s later starts polling the keyboard port itself. That first poll is when it
    // waits for Enter, so Enter comes 1 s after it.
    machine::Machine* m = nullptr;
    machine::Dots firstPoll = 0, enterRead = 0;
    std::unique_ptr<host::EnterAfterPrompt> enter;
    const auto program = [&] {
        pc::RegisterBlock r{};
        r.ax = 0x0100;  // cursor shape: hidden
        r.cx = 0x2020;
        pc::CallInterrupt(pc::kVideoInterrupt, r);
        WaitFrames(210);
        firstPoll = m->Now();
        while (pc::ReadPort(pc::kKeyboardDataPort) != host::kEnterPressed) WaitFrames(1);
        enterRead = m->Now();
    };
    testing_support::Run run = testing_support::RunOnMachine(
        program, testing_support::MakePayload(), {}, [&](machine::Machine& machine) {
            m = &machine;
            enter = std::make_unique<host::EnterAfterPrompt>(machine, 1.0);
            machine.ScheduleScanCode(machine::SecondsToDots(1.0), 0x1E);
            machine.ScheduleScanCode(machine::SecondsToDots(1.1), 0x9E);
        });
    ASSERT_TRUE(enter->PromptTime().has_value());
    EXPECT_GT(*enter->PromptTime(), firstPoll);
    EXPECT_LT(*enter->PromptTime(), firstPoll + machine::MicrosecondsToDots(100));
    EXPECT_GE(enterRead, enter->EnterTime());
    EXPECT_LT(enterRead, enter->EnterTime() + 2 * machine::kDotsPerFrame);
    enter.reset();
}

}  // namespace
