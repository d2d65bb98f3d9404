// The show block: picture, settings, character set and music area at fixed offsets.
//
// The block is constant far data in a segment of its own (pc::ShowPayloadAddress); the player
// reaches it only through far addresses (whole views are copied with MoveBytes, single bytes read
// with ReadByte).
#pragma once

#include "pc/pc.h"
#include "pc/vga_registers.h"

namespace player {

constexpr uint16_t kPictureOffset = 0;
constexpr uint16_t kPictureSize = vga::kTextScreenBytes;
constexpr uint16_t kSettingsOffset = 4000;
constexpr uint16_t kSettingsSize = 5;
constexpr uint16_t kFontOffset = 4005;
constexpr uint16_t kFontSize = vga::kCharacterSetBytes;
constexpr uint16_t kMusicAreaOffset = 8101;
constexpr uint16_t kMusicAreaSize = 30000;
constexpr uint16_t kPayloadSize = 38101;

// Byte positions within ShowSettings.
constexpr uint8_t kOpeningEffect = 0;
constexpr uint8_t kEntryEffect = 1;
constexpr uint8_t kClosingEffect = 2;
constexpr uint8_t kPromptRow = 3;
constexpr uint8_t kFontEnabled = 4;

// The four read-only views.
pc::FarAddress PictureImage();
pc::FarAddress ShowSettings();
pc::FarAddress FontImage();
pc::FarAddress MusicArea();

}  // namespace player
