// The art formats of the DOS drawing programs and boards besides ANSI, binary text and XBin:
// PCBoard's @X colour codes, Artworx ADF (binary text behind an EGA palette and a font), iCE
// Draw IDF (run-length cells with a font and palette behind them) and TundraDraw TND (a stream
// of characters with 24-bit colours).
#include <algorithm>
#include <cstring>
#include <string>

#include "authoring/art.h"
#include "authoring/text.h"

namespace authoring {

namespace {

constexpr uint8_t kEndOfFile = 0x1A;
constexpr int kTabStop = 8;

uint16_t Word(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

uint32_t BigEndian32(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint32_t>(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
}

int HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Cells placed at a cursor on a grid `width` wide that grows downward, as the text formats draw.
// A clear empties the art but keeps its cells: a row from before the clear that the art grows
// to again is taken as blank and holds only the span drawn in it since, so that a clear costs
// nothing however large the art was, and the blanks are written once, by Finish.
class Grid {
  public:
    Grid(Art& art, int width) : art_(art), width_(width) {
        art_.width = width;
        art_.height = 0;
        art_.cells.clear();
    }

    // Draws at the cursor and moves it on, to the next row past the right edge.
    void Put(uint8_t character, uint8_t attribute) {
        Grow(y);
        Open(y, x);
        art_.at(x, y) = Cell{character, attribute};
        if (++x >= width_) {
            x = 0;
            Down();
        }
    }
    void Down() { y = std::min(y + 1, kMaxArtRows - 1); }
    void Clear() {
        art_.height = 0;
        ++clears_;
        x = y = 0;
    }
    void Grow(int row) {
        if (row < art_.height) return;
        const size_t cells = static_cast<size_t>(row + 1) * width_;
        if (cells > art_.cells.size()) {
            // Growth stops at the largest art, so the cells are never held twice over that.
            const size_t largest = static_cast<size_t>(kMaxArtRows) * width_;
            if (cells > art_.cells.capacity())
                art_.cells.reserve(std::min(largest, std::max(cells, 2 * art_.cells.capacity())));
            art_.cells.resize(cells, Cell{});
        }
        if (rows_.size() < static_cast<size_t>(row) + 1)
            rows_.resize(static_cast<size_t>(row) + 1, Row{clears_, 0, 0, true});
        art_.height = row + 1;
    }
    // Writes out the blanks of the rows drawn in since a clear, and drops the cells past the art.
    void Finish() {
        art_.cells.resize(static_cast<size_t>(art_.height) * width_);
        for (int row = 0; row < art_.height; ++row) {
            const Row& r = rows_[row];
            if (r.clears != clears_) {
                Fill(row, 0, width_);
            } else if (!r.clean) {
                Fill(row, 0, r.first);
                Fill(row, r.end, width_);
            }
        }
    }

    int x = 0, y = 0;

  private:
    struct Row {
        uint64_t clears;  // the clears before it was last added to the art
        int first, end;   // what was drawn since: the rest is blank
        bool clean;       // added as new cells: all blank but what was drawn
    };

    void Fill(int row, int first, int end) {
        std::fill(&art_.at(0, row) + first, &art_.at(0, row) + end, Cell{});
    }

    // Makes a row's cell at `column` one that is drawn in.
    void Open(int row, int column) {
        Row& r = rows_[row];
        if (r.clean && r.clears == clears_) return;
        if (r.clears != clears_) {
            r = Row{clears_, column, column + 1, false};
        } else if (column < r.first) {
            Fill(row, column, r.first);
            r.first = column;
        } else if (column >= r.end) {
            Fill(row, r.end, column + 1);
            r.end = column + 1;
        }
    }

    Art& art_;
    int width_;
    std::vector<Row> rows_;
    uint64_t clears_ = 0;
};

// The EGA palette of 64 colours ADF files carry: the 16 text colours are these entries of it.
constexpr int kAdfColourEntries[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

Font FontOf(std::span<const uint8_t> rows, const char* format) {
    Font font;
    font.format = format;
    font.height = 16;
    font.rows.assign(rows.begin(), rows.end());
    return font;
}

}  // namespace

bool LooksPcBoard(std::span<const uint8_t> d) {
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] == '@' && (d[i + 1] == 'X' || d[i + 1] == 'x') && HexDigit(d[i + 2]) >= 0 &&
            HexDigit(d[i + 3]) >= 0)
            return true;
    }
    return false;
}

bool ReadPcBoard(std::span<const uint8_t> data, int width, Art& art, std::string& error) {
    if (width <= 0 || width > 4096) {
        error = "PCBoard art " + std::to_string(width) + " columns wide cannot be read";
        return false;
    }
    Grid grid(art, width);
    uint8_t attribute = 0x07;
    auto at = [&](size_t i, const char* word) {
        const size_t n = std::strlen(word);
        return i + n <= data.size() && std::memcmp(&data[i], word, n) == 0;
    };
    for (size_t i = 0; i < data.size(); ++i) {
        const uint8_t c = data[i];
        if (c == kEndOfFile) break;
        if (c == '\r') {
            grid.x = 0;
        } else if (c == '\n') {
            grid.x = 0;
            grid.Down();
        } else if (c == '\t') {
            grid.x = std::min((grid.x / kTabStop + 1) * kTabStop, width - 1);
        } else if (c == '@' && i + 3 < data.size() && (data[i + 1] == 'X' || data[i + 1] == 'x') &&
                   HexDigit(data[i + 2]) >= 0 && HexDigit(data[i + 3]) >= 0) {
            // Background, then foreground: the attribute byte in hex.
            attribute = static_cast<uint8_t>(HexDigit(data[i + 2]) << 4 | HexDigit(data[i + 3]));
            i += 3;
        } else if (at(i, "@CLS@")) {
            grid.Clear();
            i += 4;
        } else if (at(i, "@POS:")) {
            // @POS:n@ moves the cursor to column n of its row.
            size_t j = i + 5;
            int column = 0;
            while (j < data.size() && j < i + 9 && data[j] >= '0' && data[j] <= '9')
                column = column * 10 + (data[j++] - '0');
            if (j < data.size() && data[j] == '@' && j > i + 5) {
                grid.x = std::clamp(column, 1, width) - 1;
                i = j;
            } else {
                grid.Put(c, attribute);
            }
        } else {
            grid.Put(c, attribute);
        }
    }
    grid.Finish();
    if (art.height == 0) {
        error = "the picture draws nothing";
        return false;
    }
    art.format = "PCBoard";
    return true;
}

bool ReadArtworx(std::span<const uint8_t> data, Art& art, std::string& error) {
    constexpr size_t kPaletteBytes = 192, kFontBytes = 4096;
    constexpr size_t kHeader = 1 + kPaletteBytes + kFontBytes;
    if (data.size() <= kHeader) {
        error = "the Artworx file is truncated (" + std::to_string(data.size()) +
                " bytes; its palette and font take " + Thousands(kHeader) + ")";
        return false;
    }
    std::array<uint8_t, 48> palette{};
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 3; ++k)
            palette[i * 3 + k] = data[1 + kAdfColourEntries[i] * 3 + k] & 63;
    if (!ReadBinaryText(data.subspan(kHeader), kColumns, art, error)) return false;
    art.format = "Artworx ADF";
    art.palette = palette;
    art.font = FontOf(data.subspan(1 + kPaletteBytes, kFontBytes), "Artworx font");
    return true;
}

