/*
 * Turns the show's editable text into the bytes the player reads, and checks a finished payload
 * against the parts it was built from. Both readers split their text into lines, test each line's
 * width and symbols, and write straight into the caller's buffer, so a failed call can leave that
 * buffer partly changed. The payload check changes nothing but the error text. All three stop at
 * the first fault, return false and describe it in `error`, counting lines, rows and columns from
 * 1.
 */
#include "content/tools/show_sources.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "authoring/cmf_file.h"
#include "authoring/text.h"
#include "show/payload.h"

namespace content::tools {

namespace {

// Splits text so that a file with CR LF endings gives the same line widths as one with LF alone. A
// final newline adds no empty line: "a\n" is one line, "a\n\n" is two. This matters because the
// picture and its layers need an exact number of lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Takes either letter case and returns 0 to 15, or -1 for any other character. Callers test for -1
// before they shift or merge the value, since a negative would set every bit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The characters go in first, then the two colour layers, each filling its own half of the
// attribute bytes. Every attribute gets both halves on success, so what `picture` held before does
// not matter.
bool ReadPicture(const std::string& text, const std::string& colours,
                 std::array<uint8_t, kPictureBytes>& picture, std::string& error) {
    const std::vector<std::string> lines = Lines(text);
    // Blank lines count here, unlike in the colour text: a blank row must be written as 80 spaces.
    if (lines.size() != kRows) {
        error = "picture: " + std::to_string(lines.size()) + " lines; it needs " +
                std::to_string(kRows);
        return false;
    }
    for (int row = 0; row < kRows; ++row) {
        std::u32string u;
        if (!DecodeUtf8(lines[row], u)) {
            error = "picture line " + std::to_string(row + 1) + ": not UTF-8";
            return false;
        }
        // The width is counted in decoded code points, not bytes: a box-drawing character takes
        // three bytes in UTF-8 but fills one column.
        if (u.size() != kColumns) {
            error = "picture line " + std::to_string(row + 1) + ": " + std::to_string(u.size()) +
                    " characters; it needs " + std::to_string(kColumns);
            return false;
        }
        for (int column = 0; column < kColumns; ++column) {
            const int code = Cp437FromUnicode(u[column]);
            if (code < 0) {
                char buffer[64];
                std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(u[column]));
                error = "picture line " + std::to_string(row + 1) + " column " +
                        std::to_string(column + 1) + ": " + buffer + " is not in code page 437";
                return false;
            }
            // Characters take the even bytes and attributes the odd ones. Row 1, column 2 (from 0)
            // gives (80 + 2) * 2 = 164 for the character and 165 for its attribute.
            picture[(row * kColumns + column) * 2] = static_cast<uint8_t>(code);
        }
    }
    // Colour layers.
    std::vector<std::string> fg, bg;
    // The layer that plain lines are added to; it stays null until a heading is met. A heading
    // that appears again resumes its layer, and the two may come in either order.
    std::vector<std::string>* section = nullptr;
    for (const std::string& line : Lines(colours)) {
        // Skipping '#' lines loses no data, because a row of hex digits cannot start with that
        // sign.
        if (line.empty() || line[0] == '#') continue;
        if (line == "foreground:") {
            section = &fg;
        } else if (line == "background:") {
            section = &bg;
        } else if (section == nullptr) {
            error = "colours: a layer line before 'foreground:' or 'background:'";
            return false;
        } else {
            section->push_back(line);
        }
    }
    // The order matters: the merge below takes index 0 as the foreground and index 1 as the
    // background.
    const std::vector<std::string>* layers[2] = {&fg, &bg};
    const char* names[2] = {"foreground", "background"};
    for (int l = 0; l < 2; ++l) {
        if (layers[l]->size() != kRows) {
            error = std::string("colours: the ") + names[l] + " layer has " +
                    std::to_string(layers[l]->size()) + " lines; it needs " + std::to_string(kRows);
            return false;
        }
        for (int row = 0; row < kRows; ++row) {
            const std::string& line = (*layers[l])[row];
            if (line.size() != kColumns) {
                error = std::string("colours: ") + names[l] + " line " + std::to_string(row + 1) +
                        " has " + std::to_string(line.size()) + " digits; it needs 80";
                return false;
            }
            for (int column = 0; column < kColumns; ++column) {
                const int v = HexDigit(line[column]);
                if (v < 0) {
                    error = std::string("colours: ") + names[l] + " line " +
                            std::to_string(row + 1) + " column " + std::to_string(column + 1) +
                            ": not a hex digit";
                    return false;
                }
                uint8_t& attribute = picture[(row * kColumns + column) * 2 + 1];
                // Each pass keeps the other layer's half. With foreground E and background 1, the
                // first pass sets the low four bits to E and the second the high four to 1, giving
                // 1Eh.
                attribute = static_cast<uint8_t>(l == 0 ? (attribute & 0xF0) | v
                                                        : (attribute & 0x0F) | v << 4);
            }
        }
    }
    return true;
}

// Glyphs that no strip names stay as the caller passed them in `set`. `codes` is emptied first and
// then lists the drawn codes in the order of the text.
bool ReadGlyphStrips(const std::string& text, CharacterSet& set, std::vector<uint8_t>& codes,
                     std::string& error) {
    const std::vector<std::string> lines = Lines(text);
    codes.clear();
    size_t i = 0;
    auto where = [&](size_t line) { return "glyphs line " + std::to_string(line + 1) + ": "; };
    while (i < lines.size()) {
        const std::string& line = lines[i];
        // Blank and comment lines are allowed only between strips. Within a strip's 14 rows they
        // are taken as pixels and fail the width test.
        if (line.empty() || line[0] == ';' || line[0] == '/') {
            ++i;
            continue;
        }
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword != "strip") {
            error = where(i) + "expected 'strip' and the codes of its glyphs";
            return false;
        }
        std::vector<uint8_t> strip;
        std::string word;
        while (words >> word) {
            if (word.size() != 2 || HexDigit(word[0]) < 0 || HexDigit(word[1]) < 0) {
                error = where(i) + "'" + word + "' is not a two-digit hex code";
                return false;
            }
            const uint8_t code = static_cast<uint8_t>(HexDigit(word[0]) << 4 | HexDigit(word[1]));
            // `codes` spans the whole text, so a repeat is caught across strips as well as within
            // one. Values are compared, not spellings: "4f" and "4F" are the same code.
            for (uint8_t seen : codes) {
                if (seen == code) {
                    error = where(i) + "code " + word + " is drawn twice";
                    return false;
                }
            }
            codes.push_back(code);
            strip.push_back(code);
        }
        if (strip.empty()) {
            error = where(i) + "a strip names no codes";
            return false;
        }
        const size_t start = i + 1;
        for (int row = 0; row < 14; ++row) {
            // The rows must follow the strip line directly. If the text ends too early, the error
            // names the strip line, as the missing row has no line of its own.
            const size_t at = start + row;
            if (at >= lines.size()) {
                error = where(start - 1) + "a strip needs 14 pixel rows";
                return false;
            }
            const std::string& pixels = lines[at];
            if (pixels.size() != strip.size() * 8) {
                error = where(at) + std::to_string(pixels.size()) + " pixels; the strip needs " +
                        std::to_string(strip.size() * 8);
                return false;
            }
            for (size_t x = 0; x < pixels.size(); ++x) {
                if (pixels[x] != '#' && pixels[x] != '.') {
                    error = where(at) + "pixels are '#' or '.'";
                    return false;
                }
                // A glyph takes 16 bytes, one a row, with the leftmost pixel in bit 7. For "strip
                // 41 42", pixel x = 10 of row 3 falls in the second glyph: byte 42h * 16 + 3 =
                // 1059, mask 80h >> 2 = 20h.
                uint8_t& bits = set[strip[x / 8] * 16 + row];
                const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
                // A '.' has to clear its bit, because the set may still hold an earlier glyph
                // under this code.
                bits = pixels[x] == '#' ? bits | mask : bits & ~mask;
            }
        }
        // Only 14 rows are drawn, so the last two are cleared of whatever the earlier glyph had
        // there.
        for (uint8_t code : strip) set[code * 16 + 14] = set[code * 16 + 15] = 0;
        i = start + 14;
    }
    return true;
}

