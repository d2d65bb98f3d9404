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

struct SequenceState {
    Palette startPalette;
    uint8_t workingSettings[4];
};

PLAYER_STORAGE SequenceState sequence;

uint8_t FontEnabled() {
    pc::FarAddress settings = ShowSettings();
    settings.offset = static_cast<uint16_t>(settings.offset + kFontEnabled);
    return pc::ReadByte(settings);
}

bool ShowHasMusic() {
    return pc::ReadByte(MusicArea()) == kMusicSignatureFirstByte;
}

}  // namespace

void ShowSequence() {
    StartConsole();
    PrepareMachine();
    InitMusicPlayer();
    MoveBytes(FontImage(), pc::AddressOf(stage.characterSet, kCharacterSetBytes),
              kCharacterSetBytes);
    MaskKeyboardLine();

    if (FindFmDriver() && ShowHasMusic()) StartMusic(MusicArea());

    ReadPalette(sequence.startPalette);
    MoveBytes(PictureImage(), pc::AddressOf(stage.picture.cells, kPictureBytes), kPictureBytes);
    MoveBytes(ShowSettings(), pc::AddressOf(sequence.workingSettings, 4), 4);
    const uint8_t openingEffect = sequence.workingSettings[kOpeningEffect];
    const uint8_t entryEffect = sequence.workingSettings[kEntryEffect];
    const uint8_t closingEffect = sequence.workingSettings[kClosingEffect];
    const uint8_t promptRow = sequence.workingSettings[kPromptRow];
    stage.loadsCharacterSet = FontEnabled() == 1;

    // The opening white flash brings the picture in itself, with the character set.
    RunOpeningEffect(openingEffect);
    if (openingEffect != kWhiteFlashCode) {
        if (stage.loadsCharacterSet) LoadStageCharacterSet();
        RunEntryCode(entryEffect, stage.picture);
    }

    EnterPrompt(promptRow);

    RunClosingEffect(closingEffect);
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
