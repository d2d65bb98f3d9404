// The delivered show's editable sources and the payload built from them: a text-mode
// picture (CP437 characters written as UTF-8, plus foreground and background colour layers),
// glyph strips drawn in '#' and '.', and the checks that a built payload must pass.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "authoring/payload.h"
#include "authoring/pcf_font.h"
#include "authoring/text.h"

namespace content::tools {

// The readers, converters and payload assembly of the authoring library.
using namespace authoring;

// Picture text: 25 lines of exactly 80 characters. Colours: a "foreground" and a
// "background" section, each 25 lines of 80 hex digits (background 8-F sets attribute bit 7).
bool ReadPicture(const std::string& text, const std::string& colours,
                 std::array<uint8_t, kPictureBytes>& picture, std::string& error);

// Strips: "strip C1 C2 ..." (hex codes), then 14 lines of 8 pixels a code, '#' set, '.' clear.
// Each strip's glyphs replace those codes in `set` (rows 14 and 15 zero).
bool ReadGlyphStrips(const std::string& text, CharacterSet& set, std::vector<uint8_t>& codes,
                     std::string& error);

// The checks a payload must pass to be shipped: its size and layout (each part where the
// player looks for it), the character set's rows 14 and 15 zero, the music a CMF that our reader
// walks to its end inside the area, filler behind it, the prompt rows blank in white on black,
// and the stored closing line descrambling back to the plain one.
bool CheckPayload(std::span<const uint8_t> payload, const PayloadParts& parts,
                  std::span<const uint8_t> storedLine, const std::string& plainLine,
                  uint8_t scramblingByte, std::string& error);

}  // namespace content::tools
