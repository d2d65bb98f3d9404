// Seconds of music made per host second: the driver playing a busy nine-voice piece on the
// emulated PC, with the accurate (Nuked) and the fast OPL2 core, samples going to a sink.
#include <benchmark/benchmark.h>

#include <cstring>

#include "machine/core/machine.h"
#include "machine/devices/opl2.h"
#include "machine/firmware/fm_resident.h"
#include "show/payload.h"
#include "tests/music_fixture.h"

namespace {

class Discard final : public machine::SampleSink {
  public:
    void WriteSamples(std::span<const int16_t> frames, uint64_t) override {
        count += frames.size();
    }
    uint64_t count = 0;
};

void PlayBusyMusic(benchmark::State& state, machine::OplCore core) {
    constexpr double kSeconds = 10.0;
    const auto cmf = music_fixture::BusyNineVoices(40).Build();
    std::vector<uint8_t> payload(player::kPayloadSize, 0);
    std::memcpy(&payload[player::kMusicAreaOffset], cmf.data(), cmf.size());
    for (auto _ : state) {
        machine::MachineOptions options;
        options.startScreen = false;
        machine::Machine m(options);
        m.SetShowPayload(payload);
        Discard sink;
        m.InstallOpl2(core).AddSink(&sink);
        machine::InstallFmDriver(m, 0x80);
        m.Run([&] {
            pc::FarAddress area = m.ShowPayloadAddress();
            area.offset = static_cast<uint16_t>(area.offset + player::kMusicAreaOffset);
            pc::RegisterBlock r{.bx = 8};
            pc::CallInterrupt(0x80, r);
            r = {.ax = static_cast<uint16_t>(area.offset + 0x28),
                 .bx = 2,
                 .cx = 2,
                 .dx = area.segment};
            pc::CallInterrupt(0x80, r);
            r = {.ax = static_cast<uint16_t>(area.offset + 0x48), .bx = 6, .dx = area.segment};
            pc::CallInterrupt(0x80, r);
            m.IdleUntil(m.Now() + machine::SecondsToDots(kSeconds));
            m.opl2()->Flush();
        });
        benchmark::DoNotOptimize(sink.count);
    }
    // items/s reads as seconds of music per host second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSeconds));
    // The share of one core that real-time playback costs, in percent.
    state.counters["core_percent"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MusicNuked(benchmark::State& state) {
    PlayBusyMusic(state, machine::OplCore::kNuked);
}
void BM_MusicFast(benchmark::State& state) {
    PlayBusyMusic(state, machine::OplCore::kFast);
}

BENCHMARK(BM_MusicNuked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MusicFast)->Unit(benchmark::kMillisecond);

}  // namespace