bool ReadIceDraw(std::span<const uint8_t> data, Art& art, std::string& error) {
    constexpr size_t kHeader = 12, kFontBytes = 4096, kPaletteBytes = 48;
    if (data.size() < kHeader || std::memcmp(data.data(),
                                             "\x04"
                                             "1.",
                                             3) != 0) {
        error = "not an iCE Draw file: no IDF header";
        return false;
    }
    if (data.size() < kHeader + kFontBytes + kPaletteBytes) {
        error = "the iCE Draw file is truncated (" + std::to_string(data.size()) +
                " bytes; its font and palette alone take " + Thousands(kFontBytes + kPaletteBytes) +
                ")";
        return false;
    }
    const int x1 = Word(data, 4), x2 = Word(data, 8);
    const int width = x2 - x1 + 1;
    if (x2 < x1 || width > 4096) {
        error = "iCE Draw art from column " + std::to_string(x1) + " to " + std::to_string(x2) +
                " cannot be read";
        return false;
    }
    const size_t end = data.size() - kFontBytes - kPaletteBytes;
    Grid grid(art, width);
    for (size_t i = kHeader; i + 1 < end;) {
        size_t count = 1;
        uint8_t character = data[i], attribute = data[i + 1];
        if (character == 1 && attribute == 0) {  // a run: count, then the cell repeated
            if (i + 5 >= end) break;
            count = Word(data, i + 2);
            character = data[i + 4];
            attribute = data[i + 5];
            i += 6;
        } else {
            i += 2;
        }
        for (size_t k = 0; k < count && grid.y < kMaxArtRows - 1; ++k)
            grid.Put(character, attribute);
        if (grid.y >= kMaxArtRows - 1) break;
    }
    grid.Finish();
    if (art.height == 0) {
        error = "the picture draws nothing";
        return false;
    }
    art.format = "iCE Draw IDF";
    art.font = FontOf(data.subspan(end, kFontBytes), "iCE Draw font");
    std::array<uint8_t, 48> palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = data[end + kFontBytes + i] & 63;
    art.palette = palette;
    art.iceColours = true;  // iCE Draw draws bright backgrounds
    return true;
}

