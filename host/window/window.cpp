// The window: the emulated display scaled into an SDL2 window, the newest frame shown at the
// display's own refresh (with vertical sync where the driver offers it, so nothing tears), keys
// passed to the emulated keyboard as set-1 scan codes.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstring>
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
#include "host/window/window_picture.h"
#include "machine/core/timing.h"
#include "pc/vga_registers.h"

namespace host {

namespace {

constexpr int kFrameWidth = vga::kFrameWidth;
constexpr int kFrameHeight = vga::kFrameHeight;
constexpr int kAspectHeight = vga::kAspectHeight;  // the frame shown at 4:3
constexpr std::chrono::milliseconds kVsyncMargin{3};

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

// A library that SDL has loaded, not loaded again here (nothing when it has not), and its
// functions.
class LoadedLibrary {
  public:
    explicit LoadedLibrary(const char* name) : handle_(dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {}
    ~LoadedLibrary() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // One of the library's functions; null when it has none of that name (or is not loaded).
    template <typename F>
    F Symbol(const char* name) const {
        return handle_ != nullptr ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }

  private:
    void* handle_;
};

// An SDL window's X11 side, and the X library that SDL has loaded: nothing for other window
// systems.
class LoadedX11 {
  public:
    explicit LoadedX11(SDL_Window* window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
        library_.emplace("libX11.so.6");
        display_ = info.info.x11.display;
        window_ = info.info.x11.window;
    }

    Display* XDisplay() const { return display_; }
    ::Window XWindow() const { return window_; }
    template <typename F>
    F Symbol(const char* name) const {
        return library_ ? library_->Symbol<F>(name) : nullptr;
    }

