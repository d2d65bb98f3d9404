#include "host/cli/tune_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/cli/tune_record.h"

namespace host {

namespace {

// libadplug's readers are not made for hostile files (some crash on them), so the tune is
// played in a child process of its own that hands the log back through a pipe: a file that
// crashes the player or keeps it busy is refused, and vgashow goes on.
bool RecordTune(std::span<const uint8_t> data, const std::string& name, double seconds,
                authoring::OplTune& tune, std::string& error) {
    tune = authoring::OplTune{};
    if (!TuneSizeAllowed(data.size(), error)) return false;
    int fds[2];
    if (pipe(fds) != 0) {
        error = std::string("cannot make a pipe for the tracker player: ") + std::strerror(errno);
        return false;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        error = std::string("cannot start the tracker player: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // A fault of the player ends this process alone, quietly: what the players print of
        // the files they read, and what the C++ runtime says as it aborts (an exception the
        // player does not catch), are not make's to print.
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(s, SIG_DFL);
        if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            close(quiet);
        }
        authoring::OplTune recorded;
        std::string message;
        const bool ok = RecordTuneHere(data, name, seconds, recorded, message);
        const std::string out = SerialiseRecording(ok, message, recorded);
        for (size_t at = 0; at < out.size();) {
            const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) _exit(3);
            at += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string in;
    char buffer[65536];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kRecordingSeconds);
    bool late = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            late = ready == 0;
            break;
        }
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        in.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (late) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    bool ok = false;
    size_t at = 0;
    if (late) {
        error = TrackerPlayerBusy();
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !DeserialiseRecording(in, at, ok, error, tune)) {
        error = TrackerPlayerFailed();
        tune = authoring::OplTune{};
        return false;
    }
    return ok;
}

}  // namespace

void InstallTuneTools() {
    authoring::SetTuneTools({.record = RecordTune, .play = PlayCmf});
}

}  // namespace host
