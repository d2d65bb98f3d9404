#include "host/interactive/frontend.h"

#include <SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/cli/about.h"
#include "host/cli/options.h"
#include "machine/core/machine.h"

namespace host {

int PrintLicenses() {
    std::string error;
    if (WriteStandardOutput(LicensesText(), error)) return 0;
    std::fprintf(stderr, "vgashow: %s\n", error.c_str());
    return kExitUsage;
}

namespace {

// True when the X server that DISPLAY names takes a connection, asked through the X library
// that SDL is linked with: a fraction of a millisecond, where SDL's video started only to be
// stopped again takes tens. False when that library is not loaded.
bool XServerAnswers() {
    void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return false;
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    const auto open = reinterpret_cast<OpenDisplay>(dlsym(library, "XOpenDisplay"));
    const auto close = reinterpret_cast<CloseDisplay>(dlsym(library, "XCloseDisplay"));
    void* display = open != nullptr && close != nullptr ? open(nullptr) : nullptr;
    if (display != nullptr) close(display);
    dlclose(library);
    return display != nullptr;
}

}  // namespace

const char* Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != 0 ? value : nullptr;
}

bool SdlVideoShowsWindows() {
    // Where no window system answers, SDL settles on a driver that draws into memory only: a
    // window there is one no one sees. Taken only when asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) return false;
    const std::string_view name = driver;
    if (name != "offscreen" && name != "dummy") return true;
    const char* asked = Named("SDL_VIDEODRIVER");
    return asked != nullptr && std::string_view(asked).find(name) != std::string_view::npos;
}

std::string NoDisplayWords() {
    const char* x11 = Named("DISPLAY");
    const char* wayland = Named("WAYLAND_DISPLAY");
    if (x11 == nullptr && wayland == nullptr)
        return "no display (DISPLAY and WAYLAND_DISPLAY are not set); try --terminal or --headless";
    std::string words = "no display answers (";
    if (x11 != nullptr) words += std::string("DISPLAY=") + x11;
    if (x11 != nullptr && wayland != nullptr) words += ", ";
    if (wayland != nullptr) words += std::string("WAYLAND_DISPLAY=") + wayland;
    return words + "); try --terminal or --headless";
}

void TakeTheNamedWindowSystem() {
    // With only an X display named, SDL's next tries (Wayland's default socket, the console)
    // could only fail, the first of them aloud on standard error; the X server's own refusal
    // is the one worth reporting.
    if (Named("SDL_VIDEODRIVER") == nullptr && Named("DISPLAY") != nullptr &&
        Named("WAYLAND_DISPLAY") == nullptr)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
}

bool DisplayReachable() {
    if (Named("DISPLAY") == nullptr && Named("WAYLAND_DISPLAY") == nullptr) return false;
    // SDL takes X where DISPLAY is set, unless told to take another driver.
    if (Named("DISPLAY") != nullptr && Named("SDL_VIDEODRIVER") == nullptr) return XServerAnswers();
    TakeTheNamedWindowSystem();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const bool shows = SdlVideoShowsWindows();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return shows;
}

FrontendKind ChooseFrontend(const Options& options) {
    if (options.frontend != FrontendKind::kAuto) return options.frontend;
    if (DisplayReachable()) return FrontendKind::kWindow;
    if (isatty(STDOUT_FILENO) && isatty(STDIN_FILENO)) return FrontendKind::kTerminal;
    return FrontendKind::kAuto;
}

// --- The run on its worker thread. ---

InteractiveRun::~InteractiveRun() {
    if (worker_.joinable()) Stop("vgashow is closing");
}

bool InteractiveRun::Start(const Options& options, bool wantText, std::string& error,
                           bool onWorker) {
    if (!session_.Prepare(options, true, error)) return false;
    wantText_ = wantText;
    scanOut_ = std::make_unique<machine::VgaScanOut>(
        session_.Machine(), [this](uint64_t frame, std::span<const uint8_t> rgb) {
            machine::TextScreen text;
            if (wantText_) {
                const machine::Machine& m = session_.Machine();
                machine::DecodeTextScreen(m.vga(), m.TextMemory(), frame, text);
            }
            {
                std::lock_guard lock(mutex_);
                if (!wantText_) {
                    // Of the lines the scan-out drew again, those that came out different
                    // (a picture moved by a line often repeats many) are copied.
                    const std::bitset<vga::kFrameHeight>& drawn = scanOut_->ChangedLines();
                    constexpr size_t kLineBytes = size_t{vga::kFrameWidth} * 3;
                    if (latest_.size() != rgb.size()) {
                        latest_.assign(rgb.begin(), rgb.end());
                        pendingLines_.set();
                    } else {
                        for (uint32_t line = 0; line < vga::kFrameHeight; ++line) {
                            if (!drawn[line]) continue;
                            uint8_t* const to = &latest_[line * kLineBytes];
                            const uint8_t* const from = &rgb[line * kLineBytes];
                            if (std::memcmp(to, from, kLineBytes) == 0) continue;
                            std::memcpy(to, from, kLineBytes);
                            pendingLines_.set(line);
                        }
                    }
                }
                if (wantText_) {
                    latestText_ = std::move(text);
                    haveText_ = true;
                }
                latestFrame_ = frame;
                haveFrame_ = true;
            }
            frameReady_.notify_all();
        });
    // The cell view reads the text screen alone: no pixels are drawn for it.
    if (wantText) scanOut_->SetDrawLines(false);
    // The sound output of an interactive run attaches to the session's machine here, before
    // the worker starts.
    if (onWorker) {
        worker_ = std::thread([this] {
            // Named so that a profile or /proc tells the machine's thread from the one that
            // shows it.
            pthread_setname_np(pthread_self(), "machine");
            Work();
        });
    }
    return true;
}