  private:
    std::optional<LoadedLibrary> library_;
    Display* display_ = nullptr;
    ::Window window_ = 0;
};

// False when the window's X server offers no direct rendering that a graphics card could serve
// (neither DRI2 nor DRI3, nor NVIDIA's own GLX), as under Xvfb: OpenGL there is drawn by the
// CPU, which is then known without loading a GL driver (tens of megabytes and a thread per
// core). True where it may (and on other window systems): OpenGL itself is asked.
bool ServerMayRenderDirectly(const LoadedX11& x11) {
    using QueryExtension = int (*)(Display*, const char*, int*, int*, int*);
    const auto query = x11.Symbol<QueryExtension>("XQueryExtension");
    if (query == nullptr) return true;
    for (const char* name : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (query(x11.XDisplay(), name, &opcode, &event, &error) != 0) return true;
    }
    return false;
}

// True when OpenGL here is drawn by the CPU (Mesa's llvmpipe or softpipe under Xvfb, in a VM
// or over remote X): a GL renderer then costs far more than writing the window's pixels.
// Asked of a hidden window of its own, so the show's window never carries a GL context.
bool GlIsSoftware() {
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (probe == nullptr) return true;  // no GL at all: the software path it is
    bool software = true;
    if (SDL_GLContext context = SDL_GL_CreateContext(probe)) {
        using GetString = const unsigned char* (*)(unsigned);
        constexpr unsigned kGlRenderer = 0x1F01;
        const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const char* name =
            getString != nullptr ? reinterpret_cast<const char*>(getString(kGlRenderer)) : nullptr;
        if (name != nullptr) {
            software = false;
            for (const char* word : {"llvmpipe", "softpipe", "swrast", "Software", "SVGA3D"}) {
                if (std::strstr(name, word) != nullptr) software = true;
            }
        }
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(probe);
    return software;
}

// Hands changed parts of an SDL window's pixels to its X server without waiting for the server
// to have drawn them. SDL's own update ends each push by waiting for the server's reply (so
// that it may reuse shared memory at once), and that wait puts the thread to sleep and wakes it
// again at every frame shown.
//
// With a server of this host that offers shared memory, the picture is written into a segment
// of our own that the server reads: a push is a request of a few bytes, where the pixels sent
// through the socket cost two copies (Xlib's of each row, the kernel's into its buffers). The
// server says with an event when it has taken a push, which the window's event loop reads as
// it reads the others (SDL hands it on as a window-system event); only if it has not come
// before the segment is to be written again is it waited for. Elsewhere the pixels go in the
// request itself from SDL's surface; Xlib's buffer, and the socket's, hold back a client that
// is ahead of its server. Not for other window systems, or when libX11's functions are not at
// hand.
class X11Push {
  public:
    X11Push(const LoadedX11& x11, bool shareMemory) {
        createImage_ = x11.Symbol<CreateImage>("XCreateImage");
        putImage_ = x11.Symbol<PutImage>("XPutImage");
        flush_ = x11.Symbol<Flush>("XFlush");
        sync_ = x11.Symbol<Sync>("XSync");
        checkIfEvent_ = x11.Symbol<CheckIfEvent>("XCheckIfEvent");
        setErrorHandler_ = x11.Symbol<SetErrorHandler>("XSetErrorHandler");
        createGc_ = x11.Symbol<CreateGc>("XCreateGC");
        freeGc_ = x11.Symbol<FreeGc>("XFreeGC");
        const auto attributes = x11.Symbol<GetWindowAttributes>("XGetWindowAttributes");
        if (!createImage_ || !putImage_ || !flush_ || !sync_ || !checkIfEvent_ ||
            !setErrorHandler_ || !createGc_ || !freeGc_ || !attributes)
            return;
        display_ = x11.XDisplay();
        window_ = x11.XWindow();
        XWindowAttributes a{};
        if (attributes(display_, window_, &a) == 0 || a.visual == nullptr) return;
        visual_ = a.visual;
        depth_ = a.depth;
        gc_ = createGc_(display_, window_, 0, nullptr);
        if (gc_ != nullptr && shareMemory) shm_.Load(display_);
    }
    ~X11Push() {
        ForgetImage();
        ForgetShared();
        if (gc_ != nullptr) freeGc_(display_, gc_);
    }
    X11Push(const X11Push&) = delete;
    X11Push& operator=(const X11Push&) = delete;

    // Where the window's picture is to be written: `pixels`, `pitch` bytes a row, of the size of
    // `surface` (the window's own, 32 bits a pixel) and in its format; `shared` when they are the
    // segment the server reads, else the surface's own pixels. Once this returns, the server has
    // taken all that was pushed from there before.
    struct Canvas {
        uint8_t* pixels = nullptr;
        int pitch = 0;
        bool shared = false;
    };
    Canvas CanvasFor(SDL_Surface* surface) {
        const Canvas own{static_cast<uint8_t*>(surface->pixels), surface->pitch, false};
        if (!shm_.loaded || !Matches(surface)) return own;
        if (shared_ == nullptr || shared_->width != surface->w || shared_->height != surface->h) {
            ForgetShared();
            if (!MakeShared(surface->w, surface->h)) {
                shm_.loaded = false;  // the server refused: the pixels go through the socket
                return own;
            }
        }
        AwaitTaken();
        return {reinterpret_cast<uint8_t*>(shared_->data), shared_->bytes_per_line, true};
    }

    // Sends `rects` of `canvas`, which CanvasFor gave for `surface`; false when this cannot, and
    // nothing was sent.
    bool Push(SDL_Surface* surface, const Canvas& canvas, const std::vector<SDL_Rect>& rects) {
        if (canvas.shared) {
            if (rects.empty()) return true;
            // The last of them says when the server has taken them all (it does them in order).
            for (size_t i = 0; i < rects.size(); ++i) {
                const SDL_Rect& r = rects[i];
                shm_.putImage(display_, window_, gc_, shared_, r.x, r.y, r.x, r.y,
                              static_cast<unsigned>(r.w), static_cast<unsigned>(r.h),
                              i + 1 == rects.size() ? True : False);
            }
            flush_(display_);
            awaiting_ = true;
            return true;
        }
        if (!Matches(surface)) return false;
        if (image_ == nullptr || imagePixels_ != surface->pixels || image_->width != surface->w ||
            image_->height != surface->h || image_->bytes_per_line != surface->pitch) {
            ForgetImage();
            image_ =
                createImage_(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                             static_cast<char*>(surface->pixels), static_cast<unsigned>(surface->w),
                             static_cast<unsigned>(surface->h), 32, surface->pitch);
            if (image_ == nullptr || image_->bits_per_pixel != 32) {
                ForgetImage();
                return false;
            }
            imagePixels_ = surface->pixels;
        }
        for (const SDL_Rect& r : rects) {
            putImage_(display_, window_, gc_, image_, r.x, r.y, r.x, r.y,
                      static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
        }
        flush_(display_);
        return true;
    }

    // An event of the window system, as the window's event loop has it: the server's word that
    // it has taken the last push from the segment.
    void Note(const SDL_SysWMmsg& message) {
        if (message.subsystem == SDL_SYSWM_X11 && IsTaken(message.msg.x11.event)) awaiting_ = false;
    }

  private:
    using CreateImage = XImage* (*)(Display*, Visual*, unsigned, int, int, char*, unsigned,
                                    unsigned, int, int);
    using PutImage = int (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned,
                             unsigned);
    using Flush = int (*)(Display*);
    using Sync = int (*)(Display*, Bool);
    using EventPredicate = Bool (*)(Display*, XEvent*, XPointer);
    using CheckIfEvent = Bool (*)(Display*, XEvent*, EventPredicate, XPointer);
    using ErrorHandler = int (*)(Display*, XErrorEvent*);
    using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
    using CreateGc = GC (*)(Display*, Drawable, unsigned long, XGCValues*);
    using FreeGc = int (*)(Display*, GC);
    using GetWindowAttributes = int (*)(Display*, ::Window, XWindowAttributes*);

    // The shared-memory extension's functions (libXext, loaded by SDL already): `loaded` when
    // all are at hand and the server offers the extension.
    struct SharedMemoryCalls {
        using QueryExtension = Bool (*)(Display*);
        using EventBase = int (*)(Display*);
        using CreateImage = XImage* (*)(Display*, Visual*, unsigned, int, char*, XShmSegmentInfo*,
                                        unsigned, unsigned);
        using Attach = Bool (*)(Display*, XShmSegmentInfo*);
        using Detach = Bool (*)(Display*, XShmSegmentInfo*);
        using PutImage = Bool (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned,
                                  unsigned, Bool);

        void Load(Display* display) {
            const LoadedLibrary& ext = library.emplace("libXext.so.6");
            const auto query = ext.Symbol<QueryExtension>("XShmQueryExtension");
            const auto eventBase = ext.Symbol<EventBase>("XShmGetEventBase");
            createImage = ext.Symbol<CreateImage>("XShmCreateImage");
            attach = ext.Symbol<Attach>("XShmAttach");
            detach = ext.Symbol<Detach>("XShmDetach");
            putImage = ext.Symbol<PutImage>("XShmPutImage");
            if (!query || !eventBase || !createImage || !attach || !detach || !putImage) return;
            if (!query(display)) return;
            completion = eventBase(display) + ShmCompletion;
            loaded = true;
        }

        std::optional<LoadedLibrary> library;
        bool loaded = false;
        int completion = 0;  // the event type of the server's word that it took a push
        CreateImage createImage = nullptr;
        Attach attach = nullptr;
        Detach detach = nullptr;
        PutImage putImage = nullptr;
    };

    bool Matches(const SDL_Surface* surface) const {
        if (gc_ == nullptr || surface->format->BytesPerPixel != 4) return false;
        const SDL_PixelFormat& f = *surface->format;
        return f.Rmask == visual_->red_mask && f.Gmask == visual_->green_mask &&
               f.Bmask == visual_->blue_mask;
    }

    bool IsTaken(const XEvent& event) const {
        return shared_ != nullptr && event.type == shm_.completion &&
               reinterpret_cast<const XShmCompletionEvent&>(event).shmseg == segment_.shmseg;
    }
    static Bool TakenPredicate(Display*, XEvent* event, XPointer self) {
        return reinterpret_cast<const X11Push*>(self)->IsTaken(*event) ? True : False;
    }

    // A segment for a picture of `width` x `height`, attached by the server.
    bool MakeShared(int width, int height) {
        segment_ = XShmSegmentInfo{};
        XImage* image = shm_.createImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap,
                                         nullptr, &segment_, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height));
        if (image == nullptr) return false;
        if (image->bits_per_pixel != 32) {
            image->f.destroy_image(image);
            return false;
        }
        segment_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height,
                                IPC_CREAT | 0600);
        void* address = segment_.shmid >= 0 ? shmat(segment_.shmid, nullptr, 0) : nullptr;
        if (address == nullptr || address == reinterpret_cast<void*>(-1)) {
            if (segment_.shmid >= 0) shmctl(segment_.shmid, IPC_RMID, nullptr);
            image->f.destroy_image(image);
            return false;
        }
        segment_.shmaddr = image->data = static_cast<char*>(address);
        segment_.readOnly = False;
        // A server that cannot reach the segment refuses the attach with an error: caught here
        // (Xlib's default handler would end the program), XSync's reply saying whether one came.
        sync_(display_, False);
        attachFailed_ = false;
        const ErrorHandler previous = setErrorHandler_(&X11Push::NoteAttachError);
        const bool attached = shm_.attach(display_, &segment_) != 0;
        sync_(display_, False);
        setErrorHandler_(previous);
        // Removed now, the segment lives as long as this process or the server has it attached:
        // nothing is left behind however the program ends.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (!attached || attachFailed_) {
            shmdt(address);
            image->data = nullptr;
            image->f.destroy_image(image);
            return false;
        }
        shared_ = image;
        return true;
    }

