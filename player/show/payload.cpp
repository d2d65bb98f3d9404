// Views into the constant show block at their fixed offsets.
#include "show/payload.h"

namespace player {

namespace {
pc::FarAddress At(uint16_t offset) {
    pc::FarAddress base = pc::ShowPayloadAddress();
    base.offset = static_cast<uint16_t>(base.offset + offset);
    return base;
}
}  // namespace

pc::FarAddress PictureImage() {
    return At(kPictureOffset);
}
pc::FarAddress ShowSettings() {
    return At(kSettingsOffset);
}
pc::FarAddress FontImage() {
    return At(kFontOffset);
}
pc::FarAddress MusicArea() {
    return At(kMusicAreaOffset);
}

}  // namespace player
