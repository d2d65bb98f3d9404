// The window: the emulated display scaled into an SDL2 window, the newest frame shown at the
// display's own refresh (with vertical sync where the driver offers it, so nothing tears), keys
// passed to the emulated keyboard as set-1 scan codes.
#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "host/frontend.h"
#include "host/frontend_keys.h"
#include "host/png.h"
#include "pc/vga_registers.h"

namespace host {

namespace {

// Opens the window, starts the run, then loops on the calling thread until the window is closed or
// the run finishes. A pass drains SDL's events, uploads a frame if the run has a newer one, draws
// the texture centred on black and sleeps. The texture outlives the pass, so one without a new
// frame repaints the last. Window, renderer and texture are raw handles: an exit after the window
// exists has to call closeWindow, and SdlVideo, declared first, shuts SDL's video down after that.
constexpr int kFrameWidth = vga::kFrameWidth;
constexpr int kFrameHeight = vga::kFrameHeight;
constexpr int kAspectHeight = vga::kAspectHeight;  // the frame shown at 4:3
constexpr std::chrono::milliseconds kVsyncMargin{3};

// The picture's place in a window of `width` x `height`: as large as fits with its aspect,
// centred.
SDL_Rect PictureRect(int width, int height, bool squarePixels) {
    const double aspect = squarePixels ? double{kFrameWidth} / kFrameHeight : 4.0 / 3.0;
    // Fits the width first and falls back to the height when the result is too tall. At 4:3 in a
    // 1280 x 800 window, h comes to 960, over 800, so h becomes 800 and w 1067, with x = 106 and y
    // = 0.
    int w = width, h = static_cast<int>(width / aspect + 0.5);
    if (h > height) {
        h = height;
        w = static_cast<int>(height * aspect + 0.5);
    }
    return SDL_Rect{(width - w) / 2, (height - h) / 2, w, h};
}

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
        // A failing stat counts as a free name. A second shot within the same second finds the
        // plain name taken and gets "-1".
        if (stat(name.c_str(), &st) != 0) return name;
    }
}

// SDL counts its subsystem starts, so only a successful start may be paired with a quit.
struct SdlVideo {
    bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    ~SdlVideo() {
        if (ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

}  // namespace

int RunWindow(const Options& options) {
    SdlVideo video;
    if (!video.ok) {
        std::fprintf(stderr, "vgashow: cannot open a window: %s\n", SDL_GetError());
        return kExitUsage;
    }
    const int baseHeight = options.squarePixels ? kFrameHeight : kAspectHeight;
    int scale = options.scale.value_or(0);
    if (scale == 0) {  // as large a whole multiple as fits the desktop comfortably
        // These bounds stay in use if the query fails without filling them in.
        SDL_Rect usable{0, 0, 1280, 800};
        SDL_GetDisplayUsableBounds(0, &usable);
        // Integer division rounds down to a whole multiple: with square pixels, 1920 x 1080 usable
        // gives min(1728 / 720, 972 / 400) = 2. The floor of 1 keeps a small desktop from asking
        // for a window of size zero.
        scale =
            std::max(1, std::min(usable.w * 9 / 10 / kFrameWidth, usable.h * 9 / 10 / baseHeight));
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window = SDL_CreateWindow("vgashow", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          kFrameWidth * scale, baseHeight * scale, flags);
    if (window == nullptr) {
        std::fprintf(stderr, "vgashow: cannot open a window: %s\n", SDL_GetError());
        return kExitUsage;
    }
    SDL_Renderer* renderer =
        SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    // Any renderer will do when no accelerated one with vertical sync can be had. If this fails
    // too, texture stays null, so the one check below covers both failures.
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, 0);
    SDL_Texture* texture = renderer != nullptr ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24,
                                                                   SDL_TEXTUREACCESS_STREAMING,
                                                                   kFrameWidth, kFrameHeight)
                                               : nullptr;
    auto closeWindow = [&] {
        // The texture goes before its renderer, because destroying a renderer frees its textures
        // as well.
        if (texture != nullptr) SDL_DestroyTexture(texture);
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
    };
    if (texture == nullptr) {
        std::fprintf(stderr, "vgashow: cannot draw in the window: %s\n", SDL_GetError());
        closeWindow();
        return kExitUsage;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    // Read back from the renderer, since vertical sync was only a request and the fallback did not
    // ask for it.
    const bool vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    SDL_DisplayMode mode{};
    // SDL reports a rate of 0 when it is unknown; taking 60 then also keeps the division for
    // interval from dividing by zero.
    const int refresh =
        SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;

    InteractiveRun run;
    std::string error;
    if (!run.Start(options, false, error)) {
        std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        closeWindow();
        return kExitUsage;
    }

    std::vector<uint8_t> frame;
    uint64_t frameNumber = 0;
    bool closed = false;
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / refresh);
    while (!closed && !run.Finished()) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) {
                closed = true;
            } else if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
                const bool down = event.type == SDL_KEYDOWN;
                const SDL_Scancode key = event.key.keysym.scancode;
                const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
                // The continue keeps this press from the emulated keyboard.
                if (down && alt && (key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER)) {
                    const bool full =
                        (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
                    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                    continue;
                }
                if (key == SDL_SCANCODE_F12) {
                    // One shot per press, as held-key repeats are skipped, and none before the
                    // first frame has arrived. The file gets the unscaled frame, whatever the
                    // window's size.
                    if (down && event.key.repeat == 0 && !frame.empty()) {
                        const std::string name = ScreenshotName();
                        if (WritePng(name, kFrameWidth, kFrameHeight, frame, error)) {
                            std::fprintf(stderr, "vgashow: screenshot saved as %s\n", name.c_str());
                        } else {
                            std::fprintf(stderr, "vgashow: %s\n", error.c_str());
                        }
                    }
                    continue;
                }
                // Scancodes name the key's physical position, so the host's keyboard layout plays
                // no part.
                PostKey(run, ScanCodeForKey(key), down);
            }
        }
        if (closed) break;
        if (run.LatestFrame(frame, frameNumber))
            SDL_UpdateTexture(texture, nullptr, frame.data(), kFrameWidth * 3);
        int width = 0, height = 0;
        // Asked in pixels of the renderer, which on a high-DPI display can outnumber the window's
        // own units.
        SDL_GetRendererOutputSize(renderer, &width, &height);
        const SDL_Rect target = PictureRect(width, height, options.squarePixels);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        // Cleared on every pass, because the back buffer's contents are not kept after a present
        // and the borders would otherwise be undefined.
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, &target);
        SDL_RenderPresent(renderer);
        // Sleep most of a refresh interval, then present again: with vertical sync the present
        // waits out the rest, without it (or where it spins) the sleep keeps the rate.
        const auto presented = Clock::now();
        // At 60 Hz the interval is about 16.7 ms, so with vertical sync the sleep ends about 13.7
        // ms after the present. An interval shorter than the margin gives a time already past, and
        // the sleep returns at once.
        std::this_thread::sleep_until(presented + interval -
                                      (vsync ? kVsyncMargin : Clock::duration{}));
    }
    if (closed) run.Stop("the window was closed");
    // Reached both when the window was closed and when the run finished by itself; only the first
    // needs the Stop.
    const int code = run.Conclude();
    closeWindow();
    return code;
}

}  // namespace host
