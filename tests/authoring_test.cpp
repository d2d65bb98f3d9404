// The readers of `vgashow make` on small fixtures of our own: ANSI's escape sequences, binary
// text and SAUCE widths, XBin plain and compressed, UTF-8 art, the font formats and their fit to
// 14-line cells, and the closing line's rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "authoring/art.h"
#include "authoring/font.h"
#include "authoring/input.h"
#include "authoring/show.h"
#include "authoring/text.h"

namespace {

using namespace authoring;

// Copies by iterator, so NUL bytes inside the string are kept and bytes from 80h up arrive
// unchanged. A fixture with NULs must therefore already be a std::string of the right length:
// built from a plain literal without a count, it would end at the first NUL.
std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// A SAUCE record (with the Ctrl-Z before it) for `dataType`/`fileType`, TInfo1 and flags.
std::string SauceRecord(uint8_t dataType, uint8_t fileType, uint16_t tInfo1, uint8_t flags,
                        const std::string& title = "Test", const std::string& author = "Me") {
    // Starts as 128 zero bytes, so the fields not set below, such as the date, the file size and
    // the comment count, read as zero.
    std::string r(128, '\0');
    std::memcpy(&r[0], "SAUCE00", 7);
    // Writes a fixed-width text field padded with blanks. The resize also cuts a longer value, so
    // it cannot run into the next field: the title at 7 takes 35 bytes and ends where the author
    // begins, at 42.
    auto field = [&](size_t at, size_t size, const std::string& v) {
        std::string padded = v;
        padded.resize(size, ' ');
        std::memcpy(&r[at], padded.data(), size);
    };
    field(7, 35, title);
    field(42, 20, author);
    field(62, 20, "Group");
    r[94] = static_cast<char>(dataType);
    r[95] = static_cast<char>(fileType);
    // TInfo1 is stored low byte first. For ANSI art it is the width in columns; binary text leaves
    // it 0 and gives its width through the file type.
    r[96] = static_cast<char>(tInfo1 & 0xFF);
    r[97] = static_cast<char>(tInfo1 >> 8);
    r[105] = static_cast<char>(flags);
    return "\x1A" + r;
}

// Reads a fixture that must be accepted. It uses EXPECT, since gtest's ASSERT macros need a
// function that returns void; on a refusal the test is marked failed and goes on with the Art as
// ReadArt left it. The name matters, because its extension can decide the format.
Art Read(const std::string& bytes, const std::string& name = "art.ans") {
    Art art;
    std::string error;
    EXPECT_TRUE(ReadArt(Bytes(bytes), name, 0, art, error)) << error;
    return art;
}

struct CellExpectation {
    int column, row;  // from 0
    char character;
    uint8_t attribute;
};

// A case lists just the cells it is about; what the reader puts in the others goes unchecked.
struct AnsiCase {
    const char* name;
    std::string input;
    std::vector<CellExpectation> cells;
};

TEST(AnsiReader, SequencesOfDosArtPlaceTheirCells) {
    // Attributes are background times 16 plus foreground, in VGA colour order, where red is 4 and
    // blue 1, the reverse of ANSI's 1 and 4: 31;44 gives 14h. In the reverse case, bold blue on
    // brown (1 and 6) becomes brown on blue with the bright bit still in front, 1Eh, and 27 brings
    // back 69h. In the edge case, B in the last column moves the cursor to the next row at once,
    // which is why C lands in row 1. "\x1a" and "B" are separate literals because B would be read
    // as another hex digit.
    const std::vector<AnsiCase> cases = {
        {"default grey on black", "A", {{0, 0, 'A', 0x07}}},
        {"foreground and background in VGA order",
         "\x1b[31;44mR\x1b[32;43mG\x1b[34;41mB",
         {{0, 0, 'R', 0x14}, {1, 0, 'G', 0x62}, {2, 0, 'B', 0x41}}},
        {"bold is the bright foreground, 22 ends it",
         "\x1b[1;36mC\x1b[22mD",
         {{0, 0, 'C', 0x0B}, {1, 0, 'D', 0x03}}},
        {"blink is attribute bit 7, 25 ends it",
         "\x1b[5;47mX\x1b[25mY",
         {{0, 0, 'X', 0xF7}, {1, 0, 'Y', 0x77}}},
        {"reverse swaps the colours, intensity stays in front",
         "\x1b[1;34;43;7mR\x1b[27mN",
         {{0, 0, 'R', 0x1E}, {1, 0, 'N', 0x69}}},
        {"0, 39 and 49 reset",
         "\x1b[1;5;31;42m\x1b[0mA\x1b[33;45m\x1b[39mB\x1b[49mC",
         {{0, 0, 'A', 0x07}, {1, 0, 'B', 0x57}, {2, 0, 'C', 0x07}}},
        {"256 colours and true colour map to the nearest of 16",
         "\x1b[38;5;203mR\x1b[38;2;0;0;170mB\x1b[48;5;12;38;5;231mW",
         {{0, 0, 'R', 0x0C}, {1, 0, 'B', 0x01}, {2, 0, 'W', 0x9F}}},
        {"cursor up, down, forward, back",
         "A\x1b[2BB\x1b[1AC\x1b[5CD\x1b[3DE",
         {{0, 0, 'A', 7}, {1, 2, 'B', 7}, {2, 1, 'C', 7}, {8, 1, 'D', 7}, {6, 1, 'E', 7}}},
        {"cursor moves stop at the edges",
         "\x1b[5AA\x1b[99CB\x1b[99DC",
         {{0, 0, 'A', 7}, {79, 0, 'B', 7}, {0, 1, 'C', 7}}},
        {"H and f are row;column from 1",
         "\x1b[3;10HA\x1b[2;1fB\x1b[HC",
         {{9, 2, 'A', 7}, {0, 1, 'B', 7}, {0, 0, 'C', 7}}},
        {"s and u save and restore the position",
         "\x1b[2;5H\x1b[sAB\x1b[uC",
         {{4, 1, 'C', 7}, {5, 1, 'B', 7}}},
        {"2J clears and homes", "XYZ\x1b[2JA", {{0, 0, 'A', 7}, {1, 0, ' ', 7}}},
        {"K erases to the line's end in the current colours",
         "ABCD\x1b[1;2H\x1b[44m\x1b[K",
         {{0, 0, 'A', 7}, {1, 0, ' ', 0x17}, {3, 0, ' ', 0x17}}},
        {"CR, LF and TAB", "AB\rC\nD\tE", {{0, 0, 'C', 7}, {0, 1, 'D', 7}, {8, 1, 'E', 7}}},
        {"writing past column 80 wraps", std::string(80, '.') + "W", {{0, 1, 'W', 7}}},
        {"Ctrl-Z ends the art",
         "A\x1a"
         "B",
         {{0, 0, 'A', 7}, {1, 0, ' ', 7}}},
        {"unknown sequences are skipped",
         "\x1b[?7hA\x1b[4mB\x1b[1zC",
         {{0, 0, 'A', 7}, {1, 0, 'B', 7}, {2, 0, 'C', 7}}},
    };
    for (const AnsiCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Art art = Read(c.input);
        // These inputs carry no SAUCE record, so the width is the default of 80.
        ASSERT_EQ(art.width, 80);
        for (const CellExpectation& e : c.cells) {
            // Checked before at() is called, so that a reader that made too few rows fails here
            // instead of indexing past the cells. A failed ASSERT leaves the whole test, so the
            // cases after it do not run.
            ASSERT_LT(e.row, art.height) << "column " << e.column;
            const Cell& cell = art.at(e.column, e.row);
            // The expected character is a plain char, which may be signed; the cast puts both
            // sides in the range 0-255.
            EXPECT_EQ(cell.character, static_cast<uint8_t>(e.character))
                << "column " << e.column << " row " << e.row;
            EXPECT_EQ(cell.attribute, e.attribute) << "column " << e.column << " row " << e.row;
        }
    }
}

TEST(AnsiReader, SkippedSequencesAndMappedColoursAreCountedInWarnings) {
    // Four sequences, two of each kind: the private mode ?7h and the italic 3m are skipped, while
    // the 256-colour foreground and the true-colour background are mapped to the 16 colours.
    const Art art = Read("\x1b[?7h\x1b[3mA\x1b[38;5;100mB\x1b[48;2;1;2;3mC");
    EXPECT_EQ(art.unknownSequences, 2);
    EXPECT_EQ(art.extendedColours, 2);
    // Exactly two warnings must exist before they are indexed, and their order is part of the
    // check: skipped sequences first, mapped colours second. In the second, the leading 2 is the
    // count and "256-colour" the start of the text.
    ASSERT_EQ(art.warnings.size(), 2u);
    EXPECT_NE(art.warnings[0].find("2 escape"), std::string::npos) << art.warnings[0];
    EXPECT_NE(art.warnings[1].find("2 256-colour"), std::string::npos) << art.warnings[1];
}

TEST(AnsiReader, HostileCursorMovesStayBounded) {
    // The first move goes far down and the second names a row and column far outside. Both must be
    // clamped, so that a few bytes of input cannot demand a huge picture.
    const Art art = Read("\x1b[99999999B\x1b[99999;99999HX");
    EXPECT_LE(art.height, kMaxArtRows);
    // X must sit in the last column of the last row. Writing there moves the cursor on, yet the
    // height must not grow by an empty row.
    EXPECT_EQ(art.at(79, art.height - 1).character, 'X');
}

TEST(SauceRecord, WidthFlagsAndNamesAreRead) {
    // ANSI art 40 columns wide: the 41st character wraps.
    const Art ansi = Read(std::string(41, 'x') + SauceRecord(1, 1, 40, 1, "Forty", "Artist"));
    // The 40 comes from TInfo1. The 41 characters then fill one row and put a single cell in the
    // second, hence the height of 2.
    EXPECT_EQ(ansi.width, 40);
    EXPECT_EQ(ansi.height, 2);
    // Bit 0 of the flags byte is SAUCE's non-blink flag, passed as 1 here and as 0 for the binary
    // text below.
    EXPECT_TRUE(ansi.iceColours);
    // The names come back without the blanks that pad their fields.
    EXPECT_EQ(ansi.sauce.title, "Forty");
    EXPECT_EQ(ansi.sauce.author, "Artist");
    EXPECT_EQ(ansi.sauce.group, "Group");
    // Binary text: SAUCE gives the width as file type x 2, and says binary text whatever the name.
    std::string cells;
    // A cell is two bytes, character then attribute. 120 cells make 240 bytes, which at 40
    // columns, 80 bytes a row, are 3 rows.
    for (int i = 0; i < 40 * 3; ++i) cells += std::string{static_cast<char>('a' + i % 26), 0x1E};
    const Art bin = Read(cells + SauceRecord(5, 20, 0, 0), "picture.dat");
    EXPECT_EQ(bin.format, "binary text");
    EXPECT_EQ(bin.width, 40);
    EXPECT_EQ(bin.height, 3);
    // Cell 40 begins the second row if the width was taken as 40. 40 % 26 is 14, so it holds 'o';
    // a wrong width would put another letter here.
    EXPECT_EQ(bin.at(0, 1).character, 'a' + 40 % 26);
    EXPECT_EQ(bin.at(0, 1).attribute, 0x1E);
    EXPECT_FALSE(bin.iceColours);
}

// The same 3x2 image as an XBin, plain and with each of the four run types.
TEST(XBinReader, CompressedAndPlainGiveTheSameCells) {
    // The header is the signature, the width 3 and height 2 as 16-bit little-endian values, and
    // the font height 16. The flags byte follows separately, 0 for plain and 04h for compressed.
    // The zeros are appended as single chars, since inside a literal they would end the string.
    const std::string header = std::string("XBIN\x1A") + '\x03' + '\0' + '\x02' + '\0' + '\x10';
    const std::string plain = header + '\0' +
                              std::string(
                                  "A\x1f"
                                  "A\x1f"
                                  "B\x2f"
                                  "C\x3f"
                                  "D\x3f"
                                  "E\x4f");
    // In a run byte the top two bits give the type and the low six the count less one: C1h is type
    // 3 with 2 cells, 81h type 2 with 2 cells, 40h type 1 with 1 cell. The runs of 2, 1, 2 and 1
    // cells make up the six, and none crosses the end of a 3-cell row. The literal that begins
    // with a NUL needs its explicit length of 3, without which it would be empty.
    const std::string compressed = header + '\x04' +
                                   std::string(
                                       "\xc1"
                                       "A\x1f") +  // char and attribute, 2x
                                   std::string(
                                       "\x00"
                                       "B"
                                       "\x2f",
                                       3) +  // one cell as it is
                                   std::string(
                                       "\x81\x3f"
                                       "CD") +  // one attribute, 2 chars
                                   std::string(
                                       "\x40"
                                       "E\x4f");  // one char, 1 attribute
    // Neither file sets the font or palette flag, so the cells follow the header directly.
    const Art a = Read(plain, "a.xb");
    const Art b = Read(compressed, "b.xb");
    ASSERT_EQ(a.width, 3);
    ASSERT_EQ(a.height, 2);
    ASSERT_EQ(b.width, 3);
    ASSERT_EQ(b.height, 2);
    // Both lists are in row order: cells 0-2 are the upper row and 3-5 the lower.
    const char chars[] = "AABCDE";
    const uint8_t attrs[] = {0x1F, 0x1F, 0x2F, 0x3F, 0x3F, 0x4F};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(a.cells[i].character, chars[i]) << i;
        EXPECT_EQ(a.cells[i].attribute, attrs[i]) << i;
        EXPECT_EQ(b.cells[i].character, chars[i]) << i;
        EXPECT_EQ(b.cells[i].attribute, attrs[i]) << i;
    }
    EXPECT_EQ(b.format, "XBin (compressed)");
}

