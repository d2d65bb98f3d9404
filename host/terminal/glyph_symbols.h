// The characters that stand for the glyphs of the card's character generator in the terminal's
// cell view. A glyph that still draws its code page 437 character stands as that character; a
// glyph that a show drew itself (a logo piece, a pattern) stands as the Unicode symbol nearest
// to it in shape, a block, half block, quadrant or sextant, as libchafa's symbol matching finds
// it on the glyph's bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "machine/display/text_screen.h"

namespace host {

// The Unicode character that shows the code page 437 glyph `code` (00h as a space).
char32_t Cp437ToUnicode(uint8_t code);

// The symbol of each of the 256 glyphs in `glyphs` (character generator rows, Vga::kGlyphBytes
// a glyph), of which the first `cellHeight` rows are shown.
std::array<char32_t, 256> MatchGlyphSymbols(std::span<const uint8_t> glyphs, uint8_t cellHeight);

// The symbols of the character set a screen shows, matched once per character set and cell
// height (the effects that squash or stretch the cells go through every height).
class GlyphSymbols {
  public:
    GlyphSymbols();
    // Brings the table up to the glyphs and cell height of `screen`; true when it changed.
    bool Update(const machine::TextScreen& screen);
    char32_t operator[](uint8_t code) const { return symbols_[code]; }

  private:
    std::array<char32_t, 256> symbols_;
    std::vector<uint8_t> glyphs_;  // the character set the tables were made for
    uint8_t height_ = 0;           // the cell height of `symbols_`; 0 = the code page
    std::array<std::optional<std::array<char32_t, 256>>, machine::Vga::kGlyphBytes + 1> byHeight_;
};

}  // namespace host
