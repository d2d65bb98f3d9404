#include "host/window/presenter.h"

#include <cstring>

#include "host/window/gl_presenter.h"
#include "host/window/software_presenter.h"
#include "host/window/x11_window.h"

namespace host {

namespace {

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

}  // namespace

std::unique_ptr<Presenter> OpenPresenter(SDL_Window* window, bool squarePixels,
                                         const LoadedX11& x11, bool localServer,
                                         std::string& error) {
    if (ServerMayRenderDirectly(x11) && !GlIsSoftware())
        return GlPresenter::Open(window, squarePixels, true, error);
    // The window's own pixels, through SDL's plain framebuffer (not one that SDL would itself
    // back with a GL texture).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Pixels shared with the server only where it runs on this host; its word that it has taken
    // them comes as an event of the window system.
    if (localServer) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return std::make_unique<SoftwarePresenter>(window, squarePixels, x11, localServer);
}

}  // namespace host