    // Until the server has taken the last push from the segment. Its word has mostly come, and
    // been read, before the next frame is written; else all requests made so far are waited
    // for (so that a push the server refused, which would never be answered, ends the wait).
    void AwaitTaken() {
        if (!awaiting_) return;
        awaiting_ = false;
        XEvent event;
        if (checkIfEvent_(display_, &event, &X11Push::TakenPredicate,
                          reinterpret_cast<XPointer>(this)))
            return;
        sync_(display_, False);
        checkIfEvent_(display_, &event, &X11Push::TakenPredicate, reinterpret_cast<XPointer>(this));
    }

    void ForgetShared() {
        if (shared_ == nullptr) return;
        AwaitTaken();
        shm_.detach(display_, &segment_);
        sync_(display_, False);  // detached before the memory goes
        shmdt(segment_.shmaddr);
        shared_->data = nullptr;
        shared_->f.destroy_image(shared_);
        shared_ = nullptr;
    }

    void ForgetImage() {
        if (image_ == nullptr) return;
        image_->data = nullptr;  // SDL's pixels: not the image's to free
        image_->f.destroy_image(image_);
        image_ = nullptr;
        imagePixels_ = nullptr;
    }

    static int NoteAttachError(Display*, XErrorEvent*) {
        attachFailed_ = true;
        return 0;
    }
    static inline bool attachFailed_ = false;

