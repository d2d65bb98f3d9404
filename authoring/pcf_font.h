// Reader for X11 Portable Compiled Format bitmap fonts (optionally gzip-compressed), enough
// to take a fixed-cell 8-pixel-wide console font into a 256-glyph character generator image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "authoring/input.h"

namespace authoring {

// 256 glyphs of 16 bytes (one byte a pixel row, bit 7 leftmost), as a VGA character set.
using CharacterSet = std::array<uint8_t, 256 * 16>;

// The tallest font any reader takes; fonts of another height than the show's cells are fitted
// to them (FitFont in font.h).
constexpr int kMaxFontLines = 32;

// One glyph's pixel rows from the top of the font's cell; rows past its height stay zero.
using PcfGlyphRows = std::array<uint8_t, kMaxFontLines>;

struct PcfGlyphs {
    int fontAscent = 0;
    int fontDescent = 0;
    int width = 0;            // the widest glyph's advance or right edge; a 9th column is not kept
    bool beyondByte = false;  // the font has encodings past 255 (Unicode, for instance)
    std::vector<uint8_t> rows;  // 256 glyphs of height() rows each
    std::array<bool, 256> present{};
    int height() const { return fontAscent + fontDescent; }
};

// Decodes a PCF font held in memory into code points 0-255. Returns false with `error` set on
// malformed data, a glyph wider than 8 pixels or a font taller than kMaxFontLines rows.
bool DecodePcf(std::span<const uint8_t> data, PcfGlyphs& glyphs, std::string& error);

// The glyph of one encoding (for instance a Unicode code point), placed in the font's cell as
// DecodePcf places it. False with `error` set when the font is malformed or lacks it.
bool DecodePcfGlyph(std::span<const uint8_t> data, uint32_t encoding, PcfGlyphRows& rows,
                    int& fontAscent, int& fontDescent, std::string& error);

// Reads a font file whole (within kFontInput); inflates it when it starts with the gzip
// signature.
bool ReadMaybeGzipped(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// Inflates gzip data to at most the kind's bound; false with `error` when it is not valid or
// inflates past the bound.
bool InflateGzip(std::span<const uint8_t> gzip, const InputKind& kind, std::vector<uint8_t>& bytes,
                 std::string& error);

}  // namespace authoring
