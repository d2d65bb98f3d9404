// Font readers: PSF1, PSF2, raw bitmaps, BDF and PCF, each brought into code page 437 order.
#include "authoring/font.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "authoring/input.h"
#include "authoring/text.h"

namespace authoring {

namespace {

// Turns a bitmap font file, gzipped or not, into 256 glyphs of one byte a row in code page 437
// order. ReadFont resets the Font, unpacks the data, picks a reader by signature and falls back to
// a raw bitmap judged by size alone. Fonts with a Unicode table or encoding have each code's
// character looked up, and codes without a glyph stay blank. DrawMissingGlyphs can fill the codes
// listed in font.missing from a 16-line set. It has to run before FitFont, which copies the rows
// into the show's character set and crops or scales them to kCellLines.
constexpr size_t kGlyphs = 256;

// Where a font that maps Unicode characters to glyphs puts each CP437 code.
struct UnicodeMap {
    // Character to glyph index. The readers fill it with emplace, so when several glyphs claim one
    // character the first keeps it.
    std::map<char32_t, size_t> glyphOf;
};

// Bounds the length of the warning: further codes become ", ...", while the count at its start
// still covers them all.
constexpr size_t kListedMissing = 12;

// "3 code page 437 characters have no glyph in the font: B3h │, C4h ─, DBh █".
std::string MissingGlyphs(const std::vector<uint8_t>& codes) {
    std::string line = std::to_string(codes.size()) + " code page 437 character" +
                       (codes.size() == 1 ? " has" : "s have") + " no glyph in the font: ";
    for (size_t k = 0; k < codes.size() && k < kListedMissing; ++k) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02Xh ", codes[k]);
        line += (k ? ", " : "") + std::string(hex);
        const uint8_t c = codes[k];
        // These codes have no visible character to print, so the list names them in words.
        if (c == 0 || c == ' ' || c == 0xFF) {
            line += "(blank)";
        } else {
            AppendUtf8(line, UnicodeFromCp437(c));
        }
    }
    if (codes.size() > kListedMissing) line += ", ...";
    return line;
}

// Fills `font.rows` from glyph bitmaps `glyph(i)` through the Unicode map: each CP437 code gets
// the glyph of its character. Codes the font lacks stay blank, are listed in `font.missing` and
// named in a warning.
template <typename GlyphRows>
void PlaceByUnicode(const UnicodeMap& map, Font& font, GlyphRows glyph) {
    // Starting from zeros is what makes a skipped code blank; the loop below writes only the
    // glyphs it finds.
    font.rows.assign(kGlyphs * font.height, 0);
    int missing = 0;
    for (size_t code = 0; code < kGlyphs; ++code) {
        char32_t c = UnicodeFromCp437(static_cast<uint8_t>(code));
        // Code 00h is looked up as U+0000 itself. If the font has no such glyph, it takes the
        // space's, as does FFh, the no-break space, so neither counts as missing when the font has
        // a plain space.
        if (code == 0) c = 0;
        auto it = map.glyphOf.find(c);
        if (it == map.glyphOf.end() && code == 0) it = map.glyphOf.find(U' ');
        if (it == map.glyphOf.end() && code == 0xFF) it = map.glyphOf.find(U' ');
        if (it == map.glyphOf.end()) {
            ++missing;
            font.missing.push_back(static_cast<uint8_t>(code));
            continue;
        }
        const uint8_t* rows = glyph(it->second);
        std::copy(rows, rows + font.height, font.rows.begin() + code * font.height);
    }
    if (missing > 0) {
        // Remembers which warning this is, so that DrawMissingGlyphs can replace its "they are
        // blank" once the glyphs have been filled in.
        font.missingWarning = static_cast<int>(font.warnings.size());
        font.warnings.push_back(MissingGlyphs(font.missing) + "; they are blank");
    }
}

// Rows of `bytesPerRow` bytes (the first byte's bits are the first 8 pixels) into one byte a row.
void TakeRows(const uint8_t* src, int height, int bytesPerRow, uint8_t* dst) {
    // With 9-pixel rows of two bytes, only the first byte is taken, which is how the 9th column
    // gets dropped.
    for (int y = 0; y < height; ++y) dst[y] = src[y * bytesPerRow];
}

// Rejects sizes that the rest of the code cannot hold. The readers call it before they multiply by
// the height or allocate, so later arithmetic can rely on a width of 1 to 9 and a height of 1 to
// kMaxFontLines.
bool CheckSize(int width, int height, std::string& error) {
    if (width > 9) {
        error = "the font is " + std::to_string(width) +
                " pixels wide; character cells are 8 wide (9-wide fonts lose their 9th column)";
        return false;
    }
    if (width < 1 || height < 1 || height > kMaxFontLines) {
        error = "a font of " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels cannot be used (at most " + std::to_string(kMaxFontLines) + " lines)";
        return false;
    }
    return true;
}

// Only adds the warning; the column itself is lost where each reader reduces a row to one byte.
void NoteNinthColumn(Font& font) {
    if (font.width == 9)
        font.warnings.push_back("the font is 9 pixels wide; its 9th column is dropped");
}

// Reads four bytes, lowest first; the caller must know that at + 3 lies inside the data. The top
// byte is cast before its shift because a byte of 80h or more would not fit a signed int when
// shifted by 24.
uint32_t Le32(std::span<const uint8_t> d, size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// Needs the four header bytes, which ReadFont has checked. Bit 0 of the mode means 512 glyphs
// instead of 256, and bits 1 and 2 announce a Unicode table behind the glyphs. For example, 256
// glyphs of 16 lines end at byte 4 + 4,096 = 4,100, where the table starts.
bool ReadPsf1(std::span<const uint8_t> d, Font& font, std::string& error) {
    const uint8_t mode = d[2];
    const int height = d[3];
    const size_t count = mode & 1 ? 512 : 256;
    const bool hasTable = (mode & 6) != 0;
    font.format = "PSF1";
    font.height = height;
    if (!CheckSize(8, height, error)) return false;
    const size_t glyphBytes = count * height;
    if (d.size() < 4 + glyphBytes) {
        error = "the PSF1 font is truncated: " + std::to_string(count) + " glyphs of " +
                std::to_string(height) + " bytes need " + std::to_string(4 + glyphBytes) +
                " bytes, it has " + std::to_string(d.size());
        return false;
    }
    // Points into the file's bytes without copying; PSF1 glyphs are 8 wide, so they already hold
    // one byte a row.
    auto glyph = [&](size_t i) { return &d[4 + i * height]; };
    if (!hasTable) {
        if (count != kGlyphs) {
            error =
                "the font has 512 glyphs and no Unicode table: which 256 of them are code "
                "page 437 cannot be told";
            return false;
        }
        font.rows.assign(d.begin() + 4, d.begin() + 4 + glyphBytes);
        return true;
    }
    UnicodeMap map;
    size_t at = 4 + glyphBytes;
    for (size_t g = 0; g < count; ++g) {
        // Each glyph's entry is a list of 16-bit characters ended by FFFFh. From FFFEh on, the
        // entry holds sequences of combined characters, which one cell cannot be looked up by, so
        // the rest is read past but not mapped. The flag starts afresh for each glyph.
        bool sequence = false;
        for (;;) {
            if (at + 2 > d.size()) {
                error = "the PSF1 font's Unicode table is truncated";
                return false;
            }
            const uint16_t u = static_cast<uint16_t>(d[at] | d[at + 1] << 8);
            at += 2;
            if (u == 0xFFFF) break;
            if (u == 0xFFFE) sequence = true;
            if (!sequence) map.glyphOf.emplace(u, g);
        }
    }
    font.format = "PSF1 with a Unicode table";
    PlaceByUnicode(map, font, glyph);
    return true;
}

bool ReadPsf2(std::span<const uint8_t> d, Font& font, std::string& error) {
    if (d.size() < 32) {
        error = "the PSF2 header is truncated";
        return false;
    }
    const uint32_t headerSize = Le32(d, 8), flags = Le32(d, 12), count = Le32(d, 16),
                   glyphBytes = Le32(d, 20), height = Le32(d, 24), width = Le32(d, 28);
    font.format = "PSF2";
    // Clamped before the conversion to int, so that a huge header value stays a large positive
    // number and cannot turn negative.
    font.width = static_cast<int>(std::min<uint32_t>(width, 1000));
    font.height = static_cast<int>(std::min<uint32_t>(height, 1000));
    if (!CheckSize(font.width, font.height, error)) return false;
    // Computed from the unclamped width, which CheckSize has by now shown to be at most 9: 8
    // pixels take one byte, 9 take two.
    const uint32_t bytesPerRow = (width + 7) / 8;
    // The glyph size must agree with the width and height, since the copying below steps by
    // glyphBytes but reads bytesPerRow * height. The header may be longer than 32 bytes, and the
    // glyphs start at headerSize, not at a fixed place.
    if (count == 0 || count > 65536 || glyphBytes != bytesPerRow * height || headerSize < 32 ||
        headerSize > d.size()) {
        error = "the PSF2 header is inconsistent";
        return false;
    }
    // Added up in 64 bits, so that the sum cannot wrap before it is compared with the file's size.
    const uint64_t glyphEnd = headerSize + uint64_t{count} * glyphBytes;
    if (glyphEnd > d.size()) {
        error = "the PSF2 font is truncated: " + std::to_string(count) + " glyphs need " +
                std::to_string(glyphEnd) + " bytes, it has " + std::to_string(d.size());
        return false;
    }
    // Glyphs repacked to one byte a row, so that a 9-wide font is handled like an 8-wide one from
    // here on.
    std::vector<uint8_t> cells(count * height);
    for (uint32_t g = 0; g < count; ++g)
        TakeRows(&d[headerSize + g * glyphBytes], font.height, static_cast<int>(bytesPerRow),
                 &cells[g * height]);
    auto glyph = [&](size_t i) { return &cells[i * font.height]; };
    NoteNinthColumn(font);
    if ((flags & 1) == 0) {
        if (count != kGlyphs) {
            error = "the font has " + std::to_string(count) +
                    " glyphs and no Unicode table: which 256 of them are code page 437 cannot "
                    "be told";
            return false;
        }
        font.rows.assign(cells.begin(), cells.end());
        return true;
    }
    UnicodeMap map;
    size_t at = glyphEnd;
    for (uint32_t g = 0; g < count; ++g) {
        // An entry is UTF-8 text ended by FFh, a byte that never occurs in UTF-8, so it can be
        // split off before decoding.
        std::string entry;
        for (;;) {
            if (at >= d.size()) {
                error = "the PSF2 font's Unicode table is truncated";
                return false;
            }
            const uint8_t b = d[at++];
            if (b == 0xFF) break;
            entry += static_cast<char>(b);
        }
        // Single characters, then sequences (after FEh) that this set cannot use.
        const size_t sequences = entry.find('\xFE');
        // Without an FEh the whole entry is decoded. One that fails to decode maps nothing, and
        // reading goes on with the next glyph.
        std::u32string chars;
        if (DecodeUtf8(entry.substr(0, sequences), chars)) {
            for (char32_t c : chars) map.glyphOf.emplace(c, g);
        }
    }
    font.format = "PSF2 with a Unicode table";
    PlaceByUnicode(map, font, glyph);
    return true;
}

// Reads the text line by line, collecting glyphs and the few properties it needs, then places each
// glyph in a cell of the font's height by its baseline. A font marked as code page 437 is stored
// by its encodings directly; others are looked up through PlaceByUnicode.
bool ReadBdf(std::span<const uint8_t> d, Font& font, std::string& error) {
    // Lines are taken from the bytes one at a time; no BDF writer makes one of more than a few
    // hundred characters.
    constexpr size_t kMaxLine = 65536;
    size_t lineStart = 0;
    std::string line;
    // Copies at most one character more than the limit, which is enough for the length test to
    // notice an overlong line without copying all of it. A last line without a newline is still
    // returned.
    auto nextLine = [&] {
        if (lineStart >= d.size()) return false;
        const auto end = std::find(d.begin() + lineStart, d.end(), '\n');
        const size_t length = static_cast<size_t>(end - d.begin()) - lineStart;
        line.assign(reinterpret_cast<const char*>(d.data()) + lineStart,
                    std::min(length, kMaxLine + 1));
        lineStart += length + 1;
        return true;
    };
    int boxWidth = 0, boxHeight = 0, boxX = 0, boxY = 0;
    int ascent = -1, descent = -1;
    std::string registry, encodingName;
    struct Glyph {
        long encoding = -1;
        int width = 0, height = 0, x = 0, y = 0;
        std::vector<uint32_t> rows;  // left-aligned in the top bits
    };
    std::vector<Glyph> glyphs;
    Glyph current;
    bool inBitmap = false;
    int lineNumber = 0;
    auto bad = [&](const std::string& what) {
        error = "BDF line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (nextLine()) {
        ++lineNumber;
        if (line.size() > kMaxLine)
            return bad("longer than " + Thousands(kMaxLine) + " characters");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key;
        words >> key;
        // Between BITMAP and ENDCHAR each line is a row of pixels, so keywords are not looked for.
        // A glyph joins the list only at ENDCHAR.
        if (inBitmap) {
            if (key == "ENDCHAR") {
                inBitmap = false;
                glyphs.push_back(current);
                if (glyphs.size() > 70000) return bad("too many glyphs");
                continue;
            }
            // Eight digits are 32 bits, the most a row can hold. An empty line passes and is
            // treated apart below, since it would ask for a shift by 32. The row "18" becomes
            // 18000000h, its first pixel in the top bit.
            if (key.size() > 8 ||
                key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return bad("bitmap rows are hex digits");
            // Left-aligned in 32 bits; a blank row is an empty one.
            const uint32_t v = key.empty() ? 0
                                           : static_cast<uint32_t>(std::stoul(key, nullptr, 16))
                                                 << (32 - 4 * key.size());
            current.rows.push_back(v);
            if (current.rows.size() > 64) return bad("a glyph of more than 64 rows");
            continue;
        }
        if (key == "FONTBOUNDINGBOX") {
            words >> boxWidth >> boxHeight >> boxX >> boxY;
        } else if (key == "FONT_ASCENT") {
            words >> ascent;
        } else if (key == "FONT_DESCENT") {
            words >> descent;
        } else if (key == "CHARSET_REGISTRY") {
            words >> std::ws;
            std::getline(words, registry);
        } else if (key == "CHARSET_ENCODING") {
            words >> std::ws;
            std::getline(words, encodingName);
        } else if (key == "COPYRIGHT" || key == "NOTICE" || key == "LICENSE") {
            // A quoted string, with a quote inside doubled; kept to a few lines.
            std::string text;
            words >> std::ws;
            std::getline(words, text);
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
                text = text.substr(1, text.size() - 2);
            // Stepping past the quote that stays keeps it from being paired again: four quotes in
            // a row become two.
            for (size_t at = 0; (at = text.find("\"\"", at)) != std::string::npos; ++at)
                text.erase(at, 1);
            // A text that would bring the notice to 2,048 characters or more is left out whole
            // rather than cut.
            if (!text.empty() && font.notice.size() + text.size() < 2048)
                font.notice += (font.notice.empty() ? "" : "\n") + text;
        } else if (key == "STARTCHAR") {
            // Forgets the previous glyph's encoding, box and rows; without this they would carry
            // over into the next one.
            current = Glyph{};
        } else if (key == "ENCODING") {
            words >> current.encoding;
        } else if (key == "BBX") {
            words >> current.width >> current.height >> current.x >> current.y;
        } else if (key == "BITMAP") {
            inBitmap = true;
        }
        // An empty line leaves the stream failed as well, so the test must name the keys whose
        // numbers are required.
        if (!words && key != "STARTCHAR" && key != "BITMAP" && !key.empty() && key != "ENDFONT" &&
            (key == "FONTBOUNDINGBOX" || key == "BBX" || key == "ENCODING"))
            return bad("malformed " + key);
        // Sizes and offsets are added and negated below: each is bounded first.
        constexpr int kLimit = 4096;
        for (int v : {boxWidth, boxHeight, boxX, boxY, ascent, descent, current.width,
                      current.height, current.x, current.y}) {
            if (v < -kLimit || v > kLimit) return bad(key + " is out of range");
        }
    }
    // When either property is absent, both come from the bounding box. A box 16 high with its
    // bottom at -4 gives an ascent of 12 and a descent of 4, which add up to 16 again.
    if (ascent < 0 || descent < 0) {
        ascent = boxHeight + boxY;
        descent = -boxY;
    }
    font.format = "BDF";
    font.width = boxWidth;
    font.height = ascent + descent;
    if (glyphs.empty()) {
        error = "the BDF font has no glyphs";
        return false;
    }
    if (!CheckSize(font.width, font.height, error)) return false;
    NoteNinthColumn(font);
    // Property values are quoted and their case varies, so the quotes go and the letters are
    // raised before the comparison.
    auto unquote = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    registry = unquote(registry);
    encodingName = unquote(encodingName);
    const bool cp437 = registry.find("IBM") != std::string::npos || encodingName == "437" ||
                       encodingName == "CP437";
    std::vector<uint8_t> cells(glyphs.size() * font.height, 0);
    for (size_t g = 0; g < glyphs.size(); ++g) {
        const Glyph& glyph = glyphs[g];
        for (int y = 0; y < glyph.height && y < static_cast<int>(glyph.rows.size()); ++y) {
            // Rows count down from the top of the cell, while the glyph's y is its bottom edge
            // above the baseline. With an ascent of 12, a glyph 10 high at y 0 starts at row 12 -
            // 10 = 2. Rows that fall outside the cell are cut off.
            const int row = ascent - (glyph.y + glyph.height) + y;
            if (row < 0 || row >= font.height) continue;
            uint32_t bits = glyph.rows[y];
            // Moves the glyph to its horizontal offset; at 2, the row 18000000h becomes 06000000h
            // and is stored as 06h. Shifts stop at 31 because shifting 32 bits by 32 or more is
            // undefined. Pixels pushed past the left edge are lost.
            bits = glyph.x >= 0 ? bits >> std::min(glyph.x, 31) : bits << std::min(-glyph.x, 31);
            cells[g * font.height + row] = static_cast<uint8_t>(bits >> 24);
        }
    }
    UnicodeMap map;
    for (size_t g = 0; g < glyphs.size(); ++g) {
        // A negative encoding marks a glyph that belongs to no code, so it cannot be looked up.
        if (glyphs[g].encoding < 0) continue;
        if (cp437) {
            if (glyphs[g].encoding < 256) {
                map.glyphOf.emplace(
                    glyphs[g].encoding == 0
                        ? 0
                        : UnicodeFromCp437(static_cast<uint8_t>(glyphs[g].encoding)),
                    g);
            }
        } else {
            // Any font not recognised as code page 437 is taken to be encoded in Unicode, whatever
            // registry it names.
            map.glyphOf.emplace(static_cast<char32_t>(glyphs[g].encoding), g);
        }
    }
    if (cp437) {
        font.format = "BDF (code page 437)";
        // Direct placement: a CP437 font's code 20h and 00h both stand for blanks.
        font.rows.assign(kGlyphs * font.height, 0);
        // Of two glyphs with the same code the later one wins here, unlike in the map. Codes from
        // 256 up have no place in the set.
        for (size_t g = 0; g < glyphs.size(); ++g) {
            const long e = glyphs[g].encoding;
            if (e >= 0 && e < 256)
                std::copy(&cells[g * font.height], &cells[g * font.height] + font.height,
                          font.rows.begin() + e * font.height);
        }
        return true;
    }
    font.format = "BDF (Unicode)";
    PlaceByUnicode(map, font, [&](size_t i) { return &cells[i * font.height]; });
    return true;
}

// DecodePcf supplies the glyphs by byte code. When the font also has characters beyond 255, those
// rows are not used, and each code's character is decoded from the file separately.
bool ReadPcf(std::span<const uint8_t> d, Font& font, std::string& error) {
    PcfGlyphs glyphs;
    if (!DecodePcf(d, glyphs, error)) return false;
    font.height = glyphs.height();
    // A reported width of 0 is raised to 1 so that CheckSize does not refuse the font for it.
    font.width = std::max(glyphs.width, 1);
    if (!CheckSize(font.width, font.height, error)) return false;
    NoteNinthColumn(font);
    // A font with characters beyond 255 is encoded in Unicode: look each CP437 character up.
    if (!glyphs.beyondByte) {
        font.format = "PCF";
        font.rows = std::move(glyphs.rows);
        return true;
    }
    int a = 0, b = 0;
    std::string ignored;
    font.rows.assign(kGlyphs * font.height, 0);
    font.format = "PCF (Unicode)";
    int missing = 0;
    for (size_t code = 0; code < kGlyphs; ++code) {
        const char32_t c = code == 0 ? U' ' : UnicodeFromCp437(static_cast<uint8_t>(code));
        PcfGlyphRows rows{};
        // A failed lookup only counts as a missing glyph; its message is discarded and the code's
        // rows stay zero.
        if (!DecodePcfGlyph(d, c, rows, a, b, ignored)) {
            ++missing;
            continue;
        }
        std::copy(rows.begin(), rows.begin() + font.height, font.rows.begin() + code * font.height);
    }
    if (missing > 0) {
        font.warnings.push_back(std::to_string(missing) +
                                " code page 437 character(s) have no glyph in the font; "
                                "they are blank");
    }
    return true;
}

}  // namespace

// Clears whatever the Font held, so nothing survives from an earlier read. Once a signature
// matches, that reader's result is final: a file it refuses is not tried as a raw bitmap.
bool ReadFont(std::span<const uint8_t> data, Font& font, std::string& error) {
    font = Font{};
    if (!CheckInputSize(data, kFontInput, error)) return false;
    std::vector<uint8_t> inflated;
    if (data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B) {
        if (!InflateGzip(data, kFontInput, inflated, error)) {
            error = "the font is " + error;
            return false;
        }
        // The view now points into the local vector, which ends with this call, so the readers
        // must copy the rows they keep.
        data = inflated;
    }
    // Must come before the raw test, where 0 bytes would count as a multiple of 256 and give a
    // font of no lines.
    if (data.empty()) {
        error = "the font file is empty";
        return false;
    }
    if (data.size() >= 4 && data[0] == 0x36 && data[1] == 0x04) return ReadPsf1(data, font, error);
    if (data.size() >= 4 && Le32(data, 0) == 0x864AB572u) return ReadPsf2(data, font, error);
    if (data.size() >= 4 && std::memcmp(data.data(), "\1fcp", 4) == 0)
        return ReadPcf(data, font, error);
    if (data.size() >= 9 && std::memcmp(data.data(), "STARTFONT", 9) == 0)
        return ReadBdf(data, font, error);
    // A raw bitmap has no signature, so it is tried last and recognised by size: 3,584 bytes are
    // 256 glyphs of 14 lines.
    if (data.size() % kGlyphs == 0 && data.size() / kGlyphs <= kMaxFontLines) {
        font.height = static_cast<int>(data.size() / kGlyphs);
        font.format = "raw 8x" + std::to_string(font.height);
        font.rows.assign(data.begin(), data.end());
        return true;
    }
    error =
        "not a font this reads (PSF1, PSF2, BDF, PCF, or a raw bitmap of 256 glyphs: "
        "3,584 bytes for 8x14); it has " +
        std::to_string(data.size()) + " bytes";
    return false;
}

// Does nothing unless codes are missing and set16 is exactly 256 glyphs of 16 rows. The codes stay
// listed in font.missing afterwards; only their rows and the warning change.
void DrawMissingGlyphs(Font& font, std::span<const uint8_t> set16) {
    if (font.missing.empty() || set16.size() != kGlyphs * 16 || font.height < 1) return;
    const int h = font.height;
    for (uint8_t code : font.missing) {
        const uint8_t* src = &set16[code * 16];
        uint8_t* dst = &font.rows[code * h];
        // The 16 lines to the font's height: each of its lines from the line under its centre.
        for (int row = 0; row < h; ++row)
            dst[row] = src[h == 16 ? row : (2 * row + 1) * 16 / (2 * h)];
    }
    const std::string line =
        MissingGlyphs(font.missing) + "; they are drawn from the VGA's own character set";
    // Replaces the earlier warning, which said the glyphs are blank; if its index is not valid,
    // the new one is added instead.
    if (font.missingWarning >= 0 && font.missingWarning < static_cast<int>(font.warnings.size())) {
        font.warnings[font.missingWarning] = line;
    } else {
        font.warnings.push_back(line);
    }
}

// Expects a font that ReadFont accepted, with height rows for each of 256 codes. Every code has 16
// bytes in the set, of which the first kCellLines are written and the rest stay zero. The set is
// cleared even when the call fails.
bool FitFont(const Font& font, FontFit fit, CharacterSet& set, std::string& error) {
    set.fill(0);
    const int h = font.height;
    if (h != kCellLines && fit == FontFit::kNone) {
        error = "the font is " + std::to_string(h) +
                " lines high; the show's cells have 14 (accept it with --font-fit crop or "
                "--font-fit scale)";
        return false;
    }
    for (size_t code = 0; code < kGlyphs; ++code) {
        const uint8_t* src = &font.rows[code * h];
        uint8_t* dst = &set[code * 16];
        for (int row = 0; row < kCellLines; ++row) {
            int from = row;
            if (fit == FontFit::kScale) {
                from = ((2 * row + 1) * h) / (2 * kCellLines);
            } else if (fit == FontFit::kCrop) {
                // A 16-line font gives row + 1, losing its first and last line. An 8-line one
                // gives row - 3, so it fills rows 3 to 10 and the range test below blanks the
                // others.
                from = row + (h - kCellLines) / 2;  // taller: the middle; shorter: centred
            }
            dst[row] = from >= 0 && from < h ? src[from] : 0;
        }
    }
    return true;
}

}  // namespace authoring