bool ReadTundra(std::span<const uint8_t> data, Art& art, std::string& error) {
    constexpr size_t kHeader = 9;
    if (data.size() < kHeader || std::memcmp(data.data(), "\x18TUNDRA24", kHeader) != 0) {
        error = "not a TundraDraw file: no TUNDRA24 signature";
        return false;
    }
    Grid grid(art, kColumns);
    uint8_t fg = 7, bg = 0;
    int mapped = 0;
    auto colour = [&](size_t at) {
        const uint32_t rgb = BigEndian32(data, at);
        ++mapped;
        return NearestStandardColour(rgb >> 16 & 255, rgb >> 8 & 255, rgb & 255);
    };
    for (size_t i = kHeader; i < data.size(); ++i) {
        uint8_t c = data[i];
        if (c == 1) {  // position: row, then column, 32 bits each
            if (i + 8 >= data.size()) break;
            grid.y =
                static_cast<int>(std::min<uint32_t>(BigEndian32(data, i + 1), kMaxArtRows - 1));
            grid.x = static_cast<int>(std::min<uint32_t>(BigEndian32(data, i + 5), kColumns - 1));
            i += 8;
            continue;
        }
        if (c == 2 || c == 4 || c == 6) {  // a character with a new foreground, background, both
            const size_t need = c == 6 ? 9 : 5;
            if (i + need >= data.size()) break;
            const uint8_t character = data[i + 1];
            if (c == 2) fg = colour(i + 2);
            if (c == 4) bg = colour(i + 2);
            if (c == 6) {
                fg = colour(i + 2);
                bg = colour(i + 6);
            }
            i += need;
            c = character;
        }
        grid.Put(c, static_cast<uint8_t>(bg << 4 | fg));
    }
    grid.Finish();
    if (art.height == 0) {
        error = "the picture draws nothing";
        return false;
    }
    art.format = "TundraDraw";
    art.iceColours = true;  // backgrounds of any colour
    art.extendedColours = mapped;
    if (mapped > 0) {
        art.warnings.push_back(std::to_string(mapped) +
                               " 24-bit colour(s) mapped to the nearest of the 16 colours");
    }
    return true;
}

}  // namespace authoring
