// Recording the built-in show to each format: the whole show, Enter 8 s after the prompt.
// A recording gives show time over host time and the encoder's CPU seconds; runs of the same
// show with one part switched on at a time give the CPU seconds of the bare machine, of the
// scan-out and of the chip (each run's CPU less the bare machine's).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/cli/session.h"
#include "host/record/cpu_time.h"
#include "host/record/record_run.h"
#include "machine/devices/opl2.h"
#include "machine/display/scanout_vga.h"

namespace {

double ThreadCpuSeconds() {
    return host::CpuSeconds(RUSAGE_THREAD);
}

class NullSink final : public machine::SampleSink {
  public:
    void WriteSamples(std::span<const int16_t>, uint64_t) override {}
};

enum Parts { kBare = 0, kScanOut = 1, kChip = 2 };

// The show run headless with the chosen parts; returns the CPU seconds of the run.
double RunShow(int parts, double& showSeconds) {
    host::Options options;
    options.timeLimit = 3600;
    host::Session session;
    std::string error;
    if (!session.Prepare(options, false, error)) std::abort();
    machine::Machine& m = session.Machine();
    host::EnterAfterPrompt enter(m, host::kDefaultEnterDelaySeconds);
    NullSink sink;
    machine::Opl2* chip = m.opl2();
    if ((parts & kChip) && chip) chip->AddSink(&sink);
    std::unique_ptr<machine::VgaScanOut> scanOut;
    if (parts & kScanOut) {
        scanOut = std::make_unique<machine::VgaScanOut>(
            m,
            [](uint64_t, std::span<const uint8_t> rgb) { benchmark::DoNotOptimize(rgb.data()); });
    }
    const double before = ThreadCpuSeconds();
    session.Run();
    if ((parts & kChip) && chip) chip->Flush();
    const double cpu = ThreadCpuSeconds() - before;
    if ((parts & kChip) && chip) chip->RemoveSink(&sink);
    showSeconds = machine::DotsToSeconds(m.Now());
    return cpu;
}

// Records the built-in show to `extension`; show seconds per host second, and where the CPU
// went: all of vgashow's threads, ffmpeg, and the recorder's share of the machine's thread.
// Each counter is the median of the iterations.
void RecordBuiltInShow(benchmark::State& state, const char* extension) {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("vgashow-bench-" + std::to_string(getpid()) + extension))
                                 .string();
    std::vector<host::RecordingReport> reports;
    std::vector<double> vgashowCpu, ffmpegCpu;
    double fileBytes = 0;
    for (auto _ : state) {
        host::Options options;
        options.recordFile = file;
        options.quiet = true;
        host::RecordingReport report;
        const double selfBefore = host::CpuSeconds(RUSAGE_SELF);
        const double childrenBefore = host::CpuSeconds(RUSAGE_CHILDREN);
        if (host::RunRecording(options, &report) != 0) {
            // MP4 and MKV need ffmpeg; GIF is written by vgashow itself.
            state.SkipWithError(std::string(extension) == ".gif"
                                    ? "the recording failed"
                                    : "the recording failed (is ffmpeg installed?)");
            break;
        }
        vgashowCpu.push_back(host::CpuSeconds(RUSAGE_SELF) - selfBefore);
        ffmpegCpu.push_back(host::CpuSeconds(RUSAGE_CHILDREN) - childrenBefore);
        reports.push_back(report);
        state.SetIterationTime(report.hostSeconds);
        std::error_code ec;
        fileBytes = static_cast<double>(std::filesystem::file_size(file, ec));
    }
    if (reports.empty()) return;
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    auto of = [&](double host::RecordingReport::*field) {
        std::vector<double> values;
        for (const host::RecordingReport& r : reports) values.push_back(r.*field);
        return median(values);
    };
    std::vector<double> speeds;
    for (const host::RecordingReport& r : reports) speeds.push_back(r.showSeconds / r.hostSeconds);
    state.counters["show_s"] = of(&host::RecordingReport::showSeconds);
    state.counters["host_s"] = of(&host::RecordingReport::hostSeconds);
    state.counters["speed_x"] = median(speeds);
    state.counters["frames"] = static_cast<double>(reports.back().frames);
    state.counters["cpu_machine_s"] = of(&host::RecordingReport::machineCpuSeconds);
    state.counters["cpu_encoder_s"] = of(&host::RecordingReport::encoderCpuSeconds);
    state.counters["cpu_vgashow_s"] = median(vgashowCpu);
    state.counters["cpu_ffmpeg_s"] = median(ffmpegCpu);
    state.counters["file_mb"] = fileBytes / 1e6;
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

void BM_RecordBuiltInShowToMkv(benchmark::State& state) {
    RecordBuiltInShow(state, ".mkv");
}
void BM_RecordBuiltInShowToMp4(benchmark::State& state) {
    RecordBuiltInShow(state, ".mp4");
}
void BM_RecordBuiltInShowToGif(benchmark::State& state) {
    RecordBuiltInShow(state, ".gif");
}

// The parts of a recording's machine thread: the bare machine, its scan-out, its chip.
void BM_RecordingMachineParts(benchmark::State& state) {
    double show = 0, bare = 0, withScanOut = 0, withChip = 0;
    for (auto _ : state) {
        bare = RunShow(kBare, show);
        withScanOut = RunShow(kScanOut, show);
        withChip = RunShow(kChip, show);
    }
    state.counters["show_s"] = show;
    state.counters["cpu_machine_s"] = bare;
    state.counters["cpu_scanout_s"] = withScanOut - bare;
    state.counters["cpu_chip_s"] = withChip - bare;
}

BENCHMARK(BM_RecordBuiltInShowToMkv)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RecordBuiltInShowToMp4)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RecordBuiltInShowToGif)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RecordingMachineParts)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
