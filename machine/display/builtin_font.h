// The card's built-in 8x16 character set (code page 437), converted at build time from the
// Terminus DOS font, and the licence under which that font is shipped.
#pragma once

#include <cstdint>

namespace machine {

// 256 glyphs of 16 rows, one byte a row from the top, bit 7 the leftmost dot.
extern const uint8_t kBuiltinFont8x16[4096];
// The SIL Open Font License notice of the font, as text.
extern const char kBuiltinFontLicense[];

}  // namespace machine
