/*
 * Sends parts of a drawn window surface to an X11 window through Xlib calls looked up at run time,
 * either from a shared memory segment or through the connection's socket. A frame goes from
 * CanvasFor, which picks the memory to draw into, to Push, which sends the changed rectangles from
 * that same canvas. After a shared push, awaiting_ stays set until the server's completion event
 * arrives through Note, TakeWord or AwaitTaken, since until then the server may still be reading
 * the segment. If shared memory can't be set up, the surface's own pixels are used.
 */
#include "host/window/x11_push.h"

#include <sys/shm.h>

namespace host {

// An early return leaves no graphics context, and Matches then refuses every surface, so Push
// returns false for a canvas that isn't shared.
X11Push::X11Push(const LoadedX11& x11, bool shareMemory) {
    createImage_ = x11.Symbol<CreateImage>("XCreateImage");
    putImage_ = x11.Symbol<PutImage>("XPutImage");
    flush_ = x11.Symbol<Flush>("XFlush");
    sync_ = x11.Symbol<Sync>("XSync");
    checkIfEvent_ = x11.Symbol<CheckIfEvent>("XCheckIfEvent");
    setErrorHandler_ = x11.Symbol<SetErrorHandler>("XSetErrorHandler");
    createGc_ = x11.Symbol<CreateGc>("XCreateGC");
    freeGc_ = x11.Symbol<FreeGc>("XFreeGC");
    const auto attributes = x11.Symbol<GetWindowAttributes>("XGetWindowAttributes");
    if (!createImage_ || !putImage_ || !flush_ || !sync_ || !checkIfEvent_ || !setErrorHandler_ ||
        !createGc_ || !freeGc_ || !attributes)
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

// The display must still be open here, as releasing the segment and the graphics context both send
// requests on it.
X11Push::~X11Push() {
    ForgetImage();
    ForgetShared();
    if (gc_ != nullptr) freeGc_(display_, gc_);
}

// A change of size replaces the segment with a new one, so nothing drawn earlier carries over into
// it.
X11Push::Canvas X11Push::CanvasFor(SDL_Surface* surface) {
    const Canvas own{static_cast<uint8_t*>(surface->pixels), surface->pitch, false};
    if (!shm_.loaded || !Matches(surface)) return own;
    if (shared_ == nullptr || shared_->width != surface->w || shared_->height != surface->h) {
        ForgetShared();
        if (!MakeShared(surface->w, surface->h)) {
            shm_.loaded = false;  // the server refused: the pixels go through the socket
            return own;
        }
    }
    // Drawing before the server has finished the last push could put pixels of the new frame into
    // the old one.
    AwaitTaken();
    return {reinterpret_cast<uint8_t*>(shared_->data), shared_->bytes_per_line, true};
}

bool X11Push::Push(SDL_Surface* surface, const Canvas& canvas, const std::vector<SDL_Rect>& rects) {
    if (canvas.shared) {
        // With no rectangle there is no put to ask for a completion event, so awaiting_ must not
        // be set.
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
    // False means nothing was sent, and the caller has to show the surface another way.
    if (!Matches(surface)) return false;
    // The image only wraps the surface's pixels, so it is reused until their address, size or
    // pitch changes.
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
        putImage_(display_, window_, gc_, image_, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
                  static_cast<unsigned>(r.h));
    }
    flush_(display_);
    return true;
}

// For events SDL has already taken off the queue, where checkIfEvent_ could no longer find them.
void X11Push::Note(const SDL_SysWMmsg& message) {
    if (message.subsystem == SDL_SYSWM_X11 && IsTaken(message.msg.x11.event)) awaiting_ = false;
}

void X11Push::SharedMemoryCalls::Load(Display* display) {
    const LoadedLibrary& ext = library.emplace("libXext.so.6");
    const auto query = ext.Symbol<QueryExtension>("XShmQueryExtension");
    const auto eventBase = ext.Symbol<EventBase>("XShmGetEventBase");
    createImage = ext.Symbol<CreateImage>("XShmCreateImage");
    attach = ext.Symbol<Attach>("XShmAttach");
    detach = ext.Symbol<Detach>("XShmDetach");
    putImage = ext.Symbol<PutImage>("XShmPutImage");
    if (!query || !eventBase || !createImage || !attach || !detach || !putImage) return;
    if (!query(display)) return;
    // Extension event numbers are assigned by the server: with a base of 65 and ShmCompletion
    // being 0, the type to look for is 65.
    completion = eventBase(display) + ShmCompletion;
    loaded = true;
}

// Pixels are sent unconverted, so the surface's channel masks must equal the visual's. Testing gc_
// first also keeps visual_ from being read before it is set.
bool X11Push::Matches(const SDL_Surface* surface) const {
    if (gc_ == nullptr || surface->format->BytesPerPixel != 4) return false;
    const SDL_PixelFormat& f = *surface->format;
    return f.Rmask == visual_->red_mask && f.Gmask == visual_->green_mask &&
           f.Bmask == visual_->blue_mask;
}

// Comparing the segment leaves out a late completion for one since replaced.
bool X11Push::IsTaken(const XEvent& event) const {
    return shared_ != nullptr && event.type == shm_.completion &&
           reinterpret_cast<const XShmCompletionEvent&>(event).shmseg == segment_.shmseg;
}

Bool X11Push::TakenPredicate(Display*, XEvent* event, XPointer self) {
    return reinterpret_cast<const X11Push*>(self)->IsTaken(*event) ? True : False;
}

// shared_ is set only once the server has attached; a failure before that undoes the steps already
// taken.
bool X11Push::MakeShared(int width, int height) {
    segment_ = XShmSegmentInfo{};
    XImage* image =
        shm_.createImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr,
                         &segment_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image == nullptr) return false;
    if (image->bits_per_pixel != 32) {
        image->f.destroy_image(image);
        return false;
    }
    // The size uses the image's own line length: 1280 pixels at 5120 bytes a line and 800 lines
    // take 4,096,000 bytes.
    segment_.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    void* address = segment_.shmid >= 0 ? shmat(segment_.shmid, nullptr, 0) : nullptr;
    // shmat reports failure as -1, while null here means shmget gave no segment.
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
    // The sync before this has delivered errors of earlier requests to the previous handler, so
    // the flag can only tell of what follows.
    attachFailed_ = false;
    const ErrorHandler previous = setErrorHandler_(&X11Push::NoteAttachError);
    const bool attached = shm_.attach(display_, &segment_) != 0;
    // Waits for the server to process the attach, so that its error arrives while NoteAttachError
    // is still installed.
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

// Looks for the event already received first, and makes a round trip only without it. The server
// handles requests in order, so once the sync returns the puts are done, and the second check
// takes their event off the queue.
void X11Push::AwaitTaken() {
    if (!awaiting_) return;
    awaiting_ = false;
    XEvent event;
    if (checkIfEvent_(display_, &event, &X11Push::TakenPredicate, reinterpret_cast<XPointer>(this)))
        return;
    sync_(display_, False);
    checkIfEvent_(display_, &event, &X11Push::TakenPredicate, reinterpret_cast<XPointer>(this));
}

// Asks without waiting for the server's reply to a push; true once per completion found here,
// false when none is awaited.
bool X11Push::TakeWord() {
    if (!awaiting_) return false;
    XEvent event;
    if (!checkIfEvent_(display_, &event, &X11Push::TakenPredicate,
                       reinterpret_cast<XPointer>(this)))
        return false;
    awaiting_ = false;
    return true;
}

// The server must be done reading and detached before the memory is unmapped. The segment was
// already marked for removal, so the last detach frees it.
void X11Push::ForgetShared() {
    if (shared_ == nullptr) return;
    AwaitTaken();
    shm_.detach(display_, &segment_);
    sync_(display_, False);  // detached before the memory goes
    shmdt(segment_.shmaddr);
    shared_->data = nullptr;
    shared_->f.destroy_image(shared_);
    shared_ = nullptr;
}

void X11Push::ForgetImage() {
    if (image_ == nullptr) return;
    image_->data = nullptr;  // SDL's pixels: not the image's to free
    image_->f.destroy_image(image_);
    image_ = nullptr;
    imagePixels_ = nullptr;
}

// Xlib passes a handler no object of ours, hence the static flag; it ignores the returned value.
int X11Push::NoteAttachError(Display*, XErrorEvent*) {
    attachFailed_ = true;
    return 0;
}

}  // namespace host
