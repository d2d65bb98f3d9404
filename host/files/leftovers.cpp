/*
 * Keeps one list of temporary paths and one of child processes for the whole program, which
 * EndLeftovers clears away before exit. One mutex guards the lists, and HoldStopAtOnce hands out
 * the other. EndLeftovers takes that other one first, so a step holding it can still forget its
 * paths and finish.
 */
#include "host/files/leftovers.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

namespace host {

namespace {

struct Leftovers {
    std::mutex whole;  // held by a step that a stop at once waits for
    std::mutex mutex;
    std::vector<std::string> paths;
    std::vector<pid_t> children;
};

Leftovers& TheLeftovers() {
    static Leftovers* leftovers = new Leftovers;  // never destroyed: used until _exit
    return *leftovers;
}

}  // namespace

void RegisterTemporaryPath(const std::string& path) {
    Leftovers& l = TheLeftovers();
    std::lock_guard lock(l.mutex);
    l.paths.push_back(path);
}

void ForgetTemporaryPath(const std::string& path) {
    Leftovers& l = TheLeftovers();
    std::lock_guard lock(l.mutex);
    l.paths.erase(std::remove(l.paths.begin(), l.paths.end(), path), l.paths.end());
}

void RegisterChildProcess(pid_t pid) {
    Leftovers& l = TheLeftovers();
    std::lock_guard lock(l.mutex);
    l.children.push_back(pid);
}

void ForgetChildProcess(pid_t pid) {
    Leftovers& l = TheLeftovers();
    std::lock_guard lock(l.mutex);
    // A reaped child must be forgotten, as the system may give its number to another process,
    // which EndLeftovers would then kill.
    l.children.erase(std::remove(l.children.begin(), l.children.end(), pid), l.children.end());
}

std::unique_lock<std::mutex> HoldStopAtOnce() {
    return std::unique_lock(TheLeftovers().whole);
}

void EndLeftovers() {
    Leftovers& l = TheLeftovers();
    l.whole.lock();  // neither is unlocked: the program exits next
    l.mutex.lock();
    // Children go first, since a running one could still write into a folder being removed.
    for (pid_t pid : l.children) kill(pid, SIGKILL);
    for (const std::string& path : l.paths) {
        // A path that cannot be removed does not keep the rest from being tried.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

}  // namespace host