// The order of the checks matters: the size is settled before fixed offsets are read, and the
// music must parse before its end offset is used.
bool CheckPayload(std::span<const uint8_t> payload, const PayloadParts& parts,
                  std::span<const uint8_t> storedLine, const std::string& plainLine,
                  uint8_t scramblingByte, std::string& error) {
    // The bounds test comes first so that the comparison cannot run past the payload. Only as many
    // bytes as the part holds are compared.
    auto same = [&](size_t offset, std::span<const uint8_t> part, const char* name) {
        if (offset + part.size() > payload.size() ||
            !std::equal(part.begin(), part.end(), payload.begin() + offset)) {
            error =
                std::string("payload: the ") + name + " is not at offset " + std::to_string(offset);
            return false;
        }
        return true;
    };
    if (payload.size() != player::kPayloadSize) {
        error = "payload: " + std::to_string(payload.size()) + " bytes instead of " +
                std::to_string(player::kPayloadSize);
        return false;
    }
    // The offsets follow from the sizes: the picture is 80 * 25 * 2 = 4000 bytes, the settings 5,
    // and the character set 256 * 16 = 4096, which puts the music at 8101.
    if (!same(0, parts.picture, "picture") || !same(4000, parts.settings, "settings") ||
        !same(4005, parts.font, "character set") || !same(8101, parts.music, "music")) {
        return false;
    }
    // Matching the given part does not prove these rows empty, so they are tested in the payload
    // itself.
    for (int glyph = 0; glyph < 256; ++glyph) {
        if (payload[4005 + glyph * 16 + 14] != 0 || payload[4005 + glyph * 16 + 15] != 0) {
            error = "character set: glyph " + std::to_string(glyph) + " has pixels in rows 14-15";
            return false;
        }
    }
    const std::span<const uint8_t> area = payload.subspan(8101, 30000);
    CmfInfo info;
    if (!ParseCmf(area, info, error)) {
        error = "music area: " + error;
        return false;
    }
    if (info.noteOffs8n != 0) {
        error = "music area: the music has 8n note-offs; write them as 9n with velocity 0";
        return false;
    }
    if (info.usesProgramBeyondTable) {
        error = "music area: a program change names an instrument the block does not hold";
        return false;
    }
    // `endOffset` and the reported byte count from the start of the music area: byte 100 there is
    // payload byte 8201.
    for (size_t i = info.endOffset; i < area.size(); ++i) {
        if (area[i] != parts.filler) {
            error = "music area: byte " + std::to_string(i) + " behind the music is not filler";
            return false;
        }
    }
    // The fourth settings byte is a screen row counted from 1. A value of 0 checks the whole
    // picture from row 1, and one above the last row checks nothing.
    const int promptRow = payload[4000 + 3];
    for (int row = std::max(promptRow, 1); row <= kRows && promptRow <= kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const size_t at = ((row - 1) * kColumns + column) * 2;
            if (payload[at] != ' ' || payload[at + 1] != 0x0F) {
                error = "picture: row " + std::to_string(row) + " column " +
                        std::to_string(column + 1) +
                        " is not blank (space in 0Fh); the prompt runs from row " +
                        std::to_string(promptRow);
                return false;
            }
        }
    }
    // The stored form is a length byte followed by the characters. As the first byte must equal
    // the plain length, a line of more than 255 characters fails here, and the length below fits
    // in a byte.
    if (storedLine.empty() || storedLine[0] != plainLine.size() ||
        storedLine.size() != plainLine.size() + 1) {
        error = "closing line: the stored length does not match";
        return false;
    }
    const uint8_t length = storedLine[0];
    // With length 5 and scrambling byte 20h, 'A' (41h) is stored as 41h ^ 20h ^ 05h = 64h, and the
    // same two XORs bring 41h back.
    for (size_t i = 0; i < length; ++i) {
        // Descrambling undoes the scrambling byte and the length, as the player does.
        const uint8_t back = storedLine[1 + i] ^ scramblingByte ^ length;
        if (back != static_cast<uint8_t>(plainLine[i])) {
            error =
                "closing line: character " + std::to_string(i + 1) + " does not descramble back";
            return false;
        }
        if (storedLine[1 + i] == static_cast<uint8_t>(plainLine[i]) && scramblingByte != length) {
            error = "closing line: stored in plain form";
            return false;
        }
    }
    return true;
}

}  // namespace content::tools
