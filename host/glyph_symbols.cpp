/*
 * Chooses a Unicode character to stand for each of the 256 glyphs in a text screen's font.
 * MatchGlyphSymbols sorts the codes three ways: a blank glyph becomes a space, one that resembles
 * the built-in font's glyph for its code becomes the code page 437 character, and the rest go
 * together to Chafa, which picks block symbols of a similar shape. GlyphSymbols keeps the current
 * table and one for each cell height already matched, so Update does the matching again only for a
 * new font or a height not yet seen with it.
 */
#include "host/glyph_symbols.h"

#include <chafa.h>

#include <algorithm>

#include "machine/builtin_font.h"

namespace host {

namespace {

// Indexed by the character code. Codes 01h-1Fh and 7Fh give the pictures the card shows for them,
// not control characters; entry 0 is replaced by a space in Cp437ToUnicode.
constexpr char16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28h
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38h
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48h
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58h
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68h
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

constexpr uint32_t kGlyphWidth = 8;  // the 9th dot is blank or repeats the 8th
constexpr uint32_t kCardGlyphRows = 16;
// A glyph counts as its code page character when at least this share of the dots lit in it or
// in the card's own glyph for the code are lit in both (allowing one scan line of shift, for
// character sets drawn on a different baseline).
constexpr double kSameCharacterOverlap = 0.5;

using Rows = std::span<const uint8_t>;

bool Empty(Rows rows) {
    return std::all_of(rows.begin(), rows.end(), [](uint8_t r) { return r == 0; });
}

// The overlap of the lit dots of `glyph` and the card's glyph for `code`, at best over shifts
// of -1, 0 and +1 scan line.
double OverlapWithCard(uint8_t code, Rows glyph) {
    // The built-in font has 16 bytes a code, so 41h starts at byte 65 * 16 = 1040.
    const uint8_t* card = &machine::kBuiltinFont8x16[code * kCardGlyphRows];
    // Rows above or below the card's glyph read as blank, which keeps the shifted index, and a
    // glyph taller than 16 rows, inside the font's bytes for this code.
    auto cardRow = [&](int y) -> uint8_t {
        return y >= 0 && y < static_cast<int>(kCardGlyphRows) ? card[y] : 0;
    };
    double best = 0;
    for (int shift = -1; shift <= 1; ++shift) {
        int both = 0, either = 0;
        for (int y = 0; y < static_cast<int>(glyph.size()); ++y) {
            // Shift +1 sets the glyph's row y against the card's row y + 1, which fits a glyph
            // drawn one line higher. Only the glyph's own rows are counted: card rows that fall
            // outside them add to neither sum.
            const uint8_t a = glyph[y], b = cardRow(y + shift);
            both += __builtin_popcount(a & b);
            either += __builtin_popcount(a | b);
        }
        // Dots lit in both over dots lit in either: rows of 18h against 3Ch share 2 dots of 4,
        // which gives 0.5 and just passes kSameCharacterOverlap. Two blanks count as equal, which
        // also avoids dividing by zero.
        best = std::max(best, either == 0 ? 1.0 : static_cast<double>(both) / either);
    }
    return best;
}

// The nearest block symbols of `glyphs` (each `height` rows), matched in one canvas of one
// cell a glyph, white on black, so the symbol's lit part is the glyph's.
std::vector<char32_t> NearestSymbols(const std::vector<Rows>& glyphs, uint32_t height) {
    // The glyphs stand side by side in one image, 8 pixels each, so that column i of the one-row
    // canvas is glyph i.
    const uint32_t count = static_cast<uint32_t>(glyphs.size());
    const uint32_t width = count * kGlyphWidth;
    std::vector<uint8_t> pixels(size_t{width} * height * 3, 0);
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < kGlyphWidth; ++x) {
                // Bit 7 is the leftmost dot.
                if ((glyphs[i][y] >> (7 - x) & 1) == 0) continue;
                // Three bytes a pixel: glyph 2, row 0, dot 3 is pixel 2 * 8 + 3 = 19, at byte 57.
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
    // With just the two set colours to draw in, a cell's likeness to its glyph has to come from
    // the symbol's shape.
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_FGBG);
    chafa_canvas_config_set_fg_color(config, 0xFFFFFF);
    chafa_canvas_config_set_bg_color(config, 0x000000);
    // The image is already pure black and white, so there is no contrast for Chafa to adjust.
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    // 1.0 is the top of the range: the most careful symbol search, at the cost of time.
    chafa_canvas_config_set_work_factor(config, 1.0f);
    chafa_canvas_config_set_symbol_map(config, symbols);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, pixels.data(), static_cast<gint>(width),
                                 static_cast<gint>(height), static_cast<gint>(width * 3));
    std::vector<char32_t> result(count);
    for (uint32_t i = 0; i < count; ++i)
        result[i] = chafa_canvas_get_char_at(canvas, static_cast<gint>(i), 0);
    // The characters have been copied into `result` by now; each object made above is released
    // once.
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);
    chafa_symbol_map_unref(symbols);
    return result;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t code) {
    return code == 0 ? U' ' : kCp437[code];
}

