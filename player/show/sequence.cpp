// The show sequence: machine prepared, music started, the screen found taken away, the picture
// brought in, the Enter prompt, the picture taken away, the closing marquee, music stopped,
// machine given back. The steps run once each, in this order.
#include "show/sequence.h"

#include "display/console.h"
#include "display/palette.h"
#include "display/registers.h"
#include "effects/effects.h"
#include "music/music_player.h"
#include "show/marquee.h"
#include "show/payload.h"
#include "show/prompt.h"
#include "storage.h"

namespace player {

namespace {

constexpr uint8_t kMusicSignatureFirstByte = 'C';
constexpr uint8_t kWhiteFlashCode = 6;

struct SequenceState {
    Palette startPalette;
    Palette flashPalette;
    Palette flashTarget;
    Picture workingPicture;
    uint8_t workingSettings[4];
    uint8_t workingCharacterSet[4096];
};

PLAYER_STORAGE SequenceState sequence;

uint8_t FontEnabled() {
    pc::FarAddress settings = ShowSettings();
    settings.offset = static_cast<uint16_t>(settings.offset + kFontEnabled);
    return pc::ReadByte(settings);
}

bool ShowHasMusic() { return pc::ReadByte(MusicArea()) == kMusicSignatureFirstByte; }

void FillFlashTarget(uint8_t value) {
    FillBytes(pc::AddressOf(sequence.flashTarget.value, kPaletteBytes), kPaletteBytes, value);
}

// Codes 1 to 5 select the leave effects 0 to 4, code 6 the white flash.
void RunLeaveStep(uint8_t code, void (*whiteFlash)()) {
    if (code >= 1 && code <= 5) {
        RunLeaveEffect(static_cast<uint8_t>(code - 1));
    } else if (code == kWhiteFlashCode) {
        whiteFlash();
    }
}

}  // namespace

void WhiteFlashIn() {
    ReadPalette(sequence.flashPalette);
    FillFlashTarget(63);
    FadeToPalette(sequence.flashTarget);
    if (FontEnabled() == 1) {
        LoadFont(sequence.workingCharacterSet);
        SetMaxScanLine(13);
        WritePalette(sequence.flashTarget);
    }
    MoveBytes(pc::AddressOf(sequence.workingPicture.cells, kPictureBytes), TextScreenAt(0),
              kPictureBytes);
    FadeToPalette(sequence.flashPalette);
}

void WhiteFlashOut() {
    ReadPalette(sequence.flashPalette);
    FillFlashTarget(63);
    FadeToPalette(sequence.flashTarget);
    FillFlashTarget(0);
    FadeToPalette(sequence.flashTarget);
    ClearScreen();
    WritePalette(sequence.flashPalette);
}

void ShowSequence() {
    StartConsole();
    PrepareMachine();
    InitMusicPlayer();
    MoveBytes(FontImage(), pc::AddressOf(sequence.workingCharacterSet, 4096), 4096);
    MaskKeyboardLine();

    if (FindFmDriver() && ShowHasMusic()) StartMusic(MusicArea());

    ReadPalette(sequence.startPalette);
    MoveBytes(PictureImage(), pc::AddressOf(sequence.workingPicture.cells, kPictureBytes),
              kPictureBytes);
    MoveBytes(ShowSettings(), pc::AddressOf(sequence.workingSettings, 4), 4);
    const uint8_t openingEffect = sequence.workingSettings[kOpeningEffect];
    const uint8_t entryEffect = sequence.workingSettings[kEntryEffect];
    const uint8_t closingEffect = sequence.workingSettings[kClosingEffect];
    const uint8_t promptRow = sequence.workingSettings[kPromptRow];

    RunLeaveStep(openingEffect, WhiteFlashIn);
    if (openingEffect != kWhiteFlashCode) {
        if (FontEnabled() == 1) {
            LoadFont(sequence.workingCharacterSet);
            SetMaxScanLine(13);
        }
        if (entryEffect >= 1 && entryEffect <= 3) {
            RunEntryEffect(static_cast<uint8_t>(entryEffect - 1), sequence.workingPicture);
        }
    }

    EnterPrompt(promptRow);

    RunLeaveStep(closingEffect, WhiteFlashOut);
    ClearScreen();
    WritePalette(sequence.startPalette);

    ClosingMarquee();

    if (FindFmDriver() && ShowHasMusic()) StopMusic();

    currentAttribute = 7;
    UnmaskKeyboardLine();
    ShowCursor();
    ExitProgram(0);
}

}  // namespace player
