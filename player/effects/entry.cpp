// Entry effects: bring a picture onto the colour text screen. FadeIn blacks the DAC out, places
// the picture unseen and fades the colours up; ScrollIn scrolls the old screen up one scan line
// per frame with the picture rising from below, one row per 16 frames; Stretch shows the
// picture in 2-line cells and grows them to 16 lines, one line a frame. The picture is the
// effect's own copy; each effect runs to completion and none reads the keyboard.
#include "display/console.h"
#include "display/palette.h"
#include "display/registers.h"
#include "effects/effects.h"

namespace player {

namespace {

constexpr uint8_t kScreenRows = 25;
constexpr uint16_t kLastRowOffset = (kScreenRows - 1) * kTextRowBytes;  // 3840
constexpr uint8_t kScrollRows = 24;
constexpr uint8_t kPresetSteps = 16;
constexpr uint8_t kShortestCellLine = 1;  // maximum scan line of 2-line cells
constexpr uint8_t kTallestCellLine = 15;  // maximum scan line of 16-line cells

// The empty text of a bare line end.
constexpr uint8_t kNoText[1] = {0};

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

// One scan line per frame: preset 0 to 15, then, right after the retrace, picture row r goes
// into screen row 25 and the console scrolls it up into row 24. The last picture row is placed
// at the end without motion.
void ScrollIn(const Picture& picture) {
    SetCursor(1, kScreenRows);
    for (uint8_t row = 1; row <= kScrollRows; ++row) {
        for (uint8_t step = 0; step < kPresetSteps; ++step) {
            SetPresetRowScan(step);
            PauseMs(1);
            WaitRetrace();
        }
        SetPresetRowScan(0);
        MoveBytes(PictureAt(picture, static_cast<uint16_t>((row - 1) * kTextRowBytes)),
                  TextScreenAt(kLastRowOffset), kTextRowBytes);
        WriteLine(kNoText, 0);
    }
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

}  // namespace

void RunEntryEffect(uint8_t effect, Picture picture) {
    switch (effect) {
        case 0:
            FadeIn(picture);
            break;
        case 1:
            ScrollIn(picture);
            break;
        case 2:
            Stretch(picture);
            break;
        default:
            break;
    }
}

}  // namespace player