    CreateImage createImage_ = nullptr;
    PutImage putImage_ = nullptr;
    Flush flush_ = nullptr;
    Sync sync_ = nullptr;
    CheckIfEvent checkIfEvent_ = nullptr;
    SetErrorHandler setErrorHandler_ = nullptr;
    CreateGc createGc_ = nullptr;
    FreeGc freeGc_ = nullptr;
    Display* display_ = nullptr;
    ::Window window_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    void* imagePixels_ = nullptr;
    SharedMemoryCalls shm_;
    XShmSegmentInfo segment_{};
    XImage* shared_ = nullptr;
    bool awaiting_ = false;  // the server's word on the last push from the segment
};

// The picture written straight into the window's own pixels, for when drawing on the CPU is
// all there is: each window line shows the nearest frame line (whole pixels, no smoothing),
// only the lines of a frame that the scan-out drew again are written and pushed to the
// display, and a frame like the last is not presented at all.
class SurfacePresenter {
  public:
    SurfacePresenter(SDL_Window* window, bool squarePixels, const LoadedX11& x11, bool shareMemory)
        : window_(window), squarePixels_(squarePixels), push_(x11, shareMemory) {}

    // Shows `frame`, of which the lines `changed` differ from the frame presented before.
    // False when the window has no pixels of a kind this can write (then the renderer is used).
    bool Present(const std::vector<uint8_t>& frame, const FrameLines& changed) {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr || surface->format->BytesPerPixel != 4) return false;
        const X11Push::Canvas canvas = push_.CanvasFor(surface);
        const bool relayout = surface != surface_ || surface->w != width_ ||
                              surface->h != height_ || canvas.pixels != canvasPixels_;
        if (relayout) Layout(surface, canvas);
        if (relayout) {
            changed_.set();
        } else {
            changed_ = changed;
        }
        if (changed_.none()) return true;
        const bool lock = !canvas.shared && SDL_MUSTLOCK(surface);
        if (lock) SDL_LockSurface(surface);
        picture_.Write(frame.data(), changed_, canvas.pixels, canvas.pitch, rects_);
        if (lock) SDL_UnlockSurface(surface);
        if (relayout) {
            if (canvas.shared) {
                rects_.assign(1, SDL_Rect{0, 0, width_, height_});
                push_.Push(surface, canvas, rects_);
            } else {
                SDL_UpdateWindowSurface(window_);
            }
        } else if (!rects_.empty() && !push_.Push(surface, canvas, rects_)) {
            SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
        }
        return true;
    }

