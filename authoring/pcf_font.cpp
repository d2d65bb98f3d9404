// PCF layout: a table of contents of typed tables; each table begins with its own format
// word (always little-endian) that says the byte order, bit order and row padding of the rest.
#include "authoring/pcf_font.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace authoring {

namespace {

// Table types are single bits, yet Decode's lookup compares them for equality, so an entry that
// combined two bits would match neither.
constexpr uint32_t kPcfMetrics = 1u << 2;
constexpr uint32_t kPcfBitmaps = 1u << 3;
constexpr uint32_t kPcfEncodings = 1u << 5;
constexpr uint32_t kPcfAccelerators = 1u << 1;
constexpr uint32_t kPcfBdfAccelerators = 1u << 8;

// These flags belong to a table's format word, not its type. The word's low two bits have no
// constant here: Decode masks them out with 3 as the row padding exponent.
constexpr uint32_t kFormatMsbByte = 1u << 2;
constexpr uint32_t kFormatMsbBit = 1u << 3;
constexpr uint32_t kFormatCompressedMetrics = 0x100;

// Decode fills this from four successive reads, so the field order must stay the order of an entry
// in the file.
struct Table {
    uint32_t type = 0, format = 0, size = 0, offset = 0;
};

// Bounds-checked cursor over one table.
class Reader {
  public:
    // Both positions count from the start of `data`, not of the table. Reads are checked against
    // `end` alone, so it must not pass the end of `data`; Decode shortens table sizes to keep that
    // true.
    Reader(std::span<const uint8_t> data, size_t at, size_t end)
        : data_(data), at_(at), end_(end) {}
    // Failure sticks: after one read past the end, all later reads give 0 and the position stays
    // put. A caller can therefore read a run of fields and check once, before using them.
    bool ok() const { return ok_; }
    void SetBigEndian(bool big) { big_ = big; }
    uint32_t U32() { return Read(4); }
    uint32_t U16() { return Read(2); }
    uint32_t U8() { return Read(1); }
    int32_t S32() { return static_cast<int32_t>(U32()); }
    int16_t S16() { return static_cast<int16_t>(U16()); }
    // For the fields that are little-endian whatever the table's format says; the reader's own
    // byte order is put back afterwards.
    uint32_t LittleU32() {
        const bool saved = big_;
        big_ = false;
        const uint32_t v = U32();
        big_ = saved;
        return v;
    }
    size_t position() const { return at_; }

