// Leave effects: Melt, FadeOut, ScrollOff, SlideDown, Squash.
#include "effects/effects.h"

namespace player {

void RunLeaveEffect(uint8_t effect) { (void)effect; }

}  // namespace player
