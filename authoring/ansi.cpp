// ANSI art: characters drawn at a cursor on a grid as wide as the art, with the escape sequences
// DOS art uses (colours and attributes, cursor moves, erasing), wrapping at the right edge and
// ending at Ctrl-Z. The same interpreter reads CP437 bytes and UTF-8 mapped back to CP437, in
// place: the file's bytes are all the text it keeps.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "authoring/art.h"
#include "authoring/input.h"
#include "authoring/text.h"

namespace authoring {

namespace {

// The escape character that makes Run hand over to Sequence; ReadAnsi also looks for it to tell
// "ANSI" from "text".
constexpr char32_t kEscape = 0x1B;
constexpr char32_t kEndOfFile = 0x1A;
constexpr int kTabStop = 8;
constexpr int kMaxListedUnmapped = 8;

// ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan, white) as VGA indices.
constexpr uint8_t kVgaFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
    int r, g, b;
};

// Scales the 6-bit components to 0..255 with integer division, so 21 becomes 85, 42 becomes 170
// and 63 becomes 255. The index must lie in 0..15, as three bytes are read per colour.
Rgb StandardColour(int index) {
    auto eight = [](uint8_t six) { return six * 255 / 63; };
    return {eight(kStandardColours[index * 3]), eight(kStandardColours[index * 3 + 1]),
            eight(kStandardColours[index * 3 + 2])};
}

// The nearest of the 16 colours (VGA index) to an 8-bit colour.
uint8_t NearestColour(Rgb c) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        const Rgb s = StandardColour(i);
        // Squared distance orders colours as the true distance would, without a root. The strict
        // comparison below keeps the lower index when two colours are equally near.
        const long d = long{c.r - s.r} * (c.r - s.r) + long{c.g - s.g} * (c.g - s.g) +
                       long{c.b - s.b} * (c.b - s.b);
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

}  // namespace

uint8_t NearestStandardColour(int red, int green, int blue) {
    return NearestColour({red, green, blue});
}

namespace {

// A colour of the 256-colour palette terminals use: the 16 first, a 6x6x6 cube, 24 greys.
uint8_t NearestOf256(int n) {
    if (n < 8) return kVgaFromAnsi[n];
    if (n < 16) return static_cast<uint8_t>(kVgaFromAnsi[n - 8] | 8);
    if (n < 232) {
        static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
        // The cube counts in base 6 with red as the highest digit: 208 gives v = 192, digits 5, 2
        // and 0, and so the colour 255, 135, 0.
        const int v = n - 16;
        return NearestColour({kLevels[v / 36], kLevels[v / 6 % 6], kLevels[v % 6]});
    }
    const int grey = 8 + (n - 232) * 10;
    return NearestColour({grey, grey, grey});
}

// The rows that erases took whole, as a segment tree over the rows: each node holds the newest
// erase that covered all of its rows, and is always newer than those below it (an erase that
// covers a node in part first hands the node's own down to its two halves). The newest erase of
// a row is then the first one met on the way down to it.
class RowErases {
  public:
    struct Mark {
        uint64_t stamp = 0;  // 0: none
        Cell blank;
    };

    void Assign(int first, int last, Mark mark) {
        if (nodes_.empty()) nodes_.resize(2 * kLeaves);
        Assign(1, 0, kLeaves - 1, first, last, mark);
    }

    Mark Newest(int row) const {
        if (nodes_.empty()) return {};
        size_t node = 1;
        int low = 0, high = kLeaves - 1;
        for (;;) {
            if (nodes_[node].stamp != 0 || low == high) return nodes_[node];
            const int middle = (low + high) / 2;
            node = 2 * node + (row > middle ? 1 : 0);
            (row > middle ? low : high) = row > middle ? middle + 1 : middle;
        }
    }

  private:
    static constexpr int kLeaves = 16384;
    static_assert(kLeaves >= kMaxArtRows);

