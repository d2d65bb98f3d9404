// The picture handed to SDL's accelerated renderer (OpenGL on X), which scales it on the
// graphics card; where there is none, whatever renderer SDL has.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/window/presenter.h"

namespace host {

class GlPresenter : public Presenter {
  public:
    // A renderer for `window`, with vertical sync asked for when `waitForDisplay`; null with
    // `error` set when SDL has none that draws in it.
    static std::unique_ptr<GlPresenter> Open(SDL_Window* window, bool squarePixels,
                                             bool waitForDisplay, std::string& error);
    ~GlPresenter() override;
    GlPresenter(const GlPresenter&) = delete;
    GlPresenter& operator=(const GlPresenter&) = delete;

    // A fresh frame goes into the texture; opened to wait for the display, every call presents
    // (the window repainted, and its pace kept by the refresh), else only a fresh frame does.
    bool Present(const std::vector<uint8_t>& frame, const FrameLines& changed, bool fresh) override;
    void Note(const SDL_Event&) override {}
    bool PresentsAtOnce() const override { return false; }
    bool WaitsForDisplay() const override { return vsync_; }

  private:
    GlPresenter(SDL_Window* window, bool squarePixels, bool waitForDisplay)
        : window_(window), squarePixels_(squarePixels), waitForDisplay_(waitForDisplay) {}

    SDL_Window* window_;
    bool squarePixels_;
    bool waitForDisplay_;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    bool vsync_ = false;  // the renderer's present waits for the refresh
};

}  // namespace host
