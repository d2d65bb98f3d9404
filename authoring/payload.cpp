/*
 * Builds the byte block the player reads, and the scrambled text it stores. AssemblePayload checks
 * the music size before it writes, so a failure leaves `payload` unchanged.
 */
#include "authoring/payload.h"

#include <algorithm>

#include "show/payload.h"

namespace authoring {

bool AssemblePayload(const PayloadParts& parts, std::vector<uint8_t>& payload, std::string& error) {
    if (parts.music.size() > player::kMusicAreaSize) {
        error = "the music file has " + std::to_string(parts.music.size()) +
                " bytes; the music area holds " + std::to_string(player::kMusicAreaSize);
        return false;
    }
    // Filling comes first, so bytes that no part covers, such as those after short music, keep the
    // filler.
    payload.assign(player::kPayloadSize, parts.filler);
    std::copy(parts.picture.begin(), parts.picture.end(), payload.begin() + player::kPictureOffset);
    std::copy(parts.settings.begin(), parts.settings.end(),
              payload.begin() + player::kSettingsOffset);
    std::copy(parts.font.begin(), parts.font.end(), payload.begin() + player::kFontOffset);
    std::copy(parts.music.begin(), parts.music.end(), payload.begin() + player::kMusicAreaOffset);
    return true;
}

// The length is one byte, so text must stay within 255 characters. With length 2 and byte 10h, 'A'
// (41h) becomes 53h.
std::vector<uint8_t> ScrambleText(const std::string& plain, uint8_t scramblingByte) {
    std::vector<uint8_t> t;
    const uint8_t length = static_cast<uint8_t>(plain.size());
    t.push_back(length);
    for (size_t i = 0; i < length; ++i)
        t.push_back(static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ scramblingByte ^ length));
    return t;
}

}  // namespace authoring