void InteractiveRun::RunHere(
    const std::function<void()>& eachFrame,
    std::function<std::chrono::steady_clock::time_point(std::chrono::steady_clock::time_point)>
        wakeFor) {
    machine::HostLink& link = session_.Machine().host();
    const auto previousOnFrame = link.onFrame;
    link.onFrame = [&](uint64_t frame) {
        if (previousOnFrame) previousOnFrame(frame);
        eachFrame();
    };
    link.wakeFor = std::move(wakeFor);
    Work();
    link.onFrame = previousOnFrame;
    link.wakeFor = nullptr;
}

void InteractiveRun::Work() {
    try {
        exitCode_ = session_.Run();
    } catch (const machine::RunStopped& stopped) {
        stopReason_ = stopped.reason;
    } catch (const std::exception& e) {
        error_ = e.what();
    }
    std::string error;
    if (!session_.Finish(error) && error_.empty()) error_ = error;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    frameReady_.notify_all();
}

bool InteractiveRun::LatestFrame(std::vector<uint8_t>& rgb, uint64_t& frame,
                                 std::bitset<vga::kFrameHeight>* changed) {
    std::lock_guard lock(mutex_);
    if (!haveFrame_ || latest_.empty() || (latestFrame_ == frame && rgb.size() == latest_.size()))
        return false;
    if (rgb.size() != latest_.size()) {
        rgb = latest_;
        pendingLines_.set();
    } else {
        constexpr size_t kLineBytes = size_t{vga::kFrameWidth} * 3;
        for (uint32_t line = 0; line < vga::kFrameHeight; ++line) {
            if (pendingLines_[line])
                std::memcpy(&rgb[line * kLineBytes], &latest_[line * kLineBytes], kLineBytes);
        }
    }
    if (changed != nullptr) *changed = pendingLines_;
    pendingLines_.reset();
    frame = latestFrame_;
    return true;
}

bool InteractiveRun::NewestFrameHere(const std::vector<uint8_t>*& rgb,
                                     std::optional<uint64_t>& frame,
                                     std::bitset<vga::kFrameHeight>* changed) {
    std::lock_guard lock(mutex_);
    rgb = &latest_;
    if (!haveFrame_ || latest_.empty() || frame == latestFrame_) return false;
    if (changed != nullptr) *changed = pendingLines_;
    pendingLines_.reset();
    frame = latestFrame_;
    return true;
}

bool InteractiveRun::LatestText(machine::TextScreen& text, uint64_t& frame) {
    std::lock_guard lock(mutex_);
    if (!haveText_ || latestFrame_ == frame) return false;
    text = latestText_;
    frame = latestFrame_;
    return true;
}

void InteractiveRun::WaitForFrame(uint64_t frame, int ms) {
    std::unique_lock lock(mutex_);
    frameReady_.wait_for(lock, std::chrono::milliseconds(ms),
                         [&] { return finished_.load() || (haveFrame_ && latestFrame_ != frame); });
}

void InteractiveRun::Stop(const std::string& reason) {
    if (!finished_) session_.Machine().host().RequestStop(reason);
    if (worker_.joinable()) worker_.join();
}

int InteractiveRun::Conclude() {
    if (worker_.joinable()) worker_.join();
    if (!error_.empty()) {
        std::fprintf(stderr, "vgashow: %s\n", error_.c_str());
        return kExitUsage;
    }
    if (stopReason_) {
        std::fprintf(stderr, "vgashow: stopped: %s\n", stopReason_->c_str());
        return kExitStopped;
    }
    return exitCode_;
}

void PostKey(InteractiveRun& run, ScanCode key, bool down) {
    if (key.code == 0) return;
    if (key.extended) run.PostScanCode(0xE0);
    run.PostScanCode(static_cast<uint8_t>(down ? key.code : key.code | 0x80));
}

}  // namespace host