    // The window lost its pixels on the display (uncovered, moved): all are pushed again.
    void Invalidate() { surface_ = nullptr; }
    bool Invalid() const { return surface_ == nullptr; }
    // An event of the window system, from the window's event loop.
    void Note(const SDL_SysWMmsg& message) { push_.Note(message); }

  private:
    void Layout(SDL_Surface* surface, const X11Push::Canvas& canvas) {
        surface_ = surface;
        width_ = surface->w;
        height_ = surface->h;
        canvasPixels_ = canvas.pixels;
        const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
        for (int y = 0; y < height_; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(canvas.pixels + y * canvas.pitch);
            std::fill(row, row + width_, black);
        }
        picture_.Layout(PictureRect(width_, height_, squarePixels_), *surface->format);
    }

    SDL_Window* window_;
    bool squarePixels_;
    SDL_Surface* surface_ = nullptr;
    int width_ = 0, height_ = 0;
    uint8_t* canvasPixels_ = nullptr;
    ScaledPicture picture_;
    FrameLines changed_;
    std::vector<SDL_Rect> rects_;
    X11Push push_;
};

// True when the window's X server runs on this host (a display of the form ":N" or "unix:N"),
// reached through a local socket.
bool XServerIsLocal(const LoadedX11& x11) {
    using DisplayString = char* (*)(Display*);
    const auto name = x11.Symbol<DisplayString>("XDisplayString");
    const char* display = name != nullptr ? name(x11.XDisplay()) : nullptr;
    return display != nullptr && (display[0] == ':' || std::strncmp(display, "unix:", 5) == 0);
}

