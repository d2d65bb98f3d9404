// The card's built-in 8x16 character sets (code page 437): its own, the IBM VGA font taken at
// build time from Debian's libansilove (Terminus where the build found none), and Terminus,
// converted from the Terminus DOS font; their name and the licences they are shipped under.
#pragma once

#include <cstdint>

namespace machine {

// 256 glyphs of 16 rows, one byte a row from the top, bit 7 the leftmost dot.
extern const uint8_t kBuiltinFont8x16[4096];
extern const uint8_t kTerminusFont8x16[4096];
// "the IBM VGA font", or "Terminus" when the build had no other.
extern const char kBuiltinFontName[];
// The licence notices of the sets, as text.
extern const char kBuiltinFontLicense[];

}  // namespace machine
