/*
 * Runs one child at a time through posix_spawn, gives it pipes under fixed descriptor numbers, and
 * collects its exit status and CPU time. Start leaves the child's pid in pid_; Wait and Stop both
 * end in Reap, which blocks until the child is gone and clears pid_. Start closes only its own
 * copies of the inputs, so the caller still has to close the originals.
 */
#include "host/record/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/files/stop_signals.h"
#include "host/record/cpu_time.h"

extern char** environ;

namespace host {

namespace {

// Descriptors handed to a child are first copied above the ones it gets, so that placing one
// never overwrites another that is still to be placed.
constexpr int kHandOverBase = 100;

}  // namespace

bool ChildProcess::Start(const std::string& command, const std::vector<std::string>& arguments,
                         std::span<const int> inputs, std::string& error) {
    Stop();
    command_ = command;
    std::vector<std::string> argvStrings;
    argvStrings.push_back(command);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers are taken once argvStrings is complete, since growing it could move the
    // strings.
    for (std::string& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<int> copies;
    for (int fd : inputs) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, kHandOverBase);
        if (copy < 0) {
            error = std::string("cannot hand a pipe to '") + command + "': " + std::strerror(errno);
            for (int c : copies) close(c);
            return false;
        }
        copies.push_back(copy);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (copies.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    for (size_t i = 0; i < copies.size(); ++i) {
        // With two inputs, copies[0] becomes descriptor 0 and copies[1] becomes 3, leaving 1 and 2
        // as inherited. The duplicates stay open across exec, while the copies close there.
        posix_spawn_file_actions_adddup2(&actions, copies[i],
                                         i == 0 ? STDIN_FILENO : static_cast<int>(2 + i));
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the signal mask survive exec: without this reset the child would inherit
    // an ignored SIGPIPE or a blocked SIGTERM.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int result =
        posix_spawn(&pid, command.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int c : copies) close(c);
    if (result != 0) {
        // posix_spawn returns its error number rather than setting errno.
        error = "cannot run '" + command + "': " + std::strerror(result);
        return false;
    }
    pid_ = pid;
    RegisterChildProcess(pid);  // a stop at once ends it
    return true;
}

bool ChildProcess::Reap(std::string& error) {
    int status = 0;
    rusage usage{};
    pid_t done;
    do {
        done = wait4(pid_, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    ForgetChildProcess(pid_);
    // Cleared even when the wait failed, so that a later Stop cannot signal a pid the system has
    // given to another process.
    pid_ = -1;
    if (done < 0) {
        error = "lost track of '" + command_ + "': " + std::strerror(errno);
        return false;
    }
    // The usage is this child's alone, so the sum grows across successive Starts.
    cpuSeconds_ += UsageSeconds(usage);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status)) {
        error =
            "'" + command_ + "' failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    } else if (WIFSIGNALED(status)) {
        error = "'" + command_ + "' was ended by signal " + std::to_string(WTERMSIG(status));
    } else {
        error = "'" + command_ + "' failed";
    }
    return false;
}

bool ChildProcess::Wait(std::string& error) {
    if (pid_ <= 0) return true;
    return Reap(error);
}

void ChildProcess::Stop() {
    // The check matters for kill as well: a pid of -1 would signal every process it may reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    std::string ignored;
    Reap(ignored);
}

}  // namespace host