  private:
    // Bytes 01 02 read as 0x0102 (258) in big-endian order and as 0x0201 (513) in little-endian
    // order.
    uint32_t Read(int n) {
        if (!ok_ || at_ + n > end_) {
            ok_ = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint32_t b = data_[at_ + i];
            v |= big_ ? b << (8 * (n - 1 - i)) : b << (8 * i);
        }
        at_ += n;
        return v;
    }
    std::span<const uint8_t> data_;
    size_t at_, end_;
    bool big_ = false;
    bool ok_ = true;
};

// In pixels from the glyph's origin on the baseline. The stored bitmap covers only the ink:
// rightBearing - leftBearing columns by ascent + descent rows.
struct Metric {
    int leftBearing = 0, rightBearing = 0, width = 0, ascent = 0, descent = 0;
};

// Decodes the glyphs whose encoding `wanted` accepts; `put` receives each one's rows.
bool Decode(std::span<const uint8_t> data, const std::function<bool(uint32_t)>& wanted,
            const std::function<void(uint32_t, const PcfGlyphRows&)>& put, PcfGlyphs& glyphs,
            std::string& error) {
    Reader head(data, 0, data.size());
    if (head.LittleU32() != 0x70636601u) {  // "\1fcp"
        error = "not a PCF font";
        return false;
    }
    const uint32_t count = head.LittleU32();
    // The bound stops a damaged count from driving the loop below.
    if (!head.ok() || count > 64) {
        error = "bad PCF table of contents";
        return false;
    }
    std::vector<Table> tables;
    for (uint32_t i = 0; i < count; ++i) {
        // Braces make the four reads run left to right; the same calls as function arguments would
        // have no fixed order.
        Table t{head.LittleU32(), head.LittleU32(), head.LittleU32(), head.LittleU32()};
        // The offset check also keeps the subtraction below from wrapping. An offset equal to the
        // file size passes, but leaves an empty table whose first read fails.
        if (!head.ok() || t.offset > data.size()) {
            error = "PCF table outside the file";
            return false;
        }
        // Writers round a table's size up; the last table may claim bytes past the end.
        t.size = std::min<uint32_t>(t.size, static_cast<uint32_t>(data.size() - t.offset));
        tables.push_back(t);
    }
    // The first table of a type wins. The pointers stay valid because `tables` no longer grows.
    auto find = [&](uint32_t type) -> const Table* {
        for (const Table& t : tables)
            if (t.type == type) return &t;
        return nullptr;
    };
    // Reads the format word little-endian, then switches the reader to the byte order it names,
    // leaving it at the table's first field.
    auto open = [&](const Table& t, uint32_t& format) {
        Reader r(data, t.offset, t.offset + t.size);
        format = r.LittleU32();
        r.SetBigEndian((format & kFormatMsbByte) != 0);
        return r;
    };

    const Table* accel = find(kPcfBdfAccelerators);
    if (accel == nullptr) accel = find(kPcfAccelerators);
    const Table* metricsTable = find(kPcfMetrics);
    const Table* bitmapsTable = find(kPcfBitmaps);
    const Table* encodingsTable = find(kPcfEncodings);
    if (accel == nullptr || metricsTable == nullptr || bitmapsTable == nullptr ||
        encodingsTable == nullptr) {
        error = "PCF font lacks accelerators, metrics, bitmaps or encodings";
        return false;
    }

    uint32_t format = 0;
    {
        Reader r = open(*accel, format);
        for (int i = 0; i < 8; ++i) r.U8();  // flags and padding
        const int32_t ascent = r.S32();
        const int32_t descent = r.S32();
        if (!r.ok()) {
            error = "truncated PCF accelerators";
            return false;
        }
        // Both come straight from the file: bound each before adding them.
        if (ascent < 0 || ascent > kMaxFontLines || descent < -kMaxFontLines ||
            descent > kMaxFontLines) {
            error = "PCF font ascent " + std::to_string(ascent) + " and descent " +
                    std::to_string(descent) + " do not fit a " + std::to_string(kMaxFontLines) +
                    "-row cell";
            return false;
        }
        glyphs.fontAscent = ascent;
        glyphs.fontDescent = descent;
    }
    const int cellHeight = glyphs.height();
    // A negative descent passes the checks above, so the height can still be zero or less, and two
    // values within bounds can still add up to too much.
    if (cellHeight <= 0 || cellHeight > kMaxFontLines) {
        error = "PCF font is " + std::to_string(cellHeight) + " rows tall; at most " +
                std::to_string(kMaxFontLines) + " fit a cell";
        return false;
    }

    std::vector<Metric> metrics;
    {
        Reader r = open(*metricsTable, format);
        // Compressed metrics have a 16-bit count and one byte per value, offset by 0x80: 0x88
        // means 8 and 0x7E means -2.
        const bool compressed = (format & kFormatCompressedMetrics) != 0;
        const uint32_t n = compressed ? r.U16() : r.U32();
        if (!r.ok() || n > 65536) {
            error = "bad PCF metrics";
            return false;
        }
        for (uint32_t i = 0; i < n && r.ok(); ++i) {
            Metric m;
            if (compressed) {
                m.leftBearing = static_cast<int>(r.U8()) - 0x80;
                m.rightBearing = static_cast<int>(r.U8()) - 0x80;
                m.width = static_cast<int>(r.U8()) - 0x80;
                m.ascent = static_cast<int>(r.U8()) - 0x80;
                m.descent = static_cast<int>(r.U8()) - 0x80;
            } else {
                m.leftBearing = r.S16();
                m.rightBearing = r.S16();
                m.width = r.S16();
                m.ascent = r.S16();
                m.descent = r.S16();
                r.U16();  // attributes
            }
            metrics.push_back(m);
        }
        if (!r.ok()) {
            error = "truncated PCF metrics";
            return false;
        }
    }

    std::vector<uint32_t> offsets;
    size_t bitmapStart = 0;
    size_t bitmapEnd = 0;
    uint32_t bitmapFormat = 0;
    {
        Reader r = open(*bitmapsTable, bitmapFormat);
        const uint32_t n = r.U32();
        // Metrics and bitmap offsets share the glyph index, so equal counts let the later check
        // against metrics.size() cover both. It also holds the next loop to 65536 rounds.
        if (!r.ok() || n != metrics.size()) {
            error = "PCF bitmaps and metrics disagree";
            return false;
        }
        for (uint32_t i = 0; i < n; ++i) offsets.push_back(r.U32());
        uint32_t sizes[4];
        // One total per possible row padding (1, 2, 4 or 8 bytes); the format's low bits pick the
        // one that applies to this data.
        for (uint32_t& s : sizes) s = r.U32();
        if (!r.ok()) {
            error = "truncated PCF bitmaps";
            return false;
        }
        bitmapStart = r.position();
        const uint32_t used = sizes[bitmapFormat & 3];
        const size_t tableEnd = size_t{bitmapsTable->offset} + bitmapsTable->size;
        if (used > tableEnd - bitmapStart) {
            error = "PCF bitmap data outside its table";
            return false;
        }
        bitmapEnd = bitmapStart + used;
    }
    const size_t rowPad = size_t{1} << (bitmapFormat & 3);
    const bool msbBit = (bitmapFormat & kFormatMsbBit) != 0;

    Reader r = open(*encodingsTable, format);
    // Each declarator is complete before the next begins, so these reads follow the file's order.
    const int minByte2 = r.U16(), maxByte2 = r.U16(), minByte1 = r.U16(), maxByte1 = r.U16();
    r.U16();  // default char
    if (!r.ok() || maxByte2 < minByte2 || maxByte1 < minByte1) {
        error = "bad PCF encodings";
        return false;
    }
    for (int byte1 = minByte1; byte1 <= maxByte1; ++byte1) {
        for (int byte2 = minByte2; byte2 <= maxByte2; ++byte2) {
            // Read for every code, wanted or not, because the table is a plain grid and skipping a
            // read would shift all later codes. Row 1, column 65 is code 1 * 256 + 65 = 321.
            const uint32_t index = r.U16();
            if (!r.ok()) {
                error = "truncated PCF encodings";
                return false;
            }
            const uint32_t code = static_cast<uint32_t>(byte1 * 256 + byte2);
            // `wanted` is asked only about codes that have a glyph, which DecodePcf's beyondByte
            // relies on. Skipping here also means an unwanted glyph that is too wide does not
            // reject the font.
            if (index == 0xFFFF || !wanted(code)) continue;
            if (index >= metrics.size()) {
                error = "PCF encoding names a missing glyph";
                return false;
            }
            const Metric& m = metrics[index];
            const int width = m.rightBearing - m.leftBearing;
            const int height = m.ascent + m.descent;
            // Nine columns at most: the VGA's cells are 8 dots wide (a 9th is dropped).
            if (width < 0 || height < 0 || m.leftBearing < 0 || m.rightBearing > 9) {
                error = "glyph " + std::to_string(code) + " does not fit 8 pixels (or 9)";
                return false;
            }
            glyphs.width = std::max({glyphs.width, m.width, m.rightBearing});
            // Whole bytes per row, rounded up to the padding: 9 pixels need 2 bytes, which become
            // 4 when rowPad is 4.
            const size_t stride =
                ((static_cast<size_t>(width) + 7) / 8 + rowPad - 1) / rowPad * rowPad;
            // The offset is checked first so that the subtraction in the second test cannot wrap.
            if (offsets[index] > bitmapEnd - bitmapStart ||
                stride * height > bitmapEnd - bitmapStart - offsets[index]) {
                error = "glyph " + std::to_string(code) + " outside the bitmap data";
                return false;
            }
            const size_t start = bitmapStart + offsets[index];
            PcfGlyphRows cell{};
            for (int y = 0; y < height; ++y) {
                // Lines the glyph up on the font's baseline: with a font ascent of 12 and a glyph
                // ascent of 9, its first row lands in cell row 3. Rows outside the cell are
                // dropped.
                const int row = glyphs.fontAscent - m.ascent + y;
                if (row < 0 || row >= cellHeight) continue;
                uint8_t bits = 0;
                for (int x = 0; x < width; ++x) {
                    const uint8_t byte = data[start + y * stride + x / 8];
                    const bool on = msbBit ? (byte >> (7 - x % 8)) & 1 : (byte >> (x % 8)) & 1;
                    // Output has the leftmost pixel in bit 7 whatever the file's bit order; a left
                    // bearing of 1 puts column 0 at 0x40.
                    if (on && m.leftBearing + x < 8)
                        bits |= static_cast<uint8_t>(0x80 >> (m.leftBearing + x));
                }
                cell[row] = bits;
            }
            // Glyphs are handed over as they are decoded, so some may already have been delivered
            // when a later one makes Decode return false.
            put(code, cell);
        }
    }
    return true;
}

}  // namespace

