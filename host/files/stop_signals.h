// Ctrl-C (SIGINT), SIGTERM and SIGHUP during a headless run or a recording. The first asks the
// run to stop: it ends at the next frame, its outputs are finished and vgashow exits with 3. A
// second one stops at once: the child processes vgashow started are ended and the temporary
// files and folders it was writing are removed before it exits, still with 3.
//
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
    StopSignals();
    ~StopSignals();  // the previous signal mask comes back
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Once a first signal has come: why the run stops, such as "interrupted (Ctrl-C)". Empty
    // before.
    static std::string Stopping();
    // Throws machine::RunStopped when a first signal has come: for a run's frame hook.
    static void ThrowIfStopping();

  private:
    void Wait();

    sigset_t previousMask_;
    std::thread thread_;
};

}  // namespace host
