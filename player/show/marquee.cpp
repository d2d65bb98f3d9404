// The closing marquee: 80 frames sliding in, 80 sliding out, each followed by a retrace wait.
#include "show/marquee.h"

#include "display/console.h"
#include "display/registers.h"
#include "storage.h"

namespace player {

namespace {

constexpr uint8_t kFrames = 80;

struct MarqueeState {
    uint8_t workingCopy[256];  // length-prefixed
    uint8_t marqueeFrame[81];  // length-prefixed, at most 80 characters
};

PLAYER_STORAGE MarqueeState marquee;

// Characters `first` (from 1) to `first` + `count` - 1 of a length-prefixed text.
void SetFrame(const uint8_t* text, uint8_t first, uint8_t count) {
    marquee.marqueeFrame[0] = count;
    for (uint8_t i = 0; i < count; ++i) {
        marquee.marqueeFrame[1 + i] = text[first + i];
    }
}

void ShowFrame(uint8_t column) {
    SetCursor(column, 1);
    WriteLine(&marquee.marqueeFrame[1], marquee.marqueeFrame[0]);
    WaitRetrace();
}

}  // namespace

void Descramble(uint8_t* text) {
    const uint8_t length = text[0];
    for (uint16_t i = 1; i <= length; ++i) {
        text[i] = static_cast<uint8_t>(text[i] ^ kScramblingByte ^ length);
    }
}

void ClosingMarquee() {
    // The stored text is copied whole, room for 255 characters and all: the length byte is
    // the copy's own, read only after the copy.
    constexpr uint16_t kStoredSize = sizeof MarqueeText.bytes;
    MoveBytes(pc::AddressOf(MarqueeText.bytes, kStoredSize),
              pc::AddressOf(marquee.workingCopy, sizeof marquee.workingCopy), kStoredSize);
    Descramble(marquee.workingCopy);
    RunMarquee(marquee.workingCopy);
}

void RunMarquee(const uint8_t* text) {
    const uint8_t length = text[0];
    currentAttribute = 15;
    ResetTextMode();
    ShowCursor();
    for (uint8_t p = kFrames; p >= 1; --p) {
        uint8_t count = 0;
        if (p <= length) {
            const uint16_t remaining = static_cast<uint16_t>(length - p + 1);
            count = static_cast<uint8_t>(remaining > kFrames ? kFrames : remaining);
        }
        SetFrame(text, p, count);
        ShowFrame(1);
    }
    for (uint8_t p = 1; p <= kFrames; ++p) {
        const uint8_t room = static_cast<uint8_t>(kFrames - p);
        SetFrame(text, 1, length < room ? length : room);
        ShowFrame(p);
    }
}

}  // namespace player
