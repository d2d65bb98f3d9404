#include "content/tools/show_sources.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "content/tools/cmf_file.h"
#include "show/payload.h"

namespace content::tools {

namespace {

// CP437 as drawn by the VGA's character set: the control codes have pictures too.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Decodes UTF-8; false on malformed input.
bool DecodeUtf8(const std::string& s, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        int extra = 0;
        char32_t c = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            return false;
        }
        if (i + extra >= s.size() && extra > 0) return false;
        for (int k = 1; k <= extra; ++k) {
            const uint8_t t = static_cast<uint8_t>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = c << 6 | (t & 0x3F);
        }
        out.push_back(c);
        i += 1 + extra;
    }
    return true;
}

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

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int Cp437FromUnicode(char32_t c) {
    if (c == 0x20) return 0x20;
    for (int i = 0; i < 256; ++i)
        if (kCp437[i] == c && i != 0) return i;
    return -1;
}

char32_t UnicodeFromCp437(uint8_t code) {
    return kCp437[code];
}

bool ReadFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open '" + path + "'";
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

bool ReadPicture(const std::string& text, const std::string& colours,
                 std::array<uint8_t, kPictureBytes>& picture, std::string& error) {
    const std::vector<std::string> lines = Lines(text);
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
            picture[(row * kColumns + column) * 2] = static_cast<uint8_t>(code);
        }
    }
    // Colour layers.
    std::vector<std::string> fg, bg;
    std::vector<std::string>* section = nullptr;
    for (const std::string& line : Lines(colours)) {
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
                attribute = static_cast<uint8_t>(l == 0 ? (attribute & 0xF0) | v
                                                        : (attribute & 0x0F) | v << 4);
            }
        }
    }
    return true;
}

bool ReadGlyphStrips(const std::string& text, CharacterSet& set, std::vector<uint8_t>& codes,
                     std::string& error) {
    const std::vector<std::string> lines = Lines(text);
    codes.clear();
    size_t i = 0;
    auto where = [&](size_t line) { return "glyphs line " + std::to_string(line + 1) + ": "; };
    while (i < lines.size()) {
        const std::string& line = lines[i];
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
                uint8_t& bits = set[strip[x / 8] * 16 + row];
                const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
                bits = pixels[x] == '#' ? bits | mask : bits & ~mask;
            }
        }
        for (uint8_t code : strip) set[code * 16 + 14] = set[code * 16 + 15] = 0;
        i = start + 14;
    }
    return true;
}

bool AssemblePayload(const PayloadParts& parts, std::vector<uint8_t>& payload, std::string& error) {
    if (parts.music.size() > player::kMusicAreaSize) {
        error = "the music file has " + std::to_string(parts.music.size()) +
                " bytes; the music area holds " + std::to_string(player::kMusicAreaSize);
        return false;
    }
    payload.assign(player::kPayloadSize, parts.filler);
    std::copy(parts.picture.begin(), parts.picture.end(), payload.begin() + player::kPictureOffset);
    std::copy(parts.settings.begin(), parts.settings.end(),
              payload.begin() + player::kSettingsOffset);
    std::copy(parts.font.begin(), parts.font.end(), payload.begin() + player::kFontOffset);
    std::copy(parts.music.begin(), parts.music.end(), payload.begin() + player::kMusicAreaOffset);
    return true;
}

std::vector<uint8_t> ScrambleText(const std::string& plain, uint8_t scramblingByte) {
    std::vector<uint8_t> t;
    const uint8_t length = static_cast<uint8_t>(plain.size());
    t.push_back(length);
    for (size_t i = 0; i < length; ++i)
        t.push_back(static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ scramblingByte ^ length));
    return t;
}

bool CheckPayload(std::span<const uint8_t> payload, const PayloadParts& parts,
                  std::span<const uint8_t> storedLine, const std::string& plainLine,
                  uint8_t scramblingByte, std::string& error) {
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
    if (!same(0, parts.picture, "picture") || !same(4000, parts.settings, "settings") ||
        !same(4005, parts.font, "character set") || !same(8101, parts.music, "music")) {
        return false;
    }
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
    for (size_t i = info.endOffset; i < area.size(); ++i) {
        if (area[i] != parts.filler) {
            error = "music area: byte " + std::to_string(i) + " behind the music is not filler";
            return false;
        }
    }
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
    if (storedLine.empty() || storedLine[0] != plainLine.size() ||
        storedLine.size() != plainLine.size() + 1) {
        error = "closing line: the stored length does not match";
        return false;
    }
    const uint8_t length = storedLine[0];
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
