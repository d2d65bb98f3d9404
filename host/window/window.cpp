// The window: the emulated display scaled into an SDL2 window, the newest frame shown at the
// display's own refresh (with vertical sync where the driver offers it, so nothing tears), keys
// passed to the emulated keyboard as set-1 scan codes.
#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/files/png.h"
#include "host/files/stop_signals.h"
#include "host/interactive/frontend.h"
#include "host/interactive/frontend_keys.h"
#include "host/window/gl_presenter.h"
#include "host/window/presenter.h"
#include "host/window/sdl_video.h"
#include "host/window/window_picture.h"
#include "host/window/x11_window.h"
#include "machine/core/timing.h"
#include "pc/vga_registers.h"

namespace host {

namespace {

constexpr int kAspectHeight = vga::kAspectHeight;  // the frame shown at 4:3
constexpr std::chrono::milliseconds kVsyncMargin{3};
constexpr std::chrono::milliseconds kQuietPump{250};
using Clock = std::chrono::steady_clock;

// A free file name in the current folder for an F12 screenshot.
std::string ScreenshotName() {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 0;; ++n) {
        std::string name =
            std::string("vgashow-") + stamp + (n ? "-" + std::to_string(n) : "") + ".png";
        struct stat st;
        if (stat(name.c_str(), &st) != 0) return name;
    }
}

// Fullscreen as Alt+Enter and --fullscreen ask for it: the desktop's own where a window manager
// runs. On a bare X server nobody acts on that request, and SDL would lay the picture out for
// the whole screen in a window that kept its size (the picture cut, or nothing of it seen): the
// window itself is moved over its display and sized to it instead, and given back its place.
class Fullscreen {
  public:
    Fullscreen(SDL_Window* window, bool managed) : window_(window), managed_(managed) {}
    bool On() const {
        return managed_ ? (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0
                        : filled_;
    }
    void Set(bool on) {
        if (managed_) {
            SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            return;
        }
        if (on == filled_) return;
        if (on) {
            SDL_Rect screen{};
            if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &screen) != 0)
                return;
            SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
            SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
            SDL_SetWindowPosition(window_, screen.x, screen.y);
            SDL_SetWindowSize(window_, screen.w, screen.h);
        } else {
            SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
            SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
        }
        filled_ = on;
    }

  private:
    SDL_Window* window_;
    bool managed_;
    bool filled_ = false;
    SDL_Rect windowed_{};
};

}  // namespace

