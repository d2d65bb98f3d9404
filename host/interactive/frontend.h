// The ways of watching a show interactively, and the choice between them: a window when a
// display is reachable, else the terminal when standard output is one, else none (the command
// then says how to run headless). An interactive run plays paced to the wall clock, on a worker
// thread while the calling thread shows the latest frame and feeds the keyboard, or (a window
// that shows a frame in far less than a frame's time) on the calling thread, which serves the
// frontend at the start of each frame.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/options.h"
#include "host/cli/session.h"
#include "machine/display/scanout_vga.h"
#include "machine/display/text_screen.h"
#include "pc/vga_registers.h"

namespace host {

// --licenses: prints the notices of what the binary carries.
int PrintLicenses();

// kWindow, kTerminal or kHeadless as asked; for kAuto what this host offers, or kAuto when
// it offers nothing interactive.
FrontendKind ChooseFrontend(const Options& options);
bool DisplayReachable();

// False when SDL's video, started, has settled on a driver that shows no window (its
// offscreen or dummy driver, taken when no window system answers) and was not asked for it.
bool SdlVideoShowsWindows();

// The value of an environment variable, or null where it is unset or empty.
const char* Named(const char* variable);

// Before SDL's video starts: where the environment names an X display and no Wayland one (and
// SDL_VIDEODRIVER does not choose), SDL is to take X and nothing else.
void TakeTheNamedWindowSystem();

// Why there is no window to open, in words for the user: which display was named, if any.
std::string NoDisplayWords();

int RunWindow(const Options& options);
int RunTerminal(const Options& options);

// A show playing on a worker thread, paced to the wall clock, its frames scanned out.
class InteractiveRun {
  public:
    ~InteractiveRun();
    // Prepares the session and starts the worker; with `onWorker` false no worker is started,
    // and the run is played by RunHere. False with `error` set.
    bool Start(const Options& options, bool wantText, std::string& error, bool onWorker = true);
    // Plays the run on the calling thread, calling `eachFrame` at the start of every frame,
    // before the machine waits for that frame's moment, and returns when the run has ended:
    // one thread woken each frame instead of two, for a frontend that shows a frame quickly.
    // `eachFrame` may post keys, taken in that frame, and Stop the run, which ends there.
    // `wakeFor`, when given, says when the machine is to wake for a frame due at a moment (at
    // or after it).
    void RunHere(
        const std::function<void()>& eachFrame,
        std::function<std::chrono::steady_clock::time_point(std::chrono::steady_clock::time_point)>
            wakeFor = nullptr);
    // When there is a frame newer than `frame`: makes `rgb` the newest frame and updates
    // `frame`. Only the lines that changed since the last call are copied (all of them into
    // an `rgb` of another size); `changed`, when given, receives which.
    bool LatestFrame(std::vector<uint8_t>& rgb, uint64_t& frame,
                     std::bitset<vga::kFrameHeight>* changed = nullptr);
    // For a run that RunHere plays, on its thread: as LatestFrame, without the copy. `rgb` points
    // at the newest frame, which stays as it is until the machine plays on. True when it is
    // newer than `frame`, which is then updated; `changed` receives the lines that changed
    // since the last call (all of them at the first).
    bool NewestFrameHere(const std::vector<uint8_t>*& rgb, std::optional<uint64_t>& frame,
                         std::bitset<vga::kFrameHeight>* changed = nullptr);
    // The text cells of the newest frame as it was scanned out (for the terminal's cell view).
    bool LatestText(machine::TextScreen& text, uint64_t& frame);
    // Waits up to `ms` milliseconds for a new frame or the end of the run.
    void WaitForFrame(uint64_t frame, int ms);
    void PostScanCode(uint8_t code) { session_.Machine().host().PostScanCode(code); }
    // Asks the run to stop and waits for the worker (if any) to end.
    void Stop(const std::string& reason);
    bool Finished() const { return finished_; }
    // After the worker ended: the exit code vgashow returns, with its message printed.
    int Conclude();

  private:
    void Work();

    Session session_;
    std::unique_ptr<machine::VgaScanOut> scanOut_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable frameReady_;
    std::vector<uint8_t> latest_;
    std::bitset<vga::kFrameHeight> pendingLines_;  // changed in latest_ since it was taken
    machine::TextScreen latestText_;
    bool haveText_ = false;
    uint64_t latestFrame_ = 0;
    bool haveFrame_ = false;
    bool wantText_ = false;
    std::atomic<bool> finished_{false};
    int exitCode_ = 0;
    std::optional<std::string> stopReason_;
    std::string error_;
};

// Set-1 scan codes (make; break = make | 80h) with an E0h prefix flag.
struct ScanCode {
    uint8_t code = 0;
    bool extended = false;
};
// Sends make or break of `key` to the run.
void PostKey(InteractiveRun& run, ScanCode key, bool down);

}  // namespace host