struct SdlVideo {
    bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    ~SdlVideo() {
        if (ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

}  // namespace

int RunWindow(const Options& options) {
    // Ctrl-C, SIGTERM and SIGHUP stop the run as they stop every other (taken by StopSignals, a
    // second one at once), said as the signal they are: SDL's own handlers would make of SIGINT
    // and SIGTERM the quit request of a closed window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const StopSignals signals;  // before SDL and the run start their threads
    SdlVideo video;
    if (!video.ok) {
        std::fprintf(stderr, "vgashow: cannot open a window: %s\n", SDL_GetError());
        return kExitUsage;
    }
    const int baseHeight = options.squarePixels ? kFrameHeight : kAspectHeight;
    int scale = options.scale.value_or(0);
    if (scale == 0) {  // as large a whole multiple as fits the desktop comfortably
        SDL_Rect usable{0, 0, 1280, 800};
        SDL_GetDisplayUsableBounds(0, &usable);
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
    // Where OpenGL is drawn by the CPU the window's own pixels are written instead, through
    // SDL's plain framebuffer (not one that SDL would itself back with a GL texture).
    const LoadedX11 x11(window);
    const bool localServer = XServerIsLocal(x11);
    std::unique_ptr<SurfacePresenter> surface;
    if (!ServerMayRenderDirectly(x11) || GlIsSoftware()) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // Pixels shared with the server only where it runs on this host; its word that it has
        // taken them comes as an event of the window system.
        if (localServer) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        surface =
            std::make_unique<SurfacePresenter>(window, options.squarePixels, x11, localServer);
    }
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool vsync = false;
    auto openRenderer = [&](bool waitForDisplay) {
        renderer = SDL_CreateRenderer(
            window, -1,
            SDL_RENDERER_ACCELERATED | (waitForDisplay ? SDL_RENDERER_PRESENTVSYNC : 0));
        if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, 0);
        texture = renderer != nullptr
                      ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24,
                                          SDL_TEXTUREACCESS_STREAMING, kFrameWidth, kFrameHeight)
                      : nullptr;
        SDL_RendererInfo info{};
        if (renderer != nullptr) SDL_GetRendererInfo(renderer, &info);
        vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
        return texture != nullptr;
    };
    auto closeWindow = [&] {
        if (texture != nullptr) SDL_DestroyTexture(texture);
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
    };
    if (!surface && !openRenderer(true)) {
        std::fprintf(stderr, "vgashow: cannot draw in the window: %s\n", SDL_GetError());
        closeWindow();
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
    const bool machineHere = surface != nullptr && localServer;
    InteractiveRun run;
    std::string error;
    if (!run.Start(options, false, error, !machineHere)) {
        std::fprintf(stderr, "vgashow: %s\n", error.c_str());
        closeWindow();
        return kExitUsage;
    }

    std::vector<uint8_t> frame;
    FrameLines changed;  // of `frame`, since the frame presented before
    uint64_t frameNumber = 0;
    bool closed = false;  // or stopped by a signal
    const auto closedReason = [] {
        const std::string signal = StopSignals::Stopping();
        return signal.empty() ? std::string("the window was closed") : signal;
    };
    // Takes the window's events, and shows the newest frame if there is one. False when the
    // window can no longer be served.
    auto serve = [&](bool present) {
        if (!StopSignals::Stopping().empty()) closed = true;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) {
                closed = true;
            } else if (event.type == SDL_SYSWMEVENT) {
                if (surface && event.syswm.msg != nullptr) surface->Note(*event.syswm.msg);
            } else if (event.type == SDL_WINDOWEVENT && surface &&
                       (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                        event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
                surface->Invalidate();
            } else if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
                const bool down = event.type == SDL_KEYDOWN;
                const SDL_Scancode key = event.key.keysym.scancode;
                const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
                if (down && alt && (key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER)) {
                    const bool full =
                        (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
                    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                    continue;
                }
                if (key == SDL_SCANCODE_F12) {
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
                PostKey(run, ScanCodeForKey(key), down);
            }
        }
        if (closed || !present) return true;
        FrameLines lines;
        const bool fresh = run.LatestFrame(frame, frameNumber, &lines);
        changed |= lines;
        if (surface && !frame.empty() && (fresh || surface->Invalid())) {
            if (surface->Present(frame, changed)) {
                changed.reset();
            } else {
                surface.reset();  // pixels of a kind it cannot write: the renderer after all
                // A present waiting for the display would hold up a machine playing here.
                if (!openRenderer(!machineHere)) {
                    std::fprintf(stderr, "vgashow: cannot draw in the window: %s\n",
                                 SDL_GetError());
                    return false;
                }
            }
        }
        if (!surface && (fresh || !machineHere)) {
            changed.reset();
            if (fresh) SDL_UpdateTexture(texture, nullptr, frame.data(), kFrameWidth * 3);
            int width = 0, height = 0;
            SDL_GetRendererOutputSize(renderer, &width, &height);
            const SDL_Rect target = PictureRect(width, height, options.squarePixels);
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            SDL_RenderCopy(renderer, texture, nullptr, &target);
            SDL_RenderPresent(renderer);
        }
        return true;
    };
    using Clock = std::chrono::steady_clock;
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
        Clock::time_point due = Clock::now();
        run.RunHere(
            [&] {
                const auto now = Clock::now();
                const bool present = now + halfFrame >= due;
                if (present)
                    due = due + interval + halfFrame < now ? now + interval : due + interval;
                if (!serve(present)) closed = true;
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
            // Sleep most of a refresh interval, then present again: with vertical sync the
            // present waits out the rest, without it (or where it spins) the sleep keeps the
            // rate.
            const auto presented = Clock::now();
            std::this_thread::sleep_until(presented + interval -
                                          (vsync ? kVsyncMargin : Clock::duration{}));
        }
    }
    if (closed) run.Stop(closedReason());
    const int code = run.Conclude();
    closeWindow();
    return code;
}

}  // namespace host
