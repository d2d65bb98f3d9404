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

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The stop signals that are not ignored: one ignored as vgashow started (nohup's SIGHUP) is
// left to be ignored, not waited for.
sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_IGN)
            continue;
        sigaddset(&set, s);
    }
    return set;
}

// The second signal: end the children, remove the temporaries, exit.
[[noreturn]] void StopAtOnce() {
    EndLeftovers();
    std::fputs("vgashow: stopped at once\n", stderr);
    std::fflush(stderr);
    _exit(kExitStopped);
}

}  // namespace

StopSignals::StopSignals(Mode mode) : mode_(mode) {
    gReceived = 0;
    gQuitting = false;
    set_ = StopSet();
    pthread_sigmask(SIG_BLOCK, &set_, &previousMask_);
    for (int s : kStopSignals)
        if (sigismember(&set_, s)) {
            thread_ = std::thread([this] { Wait(); });
            break;
        }
}

StopSignals::~StopSignals() {
    gQuitting = true;
    if (thread_.joinable()) {
        // Woken by one of the signals it waits for.
        for (int s : kStopSignals)
            if (sigismember(&set_, s)) {
                pthread_kill(thread_.native_handle(), s);
                break;
            }
        thread_.join();
    }
    // A signal that came after the run is dropped with this object, as it found nothing to stop.
    timespec none{};
    while (sigtimedwait(&set_, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

std::string StopSignals::Reason(int signal) {
    switch (signal) {
        case SIGINT:
            return "interrupted (Ctrl-C)";
        case SIGHUP:
            return "the terminal hung up (SIGHUP)";
        default:
            return "terminated (SIGTERM)";
    }
}

std::string StopSignals::Stopping() {
    const int signal = gReceived;
    return signal == 0 ? std::string() : Reason(signal);
}

void StopSignals::ThrowIfStopping() {
    if (gReceived != 0) throw machine::RunStopped{Stopping()};
}

void StopSignals::Wait() {
    for (;;) {
        int signal = 0;
        if (sigwait(&set_, &signal) != 0) continue;
        if (gQuitting) return;
        if (mode_ == Mode::kAtOnce) {
            EndLeftovers();
            std::fprintf(stderr, "vgashow: %s: stopped, nothing written\n", Reason(signal).c_str());
            std::fflush(stderr);
            _exit(128 + signal);
        }
        if (gReceived != 0) StopAtOnce();
        gReceived = signal;
        std::fprintf(stderr, "vgashow: %s: finishing the outputs (again to stop at once)\n",
                     Reason(signal).c_str());
    }
}

}  // namespace host
