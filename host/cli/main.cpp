// vgashow: plays a text-mode show on an emulated VGA PC.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "host/cli/about.h"
#include "host/cli/make_command.h"
#include "host/cli/options.h"
#include "host/cli/session.h"
#include "host/cli/show_file.h"
#include "host/cli/tune_tools.h"
#include "host/export/export_exe.h"
#include "host/export/export_html.h"
#include "host/export/export_maker.h"
#include "host/files/output_file.h"
#include "host/files/stop_signals.h"
#include "host/headless/frontend_headless.h"
#include "host/interactive/frontend.h"
#include "host/record/record_run.h"

namespace {

// Plays the show without a screen, in a fixed order: the session is prepared, the images attach to
// its machine, the frame hook goes on, and only then does the run start. Both are finished
// afterwards, also when the run is cut short. The result is the show's own exit code,
// kExitStopped, or kExitUsage when setup or an output fails.
int RunHeadless(const host::Options& options) {
    host::StopSignals signals;  // Ctrl-C, SIGTERM, SIGHUP: the run stops, its outputs finished
    host::Session session;
    std::string error;
    host::Options o = options;
    // This must come before the default time limit is filled in below: after that o.timeLimit is
    // set, and the test could not be true.
    if (o.keys.empty() && !o.pressEnterAt && !o.timeLimit) {
        std::fprintf(stderr,
                     "vgashow: a headless run needs keys to end the prompt: add --press-enter-at "
                     "SECONDS (or --keys, or --time-limit)\n");
        return host::kExitUsage;
    }
    // With keys but no limit, a show that does not end by itself would run on, so the default
    // bounds it.
    if (!o.timeLimit) o.timeLimit = host::kHeadlessTimeLimitSeconds;
    if (!session.Prepare(o, false, error)) {
        std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        return host::kExitUsage;
    }
    host::HeadlessImages images;
    if (!images.Start(session.Machine(), o, error)) {
        std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        return host::kExitUsage;
    }
    auto& hostLink = session.Machine().host();
    // onFrame holds one callback, so the one already there is kept and called first; replacing it
    // outright would cut off whoever set it. The lambda refers to this local, so it must not be
    // called once this function has returned.
    const auto previousOnFrame = hostLink.onFrame;
    hostLink.onFrame = [&](uint64_t frame) {
        if (previousOnFrame) previousOnFrame(frame);
        host::StopSignals::ThrowIfStopping();
    };
    int code = 0;
    try {
        code = session.Run();
    } catch (const machine::RunStopped& stopped) {
        // A time limit ends here too. Each Finish is tried and reported by itself, so that a
        // failure in the session's outputs does not keep the images from being finished; the exit
        // code stays kExitStopped either way.
        std::fprintf(stderr, "vgashow: stopped: %s\n", stopped.reason.c_str());
        if (!session.Finish(error)) std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        if (!images.Finish(error)) std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        return host::kExitStopped;
    }
    if (!session.Finish(error) || !images.Finish(error)) {
        std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        return host::kExitUsage;
    }
    const machine::Machine& m = session.Machine();
    if (!o.quiet) {
        // The time is the machine's clock, counted in dots, not the time the host took.
        std::fprintf(
            stderr, "vgashow: the show ran %.2f virtual seconds (%llu frames), exit code %d\n",
            machine::DotsToSeconds(m.Now()), static_cast<unsigned long long>(m.Frame()), code);
    }
    return code;
}

// Plays the show the options name, in the way they ask for.
int RunShow(const host::Options& options) {
    // Recording is settled before a frontend is chosen, so it needs neither a display nor a
    // terminal to be found.
    if (!options.recordFile.empty()) return host::RunRecording(options);
    switch (host::ChooseFrontend(options)) {
        case host::FrontendKind::kHeadless:
            return RunHeadless(options);
        case host::FrontendKind::kWindow:
            return host::RunWindow(options);
        case host::FrontendKind::kTerminal:
            return host::RunTerminal(options);
        default:
            std::fprintf(stderr,
                         "vgashow: no display and no terminal here; run it headless, e.g.\n"
                         "  vgashow --headless --press-enter-at 20 --screenshot-at 10 shot.png\n");
            return host::kExitUsage;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Needed before the split below, as make reads tracker music through these tools.
    host::InstallTuneTools();
    // Only the first word selects make. Dropping the program name puts "make" in argv[0]: `vgashow
    // make -o A.EXE` has argc 4 here and 3 there. RunShow goes along so that a show just made
    // plays by the same path as any other.
    if (argc >= 2 && std::string(argv[1]) == "make")
        return host::RunMake(argc - 1, argv + 1, RunShow);
    std::string error;
    const auto options = host::ParseOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        return host::kExitUsage;
    }
    if (options->licenses) return host::PrintLicenses();
    if (options->help || options->version) {
        // When both are asked for, help wins.
        if (!host::WriteStandardOutput(options->help ? host::UsageText() : host::VersionText(),
                                       error)) {
            std::fprintf(stderr, "vgashow: %s\n", error.c_str());
            return host::kExitUsage;
        }
        return 0;
    }
    // An export only writes files: a signal stops it at once, with the old files in place.
    std::optional<host::StopSignals> exporting;
    // Left empty when a show is to be played, since RunHeadless sets up its own StopSignals, which
    // lets a run finish its outputs instead of stopping at once.
    if (!options->exportPayload.empty() || !options->exportDriver.empty() ||
        !options->exportExe.empty() || !options->exportMaker.empty() ||
        !options->exportHtml.empty())
        exporting.emplace(host::StopSignals::Mode::kAtOnce);
    // Each export returns when done, so one call does at most one, the first in this order.
    if (!options->exportPayload.empty()) {
        std::vector<uint8_t> payload, closing;
        // A payload that fails to load stops the chain here, before the output file is touched.
        if (!host::LoadPayload(*options, payload, error, &closing) ||
            !host::WriteOutputFile(options->exportPayload, host::ShowFileBytes(payload, closing),
                                   error)) {
            std::fprintf(stderr, "vgashow: %s\n", error.c_str());
            return host::kExitUsage;
        }
        return 0;
    }
    if (!options->exportDriver.empty()) {
        if (!host::ExportDosDriver(options->exportDriver, error)) {
            std::fprintf(stderr, "vgashow: %s\n", error.c_str());
            return host::kExitUsage;
        }
        return 0;
    }
    if (!options->exportExe.empty()) {
        std::vector<uint8_t> payload, closing;
        if (!host::LoadPayload(*options, payload, error, &closing) ||
            !host::ExportDosProgram(options->exportExe, payload, closing, error)) {
            std::fprintf(stderr, "vgashow: %s\n", error.c_str());
            return host::kExitUsage;
        }
        return 0;
    }
    if (!options->exportMaker.empty()) {
        if (!host::ExportMakerPage(options->exportMaker, error)) {
            std::fprintf(stderr, "vgashow: %s\n", error.c_str());
            return host::kExitUsage;
        }
        return 0;
    }
    if (!options->exportHtml.empty()) {
        std::vector<uint8_t> payload, closing;
        if (!host::LoadPayload(*options, payload, error, &closing) ||
            !host::ExportWebPage(
                options->exportHtml,
                {payload, closing, host::ShowTitle(options->showFile), options->profile,
                 options->fmDriver, options->fmInterrupt, options->opl == "fast"},
                error)) {
            std::fprintf(stderr, "vgashow: %s\n", error.c_str());
            return host::kExitUsage;
        }
        return 0;
    }
    return RunShow(*options);
}
