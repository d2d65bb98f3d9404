// Entry effects: bring a picture onto the colour text screen. FadeIn blacks the DAC out, places
// the picture unseen and fades the colours up; ScrollIn scrolls the old screen up one scan line
// per frame with the picture rising from below, one row per 16 frames; Stretch shows the
// picture in 2-line cells and grows them to 16 lines, one line a frame. The picture is the
// effect's own copy; each effect runs to completion and none reads the keyboard.
#include "display/console.h"
#include "display/palette.h"
#include "display/registers.h"
#include "effects/effects.h"
#include "effects/screen.h"

namespace player {

namespace {

pc::FarAddress PictureAt(const Picture& picture, uint16_t offset) {
    pc::FarAddress address = pc::AddressOf(picture.cells, kPictureBytes);
    address.offset = static_cast<uint16_t>(address.offset + offset);
    return address;
}

// The display turns black, the picture is placed unseen, and the colours climb back to the
// palette that was in force.
void FadeIn(const Picture& picture) {
    Palette palette;
    ReadPalette(palette);
    BlackOutPalette();
    MoveBytes(PictureAt(picture, 0), TextScreenAt(0), kPictureBytes);
    FadeToPalette(palette);
}

// The old screen rises one scan line per frame; picture row r comes into screen row 25 at the
// end of cycle r and rises with it. The last picture row is placed at the end without motion.
void ScrollIn(const Picture& picture) {
    ScrollUpByPreset([&picture](uint8_t cycle) {
        MoveBytes(PictureAt(picture, static_cast<uint16_t>(cycle * kTextRowBytes)),
                  TextScreenAt(kLastRowOffset), kTextRowBytes);
    });
    MoveBytes(PictureAt(picture, kLastRowOffset), TextScreenAt(kLastRowOffset), kTextRowBytes);
}

// The picture in 2-line cells, then one scan line taller each frame up to 16. The first wait of
// a step meets the retrace that ended the step before, so each height is written 12 ms into a
// frame and holds until the next retrace.
void Stretch(const Picture& picture) {
    SetMaxScanLine(kShortestCellLine);
    MoveBytes(PictureAt(picture, 0), TextScreenAt(0), kPictureBytes);
    for (uint8_t line = kShortestCellLine; line <= kTallestCellLine; ++line) {
        WaitRetrace();
        PauseMs(12);
        SetMaxScanLine(line);
        WaitRetrace();
    }
}

struct EntryRow {
    uint8_t code;
    void (*run)(const Picture& picture);
};

#define PLAYER_ENTRY_ROW(code, name, effect) {code, effect},
constexpr EntryRow kEntryRows[] = {PLAYER_ENTRY_EFFECTS(PLAYER_ENTRY_ROW)};
#undef PLAYER_ENTRY_ROW

void RunEntryRow(uint8_t code, const Picture& picture) {
    for (const EntryRow& row : kEntryRows) {
        if (row.code == code) row.run(picture);
    }
}

}  // namespace

void RunEntryCode(uint8_t code, Picture picture) {
    RunEntryRow(code, picture);
}

void RunEntryEffect(uint8_t effect, Picture picture) {
    if (effect < kEntryEffectCount) RunEntryRow(static_cast<uint8_t>(effect + 1), picture);
}

}  // namespace player
