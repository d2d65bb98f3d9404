// Host keys as the set-1 scan codes a PC keyboard sends for them.
#pragma once

#include <SDL_scancode.h>

#include "host/interactive/frontend.h"

namespace host {

// The key at a position of the host keyboard; code 0 for keys the PC keyboard has not.
ScanCode ScanCodeForKey(SDL_Scancode key);
// The key that types `c` on a US layout (terminal input), unshifted; code 0 when none.
ScanCode ScanCodeForCharacter(char c);

}  // namespace host
