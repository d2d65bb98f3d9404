/*
 * Carries one run from parsed options to finished output files. Prepare loads the show, builds the
 * machine around it and attaches the trace, sound and keys; Run then plays the sequence on that
 * machine, and Finish closes what Prepare opened. Two members link the steps: promptTime_, set by
 * a port hook while the machine runs, and ended_, set only when Run returns normally. Finish reads
 * both to decide whether to report lost Enter keys.
 */
#include "host/cli/session.h"

#include <cstdio>

#include "content/builtin_show.h"
#include "host/cli/show_file.h"
#include "machine/devices/opl2.h"
#include "machine/display/builtin_font.h"
#include "machine/run/show_machine.h"
#include "show/payload.h"
#include "show/sequence.h"

namespace host {

// A made show wins over a named file, and the built-in one is used when neither is given. On
// failure `storedClosing` is left untouched.
bool LoadPayload(const Options& options, std::vector<uint8_t>& payload, std::string& error,
                 std::vector<uint8_t>* storedClosing) {
    std::vector<uint8_t> closing;
    if (!options.madePayload.empty()) {
        payload = options.madePayload;
        closing = options.madeClosing;
    } else if (options.showFile.empty()) {
        const auto builtin = content::BuiltinShowPayload();
        payload.assign(builtin.begin(), builtin.end());
    } else if (!ReadShowFile(options.showFile, payload, closing, error)) {
        return false;
    }
    // Applied after the source is chosen, so the override works the same for all three, and on the
    // caller's copy only.
    if (options.settings) {
        for (size_t i = 0; i < 5; ++i)
            payload[player::kSettingsOffset + i] = (*options.settings)[i];
    }
    if (storedClosing != nullptr) *storedClosing = std::move(closing);
    return true;
}

bool Session::Prepare(const Options& options, bool interactive, std::string& error) {
    // Kept because the port hook and Finish read the options after Prepare has returned.
    options_ = options;
    if (!LoadPayload(options, payload_, error, &closing_)) return false;
    // The trace is streamed to its file as the run goes; it is put in place when the run ends.
    if (!options.traceFile.empty() && !trace_.Open(options.traceFile, error, "trace file"))
        return false;
    machine::ShowMachineSetup setup = machine::ChooseShowMachine(
        options.profile, options.opl, options.fmDriver, options.fmInterrupt);
    setup.options.trace = !options.traceFile.empty();
    setup.options.pacedToWallClock = interactive;
    setup.options.pollBusyWaits = options.pollBusyWaits;
    if (options.terminusCharacterSet) setup.options.characterSet = machine::kTerminusFont8x16;
    if (options.timeLimit) setup.options.timeLimit = machine::SecondsToDots(*options.timeLimit);
    machine_ = machine::MakeShowMachine(setup, payload_, closing_, error);
    if (!machine_) return false;
    if (trace_.IsOpen()) machine_->trace().StreamTo(trace_.stream());
    machine::Opl2& chip = *machine_->opl2();
    if (!interactive && options.synthesisThread) chip.SynthesizeOnThread();
    if (!options.wavFile.empty()) {
        if (!wav_.Open(options.wavFile, machine::Opl2::kSampleRate, machine::Opl2::kChannels,
                       error)) {
            return false;
        }
        chip.AddSink(&wav_);
    }
    // Unlike a WAV file that cannot be opened, a missing sound device only warns, and the run goes
    // on.
    if (interactive && options.sound) {
        std::string warning;
        if (!audio_.Open(chip, warning)) std::fprintf(stderr, "vgashow: %s\n", warning.c_str());
    }
    for (const ScheduledKey& key : options.keys) {
        machine_->ScheduleScanCode(machine::SecondsToDots(key.seconds), key.code);
    }
    // --press-enter-at: at that moment, or when the prompt begins if that is later. The show
    // empties the keyboard and closes its line before the prompt, so an Enter taken earlier
    // could never end it.
    machine_->host().onProgramPortRead = [this](uint16_t port, uint8_t) {
        // Only the first prompt read counts; later ones would schedule Enter again.
        if (promptTime_ || !IsPromptStart(port)) return;
        promptTime_ = machine_->Now();
        if (!options_.pressEnterAt) return;
        // With 5 s asked and the prompt at 8 s, Enter goes down at 8 s and up at 8.1 s; with the
        // prompt at 3 s, it goes down at 5 s.
        const machine::Dots at =
            std::max(*promptTime_, machine::SecondsToDots(*options_.pressEnterAt));
        machine_->ScheduleScanCode(at, kEnterPressed);
        machine_->ScheduleScanCode(at + machine::SecondsToDots(kEnterHoldSeconds), kEnterReleased);
    };
    return true;
}

int Session::Run() {
    const int code = machine_->Run([] { player::ShowSequence(); });
    // Not reached when the run is stopped, since RunStopped is thrown past it.
    ended_ = true;
    return code;
}

bool Session::Finish(std::string& error) {
    if (!ended_ && promptTime_) {
        for (const ScheduledKey& key : options_.keys) {
            // Releases are skipped, and a press at the very moment of the prompt does not count as
            // lost.
            if (key.code != kEnterPressed || machine::SecondsToDots(key.seconds) >= *promptTime_)
                continue;
            std::fprintf(stderr,
                         "vgashow: the Enter at %.2f s was lost: it came before the prompt began "
                         "at %.2f s, and the show empties the keyboard before its prompt "
                         "(--press-enter-at waits for the prompt)\n",
                         key.seconds, machine::DotsToSeconds(*promptTime_));
        }
    }
    // Each output is finished even when another failed; the first failure is told.
    bool ok = true;
    if (wav_.IsOpen()) {
        // Detached first, so the chip no longer holds the writer when it is closed.
        if (machine::Opl2* chip = machine_->opl2()) chip->RemoveSink(&wav_);
        ok = wav_.Close(error);
    }
    if (trace_.IsOpen()) {
        machine_->trace().Flush();
        // A separate string keeps a WAV failure's message from being overwritten.
        std::string traceError;
        if (!trace_.Commit(traceError) && ok) {
            error = traceError;
            ok = false;
        }
    }
    return ok;
}

}  // namespace host
