// Transitions: the leave effects that take a screen away and the entry effects that bring the
// picture in.
#pragma once

#include "pc.h"

namespace player {

constexpr uint16_t kPictureBytes = 4000;

// A PictureImage taken by value.
struct Picture {
    uint8_t cells[kPictureBytes];
};

// 0 Melt, 1 FadeOut, 2 ScrollOff, 3 SlideDown, 4 Squash; any other code does nothing.
void RunLeaveEffect(uint8_t effect);
// 0 FadeIn, 1 ScrollIn, 2 Stretch; any other code does nothing.
void RunEntryEffect(uint8_t effect, Picture picture);

}  // namespace player
