// A small generated show for the machine's first runs: a picture of colour bands and a frame,
// settings 00 00 00 17 00, no character set, no music, and a closing line.
#include <array>

#include "content/builtin_show.h"
#include "show/marquee.h"
#include "show/payload.h"

namespace content {

namespace {

// Filled at compile time, since kSpineShow is constexpr. The braces zero the whole payload first,
// so whatever is not written below stays zero.
constexpr std::array<uint8_t, player::kPayloadSize> MakeSpineShow() {
    std::array<uint8_t, player::kPayloadSize> p{};
    constexpr char kTitle[] = " vgashow test picture ";
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            const int at = (row * 80 + column) * 2;
            uint8_t character = 0xB1;
            // The background runs from 1 to 7, so bit 7, the blink bit, stays clear; the
            // foreground takes one of 16 bands five columns wide. Row 8, column 12 gives 2 << 4 |
            // 2 = 22h.
            uint8_t attribute = static_cast<uint8_t>(((row % 7) + 1) << 4 | ((column / 5) % 16));
            if (row == 0 || row == 21) character = 0xCD;
            if (row >= 22) {
                character = ' ';
                attribute = 0x0F;
            }
            p[at] = character;
            p[at + 1] = attribute;
        }
    }
    // The title is 22 characters long, so column 29 centres it: (80 - 22) / 2.
    for (int i = 0; kTitle[i] != 0; ++i) {
        p[(10 * 80 + 29 + i) * 2] = static_cast<uint8_t>(kTitle[i]);
        p[(10 * 80 + 29 + i) * 2 + 1] = 0x1F;
    }
    const uint8_t settings[5] = {0x00, 0x00, 0x00, 0x17, 0x00};
    for (int i = 0; i < 5; ++i) p[player::kSettingsOffset + i] = settings[i];
    for (int i = 0; i < player::kMusicAreaSize; ++i) p[player::kMusicAreaOffset + i] = 0x4D;
    return p;
}

constexpr auto kSpineShow = MakeSpineShow();

constexpr char kClosingLine[] =
    "vgashow -- text-mode shows on an emulated VGA. Thanks for watching, see you!";
static_assert(sizeof kClosingLine - 1 == 76);

// The length goes in unscrambled, because it is part of each character's key. XOR undoes itself:
// the same two values applied again give the text back.
constexpr player::StoredText Scramble() {
    player::StoredText t{};
    constexpr uint8_t length = sizeof kClosingLine - 1;
    t.bytes[0] = length;
    for (int i = 0; i < length; ++i) {
        t.bytes[1 + i] = static_cast<uint8_t>(static_cast<uint8_t>(kClosingLine[i]) ^
                                              player::kScramblingByte ^ length);
    }
    return t;
}

}  // namespace

// The source that makeshow generates defines this function and player::MarqueeText too, so a
// program links one of the two, not both.
std::span<const uint8_t> BuiltinShowPayload() { return kSpineShow; }

}  // namespace content

constexpr player::StoredText player::MarqueeText = content::Scramble();
