/*
 * Shows frames through one streaming texture that SDL scales into the window. Open hands out an
 * object only once renderer and texture both exist, and Present relies on that without checking.
 * The texture keeps the last uploaded frame, so a repaint needs no upload.
 */
#include "host/window/gl_presenter.h"

#include "pc/vga_registers.h"

namespace host {

std::unique_ptr<GlPresenter> GlPresenter::Open(SDL_Window* window, bool squarePixels,
                                               bool waitForDisplay, std::string& error) {
    std::unique_ptr<GlPresenter> gl(new GlPresenter(window, squarePixels, waitForDisplay));
    gl->renderer_ = SDL_CreateRenderer(
        window, -1, SDL_RENDERER_ACCELERATED | (waitForDisplay ? SDL_RENDERER_PRESENTVSYNC : 0));
    if (gl->renderer_ == nullptr) gl->renderer_ = SDL_CreateRenderer(window, -1, 0);
    if (gl->renderer_ != nullptr) {
        gl->texture_ =
            SDL_CreateTexture(gl->renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                              vga::kFrameWidth, vga::kFrameHeight);
    }
    // Also catches a missing renderer, which leaves texture_ null. The error is copied before gl's
    // destructor releases whatever was created.
    if (gl->texture_ == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(gl->renderer_, &info);
    gl->vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    return gl;
}

GlPresenter::~GlPresenter() {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
}

bool GlPresenter::Present(const std::vector<uint8_t>& frame, const FrameLines&, bool fresh) {
    // Without waiting for the display, a repeated frame costs nothing here.
    if (!fresh && !waitForDisplay_) return true;
    // The pitch is in bytes, three to an RGB24 pixel.
    if (fresh) SDL_UpdateTexture(texture_, nullptr, frame.data(), vga::kFrameWidth * 3);
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    const SDL_Rect target = PictureRect(width, height, squarePixels_);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    SDL_RenderPresent(renderer_);
    return true;
}

}  // namespace host