    void Assign(size_t node, int low, int high, int first, int last, const Mark& mark) {
        if (last < low || high < first) return;
        if (first <= low && high <= last) {
            nodes_[node] = mark;
            return;
        }
        if (nodes_[node].stamp != 0) {
            nodes_[2 * node] = nodes_[2 * node + 1] = nodes_[node];
            nodes_[node] = Mark{};
        }
        const int middle = (low + high) / 2;
        Assign(2 * node, low, middle, first, last, mark);
        Assign(2 * node + 1, middle + 1, high, first, last, mark);
    }

    std::vector<Mark> nodes_;  // from 1, the children of n at 2n and 2n + 1
};

// Reads the art from its bytes. What an erase blanks is not written at once: a row keeps the
// span of cells drawn in it since it was last blanked whole, the rest of it being that blank (or
// the empty cell of a row never blanked), and an erase of whole rows is one mark on the rows it
// takes. So each erase costs what was drawn since, however large the art, and the cells are
// written out once at the end.
class Interpreter {
  public:
    Interpreter(Art& art, int width) : art_(art), width_(width) {
        art_.width = width;
        art_.height = 0;
        art_.cells.clear();
    }

    // Runs the art up to its end or its Ctrl-Z; `utf8`: the bytes are UTF-8 (checked before).
    void Run(std::span<const uint8_t> text, bool utf8) {
        text_ = text;
        utf8_ = utf8;
        for (size_t i = 0; i < text.size();) {
            size_t next = 0;
            const char32_t c = At(i, next);
            if (c == kEndOfFile) break;
            if (c == kEscape) {
                i = Sequence(i);
                continue;
            }
            switch (c) {
                case '\r':
                    x_ = 0;
                    break;
                case '\n':
                    x_ = 0;
                    Down(1);
                    break;
                case '\t':
                    x_ = std::min((x_ / kTabStop + 1) * kTabStop, width_ - 1);
                    break;
                default:
                    Put(utf8 ? Map(c) : static_cast<uint8_t>(c));
                    break;
            }
            i = next;
        }
        Finish();
    }

    std::vector<std::string> unmapped;
    int unmappedCount = 0;

  private:
    // What a row holds: cells [first, end) as drawn, the others `blank`.
    struct Row {
        uint64_t stamp = 0;  // when it was last blanked whole (or added)
        Cell blank;
        int first = 0, end = 0;
        bool written = false;  // its cells were written since it was added (else all are Cell{})
    };

    // The character at text_[at]; `next` is where the one after it starts.
    char32_t At(size_t at, size_t& next) const {
        if (!utf8_) {
            next = at + 1;
            return text_[at];
        }
        char32_t c = 0;
        next = at + std::max<size_t>(DecodeUtf8At(text_, at, c), 1);
        return c;
    }

    // Packs the state as a text-mode attribute: foreground in the low four bits, background in the
    // high four. Bold and blink are kept apart from the colours and joined here, so switching them
    // off brings the plain colour back. Bold with 6 on 0 gives 0x0E; 7 on 0 with bold and reverse
    // gives 0x78.
    uint8_t Attribute() const {
        uint8_t f = static_cast<uint8_t>(fg_ | (bold_ ? 8 : 0));
        uint8_t b = static_cast<uint8_t>(bg_ | (blink_ ? 8 : 0));
        if (reverse_) {
            // The colours change places; intensity stays with the foreground, blink with the
            // background.
            const uint8_t nf = static_cast<uint8_t>((b & 7) | (f & 8));
            const uint8_t nb = static_cast<uint8_t>((f & 7) | (b & 8));
            f = nf;
            b = nb;
        }
        return static_cast<uint8_t>(b << 4 | f);
    }

    uint8_t Map(char32_t c) {
        if (c < 0x80) return static_cast<uint8_t>(c);
        const int code = Cp437FromUnicode(c);
        if (code >= 0) return static_cast<uint8_t>(code);
        ++unmappedCount;
        if (static_cast<int>(unmapped.size()) < kMaxListedUnmapped) {
            unmapped.push_back(CodePointName(c) + " at column " + std::to_string(x_ + 1) +
                               ", row " + std::to_string(y_ + 1));
        }
        return '?';
    }

