// Operations on the video adapter and the machine below the show steps: video mode, text mode
// reset, character set, cursor shape, cell height and smooth-scroll offset of the CRTC, the
// vertical retrace wait, the keyboard line of the interrupt controller, the raw keyboard port
// and the DOS calls of the start.
#pragma once

#include "pc/pc.h"

namespace player {

void PrepareMachine();
void SetVideoMode(uint8_t mode);
void ResetTextMode();
// `characterSet`: 4096 bytes in the FontImage layout, in the program's own storage.
void LoadFont(const uint8_t* characterSet);
void HideCursor();
void ShowCursor();
void SetMaxScanLine(uint8_t value);
void SetPresetRowScan(uint8_t value);
void WaitRetrace();
void MaskKeyboardLine();
void UnmaskKeyboardLine();
uint8_t ReadScanCode();
void DisableBreakCheck();
void FlushKeyboard();

}  // namespace player
