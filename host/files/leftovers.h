// What a stop at once must not leave behind: the temporary files and folders being written and
// the child processes started. Any thread may register and forget; the lists are kept for the
// whole program, whether or not a StopSignals (stop_signals.h) lives. Kept apart from the
// signals so that whatever writes files whole (output_file.h) needs nothing more.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

namespace host {

void RegisterTemporaryPath(const std::string& path);  // a file or a folder (removed whole)
void ForgetTemporaryPath(const std::string& path);
void RegisterChildProcess(pid_t pid);
void ForgetChildProcess(pid_t pid);

// Ends the registered child processes and removes the registered paths, for a program about to
// exit: the lists stay locked, so nothing registered afterwards is left behind unseen.
void EndLeftovers();
// While the lock lives, EndLeftovers waits: for a step that must be done whole (several files
// put in place together).
std::unique_lock<std::mutex> HoldStopAtOnce();

}  // namespace host
