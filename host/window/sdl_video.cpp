#include "host/window/sdl_video.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/interactive/frontend.h"

namespace host {

namespace {

// An environment variable of this process set for as long as this lives, then as it was.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (previous_) {
            setenv(name_, previous_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

bool Executable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

// True when libdbus could find a session bus for SDL: an address in the environment, the
// session's own bus in XDG_RUNTIME_DIR, or dbus-launch to ask the X server for one (or start
// one). Else its search ends in running a dbus-launch that is not there, in each folder of PATH.
bool SessionBusFindable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != 0) return true;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0) {
        struct stat st;
        if (lstat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return true;
    }
    if (Executable("/usr/bin/dbus-launch")) return true;
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (!folders.empty()) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        if (!folder.empty() && Executable(std::string(folder) + "/dbus-launch")) return true;
        folders = colon == std::string_view::npos ? std::string_view{} : folders.substr(colon + 1);
    }
    return false;
}

}  // namespace

SdlVideo::SdlVideo() {
    // The input method still opens (SDL keeps its keyboard focus on it), with no sequences to
    // compose: none of the window's key presses is held back as the start of one.
    const ScopedVariable compose("XCOMPOSEFILE", "/dev/null");
    std::optional<ScopedVariable> bus;
    if (!SessionBusFindable()) bus.emplace("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    const char* driver = Named("SDL_VIDEODRIVER");
    if (Named("DISPLAY") == nullptr && Named("WAYLAND_DISPLAY") == nullptr && driver == nullptr) {
        error_ = NoDisplayWords();
        return;
    }
    TakeTheNamedWindowSystem();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        // SDL's own words name a driver it asked; where the choice was SDL's, the user's
        // question is which display did not answer.
        error_ = driver != nullptr ? SDL_GetError() : NoDisplayWords();
        return;
    }
    started_ = true;
    if (!SdlVideoShowsWindows()) {
        error_ = NoDisplayWords();
        return;
    }
    ok_ = true;
}

SdlVideo::~SdlVideo() {
    if (started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace host
