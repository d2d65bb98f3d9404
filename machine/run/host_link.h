// What passes between the emulated machine and the program hosting it: the inbox that other
// threads post to (keys from an interactive frontend, a request to stop) and the callbacks
// through which the host follows the run. The machine drains the inbox at the start of every
// frame, on its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace machine {

// Thrown through the program's frames when the host stops the run.
struct RunStopped {
    std::string reason;
};

class HostLink {
  public:
    // --- The inbox: any thread. ---
    // A scan code from an interactive frontend; it arrives at the start of the next frame
    // (posted from `onFrame`, in that frame's start).
    void PostScanCode(uint8_t code);
    // Asks the run to stop at the next frame.
    void RequestStop(std::string reason);

    // --- The machine's side. ---
    // Hands the posted scan codes to `receive` in the order posted; then throws RunStopped
    // when a stop was asked for.
    void Service(const std::function<void(uint8_t)>& receive);

    // Called at the start of every frame (for pacing, input, frontends), before the inbox is
    // drained.
    std::function<void(uint64_t frame)> onFrame;
    // In a run paced to the wall clock, the moment to wake at for a frame due at `due`: at or
    // after it (unset: `due` itself). A frontend that shows frames at its display's rate has the
    // machine woken at those moments only, to play at once the frames due by then: one wake-up
    // for each frame shown rather than for each frame played.
    std::function<std::chrono::steady_clock::time_point(std::chrono::steady_clock::time_point due)>
        wakeFor;
    // Called when the program calls an interrupt, before it is served: a trace-free way for the
    // host to notice a moment of the show.
    std::function<void(uint8_t number, const pc::RegisterBlock& registers)> onProgramInterrupt;
    // Called after the program reads a port (not an interrupt routine's reads): what it polls
    // tells what it waits for.
    std::function<void(uint16_t port, uint8_t value)> onProgramPortRead;
    // Each character written through DOS character output.
    std::function<void(uint8_t character)> onDosOutput;

  private:
    std::mutex mutex_;
    std::vector<uint8_t> postedScanCodes_;
    std::vector<uint8_t> receivedScanCodes_;  // the machine's last codes taken
    // Set with a posted code, cleared when the machine takes them: most frames find nothing
    // posted and take no lock.
    std::atomic<bool> scanCodesPosted_{false};
    std::atomic<bool> stopRequested_{false};
    std::string stopReason_;
};

}  // namespace machine
