// How much faster than real time a headless run goes: the show run as `vgashow --headless
// --press-enter-at 3` runs it (a session, no trace, no frontend), reported as virtual seconds
// of the emulated PC per host second.
//
// Spine: the built-in picture with settings 00 00 00 17 00 and no FM driver, so the run is the
// show sequence's own path (start, prompt, closing marquee, exit). Show: the built-in show with
// its own settings and the resident FM driver playing its music. Busy music: the built-in show
// playing a nine-voice piece that writes the chip's registers hundreds of times a second, with
// Enter at 30 s.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>

#include "content/builtin_show.h"
#include "host/cli/options.h"
#include "host/cli/session.h"
#include "machine/core/timing.h"
#include "show/payload.h"
#include "tests/music_fixture.h"

namespace {

enum class Show { kSpine, kBuiltin, kBusyMusic };

void RunShow(benchmark::State& state, Show show) {
    host::Options options;
    options.frontend = host::FrontendKind::kHeadless;
    options.keys = {{3.0, 0x1C}, {3.1, 0x9C}};
    options.timeLimit = 600;
    if (show == Show::kSpine) {
        options.settings = std::array<uint8_t, 5>{0x00, 0x00, 0x00, 0x17, 0x00};
        options.fmDriver = false;
    }
    if (show == Show::kBusyMusic) {
        const auto builtin = content::BuiltinShowPayload();
        options.madePayload.assign(builtin.begin(), builtin.end());
        const auto cmf = music_fixture::BusyNineVoices(40).Build();
        std::memset(&options.madePayload[player::kMusicAreaOffset], 0, player::kMusicAreaSize);
        std::memcpy(&options.madePayload[player::kMusicAreaOffset], cmf.data(), cmf.size());
        options.keys = {{30.0, 0x1C}, {30.1, 0x9C}};
    }
    double virtualSeconds = 0;
    for (auto _ : state) {
        host::Session session;
        std::string error;
        if (!session.Prepare(options, false, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const int code = session.Run();
        if (code != 0) {
            state.SkipWithError(("the show ended with exit code " + std::to_string(code)).c_str());
            return;
        }
        virtualSeconds += machine::DotsToSeconds(session.Machine().Now());
    }
    // Divided by the host time of the runs: virtual seconds per host second.
    state.counters["virtual_s_per_host_s"] =
        benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate);
    state.counters["virtual_s_per_run"] =
        benchmark::Counter(virtualSeconds / static_cast<double>(state.iterations()));
}

void BM_SpineShowHeadless(benchmark::State& state) {
    RunShow(state, Show::kSpine);
}
void BM_BuiltinShowHeadless(benchmark::State& state) {
    RunShow(state, Show::kBuiltin);
}
void BM_BusyMusicShowHeadless(benchmark::State& state) {
    RunShow(state, Show::kBusyMusic);
}

BENCHMARK(BM_SpineShowHeadless)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuiltinShowHeadless)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BusyMusicShowHeadless)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
