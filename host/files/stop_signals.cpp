#include "host/files/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "host/cli/options.h"
#include "machine/run/host_link.h"

namespace host {

namespace {

std::atomic<int> gReceived{0};  // the first signal, or 0
std::atomic<bool> gQuitting{false};

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    return set;
}

std::string Reason(int signal) {
    switch (signal) {
        case SIGINT:
            return "interrupted (Ctrl-C)";
        case SIGHUP:
            return "the terminal hung up (SIGHUP)";
        default:
            return "terminated (SIGTERM)";
    }
}

// The second signal: end the children, remove the temporaries, exit.
[[noreturn]] void StopAtOnce() {
    EndLeftovers();
    std::fputs("vgashow: stopped at once\n", stderr);
    std::fflush(stderr);
    _exit(kExitStopped);
}

}  // namespace

StopSignals::StopSignals() {
    gReceived = 0;
    gQuitting = false;
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, &previousMask_);
    thread_ = std::thread([this] { Wait(); });
}

StopSignals::~StopSignals() {
    gQuitting = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    // A signal that came after the run is dropped with this object, as it found nothing to stop.
    const sigset_t set = StopSet();
    timespec none{};
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

std::string StopSignals::Stopping() {
    const int signal = gReceived;
    return signal == 0 ? std::string() : Reason(signal);
}

void StopSignals::ThrowIfStopping() {
    if (gReceived != 0) throw machine::RunStopped{Stopping()};
}

void StopSignals::Wait() {
    const sigset_t set = StopSet();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (gQuitting) return;
        if (gReceived != 0) StopAtOnce();
        gReceived = signal;
        std::fprintf(stderr, "vgashow: %s: finishing the outputs (again to stop at once)\n",
                     Reason(signal).c_str());
    }
}

}  // namespace host
