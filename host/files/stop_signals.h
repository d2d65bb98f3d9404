// Ctrl-C (SIGINT), SIGTERM and SIGHUP during a headless run or a recording. The first asks the
// run to stop: it ends at the next frame, its outputs are finished and vgashow exits with 3. A
// second one stops at once: the child processes vgashow started are ended and the temporary
// files and folders it was writing are removed before it exits, still with 3.
//
// Where there is no run to finish, only files being written (make -o, --export-*), the first
// signal stops at once: the temporaries are removed, the files they were to replace stay as
// they were, and vgashow exits with 128 and the signal's number (130 for Ctrl-C, 143, 129).
//
// A signal that was ignored when the StopSignals was made (SIGHUP under nohup) stays ignored.
// The signals are taken by a thread of their own (sigwait), not by a handler, so both steps may
// do ordinary work; threads started while a StopSignals lives inherit the blocked signals.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <thread>

#include "host/files/leftovers.h"  // what a stop at once removes

namespace host {

// Made before any other thread of the run starts; the run polls Stopping() at every frame.
class StopSignals {
  public:
    enum class Mode {
        kFinishFirst,  // a run: the first signal stops it at the next frame, a second at once
        kAtOnce,       // files being written: the first signal stops at once
    };
    explicit StopSignals(Mode mode = Mode::kFinishFirst);
    ~StopSignals();  // the previous signal mask comes back
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Once a first signal has come: why the run stops, such as "interrupted (Ctrl-C)". Empty
    // before.
    static std::string Stopping();
    // Why a run stops on that signal: "interrupted (Ctrl-C)", "terminated (SIGTERM)", "the
    // terminal hung up (SIGHUP)".
    static std::string Reason(int signal);
    // Throws machine::RunStopped when a first signal has come: for a run's frame hook.
    static void ThrowIfStopping();

  private:
    void Wait();

    Mode mode_;
    sigset_t set_;  // the stop signals not ignored
    sigset_t previousMask_;
    std::thread thread_;
};

}  // namespace host
