// The hook through which a scan-out draws the display while virtual time passes. The machine
// calls CatchUp before every change of display state (text memory, character generator, CRTC,
// DAC, attribute controller), so each line is drawn from the state it was scanned with.
#pragma once

#include "machine/core/timing.h"

namespace machine {

class ScanOut {
  public:
    virtual ~ScanOut() = default;
    virtual void CatchUp(Dots now) = 0;
};

}  // namespace machine