    void Grow(int row) {
        if (row < art_.height) return;
        // Growth stops at the largest art, so the cells are never held twice over that.
        const size_t cells = static_cast<size_t>(row + 1) * width_;
        if (cells > art_.cells.capacity()) {
            const size_t largest = static_cast<size_t>(kMaxArtRows) * width_;
            art_.cells.reserve(std::min(largest, std::max(cells, 2 * art_.cells.capacity())));
        }
        art_.cells.resize(cells, Cell{});
        rows_.resize(static_cast<size_t>(row) + 1, Row{});
        for (int r = art_.height; r <= row; ++r) rows_[r].stamp = ++clock_;
        art_.height = row + 1;
    }

    // The row as it stands, after any erase of whole rows since it was last blanked.
    Row& Current(int row) {
        Row& r = rows_[row];
        if (r.stamp < lastWholeRows_) {
            const RowErases::Mark mark = erases_.Newest(row);
            if (mark.stamp > r.stamp) r = Row{++clock_, mark.blank, 0, 0, r.written};
        }
        return r;
    }

    void Fill(int row, int first, int end, Cell cell) {
        rows_[row].written = true;
        Cell* cells = &art_.at(0, row);
        std::fill(cells + first, cells + end, cell);
    }

    // Makes cells [first, end) of a row hold what they show, to be written.
    void Open(int row, int first, int end) {
        Row& r = Current(row);
        if (r.first == r.end) {
            Fill(row, first, end, r.blank);
            r.first = first;
            r.end = end;
            return;
        }
        if (first < r.first) {
            Fill(row, first, r.first, r.blank);
            r.first = first;
        }
        if (end > r.end) {
            Fill(row, r.end, end, r.blank);
            r.end = end;
        }
    }

    void Put(uint8_t character) {
        Grow(y_);
        Open(y_, x_, x_ + 1);
        art_.at(x_, y_) = Cell{character, Attribute()};
        if (++x_ >= width_) {
            x_ = 0;
            Down(1);
        }
    }

    void Down(int n) { y_ = std::min(y_ + n, kMaxArtRows - 1); }

    void EraseRow(int row, int first, int last, Cell blank) {
        if (first > last) return;
        if (first == 0 && last == width_ - 1) {
            rows_[row] = Row{++clock_, blank, 0, 0, rows_[row].written};
            return;
        }
        Open(row, first, last + 1);
        Fill(row, first, last + 1, blank);
    }

    // Blanks from (fromColumn, fromRow) to (toColumn, toRow), both included, in the rows the art
    // has.
    void Erase(int fromColumn, int fromRow, int toColumn, int toRow) {
        const Cell blank{' ', Attribute()};
        const int last = std::min(toRow, art_.height - 1);
        if (fromRow > last) return;
        EraseRow(fromRow, fromColumn, fromRow == toRow ? toColumn : width_ - 1, blank);
        if (last == fromRow) return;
        const int lastWhole = last == toRow ? last - 1 : last;
        if (lastWhole > fromRow) {
            lastWholeRows_ = ++clock_;
            erases_.Assign(fromRow + 1, lastWhole, {lastWholeRows_, blank});
        }
        if (last == toRow) EraseRow(toRow, 0, toColumn, blank);
    }

    // Writes out the blanks of every row (a row never written holds them already when they are
    // empty cells).
    void Finish() {
        const Cell empty;
        for (int row = 0; row < art_.height; ++row) {
            const Row& r = Current(row);
            if (!r.written && r.blank.character == empty.character &&
                r.blank.attribute == empty.attribute)
                continue;
            if (r.first == r.end) {
                Fill(row, 0, width_, r.blank);
            } else {
                Fill(row, 0, r.first, r.blank);
                Fill(row, r.end, width_, r.blank);
            }
        }
    }

