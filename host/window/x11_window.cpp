/*
 * Finds libX11's functions by name in the copy that the process has loaded already, and uses them
 * to ask about a window's server and connection. A LoadedX11 comes first: for a window that is not
 * X11's it holds no library, so its Symbol gives null for every name. The queries take that null
 * to mean they cannot tell; XServerIsLocal then answers false, the others true.
 */
#include "host/window/x11_window.h"

#include <SDL_syswm.h>
#include <dlfcn.h>
#include <poll.h>

#include <cstring>

namespace host {

// RTLD_NOLOAD gives a handle only when the library is resident, but still counts a reference,
// which the destructor's dlclose gives back.
LoadedLibrary::LoadedLibrary(const char* name) : handle_(dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* LoadedLibrary::Lookup(const char* name) const {
    return dlsym(handle_, name);
}

LoadedX11::LoadedX11(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads the version to know the struct's layout, so it must be set before the call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    library_.emplace("libX11.so.6");
    display_ = info.info.x11.display;
    window_ = info.info.x11.window;
}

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

X11EventsWaiting::X11EventsWaiting(const LoadedX11& x11) : display_(x11.XDisplay()) {
    using ConnectionNumber = int (*)(Display*);
    const auto number = x11.Symbol<ConnectionNumber>("XConnectionNumber");
    queued_ = x11.Symbol<EventsQueued>("XEventsQueued");
    // Set only when all three are at hand, so operator() need test nothing but the socket.
    if (display_ != nullptr && number != nullptr && queued_ != nullptr) socket_ = number(display_);
}

bool X11EventsWaiting::operator()() const {
    if (socket_ < 0) return true;
    // Events already in Xlib's queue have left the socket, so poll alone would miss them.
    if (queued_(display_, QueuedAlready) > 0) return true;
    pollfd waiting{socket_, POLLIN, 0};
    return poll(&waiting, 1, 0) != 0;  // an error too: the event loop is to find out
}

bool WindowManagerRuns(const LoadedX11& x11) {
    using DefaultRoot = ::Window (*)(Display*);
    using GetAttributes = Status (*)(Display*, ::Window, XWindowAttributes*);
    const auto root = x11.Symbol<DefaultRoot>("XDefaultRootWindow");
    const auto attributes = x11.Symbol<GetAttributes>("XGetWindowAttributes");
    if (x11.XDisplay() == nullptr || root == nullptr || attributes == nullptr) return true;
    XWindowAttributes rootAttributes{};
    if (attributes(x11.XDisplay(), root(x11.XDisplay()), &rootAttributes) == 0) return true;
    // all_event_masks joins what all clients selected, so another client's redirect shows here.
    return (rootAttributes.all_event_masks & SubstructureRedirectMask) != 0;
}

bool XServerIsLocal(const LoadedX11& x11) {
    using DisplayString = char* (*)(Display*);
    const auto name = x11.Symbol<DisplayString>("XDisplayString");
    const char* display = name != nullptr ? name(x11.XDisplay()) : nullptr;
    return display != nullptr && (display[0] == ':' || std::strncmp(display, "unix:", 5) == 0);
}

}  // namespace host
