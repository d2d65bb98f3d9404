// The child processes that vgashow runs (the ffmpeg of a recording): started in a process group
// of their own with chosen pipes as their inputs, waited for with their exit status and CPU
// time, and stopped on the way out (ended, then waited for) in one place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }  // a child still running is ended and waited for
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `command` with `arguments`. The child's standard input is inputs[0] (or /dev/null
    // when there is none), and inputs[1], inputs[2], ... become its descriptors 3, 4, ...
    // The child has a process group of its own, so a Ctrl-C at the terminal reaches vgashow
    // only and vgashow decides how the child ends. False with `error` set when it cannot start.
    bool Start(const std::string& command, const std::vector<std::string>& arguments,
               std::span<const int> inputs, std::string& error);
    bool Running() const { return pid_ > 0; }
    // Waits for the child to end; true when it exited with status 0, else `error` says how it
    // ended.
    bool Wait(std::string& error);
    // Ends a running child (SIGTERM) and waits for it; nothing when none runs.
    void Stop();
    // Host CPU seconds of the children waited for so far.
    double CpuSeconds() const { return cpuSeconds_; }

  private:
    bool Reap(std::string& error);

    std::string command_;
    pid_t pid_ = -1;
    double cpuSeconds_ = 0;
};

}  // namespace host