std::array<char32_t, 256> MatchGlyphSymbols(std::span<const uint8_t> glyphs, uint8_t cellHeight) {
    // At least one row, and no more than a glyph's slot holds, so the rows taken below never run
    // into the next glyph.
    const uint32_t height = std::clamp<uint32_t>(cellHeight, 1, machine::Vga::kGlyphBytes);
    std::array<char32_t, 256> symbols;
    std::vector<Rows> own;
    std::vector<uint8_t> ownCodes;
    for (uint32_t code = 0; code < 256; ++code) {
        // Glyphs lie kGlyphBytes apart whatever the cell height, and only the top `height` rows
        // are compared. `glyphs` must therefore reach at least that far into the slot of code 255.
        const Rows rows = glyphs.subspan(code * machine::Vga::kGlyphBytes, height);
        const uint8_t c = static_cast<uint8_t>(code);
        if (Empty(rows)) {
            symbols[code] = U' ';
        } else if (OverlapWithCard(c, rows) >= kSameCharacterOverlap) {
            symbols[code] = Cp437ToUnicode(c);
        } else {
            // The two lists grow together: the symbol found for own[i] belongs to the code in
            // ownCodes[i].
            own.push_back(rows);
            ownCodes.push_back(c);
        }
    }
    // With no glyph left over there would be a canvas of no columns, so Chafa is not called.
    if (!own.empty()) {
        const std::vector<char32_t> nearest = NearestSymbols(own, height);
        for (size_t i = 0; i < own.size(); ++i) symbols[ownCodes[i]] = nearest[i];
    }
    return symbols;
}

GlyphSymbols::GlyphSymbols() {
    // Code page 437 is the table until an Update replaces it, and the one the first Update that
    // gets as far as comparing tables compares with.
    for (int code = 0; code < 256; ++code)
        symbols_[code] = Cp437ToUnicode(static_cast<uint8_t>(code));
}

// True only when the table differs from the one before; a new font or height that leads to the
// same characters gives false.
bool GlyphSymbols::Update(const machine::TextScreen& screen) {
    // Every kept table was matched from the old glyphs, so all are dropped. Height 0 cannot equal
    // the clamped height below, which is at least 1, so a new font always gets past the early
    // return.
    if (!std::equal(screen.glyphs.begin(), screen.glyphs.end(), glyphs_.begin(), glyphs_.end())) {
        glyphs_.assign(screen.glyphs.begin(), screen.glyphs.end());
        for (auto& table : byHeight_) table.reset();
        height_ = 0;
    }
    const uint8_t height =
        static_cast<uint8_t>(std::clamp<uint32_t>(screen.cellHeight, 1, machine::Vga::kGlyphBytes));
    if (height == height_) return false;
    height_ = height;
    // Indexed by the height itself, up to and including kGlyphBytes. A screen that goes from 16
    // lines to 8 and back with the same glyphs finds its first table still here.
    std::optional<std::array<char32_t, 256>>& table = byHeight_[height];
    if (!table) table = MatchGlyphSymbols(glyphs_, height);
    // Compared before symbols_ is overwritten, or the change could no longer be seen.
    const bool changed = *table != symbols_;
    symbols_ = *table;
    return changed;
}

}  // namespace host
