// Transitions: the leave effects that take a screen away, the entry effects that bring the
// picture in, and the white flash that does either. The settings codes that select them, with
// their names, are in effects/effect_codes.h.
#pragma once

#include "effects/effect_codes.h"
#include "pc/pc.h"
#include "pc/vga_registers.h"

namespace player {

constexpr uint16_t kPictureBytes = vga::kTextScreenBytes;  // 4000
using vga::kCharacterSetBytes;

// A PictureImage taken by value.
struct Picture {
    uint8_t cells[kPictureBytes];
};

// The show's working copies, filled by the show sequence before its opening step: the
// effects place this picture, and the opening white flash also loads this character set when
// the show enables it.
struct Stage {
    Picture picture;
    uint8_t characterSet[kCharacterSetBytes];
    bool loadsCharacterSet;
};
extern Stage stage;

// The stage's character set loaded, in cells of 14 scan lines.
void LoadStageCharacterSet();

// By settings code (effect_codes.h): the opening step, the closing step and the entry step.
// A code outside its table does nothing.
void RunOpeningEffect(uint8_t code);
void RunClosingEffect(uint8_t code);
void RunEntryCode(uint8_t code, Picture picture);

// 0 Melt, 1 FadeOut, 2 ScrollOff, 3 SlideDown, 4 Squash; any other code does nothing.
void RunLeaveEffect(uint8_t effect);
// 0 FadeIn, 1 ScrollIn, 2 Stretch; any other code does nothing.
void RunEntryEffect(uint8_t effect, Picture picture);

// The white flash: the opening one fades the screen as found to white, places the stage's
// picture (loading its character set first when enabled) and fades back; the closing one fades
// to white, then to black, and clears the screen.
void WhiteFlashIn();
void WhiteFlashOut();

}  // namespace player