// Fills a table of 256 cells, `height` bytes each, indexed by code * height. Codes past 255 are
// not decoded, only noted in beyondByte. After a failure `glyphs` may be partly filled.
bool DecodePcf(std::span<const uint8_t> data, PcfGlyphs& glyphs, std::string& error) {
    glyphs = PcfGlyphs{};
    const bool ok = Decode(
        data,
        [&](uint32_t code) {
            if (code > 255) glyphs.beyondByte = true;
            return code <= 255;
        },
        [&](uint32_t code, const PcfGlyphRows& cell) {
            const int height = glyphs.height();
            // Allocated at the first glyph because the height is known only once Decode has read
            // the accelerators into this same object.
            if (glyphs.rows.empty()) glyphs.rows.assign(256 * static_cast<size_t>(height), 0);
            std::copy_n(cell.begin(), height, glyphs.rows.begin() + code * height);
            glyphs.present[code] = true;
        },
        glyphs, error);
    // A font with no glyph in 0-255 still yields a full table of blank cells.
    if (ok && glyphs.rows.empty())
        glyphs.rows.assign(256 * static_cast<size_t>(glyphs.height()), 0);
    return ok;
}

// Walks the whole encodings table even after the glyph is found, so a truncated table fails the
// call. `rows` is written only when the glyph is found, while the ascent and descent are set on
// failure too.
bool DecodePcfGlyph(std::span<const uint8_t> data, uint32_t encoding, PcfGlyphRows& rows,
                    int& fontAscent, int& fontDescent, std::string& error) {
    PcfGlyphs info;
    bool found = false;
    const bool ok = Decode(
        data, [&](uint32_t code) { return code == encoding; },
        [&](uint32_t, const PcfGlyphRows& cell) {
            rows = cell;
            found = true;
        },
        info, error);
    fontAscent = info.fontAscent;
    fontDescent = info.fontDescent;
    if (ok && !found) error = "the font has no glyph for encoding " + std::to_string(encoding);
    return ok && found;
}

