// The white flash, a transition of the palette alone: at the opening the screen as found fades
// to white, the picture is placed while every colour is white and comes out of the white; at
// the closing the picture fades to white, then to black, and the screen is cleared.
#include "display/console.h"
#include "display/palette.h"
#include "display/registers.h"
#include "effects/effects.h"
#include "storage.h"

namespace player {

PLAYER_STORAGE Stage stage;

namespace {

constexpr uint8_t kWhite = 63;

struct FlashState {
    Palette flashPalette;  // in force when the flash begins; the flash returns to it
    Palette flashTarget;   // all white or all black
};

PLAYER_STORAGE FlashState flash;

void FadeToAll(uint8_t value) {
    FillBytes(pc::AddressOf(flash.flashTarget.value, kPaletteBytes), kPaletteBytes, value);
    FadeToPalette(flash.flashTarget);
}

}  // namespace

void LoadStageCharacterSet() {
    constexpr uint8_t kFourteenLineCells = 13;  // maximum scan line
    LoadFont(stage.characterSet);
    SetMaxScanLine(kFourteenLineCells);
}

// The font load sets the text mode, which blanks the screen and brings back the adapter's
// default colours: the all-white palette is written again before the picture is placed.
void WhiteFlashIn() {
    ReadPalette(flash.flashPalette);
    FadeToAll(kWhite);
    if (stage.loadsCharacterSet) {
        LoadStageCharacterSet();
        WritePalette(flash.flashTarget);
    }
    MoveBytes(pc::AddressOf(stage.picture.cells, kPictureBytes), TextScreenAt(0), kPictureBytes);
    FadeToPalette(flash.flashPalette);
}

void WhiteFlashOut() {
    ReadPalette(flash.flashPalette);
    FadeToAll(kWhite);
    FadeToAll(0);
    ClearScreen();
    WritePalette(flash.flashPalette);
}

}  // namespace player
