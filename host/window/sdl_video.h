// SDL's video, started for a window that takes keys and no text.
#pragma once

#include <string>

namespace host {

// SDL's video for as long as this lives. It starts without the two things of SDL's start that
// can wait for tens of milliseconds and that a window of key presses has no use for: the X
// input method's table of compose sequences (what makes text of dead keys and the Compose key;
// the window takes every key as it is pressed), and, where no session bus could be found at
// all, libdbus's attempt to launch one (a program run only to fail). Both are put back for the
// rest of the process, and for any process it starts, as they were.
class SdlVideo {
  public:
    SdlVideo();
    ~SdlVideo();
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;

    // False when SDL could not start its video, or started it where no window can be seen;
    // Error() says why.
    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }

  private:
    bool started_ = false;
    bool ok_ = false;
    std::string error_;
};

}  // namespace host
