// Character sets as fonts are kept: PSF1 and PSF2 console fonts (with their Unicode tables),
// raw 8xN bitmaps (.F14 and the like), BDF and PCF bitmap fonts, and the font an XBin carries.
// Each reader gives 256 glyphs in code page 437 order, one byte a pixel row (bit 7 leftmost), at
// the font's own height; FitFont makes them the show's 14-line cells.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "authoring/pcf_font.h"

namespace authoring {

struct Font {
    std::string format;  // "PSF2", "raw 8x14", ...
    int width = 8;       // as the file gives it; a 9th column is already dropped from `rows`
    int height = 0;
    std::vector<uint8_t> rows;  // 256 x height bytes
    std::vector<std::string> warnings;
    std::vector<uint8_t> missing;  // the codes it has no glyph for (blank in `rows`)
    int missingWarning = -1;       // the warning that names them
    std::string notice;            // what the file says of its copyright and licence (BDF)
};

// The show's cells are this many lines high (kMaxFontLines, the tallest font any reader takes,
// is beside the PCF reader).
constexpr int kCellLines = 14;

// How a font of another height is made to fit 14 lines.
enum class FontFit { kNone, kCrop, kScale };

// Reads a font, telling its format from its content (signatures, the size of a raw bitmap);
// a gzip-compressed file is inflated first. False with `error` on unusable input.
bool ReadFont(std::span<const uint8_t> data, Font& font, std::string& error);

// Draws the glyphs a font lacks from `set16`, a character set of 256 glyphs of 16 lines (the
// VGA's own), brought to the font's height, and says so in the warning that names them.
void DrawMissingGlyphs(Font& font, std::span<const uint8_t> set16);

// The 256 glyphs as the show's character set: a 14-line font as it is; another height only with
// `fit` (crop: the middle 14 lines, or blank lines added evenly; scale: each of the 14 lines
// sampled from the line under its centre). False with `error` naming the height otherwise.
bool FitFont(const Font& font, FontFit fit, CharacterSet& set, std::string& error);

}  // namespace authoring