TEST(XBinReader, FontPaletteAndNonBlinkFlagAreKept) {
    // One cell, a font height of 8, and three flags: 01h a palette follows, 02h a font follows,
    // 08h attribute bit 7 means a bright background and not blinking.
    std::string file = std::string("XBIN\x1A") + '\x01' + '\0' + '\x01' + '\0' + '\x08' +
                       static_cast<char>(0x01 | 0x02 | 0x08);
    std::string palette(48, '\0');
    // Three bytes a colour, red first, so colour 1 begins at byte 3. 63 is the highest value of a
    // 6-bit VGA component.
    palette[3] = 63;  // colour 1 is red here
    std::string font(256 * 8, '\0');
    // One byte a row and 8 rows a glyph, so this is the fourth row of 'A'.
    font['A' * 8 + 3] = '\x7e';
    // The order is fixed by the format: palette, font, then the cells. Swapping the first two
    // would shift every glyph.
    file += palette + font + "A\x9f";
    const Art art = Read(file, "f.xb");
    ASSERT_TRUE(art.font.has_value());
    EXPECT_EQ(art.font->height, 8);
    EXPECT_EQ(art.font->rows['A' * 8 + 3], 0x7E);
    ASSERT_TRUE(art.palette.has_value());
    EXPECT_NE(*art.palette, kStandardColours);
    EXPECT_TRUE(art.iceColours);
    // The reader keeps bit 7 in the attribute and reports its meaning through iceColours; what to
    // do with it is left to MakeShow.
    EXPECT_EQ(art.cells[0].attribute, 0x9F);
}

TEST(Utf8Art, CharactersMapBackToCp437AndUnmappableOnesAreListed) {
    // Three bytes for each of the first three characters and two for the last, yet each takes one
    // cell: the characters stand in columns 0, 1, 2 and 4, with the blank in column 3.
    const Art art = Read("\x1b[32m\xe2\x96\x88\xe2\x96\x91\xe2\x98\xba \xc3\xa9");  // █░☺ é
    EXPECT_EQ(art.format, "UTF-8 ANSI");
    EXPECT_EQ(art.at(0, 0).character, 0xDB);
    EXPECT_EQ(art.at(0, 0).attribute, 0x02);
    EXPECT_EQ(art.at(1, 0).character, 0xB0);
    EXPECT_EQ(art.at(2, 0).character, 0x01);
    EXPECT_EQ(art.at(4, 0).character, 0x82);

    Art bad;
    std::string error;
    // Two characters have no CP437 code. Both must be listed, with positions counted from 1 in
    // characters, not bytes: in row 2, a and b come first, U+65E5 is column 3, c is 4 and U+20AC
    // is 5. The literal is split before c, which would otherwise extend the hex escape.
    EXPECT_FALSE(ReadArt(Bytes("ok \xe2\x96\x88\r\nab\xe6\x97\xa5"
                               "c\xe2\x82\xac"),
                         "u.txt", 0, bad, error));
    EXPECT_NE(error.find("2 character(s)"), std::string::npos) << error;
    EXPECT_NE(error.find("U+65E5 at column 3, row 2"), std::string::npos) << error;
    EXPECT_NE(error.find("U+20AC at column 5, row 2"), std::string::npos) << error;
}

