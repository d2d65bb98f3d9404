// The closing marquee: one line of text sliding in from the left along the top row and on
// out to the right, one column per retrace-paced frame.
#pragma once

#include <stdint.h>

namespace player {

// A length-prefixed text: the length byte, then up to 255 characters.
struct StoredText {
    uint8_t bytes[256];
};

// The closing text as stored: scrambled (provided by the show's content).
extern const StoredText MarqueeText;
// The player's scrambling byte; the show's build scrambles the stored text with it.
inline constexpr uint8_t kScramblingByte = 0xA7;

// Turns a length-prefixed text into its stored form and back.
void Descramble(uint8_t* text);
// The stored text, descrambled into the working copy, run by RunMarquee.
void ClosingMarquee();
// The marquee's frames for a plain length-prefixed text: attribute 15, text mode reset, cursor
// shown, 80 frames sliding in and 80 sliding out, each followed by a retrace wait.
void RunMarquee(const uint8_t* text);

}  // namespace player
