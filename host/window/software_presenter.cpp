/*
 * Keeps a scaled picture in the window's pixels and rewrites only changed lines. The stored
 * surface, size and canvas pointer tell Present whether that picture still stands; if one differs,
 * or Note has cleared surface_, it lays out afresh and writes every line. Present returns false
 * before touching any pixels.
 */
#include "host/window/software_presenter.h"

#include <algorithm>

namespace host {

SoftwarePresenter::SoftwarePresenter(SDL_Window* window, bool squarePixels, const LoadedX11& x11,
                                     bool shareMemory)
    : window_(window), squarePixels_(squarePixels), push_(x11, shareMemory) {}

bool SoftwarePresenter::Present(const std::vector<uint8_t>& frame, const FrameLines& changed,
                                bool fresh) {
    // A frame already shown is still drawn again once Note has cleared surface_.
    if (frame.empty() || (!fresh && surface_ != nullptr)) return true;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    // Layout fills rows as 32-bit values, so other pixel sizes are refused.
    if (surface == nullptr || surface->format->BytesPerPixel != 4) return false;
    const X11Push::Canvas canvas = push_.CanvasFor(surface);
    const bool relayout = surface != surface_ || surface->w != width_ || surface->h != height_ ||
                          canvas.pixels != canvasPixels_;
    if (relayout) Layout(surface, canvas);
    if (relayout) {
        // Layout has just blackened the canvas, so the caller's changed lines would not be enough.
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
            // The whole window, so that the black borders reach the display too, not just the
            // picture's rectangles.
            rects_.assign(1, SDL_Rect{0, 0, width_, height_});
            push_.Push(surface, canvas, rects_);
        } else {
            SDL_UpdateWindowSurface(window_);
        }
    } else if (!rects_.empty() && !push_.Push(surface, canvas, rects_)) {
        // SDL sends the same rectangles when Push returns false.
        SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
    }
    return true;
}

void SoftwarePresenter::Note(const SDL_Event& event) {
    if (event.type == SDL_SYSWMEVENT) {
        if (event.syswm.msg != nullptr) push_.Note(*event.syswm.msg);
    } else if (event.type == SDL_WINDOWEVENT &&
               (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
        surface_ = nullptr;
    }
}

void SoftwarePresenter::Layout(SDL_Surface* surface, const X11Push::Canvas& canvas) {
    surface_ = surface;
    width_ = surface->w;
    height_ = surface->h;
    canvasPixels_ = canvas.pixels;
    const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    for (int y = 0; y < height_; ++y) {
        // The pitch counts bytes, so the row offset is added before the cast.
        uint32_t* row = reinterpret_cast<uint32_t*>(canvas.pixels + y * canvas.pitch);
        std::fill(row, row + width_, black);
    }
    picture_.Layout(PictureRect(width_, height_, squarePixels_), *surface->format);
}

}  // namespace host
