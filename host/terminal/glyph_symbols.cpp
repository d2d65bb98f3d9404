#include "host/terminal/glyph_symbols.h"

#include <chafa.h>

#include <algorithm>

#include "authoring/text.h"
#include "machine/display/builtin_font.h"

namespace host {

namespace {

constexpr uint32_t kGlyphWidth = 8;  // the 9th dot is blank or repeats the 8th
constexpr uint32_t kCardGlyphRows = vga::kGlyphRows;
// A glyph counts as its code page character when it looks like the card's glyph for the code
// in one of the card's character sets (its own, the IBM VGA font, or Terminus): at least this
// share of the dots lit in either lit in both, at a shift of up to two scan lines (sets drawn on
// another baseline, or in 14-line cells).
constexpr double kSameCharacterOverlap = 0.5;

using Rows = std::span<const uint8_t>;

bool Empty(Rows rows) {
    return std::all_of(rows.begin(), rows.end(), [](uint8_t r) { return r == 0; });
}

// The overlap of the lit dots of `glyph` and `card` (16 rows), at best over shifts of -2 to +2
// scan lines.
double Overlap(Rows glyph, const uint8_t* card) {
    auto cardRow = [&](int y) -> uint8_t {
        return y >= 0 && y < static_cast<int>(kCardGlyphRows) ? card[y] : 0;
    };
    double best = 0;
    for (int shift = -2; shift <= 2; ++shift) {
        int both = 0, either = 0;
        for (int y = 0; y < static_cast<int>(glyph.size()); ++y) {
            const uint8_t a = glyph[y], b = cardRow(y + shift);
            both += __builtin_popcount(a & b);
            either += __builtin_popcount(a | b);
        }
        best = std::max(best, either == 0 ? 1.0 : static_cast<double>(both) / either);
    }
    return best;
}

bool LooksLikeCharacter(uint8_t code, Rows glyph) {
    for (const uint8_t* set : {machine::kBuiltinFont8x16, machine::kTerminusFont8x16}) {
        const uint8_t* card = &set[code * kCardGlyphRows];
        if (Overlap(glyph, card) >= kSameCharacterOverlap) return true;
    }
    return false;
}

// The nearest block symbols of `glyphs` (each `height` rows), matched in one canvas of one
// cell a glyph, white on black, so the symbol's lit part is the glyph's.
std::vector<char32_t> NearestSymbols(const std::vector<Rows>& glyphs, uint32_t height) {
    const uint32_t count = static_cast<uint32_t>(glyphs.size());
    const uint32_t width = count * kGlyphWidth;
    std::vector<uint8_t> pixels(size_t{width} * height * 3, 0);
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < kGlyphWidth; ++x) {
                if ((glyphs[i][y] >> (7 - x) & 1) == 0) continue;
                uint8_t* p = &pixels[(size_t{y} * width + i * kGlyphWidth + x) * 3];
                p[0] = p[1] = p[2] = 255;
            }
        }
    }
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(
        symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                                              CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_HALF |
                                              CHAFA_SYMBOL_TAG_QUAD | CHAFA_SYMBOL_TAG_SEXTANT));
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, static_cast<gint>(count), 1);
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_FGBG);
    chafa_canvas_config_set_fg_color(config, 0xFFFFFF);
    chafa_canvas_config_set_bg_color(config, 0x000000);
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_work_factor(config, 1.0f);
    chafa_canvas_config_set_symbol_map(config, symbols);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, pixels.data(), static_cast<gint>(width),
                                 static_cast<gint>(height), static_cast<gint>(width * 3));
    std::vector<char32_t> result(count);
    for (uint32_t i = 0; i < count; ++i)
        result[i] = chafa_canvas_get_char_at(canvas, static_cast<gint>(i), 0);
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);
    chafa_symbol_map_unref(symbols);
    return result;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t code) {
    return authoring::UnicodeFromCp437(code);
}

std::array<char32_t, 256> MatchGlyphSymbols(std::span<const uint8_t> glyphs, uint8_t cellHeight) {
    const uint32_t height = std::clamp<uint32_t>(cellHeight, 1, machine::Vga::kGlyphBytes);
    std::array<char32_t, 256> symbols;
    std::vector<Rows> own;
    std::vector<uint8_t> ownCodes;
    for (uint32_t code = 0; code < 256; ++code) {
        const Rows rows = glyphs.subspan(code * machine::Vga::kGlyphBytes, height);
        const uint8_t c = static_cast<uint8_t>(code);
        if (Empty(rows)) {
            symbols[code] = U' ';
        } else if (LooksLikeCharacter(c, rows)) {
            symbols[code] = Cp437ToUnicode(c);
        } else {
            own.push_back(rows);
            ownCodes.push_back(c);
        }
    }
    if (!own.empty()) {
        const std::vector<char32_t> nearest = NearestSymbols(own, height);
        for (size_t i = 0; i < own.size(); ++i) symbols[ownCodes[i]] = nearest[i];
    }
    return symbols;
}

GlyphSymbols::GlyphSymbols() {
    for (int code = 0; code < 256; ++code)
        symbols_[code] = Cp437ToUnicode(static_cast<uint8_t>(code));
}

bool GlyphSymbols::Update(const machine::TextScreen& screen) {
    if (!std::equal(screen.glyphs.begin(), screen.glyphs.end(), glyphs_.begin(), glyphs_.end())) {
        glyphs_.assign(screen.glyphs.begin(), screen.glyphs.end());
        for (auto& table : byHeight_) table.reset();
        height_ = 0;
    }
    const uint8_t height =
        static_cast<uint8_t>(std::clamp<uint32_t>(screen.cellHeight, 1, machine::Vga::kGlyphBytes));
    if (height == height_) return false;
    height_ = height;
    std::optional<std::array<char32_t, 256>>& table = byHeight_[height];
    if (!table) table = MatchGlyphSymbols(glyphs_, height);
    const bool changed = *table != symbols_;
    symbols_ = *table;
    return changed;
}

}  // namespace host