    // One escape sequence starting at text_[at]; returns where the character after it starts.
    // Its characters are ASCII in either encoding, but for the one that ends a malformed
    // sequence, which is taken with it.
    size_t Sequence(size_t at) {
        const std::span<const uint8_t> text = text_;
        if (at + 1 >= text.size() || text[at + 1] != '[') {
            ++art_.unknownSequences;
            return at + 1;
        }
        size_t i = at + 2;
        bool isPrivate = false;
        if (i < text.size() && (text[i] == '?' || text[i] == '=' || text[i] == '>')) {
            isPrivate = true;
            ++i;
        }
        std::vector<int> params;
        int value = -1;
        for (; i < text.size(); ++i) {
            const uint8_t c = text[i];
            if (c >= '0' && c <= '9') {
                value = std::min((value < 0 ? 0 : value) * 10 + static_cast<int>(c - '0'), 99999);
            } else if (c == ';') {
                params.push_back(value);
                value = -1;
            } else if (c >= 0x20 && c <= 0x2F) {
                isPrivate = true;  // intermediate bytes: no sequence of DOS art
            } else {
                break;
            }
        }
        if (i >= text.size() || text[i] < 0x40 || text[i] > 0x7E) {
            ++art_.unknownSequences;
            size_t next = text.size();
            if (i < text.size()) At(i, next);
            return next;
        }
        params.push_back(value);
        if (isPrivate) {
            ++art_.unknownSequences;
            return i + 1;
        }
        auto param = [&](size_t k, int fallback) {
            return k < params.size() && params[k] >= 0 ? params[k] : fallback;
        };
        const int n = std::max(param(0, 1), 1);
        switch (text[i]) {
            case 'A':
                y_ = std::max(y_ - n, 0);
                break;
            case 'B':
                Down(n);
                break;
            case 'C':
                x_ = std::min(x_ + n, width_ - 1);
                break;
            case 'D':
                x_ = std::max(x_ - n, 0);
                break;
            case 'H':
            case 'f':
                y_ = std::min(std::max(param(0, 1), 1), kMaxArtRows) - 1;
                x_ = std::min(std::max(param(1, 1), 1), width_) - 1;
                break;
            case 's':
                savedX_ = x_;
                savedY_ = y_;
                break;
            case 'u':
                x_ = savedX_;
                y_ = savedY_;
                break;
            case 'J':
                switch (param(0, 0)) {
                    case 0:
                        Erase(x_, y_, width_ - 1, art_.height - 1);
                        break;
                    case 1:
                        Erase(0, 0, x_, y_);
                        break;
                    default:  // the whole screen, cursor home
                        Erase(0, 0, width_ - 1, art_.height - 1);
                        x_ = y_ = 0;
                        break;
                }
                break;
            case 'K':
                Grow(y_);
                switch (param(0, 0)) {
                    case 0:
                        Erase(x_, y_, width_ - 1, y_);
                        break;
                    case 1:
                        Erase(0, y_, x_, y_);
                        break;
                    default:
                        Erase(0, y_, width_ - 1, y_);
                        break;
                }
                break;
            case 'm':
                Sgr(params);
                break;
            case 't':  // PabloDraw's 24-bit colour: 0 the background, 1 the foreground
                if (params.size() == 4 && (params[0] == 0 || params[0] == 1)) {
                    auto channel = [&](size_t j) { return std::clamp(params[j], 0, 255); };
                    (params[0] == 1 ? fg_ : bg_) =
                        NearestColour({channel(1), channel(2), channel(3)});
                    ++art_.extendedColours;
                } else {
                    ++art_.unknownSequences;
                }
                break;
            default:
                ++art_.unknownSequences;
                break;
        }
        return i + 1;
    }