bool ReadMaybeGzipped(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::vector<uint8_t> raw;
    if (!ReadInput(path, kFontInput, raw, error)) return false;
    // Compression is told by the two gzip magic bytes, not by the file's name; anything else is
    // passed on unchanged.
    if (raw.size() < 2 || raw[0] != 0x1F || raw[1] != 0x8B) {
        bytes = std::move(raw);
        return true;
    }
    if (!InflateGzip(raw, kFontInput, bytes, error)) {
        error = "'" + path + "': " + error;
        return false;
    }
    return true;
}

// `bytes` never grows past kind.maxBytes. It ends up empty when the data would exceed that bound,
// but may hold partial output when the gzip data is invalid.
bool InflateGzip(std::span<const uint8_t> gzip, const InputKind& kind, std::vector<uint8_t>& bytes,
                 std::string& error) {
    bytes.clear();
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept only a gzip wrapper and check its trailer.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        error = "cannot start inflating gzip data";
        return false;
    }
    z.next_in = const_cast<uint8_t*>(gzip.data());
    z.avail_in = static_cast<uInt>(gzip.size());
    // Inflated in place, growing up to the bound; at the bound, output left over tells a
    // stream that inflates further.
    size_t have = 0;
    int status = Z_OK;
    bool beyond = false;
    while (status == Z_OK) {
        if (have == bytes.size()) {
            if (have == kind.maxBytes) {
                // The buffer is full at the bound, but the stream may end exactly here with only
                // its trailer unread. One spare byte tells the cases apart: it stays unused if the
                // stream is done.
                uint8_t more = 0;
                z.next_out = &more;
                z.avail_out = 1;
                status = inflate(&z, Z_NO_FLUSH);
                beyond = z.avail_out == 0;
                break;
            }
            const size_t grown = std::max<size_t>(2 * have, size_t{1} << 16);
            // Doubles from 64 KiB, and goes straight to the bound once another doubling would pass
            // it. With a bound of 300000 the sizes are 65536, 131072, 300000.
            bytes.resize(grown * 2 > kind.maxBytes ? kind.maxBytes : grown);
        }
        z.next_out = bytes.data() + have;
        z.avail_out = static_cast<uInt>(bytes.size() - have);
        // Truncated input ends the loop too: with no input left and no progress possible, inflate
        // returns Z_BUF_ERROR, which the final check rejects.
        status = inflate(&z, Z_NO_FLUSH);
        have = bytes.size() - z.avail_out;
    }
    inflateEnd(&z);
    bytes.resize(have);
    // Tested before the status, because a stream exactly one byte too long can report Z_STREAM_END
    // from the probe.
    if (beyond) {
        bytes.clear();
        bytes.shrink_to_fit();
        error = "gzip data that inflates past " + DescribeBound(kind) + ", the most " + kind.whats +
                " have";
        return false;
    }
    if (status != Z_STREAM_END) {
        error = "not valid gzip data";
        return false;
    }
    return true;
}

}  // namespace authoring
