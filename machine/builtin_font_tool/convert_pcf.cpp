// Build-time converter of the card's built-in character set: reads an 8x16 X11 PCF bitmap font
// (gzip-compressed, as Debian ships them) with a code page 437 encoding, fills the glyphs that
// font lacks from a Unicode PCF font of the same design, and writes a C++ source holding the 256
// glyphs of 16 rows (bit 7 the leftmost dot) and the font's licence text.
//
// Usage: convert_pcf CP437.pcf.gz UNICODE.pcf.gz LICENSE.txt OUTPUT.cpp
// Extra glyphs: each character code without a glyph in the CP437 font is taken from the Unicode
// font at the code point listed in kFallbacks; code 00h stays blank.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 16;

// Character codes the CP437 font has no glyph for, and the Unicode code point drawn instead.
constexpr std::array<std::pair<uint8_t, uint32_t>, 2> kFallbacks = {{
    {0x07, 0x2022},  // bullet
    {0x0E, 0x266B},  // beamed eighth notes
}};

// PCF table types.
constexpr uint32_t kPcfAccelerators = 1u << 1;
constexpr uint32_t kPcfMetrics = 1u << 2;
constexpr uint32_t kPcfBitmaps = 1u << 3;
constexpr uint32_t kPcfBdfEncodings = 1u << 5;
constexpr uint32_t kPcfBdfAccelerators = 1u << 8;
// PCF format bits.
constexpr uint32_t kPcfCompressedMetrics = 0x100;
constexpr uint32_t kPcfByteOrderMsb = 1u << 2;
constexpr uint32_t kPcfBitOrderMsb = 1u << 3;

