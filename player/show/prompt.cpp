// The Enter prompt. One iteration draws one frame (the text at promptColumn, bounce, colour
// phase, retrace wait) when the row is on the screen, then tests the keyboard port once.
#include "show/prompt.h"

#include "display/console.h"
#include "display/registers.h"
#include "storage.h"

namespace player {

// The first byte, 33, counts the characters after it. The blanks at both ends wipe the trail: when
// the text moves one column right, the leading blank covers the cell it has left, and when it
// moves left the trailing one does.
constexpr uint8_t PromptText[34] = {33,  ' ', ' ', 'J', 'u', 'm', 'p', ' ', 'o', 'n', ' ', '[',
                                    'E', 'N', 'T', 'E', 'R', ']', ' ', 't', 'o', ' ', 'C', 'o',
                                    'n', 't', 'i', 'n', 'u', 'e', '.', '.', '.', ' '};

namespace {

constexpr uint8_t kEnterMakeCode = 0x1C;

struct PromptState {
    uint8_t promptColumn;
    uint8_t promptDirection;  // 1 = moving right
    uint8_t colourPhase;
};

PLAYER_STORAGE PromptState prompt;

// Reads the phase before EnterPrompt steps it. Phase 40 sets 11, which the caller's step makes 12,
// so the cycle then runs from 12 to 40, 29 frames. Phases 1-4 and 36-39 match no branch and keep
// the attribute as it was.
void ApplyColourPhase() {
    const uint8_t phase = prompt.colourPhase;
    if (phase >= 5 && phase <= 15) {
        currentAttribute = 0x08;
    } else if (phase >= 16 && phase <= 20) {
        currentAttribute = 0x07;
    } else if (phase >= 21 && phase <= 25) {
        currentAttribute = 0x0F;
    } else if (phase >= 26 && phase <= 30) {
        currentAttribute = 0x07;
    } else if (phase >= 31 && phase <= 35) {
        currentAttribute = 0x08;
    } else if (phase == 40) {
        currentAttribute = 0x08;
        prompt.colourPhase = 11;
    }
}

}  // namespace

void EnterPrompt(uint8_t promptRow) {
    prompt.promptColumn = 2;
    HideCursor();
    prompt.promptDirection = 1;
    prompt.colourPhase = 1;
    for (;;) {
        if (promptRow > 0 && promptRow < 24) {
            SetCursor(prompt.promptColumn, promptRow);
            WriteText(&PromptText[1], PromptText[0]);
            // Tested after drawing: the text turns back once drawn at 51 and again once drawn at
            // 1, so the unsigned column never reaches 0.
            if (prompt.promptColumn > 50 || prompt.promptColumn < 2) {
                prompt.promptDirection = prompt.promptDirection ? 0 : 1;
            }
            prompt.promptColumn = static_cast<uint8_t>(
                prompt.promptDirection ? prompt.promptColumn + 1 : prompt.promptColumn - 1);
            ApplyColourPhase();
            ++prompt.colourPhase;
            WaitRetrace();
        }
        if (ReadScanCode() == kEnterMakeCode) return;
    }
}

}  // namespace player
