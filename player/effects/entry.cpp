// Entry effects: FadeIn, ScrollIn, Stretch.
#include "effects/effects.h"

namespace player {

void RunEntryEffect(uint8_t effect, Picture picture) {
    (void)effect;
    (void)picture;
}

}  // namespace player
