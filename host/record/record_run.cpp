#include "host/record/record_run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "host/cli/session.h"
#include "host/files/stop_signals.h"
#include "host/record/cpu_time.h"
#include "host/record/record.h"
#include "host/record/record_audio.h"
#include "machine/display/scanout_vga.h"

namespace host {

namespace {

double ThreadCpuSeconds() {
    return host::CpuSeconds(RUSAGE_THREAD);
}

// The progress line: on a terminal one line rewritten in place a few times a second, else a
// line every few seconds.
class Progress {
  public:
    explicit Progress(bool quiet)
        : quiet_(quiet),
          terminal_(isatty(STDERR_FILENO) != 0),
          start_(Clock::now()),
          last_(start_) {}

    // `frames`: those recorded so far (the machine's own count includes the one it is drawing).
    void Update(const machine::Machine& m, uint64_t frames, bool force = false) {
        if (quiet_) return;
        const auto now = Clock::now();
        const auto interval = terminal_ ? std::chrono::milliseconds(250) : std::chrono::seconds(5);
        if (!force && now - last_ < interval) return;
        last_ = now;
        const double virtualSeconds = machine::DotsToSeconds(m.Now());
        const double hostSeconds = std::chrono::duration<double>(now - start_).count();
        std::fprintf(stderr, "%svgashow: recording %.1f s of show, %llu frames, %.1fx real time%s",
                     terminal_ ? "\r" : "", virtualSeconds, static_cast<unsigned long long>(frames),
                     hostSeconds > 0 ? virtualSeconds / hostSeconds : 0.0,
                     terminal_ ? "\033[K" : "\n");
        shown_ = true;
    }
    void End() {
        if (shown_ && terminal_) std::fputc('\n', stderr);
        shown_ = false;
    }
    double HostSeconds() const {
        return std::chrono::duration<double>(Clock::now() - start_).count();
    }

  private:
    using Clock = std::chrono::steady_clock;
    bool quiet_;
    bool terminal_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point last_;
};

}  // namespace

int RunRecording(const Options& options, RecordingReport* report) {
    std::string error;
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "vgashow: %s\n", message.c_str());
        return kExitUsage;
    };
    const auto format = RecordFormatOf(options.recordFile);
    if (!format) return fail("--record needs a file ending in .mp4, .mkv or .gif");
    if (!options.screenshots.empty() || !options.framesDir.empty()) {
        return fail("--record cannot be combined with --screenshot-at or --frames");
    }
    RecordSettings settings;
    settings.file = options.recordFile;
    settings.format = *format;
    settings.scale = options.scale;
    settings.squarePixels = options.squarePixels;
    // An ffmpeg named on the command line writes the file itself; else FFmpeg's libraries do
    // inside vgashow, where they load, with that ffmpeg as the fallback.
    settings.libavInProcess = options.ffmpeg.empty();
    if (NeedsFfmpeg(settings.format)) {
        settings.ffmpeg = FindFfmpeg(options.ffmpeg, error);
        // Without the command, the libraries alone write a file whose picture is coded here
        // (loading them now, which a run with the command does beside its start).
        if (settings.ffmpeg.empty() && !(settings.libavInProcess && WrittenInProcess(settings)))
            return fail(error);
    }

    StopSignals signals;  // before the encoders' threads start, so that they inherit its mask
    Options o = options;
    if (!o.timeLimit) o.timeLimit = kHeadlessTimeLimitSeconds;
    Session session;
    if (!session.Prepare(o, false, error)) return fail(error);
    machine::Machine& m = session.Machine();
    std::unique_ptr<EnterAfterPrompt> enter;
    if (o.keys.empty() && !o.pressEnterAt)
        enter = std::make_unique<EnterAfterPrompt>(m, kDefaultEnterDelaySeconds);

    RecordingAudio audio;
    // A format without sound (GIF) leaves the chip unheard, unless --wav listens to it.
    if (!DescriptorOf(settings.format).audioCodec.empty()) audio.Start(m, o);
    settings.sampleRate = audio.SampleRate();
    settings.channels = audio.Channels();

    Recorder recorder;
    if (!recorder.Start(settings, error)) return fail(error);
    audio.SetHandler([&](std::span<const int16_t> samples) {
        if (!recorder.AddSamples(samples)) m.host().RequestStop("the sound could not be stored");
    });
    double encoderWriteCpu = 0;
    machine::VgaScanOut scanOut(m, [&](uint64_t, std::span<const uint8_t> rgb) {
        const double before = ThreadCpuSeconds();
        if (!recorder.AddFrame(rgb, &scanOut.ChangedLines())) {
            m.host().RequestStop("the encoder stopped");
        }
        encoderWriteCpu += ThreadCpuSeconds() - before;
    });

    Progress progress(o.quiet);
    const auto previousOnFrame = m.host().onFrame;
    m.host().onFrame = [&](uint64_t frame) {
        if (previousOnFrame) previousOnFrame(frame);
        StopSignals::ThrowIfStopping();
        progress.Update(m, recorder.Frames());
    };

    int code = 0;
    bool stopped = false;
    const double runCpuBefore = ThreadCpuSeconds();
    try {
        code = session.Run();
    } catch (const machine::RunStopped& s) {
        stopped = true;
        progress.Update(m, recorder.Frames(), true);
        progress.End();
        if (recorder.Error().empty()) {
            std::fprintf(stderr, "vgashow: stopped: %s; finishing the recording\n",
                         s.reason.c_str());
        }
    }
    const double runCpu = ThreadCpuSeconds() - runCpuBefore;
    m.host().onFrame = previousOnFrame;
    if (!stopped) {
        progress.Update(m, recorder.Frames(), true);
        progress.End();
    }
    // The chip's last samples go out first, to the recording and to --wav alike.
    audio.Finish();
    const bool sessionOk = session.Finish(error);
    if (!sessionOk) std::fprintf(stderr, "vgashow: %s\n", error.c_str());
    if (!recorder.Finish(error)) return fail(error);
    RecordingReport r;
    r.showSeconds = machine::DotsToSeconds(m.Now());
    r.hostSeconds = progress.HostSeconds();
    r.frames = recorder.Frames();
    r.machineCpuSeconds = runCpu - encoderWriteCpu;
    r.encoderCpuSeconds = recorder.EncoderCpuSeconds() + encoderWriteCpu;
    r.approximatedFrames = recorder.ApproximatedFrames();
    if (report != nullptr) *report = r;
    if (!o.quiet && r.approximatedFrames > 0) {
        std::fprintf(stderr,
                     "vgashow: %llu frames changed in more than 256 colours; a colour past a "
                     "frame's first 256 is shown as the nearest of them\n",
                     static_cast<unsigned long long>(r.approximatedFrames));
    }
    if (!o.quiet) {
        std::fprintf(stderr,
                     "vgashow: wrote '%s': %.2f s of show, %llu frames, in %.2f s (%.1fx real "
                     "time); CPU: machine %.2f s, encoder %.2f s\n",
                     settings.file.c_str(), r.showSeconds,
                     static_cast<unsigned long long>(r.frames), r.hostSeconds,
                     r.showSeconds / r.hostSeconds, r.machineCpuSeconds, r.encoderCpuSeconds);
    }
    if (!sessionOk) return kExitUsage;
    return stopped ? kExitStopped : code;
}

}  // namespace host
