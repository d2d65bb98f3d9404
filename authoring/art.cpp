// SAUCE records, the choice of reader, binary text, XBin and the show's window of the art.
#include "authoring/art.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "authoring/input.h"
#include "authoring/text.h"

namespace authoring {

namespace {

// The record is the last 128 bytes of a file, so ReadSauce finds it by counting back from the end.
constexpr size_t kSauceBytes = 128;
constexpr size_t kCommentLineBytes = 64;
constexpr uint8_t kEndOfFile = 0x1A;

// SAUCE data types. The file type is read according to them: for character art it tells the kind
// of art, for binary text it is half the width in columns.
constexpr uint8_t kSauceCharacter = 1;
constexpr uint8_t kSauceBinaryText = 5;
constexpr uint8_t kSauceXBin = 6;
// File types of character art.
constexpr uint8_t kSaucePcBoard = 4;
constexpr uint8_t kSauceTundra = 8;

// Reads a 16-bit little-endian number, so bytes 50h 00h give 80. It checks no bounds: the caller
// makes sure that at + 1 lies inside the data.
uint16_t Word(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

// A SAUCE text field: space- or NUL-padded CP437, kept as UTF-8 for the summary.
std::string Field(std::span<const uint8_t> d, size_t at, size_t size) {
    // Only padding at the end is cut; spaces inside the text stay, and a field of nothing but
    // padding becomes an empty string.
    size_t end = size;
    while (end > 0 && (d[at + end - 1] == ' ' || d[at + end - 1] == 0)) --end;
    std::string out;
    for (size_t i = 0; i < end; ++i) {
        const uint8_t b = d[at + i];
        // Bytes below 20h, a NUL inside the text among them, become '?' so that no control code
        // reaches the summary.
        AppendUtf8(out, b < 0x20 ? U'?' : UnicodeFromCp437(b));
    }
    return out;
}

bool HasEscapeSequence(std::span<const uint8_t> d) {
    // Comparing i + 1 with the size, rather than i with size - 1, keeps empty data from wrapping
    // round to a huge bound.
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 0x1B && d[i + 1] == '[') return true;
    return false;
}

// Binary text is cell pairs: attribute bytes make control codes and NULs common. Text has
// almost none besides line ends and tabs.
bool LooksBinary(std::span<const uint8_t> d) {
    // Cells are two bytes each, so an odd size speaks against binary text. This is only the guess:
    // ReadBinaryText itself accepts an odd size and warns.
    if (d.size() % 2 != 0) return false;
    size_t controls = 0;
    for (uint8_t b : d) {
        // One NUL settles it, whatever the rest holds.
        if (b == 0) return true;
        if (b < 0x20 && b != '\r' && b != '\n' && b != '\t' && b != kEndOfFile && b != 0x1B)
            ++controls;
    }
    // More than one byte in a hundred must be a control code: 4000 bytes need 41 of them, as 40 *
    // 100 is not above 4000. Empty data gives false.
    return controls * 100 > d.size();
}

// UTF-8 as terminals and editors write it: valid, with characters beyond ASCII (or a byte order
// mark). Art with a SAUCE record comes from the CP437 world unless it says otherwise.
bool LooksUtf8(std::span<const uint8_t> d, bool sauce) {
    // The byte order mark outweighs a SAUCE record and is taken without checking what follows.
    // ReadAnsi then strips it and reports an error if the rest is not valid UTF-8.
    if (d.size() >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) return true;
    if (sauce) return false;
    bool beyondAscii = false;
    for (size_t i = 0; i < d.size();) {
        char32_t c = 0;
        const size_t n = DecodeUtf8At(d, i, c);
        // A single malformed sequence is enough to have the whole text read as CP437.
        if (n == 0) return false;
        if (c >= 0x80 && c < 0xA0) return false;  // C1 controls: CP437 bytes read wrongly
        if (c >= 0x80) beyondAscii = true;
        i += n;
    }
    // Pure ASCII gives false: its bytes mean the same in both encodings, so it is read as CP437
    // and its format is not labelled UTF-8.
    return beyondAscii;
}

// Files of other kinds, told by their signatures: none of them is art. Two-byte signatures are
// also two plausible cells of binary text, so a file named as binary text is only checked for
// the longer ones.
const char* OtherKindOfFile(std::span<const uint8_t> d, bool binaryText) {
    // The size is kept beside the bytes because the comparison is by memcmp, and because it tells
    // the two-byte signatures from the longer ones.
    struct Signature {
        const char* bytes;
        size_t size;
        const char* what;
    };
    static constexpr Signature kSignatures[] = {
        {"\x7F"
         "ELF",
         4, "an ELF program"},
        {"\x89PNG", 4, "a PNG image"},
        {"GIF8", 4, "a GIF image"},
        {"\xFF\xD8\xFF", 3, "a JPEG image"},
        {"%PDF", 4, "a PDF document"},
        {"PK\x03\x04", 4, "a ZIP archive"},
        {"CTMF", 4, "a Creative Music File (give it with --music)"},
        {"MThd", 4, "a MIDI file (give it with --music)"},
        {"\x72\xB5\x4A\x86", 4, "a PSF2 font (give it with --font)"},
        {"MZ", 2, "a DOS or Windows program"},
        {"\x1F\x8B", 2, "gzip-compressed"},
        {"\x36\x04", 2, "a PSF1 font (give it with --font)"},
    };
    for (const Signature& s : kSignatures) {
        if (binaryText && s.size < 3) continue;
        if (d.size() >= s.size && std::memcmp(d.data(), s.bytes, s.size) == 0) return s.what;
    }
    return nullptr;
}

// Bytes below 20h that text art has no use for (line ends, tabs, escape and Ctrl-Z aside).
size_t StrayControls(std::span<const uint8_t> d) {
    // The same set of bytes as LooksBinary counts, but a NUL is counted here like the others
    // instead of deciding at once.
    size_t n = 0;
    for (uint8_t b : d)
        if (b < 0x20 && b != '\r' && b != '\n' && b != '\t' && b != kEndOfFile && b != 0x1B) ++n;
    return n;
}

}  // namespace

// Sixteen colours in VGA index order, three bytes each (red, green, blue) from 0 to 63. Colour i
// starts at i * 3: index 6 is 42, 21, 0. Readers of 8-bit colour must scale them, as 42 * 255 / 63
// = 170.
const std::array<uint8_t, 48> kStandardColours = {
    0,  0,  0,  0,  0,  42, 0,  42, 0,  0,  42, 42, 42, 0,  0,  42, 0,  42, 42, 21, 0,  42, 42, 42,
    21, 21, 21, 21, 21, 63, 21, 63, 21, 21, 63, 63, 63, 21, 21, 63, 21, 63, 63, 63, 21, 63, 63, 63,
};

// The width in columns the record gives, or 0 when it gives none, which ReadArt takes as leave to
// use its default. For binary text the file type is half the width, so 80 there means 160 columns
// and odd widths cannot be expressed.
int Sauce::Width() const {
    if (!present) return 0;
    if (dataType == kSauceCharacter && fileType <= 2) return tInfo1;
    if (dataType == kSauceBinaryText) return fileType * 2;
    if (dataType == kSauceXBin) return tInfo1;
    return 0;
}

// Splits the SAUCE record, its comment block and the end-of-file mark from the art. Without a
// record `present` stays as constructed and contentBytes is the whole size, so callers can cut the
// data to contentBytes in either case.
Sauce ReadSauce(std::span<const uint8_t> data) {
    Sauce s;
    s.contentBytes = data.size();
    if (data.size() < kSauceBytes) return s;
    const size_t at = data.size() - kSauceBytes;
    if (std::memcmp(&data[at], "SAUCE", 5) != 0) return s;
    s.present = true;
    // The fields sit at fixed offsets from the start of the record. The last one ends at 106 + 22
    // = 128, so the size check above covers every read here.
    s.title = Field(data, at + 7, 35);
    s.author = Field(data, at + 42, 20);
    s.group = Field(data, at + 62, 20);
    s.dataType = data[at + 94];
    s.fileType = data[at + 95];
    s.tInfo1 = Word(data, at + 96);
    s.tInfo2 = Word(data, at + 98);
    s.flags = data[at + 105];
    s.fontName = Field(data, at + 106, 22);
    size_t content = at;
    const size_t comments = data[at + 104];
    // The comment block lies right before the record: a 5-byte COMNT mark and 64 bytes a line, so
    // two lines take 133 bytes. It is cut off only if the mark stands exactly where the line count
    // puts it; otherwise those bytes stay in the content. Testing content >= block first keeps the
    // subtraction from wrapping.
    const size_t block = 5 + comments * kCommentLineBytes;
    if (comments > 0 && content >= block && std::memcmp(&data[content - block], "COMNT", 5) == 0)
        content -= block;
    // At most one Ctrl-Z is removed, and only after the comment block is gone, since the mark
    // stands before that block.
    if (content > 0 && data[content - 1] == kEndOfFile) --content;
    s.contentBytes = content;
    return s;
}

bool ReadBinaryText(std::span<const uint8_t> data, int width, Art& art, std::string& error) {
    // Besides limiting the size, this keeps a width of zero out of the divisions below.
    if (width <= 0 || width > kMaxArtColumns) {
        error = "binary text " + std::to_string(width) + " columns wide cannot be read";
        return false;
    }
    if (!CheckInputSize(data, kPictureInput, error)) return false;
    if (data.empty()) {
        error = "the picture is empty";
        return false;
    }
    if (data.size() % 2 != 0) {
        art.warnings.push_back("binary text has an odd number of bytes; the last one is dropped");
    }
    // Rounds up so that a partial last row counts: 4000 bytes are 2000 cells, and at 160 columns
    // (2000 + 159) / 160 gives 13 rows, the last one half full.
    const size_t rows = (data.size() / 2 + width - 1) / width;
    // Checked before the cells are allocated, so the row limit also bounds the memory taken.
    if (rows > kMaxArtRows) {
        error = "binary text of " + std::to_string(rows) + " rows; at most " +
                std::to_string(kMaxArtRows) + " are read";
        return false;
    }
    if (data.size() / 2 % width != 0) {
        art.warnings.push_back("binary text ends within a row of " + std::to_string(width) +
                               " cells; the rest of that row is blank");
    }
    art.format = "binary text";
    art.width = width;
    art.height = static_cast<int>(rows);
    // All rows are filled with default cells first, which is what leaves the end of a partial last
    // row blank.
    art.cells.assign(rows * width, Cell{});
    // The condition i + 1 < size drops the odd last byte that was warned about above.
    for (size_t i = 0; i + 1 < data.size() && i / 2 < art.cells.size(); i += 2)
        art.cells[i / 2] = Cell{data[i], data[i + 1]};
    return true;
}

// Reads the header, then the optional palette, the optional font and the image, which follow each
// other in that order with `at` moving past each. On failure `art` may already hold a palette,
// font or cells, so it must not be used then.
bool ReadXBin(std::span<const uint8_t> data, Art& art, std::string& error) {
    constexpr size_t kHeaderBytes = 11;
    constexpr uint8_t kHasPalette = 1, kHasFont = 2, kCompressed = 4, kNonBlink = 8, kFont512 = 16;
    if (data.size() < kHeaderBytes || std::memcmp(data.data(), "XBIN\x1A", 5) != 0) {
        error = "not an XBin file: no XBIN signature";
        return false;
    }
    if (!CheckInputSize(data, kPictureInput, error)) return false;
    const int width = Word(data, 5);
    const int height = Word(data, 7);
    const int fontLines = data[9];
    const uint8_t flags = data[10];
    if (width == 0 || height == 0) {
        error = "XBin with " + std::to_string(width) + "x" + std::to_string(height) + " cells";
        return false;
    }
    if (height > kMaxArtRows) {
        error = "XBin of " + std::to_string(height) + " rows; at most " +
                std::to_string(kMaxArtRows) + " are read";
        return false;
    }
    if (width > kMaxArtColumns) {
        error = "XBin " + std::to_string(width) + " columns wide; at most " +
                std::to_string(kMaxArtColumns) + " are read";
        return false;
    }
    size_t at = kHeaderBytes;
    // Sets the error and returns false, so that a failed check can return its result directly.
    auto truncated = [&](const std::string& where) {
        error =
            "the XBin file is truncated (" + where + ": " + std::to_string(data.size()) + " bytes)";
        return false;
    };
    if (flags & kHasPalette) {
        if (data.size() < at + 48) return truncated("in its palette");
        std::array<uint8_t, 48> palette{};
        // The mask keeps each component within 0 to 63, the range kStandardColours uses too.
        for (size_t i = 0; i < 48; ++i) palette[i] = data[at + i] & 63;
        art.palette = palette;
        at += 48;
    }
    if (flags & kHasFont) {
        // The height byte of the header is checked only when there is a font; without one its
        // value does not matter.
        const size_t glyphs = flags & kFont512 ? 512 : 256;
        if (fontLines == 0 || fontLines > kMaxFontLines) {
            error = "XBin font " + std::to_string(fontLines) + " lines high";
            return false;
        }
        // The size of the whole font in the file, which `at` must skip even though only 256 glyphs
        // are kept: 512 glyphs of 16 lines take 8192 bytes, of which the first 4096 are copied.
        const size_t bytes = glyphs * fontLines;
        if (data.size() < at + bytes) return truncated("in its font");
        Font font;
        font.format = "XBin font";
        font.height = fontLines;
        font.rows.assign(data.begin() + at, data.begin() + at + 256 * fontLines);
        if (glyphs == 512)
            font.warnings.push_back("the XBin font has 512 glyphs; the first 256 are used");
        art.font = std::move(font);
        at += bytes;
    }
    const size_t cells = static_cast<size_t>(width) * height;
    art.cells.assign(cells, Cell{});
    if (flags & kCompressed) {
        // Each run starts with a byte whose top two bits are the type and whose low six bits are
        // the length less one. 43h is type 1 with 4 cells: one character and four attributes
        // follow. C4h is type 3 with 5 cells: one character and one attribute follow for all of
        // them.
        size_t cell = 0;
        while (cell < cells) {
            if (at >= data.size()) return truncated("in its image");
            const uint8_t run = data[at++];
            const int type = run >> 6;
            // A run reaching past the last cell is cut to the cells left, so the writes below stay
            // inside art.cells. Runs may cross row ends, as cells are numbered through the whole
            // image.
            const size_t count = std::min<size_t>((run & 63) + 1, cells - cell);
            // `fixed` is the number of bytes given once for the run, `each` the number given for
            // every cell: 0 and 2 for type 0, 1 and 1 for types 1 and 2, 2 and 0 for type 3.
            const size_t fixed = type == 0 ? 0 : type == 3 ? 2 : 1;
            const size_t each = type == 0 ? 2 : type == 3 ? 0 : 1;
            if (data.size() - at < fixed + each * ((run & 63) + 1))
                return truncated("in its image");
            // For type 0 this only peeks at the first cell's character and is not used. The check
            // above has made sure of at least one byte for every type.
            const uint8_t a = data[at], b = fixed == 2 ? data[at + 1] : 0;
            at += fixed;
            for (size_t k = 0; k < count; ++k, ++cell) {
                Cell& c = art.cells[cell];
                switch (type) {
                    case 0:
                        c = Cell{data[at], data[at + 1]};
                        break;
                    case 1:  // one character, an attribute each
                        c = Cell{a, data[at]};
                        break;
                    case 2:  // one attribute, a character each
                        c = Cell{data[at], a};
                        break;
                    default:
                        c = Cell{a, b};
                        break;
                }
                at += each;
            }
            at += each * ((run & 63) + 1 - count);
        }
    } else {
        // The subtraction cannot wrap: the header, palette and font checks each made sure the data
        // reaches at least to `at`.
        if (data.size() - at < cells * 2) return truncated("in its image");
        for (size_t i = 0; i < cells; ++i)
            art.cells[i] = Cell{data[at + 2 * i], data[at + 2 * i + 1]};
    }
    art.format = std::string("XBin") + (flags & kCompressed ? " (compressed)" : "");
    art.width = width;
    art.height = height;
    art.iceColours = (flags & kNonBlink) != 0;
    return true;
}

// Picks a reader and runs it on the file without its SAUCE data. A `width` of 0 means the caller
// gave none. `art` is reset first, so nothing of an earlier picture is left in it, and the
// warnings of the reader gather there.
bool ReadArt(std::span<const uint8_t> data, const std::string& name, int width, Art& art,
             std::string& error) {
    art = Art{};
    if (data.empty()) {
        error = "the picture file is empty";
        return false;
    }
    if (!CheckInputSize(data, kPictureInput, error)) return false;
    art.sauce = ReadSauce(data);
    const std::span<const uint8_t> body = data.first(art.sauce.contentBytes);
    const std::string ext = LowerExtension(name);
    // The caller's width wins, then the record's, then the 80 columns of the show. Formats whose
    // readers take no width below ignore the result.
    if (width == 0) width = art.sauce.Width();
    if (width == 0) width = kColumns;
    // A SAUCE record is taken as a sign of art, so the foreign signatures are tried only without
    // one.
    if (!art.sauce.present) {
        if (const char* other = OtherKindOfFile(body, ext == ".bin")) {
            error = std::string("this is ") + other + ", not a picture";
            return false;
        }
    }
    // kUnknown means nothing has decided yet. The SAUCE record and the content are consulted only
    // while it stands, so the extension outranks the record and the record outranks the content.
    enum class Kind { kUnknown, kXBin, kBinary, kArtworx, kIceDraw, kTundra, kPcBoard, kAnsi };
    Kind kind = Kind::kUnknown;
    // The extension first: the formats with no signature are known by it alone.
    static const std::pair<const char*, Kind> kExtensions[] = {
        {".xb", Kind::kXBin},     {".bin", Kind::kBinary}, {".adf", Kind::kArtworx},
        {".idf", Kind::kIceDraw}, {".tnd", Kind::kTundra}, {".pcb", Kind::kPcBoard},
    };
    for (const auto& [extension, k] : kExtensions)
        if (ext == extension) kind = k;
    // Then what the SAUCE record says.
    if (kind == Kind::kUnknown && art.sauce.present) {
        // At most one of these tests fits a record. Character art of any other file type stays
        // kUnknown and is judged by its content.
        if (art.sauce.dataType == kSauceXBin) kind = Kind::kXBin;
        if (art.sauce.dataType == kSauceBinaryText) kind = Kind::kBinary;
        if (art.sauce.dataType == kSauceCharacter && art.sauce.fileType == kSaucePcBoard)
            kind = Kind::kPcBoard;
        if (art.sauce.dataType == kSauceCharacter && art.sauce.fileType == kSauceTundra)
            kind = Kind::kTundra;
        if (art.sauce.dataType == kSauceCharacter && art.sauce.fileType <= 2) kind = Kind::kAnsi;
    }
    // Then the content.
    auto begins = [&](const char* signature, size_t n) {
        return body.size() >= n && std::memcmp(body.data(), signature, n) == 0;
    };
    // Signatures come before guesses. The four-byte IceDraw one must also have more than 4156
    // bytes behind it. PCBoard and binary text are guessed only when no escape sequence is found,
    // and all that remains, plain text included, is read as ANSI.
    if (kind == Kind::kUnknown) {
        if (begins("XBIN\x1A", 5)) {
            kind = Kind::kXBin;
        } else if (begins("\x18TUNDRA24", 9)) {
            kind = Kind::kTundra;
        } else if (begins("\x04"
                          "1.4",
                          4) &&
                   body.size() > 4096 + 48 + 12) {
            kind = Kind::kIceDraw;
        } else if (!HasEscapeSequence(body) && LooksPcBoard(body)) {
            kind = Kind::kPcBoard;
        } else if (!HasEscapeSequence(body) && LooksBinary(body)) {
            kind = Kind::kBinary;
        } else {
            kind = Kind::kAnsi;
        }
    }
    // Reached when a file is only a SAUCE record, or a record after a lone Ctrl-Z. The readers
    // below can therefore count on at least one byte.
    if (body.empty()) {
        error = kind == Kind::kXBin ? "not an XBin file: no XBIN signature"
                                    : "the picture holds no art";
        return false;
    }
    bool ok = false;
    switch (kind) {
        case Kind::kXBin:
            ok = ReadXBin(body, art, error);
            break;
        case Kind::kBinary:
            ok = ReadBinaryText(body, width, art, error);
            break;
        case Kind::kArtworx:
            ok = ReadArtworx(body, art, error);
            break;
        case Kind::kIceDraw:
            ok = ReadIceDraw(body, art, error);
            break;
        case Kind::kTundra:
            ok = ReadTundra(body, art, error);
            break;
        case Kind::kPcBoard:
            ok = ReadPcBoard(body, width, art, error);
            break;
        default: {
            const bool utf8 = LooksUtf8(body, art.sauce.present);
            ok = ReadAnsi(body, utf8, width, art, error);
            const size_t controls = StrayControls(body);
            // Only a warning, since the art was read: above one byte in a hundred, so 10,000 bytes
            // need 101 such codes.
            if (ok && controls * 100 > body.size()) {
                art.warnings.push_back(
                    std::to_string(controls) + " of its " + Thousands(body.size()) +
                    " bytes are control codes that text art rarely holds (is it a picture?); "
                    "they are drawn as the characters of their codes");
            }
            break;
        }
    }
    if (!ok) return false;
    // The record can only switch this on; a setting already made by the reader, such as the XBin
    // flag, is never cleared by it.
    if (art.sauce.iceColours()) art.iceColours = true;
    return true;
}

// Copies a screen of kRows by kColumns cells out of the art. Positions count from 0 here and from
// 1 in the messages, hence the + 1 in them.
bool TakeWindow(const Art& art, int firstRow, std::optional<int> firstColumn,
                std::array<uint8_t, kPictureBytes>& picture, std::string& error) {
    if (art.width > kColumns && !firstColumn) {
        error = "the picture is " + std::to_string(art.width) +
                " columns wide; the show has 80 (pick them with --columns FIRST)";
        return false;
    }
    const int column0 = firstColumn.value_or(0);
    // Column 0 is accepted for art of any width, and narrow art is padded on the right. Any other
    // start needs 80 full columns: art 160 wide allows up to 80, as 80 + 80 = 160.
    if (column0 < 0 || (column0 > 0 && column0 + kColumns > art.width)) {
        error = "--columns " + std::to_string(column0 + 1) + ": the picture is " +
                std::to_string(art.width) + " columns wide, 80 from there do not fit";
        return false;
    }
    // The first row must exist, but the window may run past the bottom; row 0 passes even for art
    // without rows.
    if (firstRow < 0 || (firstRow > 0 && firstRow >= art.height)) {
        error = "--rows " + std::to_string(firstRow + 1) + ": the picture has " +
                std::to_string(art.height) + " rows";
        return false;
    }
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            // A fresh default cell each time, which is what shows wherever the window reaches
            // beyond the art.
            Cell cell;
            const int r = firstRow + row, c = column0 + column;
            if (r < art.height && c < art.width) cell = art.at(c, r);
            // Two bytes a cell, row by row, character before attribute: with 80 columns, row 1,
            // column 2 starts at (80 + 2) * 2 = 164.
            const size_t at = (static_cast<size_t>(row) * kColumns + column) * 2;
            picture[at] = cell.character;
            picture[at + 1] = cell.attribute;
        }
    }
    return true;
}

}  // namespace authoring
