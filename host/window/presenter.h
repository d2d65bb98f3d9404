// How the window's picture reaches the display. The emulated frame (720 x 400 RGB) is shown
// scaled with its aspect, centred on black, in one of two ways:
// - SoftwarePresenter writes the window's own pixels on the CPU and pushes the lines that
//   changed to the X server (software_presenter.h), for when OpenGL is drawn by the CPU too;
// - GlPresenter hands the frame to SDL's accelerated renderer (OpenGL on X), which scales it on
//   the graphics card and may wait for the display's refresh (gl_presenter.h).
// OpenPresenter chooses between them.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/window/window_picture.h"

namespace host {

class LoadedX11;

class Presenter {
  public:
    virtual ~Presenter() = default;

    // Shows `frame` (empty before the first), of which the lines `changed` differ from the frame
    // presented before; `fresh` when it has not been presented yet. Presenting again a frame
    // already shown is this presenter's choice (to repaint the window, or to keep the pace of
    // the display's refresh). False when this presenter cannot draw in the window after all,
    // and nothing was shown: another is to take over.
    virtual bool Present(const std::vector<uint8_t>& frame, const FrameLines& changed,
                         bool fresh) = 0;

    // An event of the window's, as the window's event loop has it (the window uncovered or
    // resized, a message of the window system).
    virtual void Note(const SDL_Event& event) = 0;

    // Reads from the window system what has come for this presenter alone (the server's word
    // that it took the last picture), so that the window's event loop need not run for it.
    // True when it took something.
    virtual bool TakeOwnEvents() { return false; }

    // True when a present takes far less than a frame's time and never waits for the display,
    // so that the thread that plays the machine may present its frames itself.
    virtual bool PresentsAtOnce() const = 0;

    // True when a present waits for the display's next refresh (vertical sync).
    virtual bool WaitsForDisplay() const = 0;
};

// The presenter for `window`: the software one where OpenGL would be drawn by the CPU (its
// pixels shared with the X server when `localServer`), else the GL one, waiting for the
// display's refresh where the driver offers that. Null, with `error` set, when neither can draw
// in the window.
std::unique_ptr<Presenter> OpenPresenter(SDL_Window* window, bool squarePixels,
                                         const LoadedX11& x11, bool localServer,
                                         std::string& error);

}  // namespace host
