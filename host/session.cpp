/*
 * Carries one run of the show from its options to its finished output files. Prepare loads the
 * payload, builds the machine, connects the trace, the WAV file and the live sound to it and
 * queues the scheduled keys; Run plays the sequence on that machine; Finish detaches and completes
 * the files. Run needs a Prepare that succeeded, since the machine is created there, and Finish
 * belongs after the run, whether it ended by itself or was stopped.
 */
#include "host/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "content/builtin_show.h"
#include "machine/fm_resident.h"
#include "machine/opl2.h"
#include "show/payload.h"
#include "show/sequence.h"

namespace host {

namespace {

// Reads a show from any readable file: a regular file, a pipe (`--show <(...)`), a FIFO or a
// device. It is opened without blocking, so a FIFO that nothing writes to reads as empty
// instead of waiting for a writer for ever; one byte more than a payload tells a longer one.
bool ReadShowFile(const std::string& path, std::vector<uint8_t>& payload, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open show file '" + path + "': " + std::strerror(errno);
        return false;
    }
    // Zeroed, so that the folder test in the error message below is also valid when fstat fails.
    struct stat st {};
    // Blocking mode is restored after the open, so that reading a slow pipe waits for its writer
    // instead of failing with EAGAIN.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        error = "cannot read show file '" + path + "'" + (S_ISDIR(st.st_mode) ? ": a folder" : "");
        ::close(fd);
        return false;
    }
    payload.assign(player::kPayloadSize + 1, 0);
    size_t count = 0;
    // A pipe may deliver the payload in pieces, so reading goes on until the end of the input or
    // until the one extra byte is filled.
    while (count < payload.size()) {
        const ssize_t n = ::read(fd, payload.data() + count, payload.size() - count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read show file '" + path + "': " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        count += static_cast<size_t>(n);
    }
    ::close(fd);
    payload.resize(count);
    if (count == player::kPayloadSize) return true;
    // Reading stopped at one byte over the limit, so the true size of a longer input is known only
    // for a regular file, from fstat.
    const std::string size = S_ISREG(st.st_mode) ? std::to_string(st.st_size)
                             : count > player::kPayloadSize
                                 ? "more than " + std::to_string(player::kPayloadSize)
                                 : std::to_string(count);
    error = "show file '" + path + "' has " + size + " bytes; a show payload has exactly " +
            std::to_string(player::kPayloadSize) + " bytes" +
            (S_ISFIFO(st.st_mode) && count == 0 ? " (nothing was writing to it)" : "");
    return false;
}

}  // namespace

bool LoadPayload(const Options& options, std::vector<uint8_t>& payload, std::string& error) {
    if (options.showFile.empty()) {
        const auto builtin = content::BuiltinShowPayload();
        payload.assign(builtin.begin(), builtin.end());
    } else {
        if (!ReadShowFile(options.showFile, payload, error)) return false;
    }
    // The settings given as options overwrite five bytes in place, in the built-in show and in a
    // show file alike; the payload keeps its size.
    if (options.settings) {
        for (size_t i = 0; i < 5; ++i) payload[player::kSettingsOffset + i] = (*options.settings)[i];
    }
    return true;
}

bool Session::Prepare(const Options& options, bool interactive, std::string& error) {
    options_ = options;
    if (!LoadPayload(options, payload_, error)) return false;
    // The trace is streamed to its file as the run goes; it is put in place when the run ends.
    if (!options.traceFile.empty() && !trace_.Open(options.traceFile, error, "trace file"))
        return false;
    machine::MachineOptions m;
    m.profile = machine::FindProfile(options.profile);
    m.trace = !options.traceFile.empty();
    m.pacedToWallClock = interactive;
    m.pollBusyWaits = options.pollBusyWaits;
    // Without a limit in the options, the default of MachineOptions stands.
    if (options.timeLimit) m.timeLimit = machine::SecondsToDots(*options.timeLimit);
    machine_ = std::make_unique<machine::Machine>(m);
    // The machine writes into a stream that trace_ owns, so trace_ has to stay open until Finish
    // has flushed the trace.
    if (trace_.IsOpen()) machine_->trace().StreamTo(trace_.stream());
    machine_->SetShowPayload(payload_);
    // The chip is installed whether or not anything listens, and the WAV file and live sound below
    // attach to it. Any core name other than "fast" selects kNuked.
    machine::Opl2& chip = machine_->InstallOpl2(options.opl == "fast" ? machine::OplCore::kFast
                                                                      : machine::OplCore::kNuked);
    if (!options.wavFile.empty()) {
        if (!wav_.Open(options.wavFile, machine::Opl2::kSampleRate, machine::Opl2::kChannels, error)) {
            return false;
        }
        chip.AddSink(&wav_);
    }
    if (interactive && options.sound) {
        std::string warning;
        // A sound device that fails to open costs only a warning, and preparation goes on; a WAV
        // file that fails to open ends it.
        if (!audio_.Open(chip, warning)) std::fprintf(stderr, "vgashow: %s\n", warning.c_str());
    }
    if (options.fmDriver) machine::InstallFmDriver(*machine_, options.fmInterrupt);
    for (const ScheduledKey& key : options.keys) {
        machine_->ScheduleScanCode(machine::SecondsToDots(key.seconds), key.code);
    }
    return true;
}

// A machine::RunStopped thrown during the show passes through here; the caller catches it and
// still calls Finish.
int Session::Run() {
    return machine_->Run([] { player::ShowSequence(); });
}

bool Session::Finish(std::string& error) {
    // Each output is finished even when another failed; the first failure is told.
    bool ok = true;
    if (wav_.IsOpen()) {
        // The chip lets go of the sink before the file is closed, so no samples can reach a closed
        // file.
        if (machine::Opl2* chip = machine_->opl2()) chip->RemoveSink(&wav_);
        ok = wav_.Close(error);
    }
    if (trace_.IsOpen()) {
        machine_->trace().Flush();
        std::string traceError;
        // Commit stands first in the condition so that it runs even after a WAV failure, and its
        // message goes to a separate string so as not to replace the earlier one.
        if (!trace_.Commit(traceError) && ok) {
            error = traceError;
            ok = false;
        }
    }
    return ok;
}

}  // namespace host
