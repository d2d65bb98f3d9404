// Hands changed parts of an SDL window's pixels to its X server without waiting for the server
// to have drawn them. SDL's own update ends each push by waiting for the server's reply (so
// that it may reuse shared memory at once), and that wait puts the thread to sleep and wakes it
// again at every frame shown.
//
// With a server of this host that offers shared memory, the picture is written into a segment
// of our own that the server reads: a push is a request of a few bytes, where the pixels sent
// through the socket cost two copies (Xlib's of each row, the kernel's into its buffers). The
// server says with an event when it has taken a push, which the window's event loop reads as
// it reads the others (SDL hands it on as a window-system event); only if it has not come
// before the segment is to be written again is it waited for. Elsewhere the pixels go in the
// request itself from SDL's surface; Xlib's buffer, and the socket's, hold back a client that
// is ahead of its server. Not for other window systems, or when libX11's functions are not at
// hand.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "host/window/x11_window.h"

namespace host {

class X11Push {
  public:
    X11Push(const LoadedX11& x11, bool shareMemory);
    ~X11Push();
    X11Push(const X11Push&) = delete;
    X11Push& operator=(const X11Push&) = delete;

    // Where the window's picture is to be written: `pixels`, `pitch` bytes a row, of the size of
    // `surface` (the window's own, 32 bits a pixel) and in its format; `shared` when they are the
    // segment the server reads, else the surface's own pixels. Once this returns, the server has
    // taken all that was pushed from there before.
    struct Canvas {
        uint8_t* pixels = nullptr;
        int pitch = 0;
        bool shared = false;
    };
    Canvas CanvasFor(SDL_Surface* surface);

    // Sends `rects` of `canvas`, which CanvasFor gave for `surface`; false when this cannot, and
    // nothing was sent.
    bool Push(SDL_Surface* surface, const Canvas& canvas, const std::vector<SDL_Rect>& rects);

    // An event of the window system, as the window's event loop has it: the server's word that
    // it has taken the last push from the segment.
    void Note(const SDL_SysWMmsg& message);
    // Reads the server's word on the last push from the segment, when it is awaited: true when
    // it had come (the events read with it are queued for the window's event loop).
    bool TakeWord();

  private:
    using CreateImage = XImage* (*)(Display*, Visual*, unsigned, int, int, char*, unsigned,
                                    unsigned, int, int);
    using PutImage = int (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned,
                             unsigned);
    using Flush = int (*)(Display*);
    using Sync = int (*)(Display*, Bool);
    using EventPredicate = Bool (*)(Display*, XEvent*, XPointer);
    using CheckIfEvent = Bool (*)(Display*, XEvent*, EventPredicate, XPointer);
    using ErrorHandler = int (*)(Display*, XErrorEvent*);
    using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
    using CreateGc = GC (*)(Display*, Drawable, unsigned long, XGCValues*);
    using FreeGc = int (*)(Display*, GC);
    using GetWindowAttributes = int (*)(Display*, ::Window, XWindowAttributes*);

    // The shared-memory extension's functions (libXext, loaded by SDL already): `loaded` when
    // all are at hand and the server offers the extension.
    struct SharedMemoryCalls {
        using QueryExtension = Bool (*)(Display*);
        using EventBase = int (*)(Display*);
        using CreateImage = XImage* (*)(Display*, Visual*, unsigned, int, char*, XShmSegmentInfo*,
                                        unsigned, unsigned);
        using Attach = Bool (*)(Display*, XShmSegmentInfo*);
        using Detach = Bool (*)(Display*, XShmSegmentInfo*);
        using PutImage = Bool (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned,
                                  unsigned, Bool);

        void Load(Display* display);

        std::optional<LoadedLibrary> library;
        bool loaded = false;
        int completion = 0;  // the event type of the server's word that it took a push
        CreateImage createImage = nullptr;
        Attach attach = nullptr;
        Detach detach = nullptr;
        PutImage putImage = nullptr;
    };

    bool Matches(const SDL_Surface* surface) const;
    bool IsTaken(const XEvent& event) const;
    static Bool TakenPredicate(Display*, XEvent* event, XPointer self);
    // A segment for a picture of `width` x `height`, attached by the server.
    bool MakeShared(int width, int height);
    // Until the server has taken the last push from the segment. Its word has mostly come, and
    // been read, before the next frame is written; else all requests made so far are waited
    // for (so that a push the server refused, which would never be answered, ends the wait).
    void AwaitTaken();
    void ForgetShared();
    void ForgetImage();
    static int NoteAttachError(Display*, XErrorEvent*);
    static inline bool attachFailed_ = false;

    CreateImage createImage_ = nullptr;
    PutImage putImage_ = nullptr;
    Flush flush_ = nullptr;
    Sync sync_ = nullptr;
    CheckIfEvent checkIfEvent_ = nullptr;
    SetErrorHandler setErrorHandler_ = nullptr;
    CreateGc createGc_ = nullptr;
    FreeGc freeGc_ = nullptr;
    Display* display_ = nullptr;
    ::Window window_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    void* imagePixels_ = nullptr;
    SharedMemoryCalls shm_;
    XShmSegmentInfo segment_{};
    XImage* shared_ = nullptr;
    bool awaiting_ = false;  // the server's word on the last push from the segment
};

}  // namespace host
