// The picture written straight into the window's own pixels, for when drawing on the CPU is
// all there is: each window line shows the nearest frame line (whole pixels, no smoothing),
// only the lines of a frame that the scan-out drew again are written and pushed to the
// display, and a frame like the last is not presented at all.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "host/window/presenter.h"
#include "host/window/window_picture.h"
#include "host/window/x11_push.h"
#include "host/window/x11_window.h"

namespace host {

class SoftwarePresenter : public Presenter {
  public:
    // For `window`, whose SDL framebuffer is to be a plain one (not backed by a GL texture);
    // its pixels are shared with the X server when `shareMemory`.
    SoftwarePresenter(SDL_Window* window, bool squarePixels, const LoadedX11& x11,
                      bool shareMemory);

    // Writes the lines that changed, or all of them when the window lost its pixels on the
    // display; a frame already shown is not presented again. False when the window has no
    // pixels of a kind this can write.
    bool Present(const std::vector<uint8_t>& frame, const FrameLines& changed, bool fresh) override;
    // The window uncovered, moved or resized: all its pixels are pushed again. A message of
    // the window system: the server's word that it has taken a push.
    void Note(const SDL_Event& event) override;
    bool TakeOwnEvents() override { return push_.TakeWord(); }
    bool PresentsAtOnce() const override { return true; }
    bool WaitsForDisplay() const override { return false; }

  private:
    void Layout(SDL_Surface* surface, const X11Push::Canvas& canvas);

    SDL_Window* window_;
    bool squarePixels_;
    SDL_Surface* surface_ = nullptr;  // null when all the window's pixels are to be pushed
    int width_ = 0, height_ = 0;
    uint8_t* canvasPixels_ = nullptr;
    ScaledPicture picture_;
    FrameLines changed_;
    std::vector<SDL_Rect> rects_;
    X11Push push_;
};

}  // namespace host