std::vector<uint8_t> ReadGzip(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> bytes;
    std::array<uint8_t, 65536> buffer;
    for (;;) {
        const int n = gzread(file, buffer.data(), buffer.size());
        if (n < 0) {
            gzclose(file);
            throw std::runtime_error("cannot decompress " + path);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    gzclose(file);
    return bytes;
}

struct Metric {
    int leftBearing, rightBearing, width, ascent, descent;
};

// A PCF font: glyph metrics, bitmaps and the encoding map, with every read bounds-checked.
class PcfFont {
  public:
    PcfFont(std::vector<uint8_t> bytes, std::string name)
        : data_(std::move(bytes)), name_(std::move(name)) {
        if (data_.size() < 8 || data_[0] != 1 || data_[1] != 'f' || data_[2] != 'c' ||
            data_[3] != 'p') {
            Fail("not a PCF font");
        }
        const uint32_t tables = Le32(4);
        for (uint32_t i = 0; i < tables; ++i) {
            const size_t at = 8 + i * 16;
            tables_[Le32(at)] = {Le32(at + 4), Le32(at + 8), Le32(at + 12)};
        }
        ReadAccelerators();
        ReadMetrics();
        ReadBitmaps();
        ReadEncodings();
    }

    // The glyph for `code` (byte1 << 8 | byte2) as 16 rows, or nothing when the font has none.
    std::optional<std::array<uint8_t, kHeight>> Glyph(uint32_t code) const {
        const auto found = encoding_.find(code);
        if (found == encoding_.end()) return std::nullopt;
        const uint32_t index = found->second;
        if (index >= metrics_.size() || index >= offsets_.size()) Fail("glyph index out of range");
        const Metric& m = metrics_[index];
        const int columns = m.rightBearing - m.leftBearing;
        if (m.width != kWidth || columns < 0 || m.leftBearing < 0 || m.rightBearing > kWidth) {
            Fail("glyph " + std::to_string(code) + " is not " + std::to_string(kWidth) +
                 " dots wide");
        }
        std::array<uint8_t, kHeight> rows{};
        const int stride = ((columns + 7) / 8 + glyphPad_ - 1) / glyphPad_ * glyphPad_;
        const int top = fontAscent_ - m.ascent;
        for (int y = 0; y < m.ascent + m.descent; ++y) {
            const int row = top + y;
            if (row < 0 || row >= kHeight)
                Fail("glyph " + std::to_string(code) + " is taller than 16 rows");
            uint32_t bits = 0;  // the row's first byte, leftmost dot in bit 7
            const size_t at = bitmapStart_ + offsets_[index] + static_cast<size_t>(y) * stride;
            bits = Byte(ByteInUnit(at));
            if (!bitOrderMsb_) bits = Reverse(static_cast<uint8_t>(bits));
            rows[row] = static_cast<uint8_t>(bits >> m.leftBearing);
        }
        return rows;
    }

    int Ascent() const { return fontAscent_; }
    int Descent() const { return fontDescent_; }

  private:
    struct Table {
        uint32_t format, size, offset;
    };

    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error(name_ + ": " + what);
    }

    uint8_t Byte(size_t at) const {
        if (at >= data_.size()) Fail("truncated");
        return data_[at];
    }
    uint32_t Le32(size_t at) const {
        return Byte(at) | Byte(at + 1) << 8 | Byte(at + 2) << 16 |
               static_cast<uint32_t>(Byte(at + 3)) << 24;
    }
    uint32_t Word32(size_t at, bool msb) const {
        return msb ? static_cast<uint32_t>(Byte(at)) << 24 | Byte(at + 1) << 16 |
                         Byte(at + 2) << 8 | Byte(at + 3)
                   : Le32(at);
    }
    int Word16(size_t at, bool msb) const {
        const uint16_t v = msb ? static_cast<uint16_t>(Byte(at) << 8 | Byte(at + 1))
                               : static_cast<uint16_t>(Byte(at) | Byte(at + 1) << 8);
        return static_cast<int16_t>(v);
    }
    static uint8_t Reverse(uint8_t b) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((b >> i) & 1) << (7 - i));
        return r;
    }
    // Bitmaps are stored in scan units of 1, 2 or 4 bytes; when the byte order differs from the
    // bit order, the bytes of a unit are swapped relative to the dot order.
    size_t ByteInUnit(size_t at) const {
        if (scanUnit_ == 1 || byteOrderMsb_ == bitOrderMsb_) return at;
        const size_t unitStart = at - (at - bitmapStart_) % scanUnit_;
        return unitStart + (scanUnit_ - 1 - (at - unitStart));
    }

    const Table& Find(uint32_t type) const {
        const auto found = tables_.find(type);
        if (found == tables_.end()) Fail("missing table " + std::to_string(type));
        return found->second;
    }

    void ReadAccelerators() {
        auto found = tables_.find(kPcfBdfAccelerators);
        if (found == tables_.end()) found = tables_.find(kPcfAccelerators);
        if (found == tables_.end()) Fail("missing accelerators");
        const size_t at = found->second.offset;
        const bool msb = (Le32(at) & kPcfByteOrderMsb) != 0;
        fontAscent_ = static_cast<int>(Word32(at + 12, msb));
        fontDescent_ = static_cast<int>(Word32(at + 16, msb));
    }

    void ReadMetrics() {
        const size_t at = Find(kPcfMetrics).offset;
        const uint32_t format = Le32(at);
        const bool msb = (format & kPcfByteOrderMsb) != 0;
        if (format & kPcfCompressedMetrics) {
            const int count = Word16(at + 4, msb) & 0xFFFF;
            for (int i = 0; i < count; ++i) {
                const size_t m = at + 6 + static_cast<size_t>(i) * 5;
                metrics_.push_back({Byte(m) - 0x80, Byte(m + 1) - 0x80, Byte(m + 2) - 0x80,
                                    Byte(m + 3) - 0x80, Byte(m + 4) - 0x80});
            }
        } else {
            const uint32_t count = Word32(at + 4, msb);
            for (uint32_t i = 0; i < count; ++i) {
                const size_t m = at + 8 + static_cast<size_t>(i) * 12;
                metrics_.push_back({Word16(m, msb), Word16(m + 2, msb), Word16(m + 4, msb),
                                    Word16(m + 6, msb), Word16(m + 8, msb)});
            }
        }
    }

    void ReadBitmaps() {
        const size_t at = Find(kPcfBitmaps).offset;
        const uint32_t format = Le32(at);
        const bool msb = (format & kPcfByteOrderMsb) != 0;
        byteOrderMsb_ = msb;
        bitOrderMsb_ = (format & kPcfBitOrderMsb) != 0;
        glyphPad_ = 1 << (format & 3);
        scanUnit_ = 1u << ((format >> 4) & 3);
        const uint32_t count = Word32(at + 4, msb);
        for (uint32_t i = 0; i < count; ++i) offsets_.push_back(Word32(at + 8 + i * 4, msb));
        bitmapStart_ = at + 8 + count * 4 + 16;  // after the four bitmap-size words
    }

    void ReadEncodings() {
        const size_t at = Find(kPcfBdfEncodings).offset;
        const bool msb = (Le32(at) & kPcfByteOrderMsb) != 0;
        const int minByte2 = Word16(at + 4, msb), maxByte2 = Word16(at + 6, msb);
        const int minByte1 = Word16(at + 8, msb), maxByte1 = Word16(at + 10, msb);
        size_t index = at + 14;
        for (int b1 = minByte1; b1 <= maxByte1; ++b1) {
            for (int b2 = minByte2; b2 <= maxByte2; ++b2, index += 2) {
                const uint32_t glyph = static_cast<uint16_t>(Word16(index, msb));
                if (glyph != 0xFFFF) encoding_[static_cast<uint32_t>(b1 << 8 | b2)] = glyph;
            }
        }
    }

    std::vector<uint8_t> data_;
    std::string name_;
    std::map<uint32_t, Table> tables_;
    std::vector<Metric> metrics_;
    std::vector<uint32_t> offsets_;
    std::map<uint32_t, uint32_t> encoding_;
    size_t bitmapStart_ = 0;
    int glyphPad_ = 1;
    uint32_t scanUnit_ = 1;
    bool byteOrderMsb_ = true, bitOrderMsb_ = true;
    int fontAscent_ = 0, fontDescent_ = 0;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: convert_pcf CP437.pcf.gz UNICODE.pcf.gz LICENSE.txt OUTPUT.cpp\n");
        return 2;
    }
    try {
        const PcfFont dos(ReadGzip(argv[1]), argv[1]);
        const PcfFont unicode(ReadGzip(argv[2]), argv[2]);
        if (dos.Ascent() + dos.Descent() != kHeight ||
            unicode.Ascent() + unicode.Descent() != kHeight) {
            throw std::runtime_error("the fonts must be 16 rows high");
        }
        std::array<std::array<uint8_t, kHeight>, 256> glyphs{};
        for (int c = 1; c < 256; ++c) {
            if (auto g = dos.Glyph(static_cast<uint32_t>(c))) glyphs[c] = *g;
        }
        for (const auto& [code, codePoint] : kFallbacks) {
            if (dos.Glyph(code)) continue;
            const auto g = unicode.Glyph(codePoint);
            if (!g)
                throw std::runtime_error("the Unicode font has no glyph U+" +
                                         std::to_string(codePoint));
            glyphs[code] = *g;
        }
        const std::string license = ReadText(argv[3]);

        std::ostringstream out;
        out << "// Generated by convert_pcf from " << argv[1] << " and " << argv[2]
            << "; do not edit.\n"
            << "#include \"machine/builtin_font.h\"\n\nnamespace machine {\n\n"
            << "const uint8_t kBuiltinFont8x16[4096] = {\n";
        for (int c = 0; c < 256; ++c) {
            out << "   ";
            for (int r = 0; r < kHeight; ++r) {
                char hex[8];
                std::snprintf(hex, sizeof hex, " 0x%02X,", glyphs[c][r]);
                out << hex;
            }
            char comment[16];
            std::snprintf(comment, sizeof comment, "  // %02Xh\n", c);
            out << comment;
        }
        out << "};\n\nconst char kBuiltinFontLicense[] =\n";
        std::string line;
        std::istringstream lines(license);
        while (std::getline(lines, line)) {
            out << "    \"";
            for (char ch : line) {
                if (ch == '"' || ch == '\\') out << '\\';
                if (ch != '\r') out << ch;
            }
            out << "\\n\"\n";
        }
        out << "    \"\";\n\n}  // namespace machine\n";

        std::ofstream file(argv[4], std::ios::binary);
        file << out.str();
        file.close();
        if (!file) throw std::runtime_error(std::string("cannot write ") + argv[4]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "convert_pcf: %s\n", e.what());
        return 1;
    }
    return 0;
}
