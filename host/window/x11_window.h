// A window's X11 side, reached through the X libraries that SDL has loaded already: the display
// and window, the libraries' functions looked up by name, and what the server says of itself.
// Nothing on other window systems.
#pragma once

#include <SDL.h>
#include <X11/Xlib.h>

#include <optional>

namespace host {

// A library that SDL has loaded, not loaded again here (nothing when it has not), and its
// functions.
class LoadedLibrary {
  public:
    explicit LoadedLibrary(const char* name);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // One of the library's functions; null when it has none of that name (or is not loaded).
    template <typename F>
    F Symbol(const char* name) const {
        return handle_ != nullptr ? reinterpret_cast<F>(Lookup(name)) : nullptr;
    }

  private:
    void* Lookup(const char* name) const;
    void* handle_;
};

// An SDL window's X11 side, and the X library that SDL has loaded: nothing for other window
// systems.
class LoadedX11 {
  public:
    explicit LoadedX11(SDL_Window* window);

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
bool ServerMayRenderDirectly(const LoadedX11& x11);

// Whether the window's X connection has anything for the event loop to read: an event the X
// library has read from the server already (as it does after sending requests), or bytes
// waiting on the socket. Asked without reading; true where it cannot tell (no X11).
class X11EventsWaiting {
  public:
    explicit X11EventsWaiting(const LoadedX11& x11);
    bool operator()() const;

  private:
    using EventsQueued = int (*)(Display*, int);
    Display* display_ = nullptr;
    EventsQueued queued_ = nullptr;
    int socket_ = -1;
};

// Whether a window manager runs on the window's X screen: one that has taken the root window's
// substructure redirect, without which nobody acts on a window's request to go fullscreen.
// True where it cannot tell (no X11).
bool WindowManagerRuns(const LoadedX11& x11);

// True when the window's X server runs on this host (a display of the form ":N" or "unix:N"),
// reached through a local socket.
bool XServerIsLocal(const LoadedX11& x11);

}  // namespace host
