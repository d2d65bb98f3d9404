// The Enter prompt: PromptText bouncing along promptRow in cycling greys until the keyboard
// controller's data port reads the Enter make code.
#pragma once

#include <stdint.h>

namespace player {

extern const uint8_t PromptText[34];  // length-prefixed

// The row on which the prompt runs; the show sequence sets it from its working settings.
void EnterPrompt(uint8_t promptRow);

}  // namespace player
