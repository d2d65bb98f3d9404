// Tracker music for `vgashow make --music`: tunes of every format libadplug reads played into a
// recorder of their OPL register writes (libadplug's chip interface; no sound made), and a made
// CMF played by the show's FM driver on the emulated PC into a register log, so that the summary
// can say how much of the tune the show keeps.
#pragma once

#include "authoring/opl_tune.h"

namespace host {

// Hands both to the authoring library (authoring::SetTuneTools).
void InstallTuneTools();

}  // namespace host
