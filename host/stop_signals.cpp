/*
 * Turns SIGINT, SIGTERM and SIGHUP into an orderly stop. The constructor blocks them and starts a
 * thread that takes them with sigwait; the first is recorded in gReceived, which the run polls
 * through ThrowIfStopping, and a second ends the process at once after killing the registered
 * children and removing the registered paths. Threads started while the object lives inherit the
 * blocked mask, so it must exist before them.
 */
#include "host/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "host/options.h"
#include "machine/host_link.h"

namespace host {

namespace {

std::atomic<int> gReceived{0};  // the first signal, or 0
// Tells the waiting thread that the SIGTERM it receives is the destructor's wake-up and not a
// request to stop.
std::atomic<bool> gQuitting{false};

struct Leftovers {
    std::mutex mutex;
    std::vector<std::string> paths;
    std::vector<pid_t> children;
};

Leftovers& TheLeftovers() {
    static Leftovers* leftovers = new Leftovers;  // never destroyed: used until _exit
    return *leftovers;
}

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
    Leftovers& l = TheLeftovers();
    // Held until _exit, so no other thread can change the lists while they are worked through.
    std::lock_guard lock(l.mutex);
    for (pid_t pid : l.children) kill(pid, SIGKILL);
    for (const std::string& path : l.paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::fputs("vgashow: stopped at once\n", stderr);
    std::fflush(stderr);
    // Skips static destructors and atexit handlers, which could clash with threads still running.
    _exit(kExitStopped);
}

}  // namespace

StopSignals::StopSignals() {
    gReceived = 0;
    gQuitting = false;
    const sigset_t set = StopSet();
    // Blocked before the thread starts, so that it inherits the mask: sigwait needs its signals
    // blocked, or their default action would end the process.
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
    // The zero timeout makes this a poll that empties the pending signals. One left over would
    // take its default action as soon as the old mask returns below.
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

std::string StopSignals::Stopping() {
    const int signal = gReceived;
    return signal == 0 ? std::string() : Reason(signal);
}

// Throws in the calling thread, so it has to be called from the thread that executes the run, as a
// frame callback does.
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

void RegisterTemporaryPath(const std::string& path) {
    Leftovers& l = TheLeftovers();
    std::lock_guard lock(l.mutex);
    l.paths.push_back(path);
}

void ForgetTemporaryPath(const std::string& path) {
    Leftovers& l = TheLeftovers();
    std::lock_guard lock(l.mutex);
    // Removes every equal entry, so one call undoes repeated registrations of a path.
    l.paths.erase(std::remove(l.paths.begin(), l.paths.end(), path), l.paths.end());
}

void RegisterChildProcess(pid_t pid) {
    Leftovers& l = TheLeftovers();
    std::lock_guard lock(l.mutex);
    l.children.push_back(pid);
}

// Once a child has been waited for, the system may give its number to another process, which
// StopAtOnce would then kill if the entry remained.
void ForgetChildProcess(pid_t pid) {
    Leftovers& l = TheLeftovers();
    std::lock_guard lock(l.mutex);
    l.children.erase(std::remove(l.children.begin(), l.children.end(), pid), l.children.end());
}

}  // namespace host