int RunWindow(const Options& options) {
    // Ctrl-C, SIGTERM and SIGHUP stop the run as they stop every other (taken by StopSignals, a
    // second one at once), said as the signal they are: SDL's own handlers would make of SIGINT
    // and SIGTERM the quit request of a closed window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const StopSignals signals;  // before SDL and the run start their threads
    const SdlVideo video;
    if (!video.Ok()) {
        std::fprintf(stderr, "vgashow: cannot open a window: %s\n", video.Error().c_str());
        return kExitUsage;
    }
    const int baseHeight = options.squarePixels ? vga::kFrameHeight : kAspectHeight;
    int scale = options.scale.value_or(0);
    if (scale == 0) {  // as large a whole multiple as fits the desktop comfortably
        SDL_Rect usable{0, 0, 1280, 800};
        SDL_GetDisplayUsableBounds(0, &usable);
        scale = std::max(
            1, std::min(usable.w * 9 / 10 / vga::kFrameWidth, usable.h * 9 / 10 / baseHeight));
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window = SDL_CreateWindow("vgashow", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          vga::kFrameWidth * scale, baseHeight * scale, flags);
    if (window == nullptr) {
        std::fprintf(stderr, "vgashow: cannot open a window: %s\n", SDL_GetError());
        return kExitUsage;
    }
    const std::unique_ptr<SDL_Window, decltype(&SDL_DestroyWindow)> windowOwner(window,
                                                                                &SDL_DestroyWindow);
    const LoadedX11 x11(window);
    const bool localServer = XServerIsLocal(x11);
    Fullscreen fullscreen(window, WindowManagerRuns(x11));
    if (options.fullscreen && !fullscreen.On()) {
        // What SDL asked for and nobody did; the window's own size is the one given back.
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowSize(window, vga::kFrameWidth * scale, baseHeight * scale);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        fullscreen.Set(true);
    }
    std::string error;
    std::unique_ptr<Presenter> presenter =
        OpenPresenter(window, options.squarePixels, x11, localServer, error);
    if (!presenter) {
        std::fprintf(stderr, "vgashow: cannot draw in the window: %s\n", error.c_str());
        return kExitUsage;
    }
    SDL_DisplayMode mode{};
    const int refresh =
        SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;

    // With the window's own pixels on an X server of this host, a frame is shown in far less
    // than a frame's time: the machine then plays on this thread and the window is served at
    // the start of each of its frames, so that one thread wakes for a frame, not two (on a
    // virtual machine a wake-up costs tens of microseconds). With a renderer, whose present may
    // wait for the display's refresh, or a server across a network, which may take longer than
    // a frame to take the pixels, the machine plays on a thread of its own (its time and sound
    // never held up by the window) and the window is served at the display's rate.
    const bool machineHere = presenter->PresentsAtOnce() && localServer;
    InteractiveRun run;
    if (!run.Start(options, false, error, !machineHere)) {
        std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        return kExitUsage;
    }

    // The frame on show: the window's copy of the newest, or with the machine playing here the
    // run's own newest frame, which does not change while the window is served.
    std::vector<uint8_t> frame;
    const std::vector<uint8_t>* picture = &frame;
    FrameLines changed;  // of `*picture`, since the frame presented before
    uint64_t frameNumber = 0;
    std::optional<uint64_t> frameHere;  // the number of the run's frame last on show
    bool closed = false;                // or stopped by a signal
    const auto closedReason = [] {
        const std::string signal = StopSignals::Stopping();
        return signal.empty() ? std::string("the window was closed") : signal;
    };
    // Shows the newest frame if there is one; false when the window can no longer be drawn in.
    auto showNewest = [&] {
        FrameLines lines;
        const bool fresh = machineHere ? run.NewestFrameHere(picture, frameHere, &lines)
                                       : run.LatestFrame(frame, frameNumber, &lines);
        changed |= lines;
        if (!presenter->Present(*picture, changed, fresh)) {
            // Pixels of a kind the software presenter cannot write: the renderer after all. A
            // present waiting for the display would hold up a machine playing here.
            std::unique_ptr<GlPresenter> gl =
                GlPresenter::Open(window, options.squarePixels, !machineHere, error);
            if (!gl) {
                std::fprintf(stderr, "vgashow: cannot draw in the window: %s\n", error.c_str());
                return false;
            }
            presenter = std::move(gl);
            presenter->Present(*picture, changed, fresh);
        }
        changed.reset();
        return true;
    };
    // Takes the window's events: keys, Alt+Enter, F12, closing, and the window system's own.
    // SDL's pump reads the X connection several times over even when nothing has come: it
    // runs when there is something to read, and else at least every kQuietPump for what SDL
    // does on its own time (the screen saver kept off, a display mode's change awaited). What
    // SDL queues by itself (a fullscreen switch's window events) is taken every time.
    const X11EventsWaiting eventsWaiting(x11);
    auto lastPump = Clock::now();
    auto takeEvents = [&] {
        const auto now = Clock::now();
        // The server's word that it took the last picture, which comes every frame, is read
        // by the presenter itself; SDL pumps for whatever else waits.
        if (now - lastPump >= kQuietPump ||
            (eventsWaiting() && (!presenter->TakeOwnEvents() || eventsWaiting()))) {
            SDL_PumpEvents();
            lastPump = now;
        }
        SDL_Event event;
        while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
            if (event.type == SDL_QUIT) {
                closed = true;
            } else if (event.type == SDL_SYSWMEVENT || event.type == SDL_WINDOWEVENT) {
                presenter->Note(event);
            } else if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
                const bool down = event.type == SDL_KEYDOWN;
                const SDL_Scancode key = event.key.keysym.scancode;
                const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
                if (down && alt && (key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER)) {
                    fullscreen.Set(!fullscreen.On());
                    continue;
                }
                if (key == SDL_SCANCODE_F12) {
                    if (down && event.key.repeat == 0 && !picture->empty()) {
                        const std::string name = ScreenshotName();
                        if (WritePng(name, vga::kFrameWidth, vga::kFrameHeight, *picture, error)) {
                            std::fprintf(stderr, "vgashow: screenshot saved as %s\n", name.c_str());
                        } else {
                            std::fprintf(stderr, "vgashow: %s\n", error.c_str());
                        }
                    }
                    continue;
                }
                PostKey(run, ScanCodeForKey(key), down);
            }
        }
    };
    // Shows the newest frame if there is one, then takes the window's events. The frame goes
    // first: the server's word that it took the frame before, which the window waits for before
    // writing the next, has come in since, and reading it with the window's other events,
    // after the frame is sent, would read the socket once more. False when the window can no
    // longer be served.
    auto serve = [&](bool present) {
        if (!StopSignals::Stopping().empty()) closed = true;
        if (present && !closed && !showNewest()) return false;
        takeEvents();
        return true;
    };
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / refresh);
    if (machineHere) {
        // Frames are shown at the display's rate, each the machine's frame nearest its moment
        // (of 70 a second, 60 on a 60 Hz display), as the thread serving at that rate would.
        const auto halfFrame = std::chrono::nanoseconds(
            static_cast<int64_t>(machine::DotsToSeconds(machine::kDotsPerFrame) * 0.5e9));
        // The machine sleeps only until the next of those moments that is at or after its
        // frame's: it wakes once for each frame shown and plays the frames due by then at once
        // (a frame's picture and sound are at most a display interval late, and its sound still
        // reaches the device a lead ahead of playing).
        // The first picture is shown the moment it is scanned out, out of that rhythm.
        Clock::time_point due = Clock::now();
        run.RunHere(
            [&] {
                const auto now = Clock::now();
                const bool onTime = now + halfFrame >= due;
                if (onTime)
                    due = due + interval + halfFrame < now ? now + interval : due + interval;
                if (!serve(onTime || !frameHere)) closed = true;
                if (closed) run.Stop(closedReason());
            },
            [&](Clock::time_point frameDue) {
                if (frameDue <= due) return due;
                return due + (frameDue - due + interval - Clock::duration{1}) / interval * interval;
            });
    } else {
        while (!closed && !run.Finished()) {
            if (!serve(true)) closed = true;
            if (closed) break;
            if (frame.empty()) {  // the first picture shown the moment it is scanned out
                run.WaitForFrame(frameNumber, 1000 / refresh + 1);
                continue;
            }
            // Sleep most of a refresh interval, then present again: with vertical sync the
            // present waits out the rest, without it (or where it spins) the sleep keeps the
            // rate.
            const auto presented = Clock::now();
            std::this_thread::sleep_until(
                presented + interval -
                (presenter->WaitsForDisplay() ? kVsyncMargin : Clock::duration{}));
        }
    }
    if (closed) run.Stop(closedReason());
    return run.Conclude();
}

}  // namespace host