// One to four bytes, at each length's first and last character; the decoder reads them back.
TEST(Utf8Text, EachLengthEncodesAsTheDecoderReadsIt) {
    struct Case {
        char32_t c;
        const char* utf8;
    };
    // The pairs 7Fh/80h, 7FFh/800h and FFFFh/10000h lie on either side of a change in length,
    // where a wrong comparison would show; 10FFFFh is the last code point there is.
    const Case cases[] = {
        {U'A', "A"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0x2588, "\xe2\x96\x88"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x1FB00, "\xf0\x9f\xac\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        // The string is not empty at the start, to show that AppendUtf8 adds to what is there and
        // does not replace it.
        std::string out = "x";
        AppendUtf8(out, c.c);
        EXPECT_EQ(out, std::string("x") + c.utf8) << CodePointName(c.c);
        std::u32string back;
        ASSERT_TRUE(DecodeUtf8(out, back)) << CodePointName(c.c);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(back, (std::u32string{U'x', c.c})) << CodePointName(c.c);
    }
    // A SAUCE field is CP437: its characters beyond ASCII come out as UTF-8, controls as '?'.
    const Art art = Read("x" + SauceRecord(1, 1, 80, 0, "Caf\x82 \xdb\x01", "Me"));
    // 82h becomes é, DBh becomes the full block, and the control code 01h becomes '?', although
    // CP437 also has a picture for it.
    EXPECT_EQ(art.sauce.title, "Caf\xc3\xa9 \xe2\x96\x88?");
}

TEST(ArtWindow, TallArtTakesRowsWideArtNeedsColumns) {
    std::string rows;
    // Every row starts with its own letter, so that the first byte of a picture row tells which
    // row of the art it came from. 30 rows are five more than the screen holds.
    for (int r = 0; r < 30; ++r) rows += std::string(1, static_cast<char>('A' + r)) + "\r\n";
    const Art tall = Read(rows);
    std::array<uint8_t, kPictureBytes> picture{};
    std::string error;
    // Rows count from 0: starting at 4, the window takes rows 4-28, so its first letter is 'A' + 4
    // and its last 'A' + 28. The art is 80 columns wide and needs no choice of columns.
    ASSERT_TRUE(TakeWindow(tall, 4, std::nullopt, picture, error)) << error;
    EXPECT_EQ(picture[0], 'E');
    // A picture row is 160 bytes, 80 cells of two bytes, so this is the first cell of the 25th
    // row.
    EXPECT_EQ(picture[24 * 160], 'A' + 28);

    // W is the last of the 132 columns, column 131 counted from 0.
    const Art wide = Read(std::string(131, '.') + "W" + SauceRecord(1, 1, 132, 0));
    EXPECT_FALSE(TakeWindow(wide, 0, std::nullopt, picture, error));
    EXPECT_NE(error.find("132 columns"), std::string::npos) << error;
    EXPECT_NE(error.find("--columns"), std::string::npos) << error;
    // Column 52 is the last possible start: 52 + 79 = 131, so W falls in the last cell of the row.
    ASSERT_TRUE(TakeWindow(wide, 0, 52, picture, error)) << error;
    EXPECT_EQ(picture[79 * 2], 'W');
}

// A PSF2 font whose glyph order is not CP437: the Unicode table puts them in place.
TEST(FontReaders, Psf2UnicodeTablePlacesGlyphsAtTheirCp437Codes) {
    // Three glyphs suffice, because the Unicode table and not the glyph's number decides where
    // each one goes.
    const int height = 14, count = 3;
    std::string f(32, '\0');
    auto le32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) f[at + k] = static_cast<char>(v >> (8 * k));
    };
    // The PSF2 header is a row of 32-bit little-endian fields: signature, version (left 0), header
    // size, flags, glyph count, bytes per glyph, height, width. Bytes per glyph equals the height
    // here because a row 8 pixels wide fits in one byte.
    le32(0, 0x864AB572u);
    le32(8, 32);
    le32(12, 1);  // has a Unicode table
    le32(16, count);
    le32(20, height);
    le32(24, height);
    le32(28, 8);
    // Glyph g is filled with 11h times g + 1, so 11h, 22h or 33h at a place names the glyph that
    // was put there.
    for (int g = 0; g < count; ++g) f += std::string(height, static_cast<char>(0x11 * (g + 1)));
    // Every glyph's entry is a list of UTF-8 characters closed by FFh. FEh begins a sequence of
    // several characters standing for one glyph; such a sequence must not place the glyph at x or
    // at y.
    f += std::string("\xe2\x96\x91") + '\xff';                  // glyph 0: ░ (B0h)
    f += std::string("A\xce\x91") + '\xff';                     // glyph 1: A and Greek Alpha
    f += std::string("\xe2\x98\xba") + '\xfe' + "xy" + '\xff';  // glyph 2: ☺ (01h), a sequence
    Font font;
    std::string error;
    ASSERT_TRUE(ReadFont(Bytes(f), font, error)) << error;
    EXPECT_EQ(font.format, "PSF2 with a Unicode table");
    EXPECT_EQ(font.rows[0xB0 * height], 0x11);
    EXPECT_EQ(font.rows['A' * height], 0x22);
    EXPECT_EQ(font.rows[0x01 * height], 0x33);
    // No table entry names B, so its cell stays blank and does not receive the glyph that happens
    // to have some number.
    EXPECT_EQ(font.rows['B' * height], 0);
    ASSERT_FALSE(font.warnings.empty());
    // Three codes are filled, B0h, 41h and 01h, since Greek Alpha has no code of its own in CP437:
    // 256 - 3 = 253 are missing.
    EXPECT_NE(font.warnings[0].find("253"), std::string::npos) << font.warnings[0];
}

TEST(FontReaders, Psf1RawAndBdfAreRead) {
    Font font;
    std::string error;
    // A PSF1 header is four bytes: the two of the signature, the mode, and the bytes per glyph,
    // 0Eh = 14. Mode 0 means 256 glyphs and no table, so glyph numbers are taken as codes.
    std::string psf1 = std::string("\x36\x04") + '\0' + '\x0e' + std::string(256 * 14, '\0');
    // The 4 steps over the header; a reader that forgot it would find this byte in another row.
    psf1[4 + 'Z' * 14 + 2] = '\x42';
    ASSERT_TRUE(ReadFont(Bytes(psf1), font, error)) << error;
    EXPECT_EQ(font.height, 14);
    EXPECT_EQ(font.rows['Z' * 14 + 2], 0x42);

    // A raw font has no header, so its size has to tell the height: 3584 = 256 x 14.
    std::string raw(3584, '\0');
    raw['Q' * 14 + 13] = '\x18';
    ASSERT_TRUE(ReadFont(Bytes(raw), font, error)) << error;
    EXPECT_EQ(font.format, "raw 8x14");
    EXPECT_EQ(font.rows['Q' * 14 + 13], 0x18);

    // A Unicode BDF, 9 pixels wide: the glyph sits by its box, the 9th column is dropped.
    const std::string bdf =
        "STARTFONT 2.1\nFONTBOUNDINGBOX 9 14 0 -3\nCHARSET_REGISTRY \"ISO10646\"\n"
        "FONT_ASCENT 11\nFONT_DESCENT 3\nCHARS 2\n"
        "STARTCHAR block\nENCODING 9608\nBBX 9 2 0 -3\nBITMAP\nFF80\nFF80\nENDCHAR\n"
        "STARTCHAR A\nENCODING 65\nBBX 4 3 2 5\nBITMAP\nF0\n90\nF0\nENDCHAR\nENDFONT\n";
    ASSERT_TRUE(ReadFont(Bytes(bdf), font, error)) << error;
    EXPECT_EQ(font.width, 9);
    EXPECT_EQ(font.height, 14);
    EXPECT_EQ(font.rows[0xDB * 14 + 12], 0xFF);  // rows 12-13: below the baseline
    EXPECT_EQ(font.rows[0xDB * 14 + 11], 0);
    // The box begins 2 pixels from the left, so its rows are shifted right by two: F0h becomes
    // 3Ch, and in the row below 90h becomes 24h.
    EXPECT_EQ(font.rows['A' * 14 + 3], 0x3C);  // top row at ascent 11 - (5 + 3) = 3
    EXPECT_EQ(font.rows['A' * 14 + 4], 0x24);
}