    // Applies parameters from left to right, an empty one as 0, so 0;1;33 resets, sets bold and
    // then picks colour 6. One sequence adds at most one to unknownSequences here.
    void Sgr(const std::vector<int>& params) {
        bool unknown = false;
        for (size_t k = 0; k < params.size(); ++k) {
            const int p = params[k] < 0 ? 0 : params[k];
            if (p == 0) {
                fg_ = 7;
                bg_ = 0;
                bold_ = blink_ = reverse_ = false;
            } else if (p == 1) {
                bold_ = true;
            } else if (p == 5 || p == 6) {
                blink_ = true;
            } else if (p == 7) {
                reverse_ = true;
            } else if (p == 22) {
                bold_ = false;
            } else if (p == 25) {
                blink_ = false;
            } else if (p == 27) {
                reverse_ = false;
            } else if (p >= 30 && p <= 37) {
                fg_ = kVgaFromAnsi[p - 30];
            } else if (p == 39) {
                fg_ = 7;
            } else if (p >= 40 && p <= 47) {
                bg_ = kVgaFromAnsi[p - 40];
            } else if (p == 49) {
                bg_ = 0;
            } else if (p >= 90 && p <= 97) {
                fg_ = static_cast<uint8_t>(kVgaFromAnsi[p - 90] | 8);
            } else if (p >= 100 && p <= 107) {
                bg_ = static_cast<uint8_t>(kVgaFromAnsi[p - 100] | 8);
            } else if ((p == 38 || p == 48) && k + 1 < params.size()) {
                uint8_t colour = 0;
                // The short form takes three parameters, 38;5;n, and the long one five,
                // 38;2;r;g;b. k moves past those used, or they would be read as settings of their
                // own.
                if (params[k + 1] == 5 && k + 2 < params.size()) {
                    colour = NearestOf256(std::clamp(params[k + 2], 0, 255));
                    k += 2;
                } else if (params[k + 1] == 2 && k + 4 < params.size()) {
                    auto channel = [&](size_t j) { return std::clamp(params[j], 0, 255); };
                    colour = NearestColour({channel(k + 2), channel(k + 3), channel(k + 4)});
                    k += 4;
                } else {
                    unknown = true;
                    break;
                }
                ++art_.extendedColours;
                (p == 38 ? fg_ : bg_) = colour;
            } else {
                unknown = true;
            }
        }
        if (unknown) ++art_.unknownSequences;
    }

    Art& art_;
    int width_;
    std::span<const uint8_t> text_;
    bool utf8_ = false;
    std::vector<Row> rows_;  // one a row of the art
    RowErases erases_;
    uint64_t clock_ = 0;          // stamps of rows and erases, in the order they happen
    uint64_t lastWholeRows_ = 0;  // the stamp of the last erase of whole rows
    int x_ = 0, y_ = 0;
    int savedX_ = 0, savedY_ = 0;
    uint8_t fg_ = 7, bg_ = 0;
    bool bold_ = false, blink_ = false, reverse_ = false;
};

}  // namespace

bool ReadAnsi(std::span<const uint8_t> data, bool utf8, int width, Art& art, std::string& error) {
    if (width <= 0 || width > kMaxArtColumns) {
        error = "ANSI art " + std::to_string(width) + " columns wide cannot be read";
        return false;
    }
    if (!CheckInputSize(data, kPictureInput, error)) return false;
    std::span<const uint8_t> text = data;
    if (utf8) {
        if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF)
            text = text.subspan(3);
        if (!IsUtf8(text)) {
            error = "the picture is not valid UTF-8";
            return false;
        }
    }
    Interpreter interpreter(art, width);
    interpreter.Run(text, utf8);
    if (interpreter.unmappedCount > 0) {
        error = std::to_string(interpreter.unmappedCount) +
                " character(s) have no form in code page 437: ";
        for (size_t k = 0; k < interpreter.unmapped.size(); ++k)
            error += (k ? "; " : "") + interpreter.unmapped[k];
        if (interpreter.unmappedCount > static_cast<int>(interpreter.unmapped.size()))
            error += "; ...";
        return false;
    }
    if (art.height == 0) {
        error = "the picture draws nothing";
        return false;
    }
    const bool escapes = std::find(text.begin(), text.end(), kEscape) != text.end();
    art.format = std::string(utf8 ? "UTF-8 " : "") + (escapes ? "ANSI" : "text");
    if (art.unknownSequences > 0) {
        art.warnings.push_back(std::to_string(art.unknownSequences) +
                               " escape sequence(s) not used by DOS art were skipped");
    }
    if (art.extendedColours > 0) {
        art.warnings.push_back(std::to_string(art.extendedColours) +
                               " 256-colour or true-colour setting(s) mapped to the nearest of "
                               "the 16 colours");
    }
    return true;
}

}  // namespace authoring
