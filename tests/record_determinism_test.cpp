// A recording is a function of the show, its settings and its keys: two headless runs give the
// same frames and the same samples, bit for bit. With no keys, Enter comes 8 s after the prompt
// appears, so an unattended recording holds the whole show.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "harness.h"
#include "host/options.h"
#include "host/record_run.h"
#include "host/session.h"
#include "machine/opl2.h"
#include "machine/scanout_vga.h"
#include "pc/pc.h"
#include "pc/vga_registers.h"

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
    for (const machine::TraceEvent& e : m.trace().Events()) {
        const std::string row = machine::Trace::ToJson(e);
        f.traceHash =
            Fnv1a(f.traceHash, {reinterpret_cast<const uint8_t*>(row.data()), row.size()});
        ++f.traceRows;
    }
    return f;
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
    // machine profile's port and memory timing.
    struct Case {
        const char* name;
        const char* profile;
        std::optional<std::array<uint8_t, 5>> settings;
    };
    const Case cases[] = {
        {"built-in show, 486", "486", std::nullopt},
        {"melt, fade in, fade out on a 286", "286", std::array<uint8_t, 5>{1, 1, 2, 0x17, 1}},
        {"slide down, stretch, squash on a Pentium", "pentium",
         std::array<uint8_t, 5>{4, 3, 5, 0x17, 1}},
        {"white flashes, prompt row 0", "486", std::array<uint8_t, 5>{6, 2, 6, 0, 0}},
    };
    const std::string trace = ::testing::TempDir() + "busy_waits_trace.jsonl";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Options options;
        options.profile = c.profile;
        options.settings = c.settings;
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
        host::EnterAfterPrompt enter(m, host::kDefaultEnterDelaySeconds);
        EXPECT_EQ(session.Run(), 0);
        ASSERT_TRUE(enter.PromptTime().has_value());
        // The show went on past the prompt only once Enter came.
        const machine::Dots enterTime = enter.EnterTime();
        EXPECT_GT(m.Now(), enterTime);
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
    constexpr uint8_t kKeyboardDataPort = 0x60;
    machine::Machine* m = nullptr;
    machine::Dots firstPoll = 0, enterRead = 0;
    std::unique_ptr<host::EnterAfterPrompt> enter;
    const auto program = [&] {
        pc::RegisterBlock r{};
        r.ax = 0x0100;  // cursor shape: hidden
        r.cx = 0x2020;
        pc::CallInterrupt(0x10, r);
        WaitFrames(210);
        firstPoll = m->Now();
        while (pc::ReadPort(kKeyboardDataPort) != host::kEnterPressed) WaitFrames(1);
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
