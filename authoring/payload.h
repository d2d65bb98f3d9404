// A show as the player carries it: the payload's parts laid out at their fixed offsets, and the
// closing line in the stored (scrambled) form the player descrambles before use.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "authoring/pcf_font.h"

namespace authoring {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr size_t kPictureBytes = kColumns * kRows * 2;

struct PayloadParts {
    std::array<uint8_t, kPictureBytes> picture{};
    std::array<uint8_t, 5> settings{};
    CharacterSet font{};
    std::vector<uint8_t> music;  // a CMF, at most the music area's size
    uint8_t filler = 0x4D;
};

// Lays the parts out at their fixed offsets; false when the music does not fit.
bool AssemblePayload(const PayloadParts& parts, std::vector<uint8_t>& payload, std::string& error);

// The player's stored form of a length-prefixed text: each character XOR the scrambling
// byte XOR the length. The same operation turns it back.
std::vector<uint8_t> ScrambleText(const std::string& plain, uint8_t scramblingByte);

}  // namespace authoring