// The message is a fragment looked for in the error, so the rest of the wording may change.
struct BadFont {
    const char* name;
    std::string bytes;
    const char* message;
};

TEST(FontReaders, UnusableFontsAreRefusedWithTheReason) {
    // Mode bit 0 alone means 512 glyphs without a Unicode table. With more than 256 glyphs and no
    // table, nothing says which of them belong to the 256 codes.
    std::string psf512 = std::string("\x36\x04") + '\x01' + '\x10' + std::string(512 * 16, '\0');
    std::string wide(32, '\0');
    // The eight PSF2 header fields in file order. 16 pixels make two bytes a row, so 16 rows take
    // 32 bytes a glyph, and the size the case adds, 256 x 32, agrees with the header: the width
    // alone is at fault.
    const uint32_t fields[] = {0x864AB572u, 0, 32, 0, 256, 32, 16, 16};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) wide[i * 4 + k] = static_cast<char>(fields[i] >> (8 * k));
    // The truncated case keeps the header of the 512-glyph font, so two reasons would fit and the
    // missing data must be the one reported. In the last case the ascent is the largest 32-bit
    // int; adding the descent of 11 would overflow, so it has to be refused before the sum is
    // made.
    const std::vector<BadFont> cases = {
        {"512 glyphs, no table", psf512, "512 glyphs and no Unicode table"},
        {"truncated PSF1", psf512.substr(0, 1000), "truncated"},
        {"16 wide", wide + std::string(256 * 32, '\0'), "16 pixels wide"},
        {"an odd size", std::string(1000, '\0'), "1000 bytes"},
        {"empty", "", "empty"},
        {"BDF metrics past any cell",
         "STARTFONT 2.1\nFONT_ASCENT 2147483647\nFONT_DESCENT 11\nSTARTCHAR A\nENCODING 65\n"
         "BBX 8 14 0 -3\nBITMAP\nFF\nENDCHAR\nENDFONT\n",
         "FONT_ASCENT is out of range"},
    };
    for (const BadFont& c : cases) {
        Font font;
        std::string error;
        EXPECT_FALSE(ReadFont(Bytes(c.bytes), font, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

TEST(FontFit, OtherHeightsNeedCropOrScale) {
    Font font;
    font.height = 16;
    font.rows.assign(256 * 16, 0);
    // Row n holds n + 1, so a byte of the fitted set tells which font row it came from, and 0
    // still means blank.
    for (int row = 0; row < 16; ++row) font.rows['H' * 16 + row] = static_cast<uint8_t>(row + 1);
    CharacterSet set{};
    std::string error;
    EXPECT_FALSE(FitFont(font, FontFit::kNone, set, error));
    EXPECT_NE(error.find("16 lines"), std::string::npos) << error;
    EXPECT_NE(error.find("--font-fit"), std::string::npos) << error;

    ASSERT_TRUE(FitFont(font, FontFit::kCrop, set, error));
    EXPECT_EQ(set['H' * 16 + 0], 2);  // the middle 14 of 16 lines
    EXPECT_EQ(set['H' * 16 + 13], 15);
    // A glyph takes 16 bytes in the character set although the cell has 14 lines; the last two
    // stay zero.
    EXPECT_EQ(set['H' * 16 + 14], 0);
    ASSERT_TRUE(FitFont(font, FontFit::kScale, set, error));
    EXPECT_EQ(set['H' * 16 + 0], 1);
    EXPECT_EQ(set['H' * 16 + 13], 16);

    Font small;
    small.height = 8;
    small.rows.assign(256 * 8, 0xFF);
    ASSERT_TRUE(FitFont(small, FontFit::kCrop, set, error));
    EXPECT_EQ(set[2], 0);  // three blank lines above, three below
    EXPECT_EQ(set[3], 0xFF);
    EXPECT_EQ(set[10], 0xFF);
    EXPECT_EQ(set[11], 0);
}

// A PCF font of our own making: one glyph, 'H', filling a cell of `ascent` + `descent` rows
// (row y holds y + 1), in little-endian tables with rows padded to a byte, most significant bit
// first, as bdftopcf writes them with -p1.
std::vector<uint8_t> TinyPcf(int32_t ascent, int32_t descent) {
    struct Table {
        uint32_t type;
        std::vector<uint8_t> bytes;
    };
    auto u16 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The sum is made in 64 bits, since two INT32_MAX would overflow an int, and the clamp keeps
    // the fixture small. The tables still state the ascent and descent asked for, so the reader
    // meets the extreme values without a huge bitmap.
    const int rows =
        static_cast<int>(std::clamp(int64_t{ascent} + descent, int64_t{0}, int64_t{64}));
    // Six 16-bit values, the last being the glyph's attributes, 0. Extreme values lose their upper
    // half here; the accelerator table carries them in full.
    auto metric = [&](std::vector<uint8_t>& out) {  // left, right, advance, ascent, descent
        for (int v : {0, 8, 8, static_cast<int>(ascent), static_cast<int>(descent), 0})
            u16(out, static_cast<uint16_t>(v));
    };
    // The one format bit set. With the byte-order bit clear the table is little-endian, and with
    // the padding bits clear rows are padded to one byte.
    constexpr uint32_t kMsbBitFirst = 1u << 3;
    std::vector<Table> tables(4);
    tables[0].type = 1u << 1;  // accelerators: flags, ascent, descent, overlap, min, max bounds
    u32(tables[0].bytes, 0);
    for (int i = 0; i < 8; ++i) tables[0].bytes.push_back(0);
    u32(tables[0].bytes, static_cast<uint32_t>(ascent));
    u32(tables[0].bytes, static_cast<uint32_t>(descent));
    u32(tables[0].bytes, 0);
    metric(tables[0].bytes);
    metric(tables[0].bytes);
    tables[1].type = 1u << 2;  // metrics, uncompressed
    u32(tables[1].bytes, 0);
    u32(tables[1].bytes, 1);
    metric(tables[1].bytes);
    tables[2].type = 1u << 3;  // bitmaps
    u32(tables[2].bytes, kMsbBitFirst);
    u32(tables[2].bytes, 1);
    // The offset of glyph 0 within the bitmap data, which follows the four sizes.
    u32(tables[2].bytes, 0);
    // The format lists the size of the data for row padding of 1, 2, 4 and 8 bytes. One 8-pixel
    // row takes just that many bytes, hence the shift: 18 rows give 18, 36, 72 and 144.
    for (int pad = 0; pad < 4; ++pad) u32(tables[2].bytes, static_cast<uint32_t>(rows << pad));
    for (int y = 0; y < rows; ++y) tables[2].bytes.push_back(static_cast<uint8_t>(y + 1));
    tables[3].type = 1u << 5;  // encodings: codes 0-255, only 'H' present
    u32(tables[3].bytes, 0);
    // First and last low byte, first and last high byte, then the default character. A high byte
    // of 0 alone makes it a table of 256 codes.
    for (uint32_t v : {0u, 255u, 0u, 0u, 0u}) u16(tables[3].bytes, v);
    // Code 'H' maps to glyph 0; FFFFh marks a code without a glyph.
    for (int code = 0; code < 256; ++code) u16(tables[3].bytes, code == 'H' ? 0 : 0xFFFF);

    std::vector<uint8_t> pcf = {0x01, 'f', 'c', 'p'};
    u32(pcf, static_cast<uint32_t>(tables.size()));
    // The tables begin after the 8-byte head and four directory entries of 16 bytes, at 72. The
    // offset then grows by each table's size, so the directory and the data must be written in the
    // same order.
    uint32_t offset = static_cast<uint32_t>(8 + 16 * tables.size());
    for (const Table& t : tables) {
        u32(pcf, t.type);
        // The directory repeats the format word that begins the table itself; the two must agree.
        u32(pcf, t.type == (1u << 3) ? kMsbBitFirst : 0);
        u32(pcf, static_cast<uint32_t>(t.bytes.size()));
        u32(pcf, offset);
        offset += static_cast<uint32_t>(t.bytes.size());
    }
    for (const Table& t : tables) pcf.insert(pcf.end(), t.bytes.begin(), t.bytes.end());
    return pcf;
}

// PCF fonts of other heights take --font-fit as the other formats do, up to 32 rows; a taller
// one, or metrics no font has, are refused with the reason.
TEST(FontFit, PcfFontsOfOtherHeightsUpTo32RowsAreFitted) {
    struct Case {
        int32_t ascent, descent;
        const char* refusal;  // nullptr: read
    };
    // 30 + 2 is exactly the limit of 32 rows and 31 + 2 is one over it. The last case has a sum
    // that does not fit in 32 bits.
    const Case cases[] = {
        {16, 2, nullptr},
        {30, 2, nullptr},
        {31, 2, "33 rows tall"},
        {40, 0, "ascent 40 and descent 0"},
        {INT32_MAX, INT32_MAX, "do not fit"},
    };
    for (const Case& c : cases) {
        // The descent is left out for the refused cases, where the height is not used: INT32_MAX +
        // INT32_MAX would be a signed overflow in the test itself.
        const int height = c.ascent + (c.refusal != nullptr ? 0 : c.descent);
        SCOPED_TRACE(testing::Message() << c.ascent << " + " << c.descent);
        Font font;
        std::string error;
        if (c.refusal != nullptr) {
            EXPECT_FALSE(ReadFont(TinyPcf(c.ascent, c.descent), font, error));
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ReadFont(TinyPcf(c.ascent, c.descent), font, error)) << error;
        EXPECT_EQ(font.format, "PCF");
        ASSERT_EQ(font.height, height);
        CharacterSet set{};
        EXPECT_FALSE(FitFont(font, FontFit::kNone, set, error));
        EXPECT_NE(error.find(std::to_string(height) + " lines"), std::string::npos) << error;
        EXPECT_NE(error.find("--font-fit"), std::string::npos) << error;
        ASSERT_TRUE(FitFont(font, FontFit::kCrop, set, error)) << error;
        const int skipped = (height - kCellLines) / 2;  // the middle 14 lines
        EXPECT_EQ(set['H' * 16 + 0], skipped + 1);
        EXPECT_EQ(set['H' * 16 + 13], skipped + 14);
        // The font has no 'G', so its cell must be blank and not filled from a neighbour.
        EXPECT_EQ(set['G' * 16 + 5], 0);
        ASSERT_TRUE(FitFont(font, FontFit::kScale, set, error)) << error;
        EXPECT_EQ(set['H' * 16 + 0], height / 28 + 1);  // the line under each line's centre
        EXPECT_EQ(set['H' * 16 + 13], 27 * height / 28 + 1);
    }
}

TEST(ClosingLine, TextIsCp437OfAtMost255PrintableCharacters) {
    std::string cp437, error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ClosingLine("Caf\xc3\xa9 \xc2\xbd", cp437, warnings, error)) << error;  // Café ½
    EXPECT_EQ(cp437, "Caf\x82 \xab");
    EXPECT_TRUE(warnings.empty());
    // RunMarquee slides in from character 80 to character 1, showing at most 80 at a time, so its
    // first frame reaches character 80 + 79 = 159 and none shows the 160th. The line is accepted,
    // with a warning.
    ASSERT_TRUE(ClosingLine(std::string(160, 'x'), cp437, warnings, error));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("159th"), std::string::npos);
    // The text is stored behind a single length byte, so 255 is the most it can count.
    EXPECT_FALSE(ClosingLine(std::string(256, 'x'), cp437, warnings, error));
    EXPECT_NE(error.find("256 characters"), std::string::npos) << error;
    EXPECT_FALSE(ClosingLine("two\nlines", cp437, warnings, error));
    EXPECT_NE(error.find("control character"), std::string::npos) << error;
    // This one has a CP437 code, but it lies among the control codes, so a successful mapping is
    // not enough to accept it.
    EXPECT_FALSE(ClosingLine("\xe2\x99\xa5", cp437, warnings, error));  // ♥ is code 03h
    EXPECT_FALSE(ClosingLine("\xe6\x97\xa5", cp437, warnings, error));
    EXPECT_NE(error.find("U+65E5"), std::string::npos) << error;
}

// A file of the test's own in the build's folder for test files.
std::string TestFile(const std::string& name, const std::string& bytes) {
    const char* dir = std::getenv("TEST_TMPDIR");
    // The process number keeps test programs running side by side from writing each other's files.
    // Within one process the same name gives the same path again, and the file is overwritten.
    const std::string path = std::string(dir != nullptr ? dir : "/tmp/") + "authoring_" +
                             std::to_string(::getpid()) + "_" + name;
    // The stream is a temporary that ends with this statement, so the file is written and closed
    // before the caller gets its path. Binary mode keeps the bytes as they are. Removing the file
    // is left to the caller.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The same Unicode font as BDF and as PCF (made by bdftopcf from it): the same glyphs at the
// same CP437 codes, 9 pixels wide with the 9th column dropped.
TEST(FontReaders, PcfAndBdfOfOneFontGiveTheSameGlyphs) {
    // The PCF comes from an outside program; where it is missing the test is reported as skipped,
    // not as failed.
    if (std::system("command -v bdftopcf >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bdftopcf (xfonts-utils) is not installed";
    const std::string bdf =
        "STARTFONT 2.1\nFONT -test-nine-medium-r-normal--14-140-75-75-c-90-iso10646-1\n"
        "SIZE 14 75 75\nFONTBOUNDINGBOX 9 14 0 -3\nSTARTPROPERTIES 4\nFONT_ASCENT 11\n"
        "FONT_DESCENT 3\nCHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\n"
        "CHARS 3\n"
        "STARTCHAR block\nENCODING 9608\nSWIDTH 540 0\nDWIDTH 9 0\nBBX 9 14 0 -3\nBITMAP\n" +
        [] {
            std::string rows;
            // Even rows are AA80 and odd rows FF80, so rows taken in the wrong order would show.
            // The 80h in the second byte is the 9th pixel, which both readers must drop.
            for (int i = 0; i < 14; ++i) rows += i % 2 ? "FF80\n" : "AA80\n";
            return rows;
        }() +
        "ENDCHAR\nSTARTCHAR A\nENCODING 65\nSWIDTH 540 0\nDWIDTH 9 0\nBBX 4 3 2 5\nBITMAP\n"
        "F0\n90\nF0\nENDCHAR\n"
        "STARTCHAR shade\nENCODING 9617\nSWIDTH 540 0\nDWIDTH 9 0\nBBX 8 1 0 0\nBITMAP\n81\n"
        "ENDCHAR\nENDFONT\n";
    const std::string bdfPath = TestFile("nine.bdf", bdf);
    const std::string pcfPath = bdfPath + ".pcf";
    // The file must exist before it is read, so a failed conversion ends the test here.
    ASSERT_EQ(std::system(("bdftopcf -o '" + pcfPath + "' '" + bdfPath + "'").c_str()), 0);
    std::vector<uint8_t> pcf;
    std::string error;
    ASSERT_TRUE(ReadInput(pcfPath, kFontInput, pcf, error)) << error;
    Font fromBdf, fromPcf;
    ASSERT_TRUE(ReadFont(Bytes(bdf), fromBdf, error)) << error;
    ASSERT_TRUE(ReadFont(pcf, fromPcf, error)) << error;
    EXPECT_EQ(fromPcf.format, "PCF (Unicode)");
    EXPECT_EQ(fromPcf.width, 9);
    EXPECT_EQ(fromPcf.height, 14);
    // Compares the whole sets, blanks included; the checks after it tie the common result to known
    // bytes, since two readers could agree on the same mistake.
    EXPECT_EQ(fromPcf.rows, fromBdf.rows);
    EXPECT_EQ(fromPcf.rows[0xDB * 14], 0xAA);
    EXPECT_EQ(fromPcf.rows[0xB0 * 14 + 10], 0x81);  // the row above the baseline
    // F0h moved right by the box's offset of 2 pixels.
    EXPECT_EQ(fromPcf.rows['A' * 14 + 3], 0x3C);
    std::remove(bdfPath.c_str());
    std::remove(pcfPath.c_str());
}

// An XBin with iCE colours, a palette of its own and a 16-line font: the show takes the font
// only when told how to fit it, and says that bright backgrounds blink and that the palette is
// not the show's.
TEST(MakeShow, XBinFontPaletteAndIceColoursAreTakenOrWarnedOf) {
    // Two cells in one row, a 16-line font, and flags for a palette, a font and bright
    // backgrounds.
    std::string xbin = std::string("XBIN\x1A") + '\x02' + '\0' + '\x01' + '\0' + '\x10' +
                       static_cast<char>(0x01 | 0x02 | 0x08);
    // The standard colours with one component changed, which is enough for the palette to count as
    // different.
    std::string palette(kStandardColours.begin(), kStandardColours.end());
    palette[0] = 10;
    std::string font(256 * 16, '\0');
    font['A' * 16 + 1] = '\x81';
    xbin += palette + font +
            "A\xc4"
            "B\x07";
    // A block of kPayloadSize zero bytes to build on, so what is found in the result at these
    // places was put there by MakeShow.
    const std::vector<uint8_t> base(38101, 0);
    ShowRecipe recipe;
    recipe.picture = TestFile("ice.xb", xbin);
    MadeShow show;
    std::string error;
    // Without a choice of fit the 16-line font is refused, and the message must name both its
    // height and the option that settles it.
    EXPECT_FALSE(MakeShow(recipe, {base, {}}, show, error)) << "no fit";
    EXPECT_NE(error.find("16 lines high"), std::string::npos) << error;
    EXPECT_NE(error.find("--font-fit"), std::string::npos) << error;

    recipe.fontFit = FontFit::kCrop;
    ASSERT_TRUE(MakeShow(recipe, {base, {}}, show, error)) << error;
    EXPECT_EQ(show.payload[0], 'A');
    // Bit 7 stays set without an instruction to clear it, and is then the blink bit on the screen,
    // hence the warning below.
    EXPECT_EQ(show.payload[1], 0xC4);
    // 4000 is the start of the settings and 4 the font switch, which is zero in the base.
    EXPECT_EQ(show.payload[4000 + 4], 1) << "a font was given, so it is loaded";
    EXPECT_EQ(show.payload[4005 + 'A' * 16], 0x81) << "the middle 14 of the 16 lines";
    std::string warnings;
    for (const std::string& w : show.warnings) warnings += w + "\n";
    EXPECT_NE(warnings.find("1 cells have bright backgrounds (iCE colours)"), std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find("palette differs"), std::string::npos) << warnings;
    std::string summary;
    for (const std::string& line : show.summary) summary += line + "\n";
    EXPECT_NE(summary.find("(its own font) (XBin font, 8x16, cropped to 14 lines)"),
              std::string::npos)
        << summary;
    std::remove(recipe.picture.c_str());
}

}  // namespace

namespace {

// Makes one text to search, so a test need not know which line holds a message, and which can be
// printed whole when the search fails.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// A picture of 'x' in every cell but row 12's: the prompt on a row of art says how many cells it
// replaces and where; auto takes the empty row, whose prompt still covers three cells of row 13.
TEST(MakeShow, PromptRowCountsTheArtCellsItReplacesAndAutoTakesTheQuietest) {
    // Binary text of 80 x 25 cells. Row 12 is the one blank row, so it is the cheapest place for
    // the prompt.
    std::string bin;
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            bin += row == 12 ? std::string(" \x07", 2) : std::string("x\x07", 2);
    // A blank with a coloured background shows too.
    bin[(4 * 80 + 9) * 2] = ' ';
    // Row 5, column 10: a blank whose blue background is visible, so it counts as art and row 5
    // still has 80 cells to lose.
    bin[(4 * 80 + 9) * 2 + 1] = 0x10;
    const std::vector<uint8_t> base(38101, 0);
    struct Case {
        const char* name;
        int row;
        bool automatic;
        int chosen;
        std::string warning;  // "" when none
    };
    // The prompt is 33 characters long and EnterPrompt draws it from column 1 to column 51, so it
    // reaches column 83, three cells into the next row: 80 + 3 = 83 on a row of art, and 3 on the
    // empty row. For auto the given 23 must give way to 12.
    const Case cases[] = {
        {"a row of art", 5, false, 5,
         "the prompt on row 5 replaces 83 cells of the picture for the rest of the show (row 5, "
         "columns 1-80; row 6, columns 1-3)"},
        {"the empty row still covers the start of the next", 12, false, 12,
         "the prompt on row 12 replaces 3 cells of the picture for the rest of the show (row "
         "13, columns 1-3)"},
        {"auto", 23, true, 12, "replaces 3 cells"},
        {"no prompt", 0, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowRecipe recipe;
        recipe.picture = TestFile("prompt.bin", bin);
        recipe.settings[3] = static_cast<uint8_t>(c.row);
        recipe.promptRowAuto = c.automatic;
        MadeShow show;
        std::string error;
        ASSERT_TRUE(MakeShow(recipe, {base, {}}, show, error)) << error;
        // Byte 3 of the settings at 4000, the prompt row. 0 is a row EnterPrompt draws nothing on,
        // so that case expects no word about the prompt.
        EXPECT_EQ(show.payload[4003], c.chosen);
        const std::string warnings = Joined(show.warnings);
        if (c.warning.empty()) {
            EXPECT_EQ(warnings.find("prompt"), std::string::npos) << warnings;
        } else {
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
        }
        const std::string summary = Joined(show.summary);
        // Compares two truths: the line about the automatic choice must be there when auto was
        // asked for and absent when it was not.
        EXPECT_EQ(summary.find("prompt row: 12 (--prompt-row auto") != std::string::npos,
                  c.automatic)
            << summary;
        std::remove(recipe.picture.c_str());
    }
    std::array<uint8_t, 4000> picture{};
    for (size_t i = 0; i < picture.size(); i += 2) picture[i] = 'x';
    // Every row costs the same 83 cells here, so the choice rests on the tie rule alone.
    EXPECT_EQ(QuietestPromptRow(picture), 1) << "ties go to the lowest row";
    std::string where;
    EXPECT_EQ(PromptCoveredCells(picture, 23, &where), 83);
    EXPECT_EQ(where, "row 23, columns 1-80; row 24, columns 1-3");
    // Blanks every second cell of row 23, from column 1: a step of 4 bytes is two cells. 40 cells
    // remain, and with the three of row 24 that makes 43. The blanks have attribute 0, a black
    // background, so they do not count.
    for (size_t i = 22 * 160; i < 23 * 160; i += 4) picture[i] = ' ';
    EXPECT_EQ(PromptCoveredCells(picture, 23, &where), 43);
    // The 40 remaining cells are 40 separate spans; the text stops after six and ends in dots, so
    // the message stays short.
    EXPECT_EQ(where,
              "row 23, column 2; row 23, column 4; row 23, column 6; row 23, column 8; "
              "row 23, column 10; row 23, column 12; ...");
}

}  // namespace

namespace {

// Files of other kinds given as the picture are refused with what they are; a file named as
// binary text may begin with two bytes that are another kind's signature, since they are two
// cells; stray control codes in text are warned of.
TEST(ArtReaders, OtherKindsOfFileAreRefusedWithWhatTheyAre) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string file;
        std::string refused;  // "" when read
    };
    // The same four bytes MZ 90h 00h are refused under .ans and read under .bin, where they are
    // two cells, 'M' with attribute 5Ah and 90h with 00h. The longer ELF signature is refused even
    // under .bin. The ELF strings give their length wherever NULs may follow.
    const Case cases[] = {
        {"ELF",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         "prog", "an ELF program"},
        {"PNG named .ans", "\x89PNG\r\n\x1a\n", "x.ans", "a PNG image"},
        {"CMF", "CTMF\x01\x01", "song.ans", "a Creative Music File (give it with --music)"},
        {"DOS program", "MZ\x90\x00", "x.ans", "a DOS or Windows program"},
        {"MZ as two cells of binary text", "MZ\x90\x00", "x.bin", ""},
        {"ELF named .bin",
         std::string("\x7F"
                     "ELF\x02\x01",
                     6),
         "x.bin", "an ELF program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Art art;
        std::string error;
        const bool ok = ReadArt(Bytes(c.bytes), c.file, 0, art, error);
        EXPECT_EQ(ok, c.refused.empty()) << error;
        if (!c.refused.empty()) {
            // The whole message is compared, so nothing may be added to it.
            EXPECT_EQ(error, "this is " + c.refused + ", not a picture");
        }
    }
    // Eleven bytes: A, four control codes, a blank and "texts". The text is still read; the codes
    // bring a warning and not a refusal.
    const Art art = Read("A\x01\x02\x03\x04 texts", "odd.txt");
    ASSERT_EQ(art.warnings.size(), 1u);
    EXPECT_NE(art.warnings[0].find("4 of its 11 bytes are control codes"), std::string::npos)
        << art.warnings[0];
}

}  // namespace

namespace {

// iCE colours: art whose SAUCE says so keeps attribute bit 7 and is warned of with the choices;
// --ice blink keeps it and says so; --ice dim clears it, on any art, so that those cells show
// their background of normal intensity and nothing blinks.
TEST(MakeShow, IceColoursBlinkOrShowTheirNormalIntensityBackground) {
    // Three cells, of which the first and third have attribute bit 7 set and the middle one has
    // not, so the count must be 2.
    const std::string cells = std::string(
        "A\x9f"
        "B\x1f"
        "C\xc4",
        6);
    // Data type 5 is binary text, file type 40 gives 80 columns, and flag 1 says bright
    // backgrounds.
    const std::string iceBin = cells + SauceRecord(5, 40, 0, 1);
    struct Case {
        const char* name;
        std::string file;
        IceColours ice;
        uint8_t first, third;  // the attributes the show carries
        std::string summary, warning;
    };
    // Dimming clears bit 7 and nothing else: 9Fh becomes 1Fh and C4h becomes 44h. The last case
    // has the same bytes without the SAUCE flag; there bit 7 means blinking, which the player can
    // show, so neither a summary line nor a warning is due.
    const Case cases[] = {
        {"as the file says", iceBin, IceColours::kAsTheFileSays, 0x9F, 0xC4, "",
         "2 cells have bright backgrounds (iCE colours), which the player cannot show"},
        {"blink", iceBin, IceColours::kBlink, 0x9F, 0xC4,
         "iCE colours: 2 cells with bright backgrounds kept blinking", ""},
        {"dim", iceBin, IceColours::kDim, 0x1F, 0x44,
         "iCE colours: 2 cells with bright backgrounds shown in their normal-intensity", ""},
        {"dim on art that does not say iCE", cells, IceColours::kDim, 0x1F, 0x44,
         "iCE colours: 2 cells", ""},
        {"blinking art", cells, IceColours::kAsTheFileSays, 0x9F, 0xC4, "", ""},
    };
    const std::vector<uint8_t> base(38101, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowRecipe recipe;
        recipe.picture = TestFile("ice.bin", c.file);
        recipe.ice = c.ice;
        MadeShow show;
        std::string error;
        ASSERT_TRUE(MakeShow(recipe, {base, {}}, show, error)) << error;
        EXPECT_EQ(show.payload[1], c.first);
        // The middle cell has no bit 7 and must come through unchanged in every case.
        EXPECT_EQ(show.payload[3], 0x1F);
        EXPECT_EQ(show.payload[5], c.third);
        const std::string summary = Joined(show.summary), warnings = Joined(show.warnings);
        if (c.summary.empty()) {
            EXPECT_EQ(summary.find("iCE colours:"), std::string::npos) << summary;
        } else {
            EXPECT_NE(summary.find(c.summary), std::string::npos) << summary;
        }
        if (c.warning.empty()) {
            EXPECT_EQ(warnings.find("iCE"), std::string::npos) << warnings;
        } else {
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
            // A warning has to name the way out as well as the trouble.
            EXPECT_NE(warnings.find("--ice dim"), std::string::npos) << warnings;
        }
        std::remove(recipe.picture.c_str());
    }
}

}  // namespace

namespace {

// High byte first, as TundraDraw stores colours and positions. The braces make a string of exactly
// four characters, zeros included.
std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Low byte first, for iCE Draw's corners and run lengths.
std::string Le16(uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

struct FormatCase {
    const char* name;
    std::string file, bytes;
    std::string format;
    std::vector<CellExpectation> cells;
};

// The other DOS formats and PabloDraw's 24-bit colours: each on a small file, with the format
// told by the extension, else SAUCE, else the content.
TEST(ArtReaders, OtherDosFormatsPlaceTheirCells) {
    // 4096 bytes are 256 glyphs of 16 lines; the palette is 16 colours of three bytes.
    const std::string font(4096, '\0'),
        idfPalette(kStandardColours.begin(), kStandardColours.end());
    // One version byte, 64 colours of three bytes, then the font; the cells begin at byte 4289.
    const std::string adfHeader = "\x01" + std::string(192, '\0') + font;
    // After the signature come the corners: left 0, top 0, right 3, bottom 0. The right column is
    // included, so a row is 4 cells wide; in the run case 'A' and three r's fill it and B begins
    // the next row.
    const std::string idfHeader = std::string(
                                      "\x04"
                                      "1.4",
                                      4) +
                                  Le16(0) + Le16(0) + Le16(3) + Le16(0);
    // In the TundraDraw case 06h sets both colours, 02h the foreground and 04h the background, and
    // what is not set carries over: b keeps 1Ch, C is green on the same blue, 12h, and D keeps
    // green on grey, 72h. 01h moves to row 2, column 5. The two SAUCE cases share one content, so
    // the record alone makes the difference.
    const std::vector<FormatCase> cases = {
        {"PCBoard: background, then foreground, in hex",
         "a.pcb",
         "A@X1EB@x4fC",
         "PCBoard",
         {{0, 0, 'A', 0x07}, {1, 0, 'B', 0x1E}, {2, 0, 'C', 0x4F}}},
        {"PCBoard: @CLS@ clears and homes",
         "a.pcb",
         "gone\r\nrow@CLS@@X02N",
         "PCBoard",
         {{0, 0, 'N', 0x02}, {1, 0, ' ', 0x07}}},
        {"PCBoard: @POS:n@ moves to column n",
         "a.pcb",
         "A@POS:10@B",
         "PCBoard",
         {{0, 0, 'A', 7}, {9, 0, 'B', 7}}},
        {"PCBoard: other @ codes are text",
         "a.pcb",
         "@USER@",
         "PCBoard",
         {{0, 0, '@', 7}, {1, 0, 'U', 7}}},
        {"PCBoard by its codes alone", "a.txt", "x@X1Fy", "PCBoard", {{1, 0, 'y', 0x1F}}},
        {"PCBoard by SAUCE",
         "a",
         "x@X1Fy" + SauceRecord(1, 4, 80, 0),
         "PCBoard",
         {{1, 0, 'y', 0x1F}}},
        {"ANSI by SAUCE, whatever the content",
         "a",
         "x@X1Fy" + SauceRecord(1, 1, 80, 0),
         "text",
         {{1, 0, '@', 7}}},
        {"PabloDraw: 1 the foreground, 0 the background",
         "a.ans",
         "\x1b[1;250;80;80t\x1b[0;0;0;160tR\x1b[0;255;255;255tW",
         "ANSI",
         {{0, 0, 'R', 0x1C}, {1, 0, 'W', 0xFC}}},
        {"Artworx: binary text behind palette and font",
         "a.adf",
         adfHeader + "A\x1e"
                     "B\x4f",
         "Artworx ADF",
         {{0, 0, 'A', 0x1E}, {1, 0, 'B', 0x4F}}},
        {"iCE Draw: cells and a run of 1, 0, count, cell",
         "a.idf",
         idfHeader + "A\x1e" + std::string("\x01\x00", 2) + Le16(3) +
             "r\x2f"
             "B\x07" +
             font + idfPalette,
         "iCE Draw IDF",
         {{0, 0, 'A', 0x1E}, {1, 0, 'r', 0x2F}, {3, 0, 'r', 0x2F}, {0, 1, 'B', 7}}},
        {"iCE Draw by its header",
         "a",
         idfHeader + "A\x1e" + font + idfPalette,
         "iCE Draw IDF",
         {{0, 0, 'A', 0x1E}}},
        {"TundraDraw: colours, a character each, and a move",
         "a.tnd",
         std::string("\x18TUNDRA24") +
             "\x06"
             "A" +
             Be32(0xFF5555) + Be32(0x0000AA) + "b" + "\x01" + Be32(2) + Be32(5) +
             "\x02"
             "C" +
             Be32(0x00AA00) +
             "\x04"
             "D" +
             Be32(0xAAAAAA),
         "TundraDraw",
         {{0, 0, 'A', 0x1C}, {1, 0, 'b', 0x1C}, {5, 2, 'C', 0x12}, {6, 2, 'D', 0x72}}},
        {"TundraDraw by its signature",
         "a.ans",
         std::string("\x18TUNDRA24") + "x",
         "TundraDraw",
         {{0, 0, 'x', 7}}},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Art art = Read(c.bytes, c.file);
        EXPECT_EQ(art.format, c.format);
        for (const CellExpectation& e : c.cells) {
            ASSERT_LT(e.row, art.height) << "column " << e.column;
            // The width is not fixed at 80 here, so the column is checked too before the cell is
            // read.
            ASSERT_LT(e.column, art.width);
            const Cell& cell = art.at(e.column, e.row);
            EXPECT_EQ(cell.character, static_cast<uint8_t>(e.character))
                << "column " << e.column << " row " << e.row;
            EXPECT_EQ(cell.attribute, e.attribute) << "column " << e.column << " row " << e.row;
        }
    }
    // The formats with a font and palette keep them; 24-bit colours are counted.
    const Art idf = Read(idfHeader + "A\x1e" + font + idfPalette, "a.idf");
    EXPECT_TRUE(idf.font && idf.font->height == 16);
    EXPECT_TRUE(idf.palette && *idf.palette == kStandardColours);
    // One sequence with three components counts as one colour.
    EXPECT_EQ(Read("\x1b[1;1;2;3tA").extendedColours, 1);
}

TEST(ArtReaders, DamagedFilesOfTheOtherFormatsAreRefused) {
    struct Case {
        const char* name;
        std::string file, bytes, error;
    };
    // Both truncated files begin properly and stop short: 301 bytes where Artworx needs 4289
    // before its first cell, and 104 where iCE Draw needs 12 + 4096 + 48 besides its cells. For
    // the two that are merely named so, the extension chooses the reader, which must then refuse
    // the content.
    const Case cases[] = {
        {"Artworx without its font", "a.adf", "\x01" + std::string(300, '\0'),
         "the Artworx file is truncated"},
        {"iCE Draw without its font", "a.idf",
         std::string("\x04"
                     "1.4",
                     4) +
             std::string(100, 'x'),
         "the iCE Draw file is truncated"},
        {"iCE Draw named but not", "a.idf", "hello", "not an iCE Draw file"},
        {"TundraDraw named but not", "a.tnd", "hello", "not a TundraDraw file"},
        {"PCBoard of nothing", "a.pcb", "@CLS@", "draws nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Art art;
        std::string error;
        EXPECT_FALSE(ReadArt(Bytes(c.bytes), c.file, 0, art, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace

namespace {

// A PSF2 font of 14 lines with a Unicode table of the printable ASCII characters alone, each
// glyph filled with its code.
std::string AsciiPsf2() {
    // 95 characters, from 20h to 7Eh.
    const int height = 14, count = 95;
    std::string f(32, '\0');
    auto le32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) f[at + k] = static_cast<char>(v >> (8 * k));
    };
    le32(0, 0x864AB572u);
    le32(8, 32);
    le32(12, 1);
    le32(16, count);
    le32(20, height);
    le32(24, height);
    le32(28, 8);
    // Glyph g stands for code 20h + g and is filled with that code, so 'A' appears as 41h in every
    // line.
    for (int g = 0; g < count; ++g) f += std::string(height, static_cast<char>(0x20 + g));
    // The table follows all the glyphs: one ASCII byte for each, closed by FFh.
    for (int g = 0; g < count; ++g) f += std::string(1, static_cast<char>(0x20 + g)) + '\xff';
    return f;
}

// The characters a font lacks are named, code and character, and drawn from the VGA's own set
// brought to the font's 14 lines; without that set they stay blank and the warning says so.
TEST(MakeShow, GlyphsAFontLacksAreNamedAndDrawnFromTheVgasOwnSet) {
    std::vector<uint8_t> vga(4096);
    for (size_t i = 0; i < vga.size(); ++i) vga[i] = static_cast<uint8_t>(i / 16 ^ (i % 16) << 4);
    const std::vector<uint8_t> base(38101, 0);
    ShowRecipe recipe;
    recipe.font = TestFile("ascii.psf", AsciiPsf2());
    for (bool withSet : {true, false}) {
        SCOPED_TRACE(withSet ? "with the VGA's set" : "without");
        // The span refers to the vector's bytes without copying them, so the vector must outlive
        // its use in MakeShow. An empty span stands for having no such set.
        recipe.vgaCharacterSet =
            withSet ? std::span<const uint8_t>(vga) : std::span<const uint8_t>();
        MadeShow show;
        std::string error;
        ASSERT_TRUE(MakeShow(recipe, {base, {}}, show, error)) << error;
        const std::string warnings = Joined(show.warnings);
        // 161 of the 256 codes have no glyph in the font, but 159 are reported, and the list
        // begins at 01h, so 00h is not among them.
        EXPECT_NE(warnings.find("159 code page 437 characters have no glyph in the font: 01h "
                                "\xe2\x98\xba, 02h \xe2\x98\xbb, 03h"),
                  std::string::npos)
            << warnings;
        EXPECT_NE(warnings.find(withSet ? "; they are drawn from the VGA's own character set"
                                        : "; they are blank"),
                  std::string::npos)
            << warnings;
        const uint8_t* font = &show.payload[4005];
        EXPECT_EQ(font['A' * 16], 'A') << "the font's own glyph";
        for (int row = 0; row < 14; ++row) {
            const uint8_t want = withSet ? vga[0xDB * 16 + (2 * row + 1) * 16 / 28] : 0;
            EXPECT_EQ(font[0xDB * 16 + row], want) << "DBh, line " << row;
        }
    }
    std::remove(recipe.font.c_str());
}

// A 14-line font in the 16-line cells the stretch leaves: the art's glyphs that reach the foot
// of their cell are counted and an entry that keeps 14-line cells suggested.
TEST(MakeShow, FourteenLineGlyphsInSixteenLineCellsAreWarnedOf) {
    std::string font(256 * 14, '\0');
    // The block fills all 14 lines and so reaches the foot of the cell; 'A' has one row in the
    // middle and does not.
    for (int line = 0; line < 14; ++line) font[0xDB * 14 + line] = '\xff';
    font['A' * 14 + 5] = '\x18';
    // Three cells hold the block, but the last is grey on grey, 77h, where a gap cannot be seen.
    // That is why the warning counts 2.
    const std::string bin = std::string(
        "\xdb\x07\xdb\x07"
        "A\x07\xdb\x77",
        8);
    const std::vector<uint8_t> base(38101, 0);
    struct Case {
        const char* name;
        uint8_t opening, entry, closing;
        std::string warning;  // "" for none
    };
    // ShowSequence does not run the entry effect after the white flash, so in the last case the
    // stretch is never played and no warning is due, though the setting still names it.
    const Case cases[] = {
        {"stretch", 3, 3, 2,
         "the entry stretch sets cells of 16 lines, in which the show's 14-line glyphs leave two "
         "blank lines under every row: 2 blocks and box lines of the picture reach the foot of "
         "their cell and break up (\xe2\x96\x88); --entry fade-in or --entry scroll-in keep "
         "14-line cells"},
        {"closing squash", 3, 1, 5, "the closing squash sets cells of 16 lines"},
        {"fade-in", 3, 1, 2, ""},
        {"the white flash takes the entry's place", 6, 3, 2, ""},
    };
    ShowRecipe recipe;
    recipe.picture = TestFile("blocks.bin", bin);
    recipe.font = TestFile("blocks.f14", font);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Prompt row 0 keeps the prompt's own warnings out. The last setting is 0, yet a font that
        // is given counts as loaded.
        recipe.settings = {c.opening, c.entry, c.closing, 0, 0};
        MadeShow show;
        std::string error;
        ASSERT_TRUE(MakeShow(recipe, {base, {}}, show, error)) << error;
        const std::string warnings = Joined(show.warnings);
        if (c.warning.empty()) {
            EXPECT_EQ(warnings.find("16 lines"), std::string::npos) << warnings;
        } else {
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
        }
    }
    // The settings of the first case, which did warn. With the font switched off, its 14-line
    // glyphs are not loaded, so the warning must go and the summary must say why.
    recipe.settings = {3, 3, 2, 0, 0};
    recipe.fontEnabled = false;
    MadeShow show;
    std::string error;
    ASSERT_TRUE(MakeShow(recipe, {base, {}}, show, error)) << error;
    EXPECT_EQ(Joined(show.warnings).find("16 lines"), std::string::npos) << "the font not loaded";
    EXPECT_NE(Joined(show.summary).find("not loaded (--font-enabled off)"), std::string::npos);
    std::remove(recipe.picture.c_str());
    std::remove(recipe.font.c_str());
}

}  // namespace
