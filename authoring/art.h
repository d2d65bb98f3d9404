// Text-mode art as artists keep it: binary text (.BIN), ANSI escape-sequence art (.ANS, in CP437
// or in UTF-8 as terminals write it), XBin (.XB, plain or compressed, with its own font and
// palette), plain text, and the SAUCE record that any of them may carry at its end. Every
// reader turns its file into a grid of cells (character, attribute) of the art's own size; the
// show's 80x25 picture is a window of that grid.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "authoring/font.h"
#include "authoring/payload.h"

namespace authoring {

// The record some art files carry in their last 128 bytes (behind a Ctrl-Z, with an optional
// comment block before it).
struct Sauce {
    bool present = false;
    std::string title, author, group, fontName;
    uint8_t dataType = 0;  // 1 character (ASCII, ANSI), 5 binary text, 6 XBin
    uint8_t fileType = 0;
    uint16_t tInfo1 = 0, tInfo2 = 0;
    uint8_t flags = 0;
    size_t contentBytes = 0;  // the art itself: what lies before the record and its comments

    bool iceColours() const { return (flags & 1) != 0; }
    // The width the record gives the art, or 0 when it says none.
    int Width() const;
};

// Reads the record at the end of `data`; `contentBytes` is data.size() when there is none.
Sauce ReadSauce(std::span<const uint8_t> data);

struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
};

struct Art {
    std::string format;  // "ANSI", "UTF-8 ANSI", "binary text", "XBin", "PCBoard", ...
    int width = kColumns;
    int height = 0;
    std::vector<Cell> cells;  // width x height, row by row
    Sauce sauce;
    bool iceColours = false;                         // bright backgrounds meant, not blinking
    std::optional<Font> font;                        // XBin, ADF, IDF: its own character set
    std::optional<std::array<uint8_t, 48>> palette;  // the same: 16 colours, 6-bit RGB
    int unknownSequences = 0;                        // ANSI: escape sequences skipped
    int extendedColours = 0;  // ANSI: 256-colour and true-colour settings mapped to 16
    std::vector<std::string> warnings;

    Cell& at(int column, int row) { return cells[static_cast<size_t>(row) * width + column]; }
    const Cell& at(int column, int row) const {
        return cells[static_cast<size_t>(row) * width + column];
    }
};

// The most rows any reader grows art to (ANSI cursor moves cannot make it larger), and the most
// columns it may have: the art's cells stay within 82 MB whatever a file says.
constexpr int kMaxArtRows = 10000;
constexpr int kMaxArtColumns = 4096;

// Reads art, telling its format from the name's extension (.xb, .bin, .adf, .idf, .tnd, .pcb),
// else from the SAUCE record's data and file type, else from the content (signatures, PCBoard
// codes, escape sequences, UTF-8). `width` is the width for ANSI
// and binary text when given (else SAUCE's, else 80). False with `error` on unusable input.
bool ReadArt(std::span<const uint8_t> data, const std::string& name, int width, Art& art,
             std::string& error);

// The readers themselves, on the art's bytes without its SAUCE record.
bool ReadBinaryText(std::span<const uint8_t> data, int width, Art& art, std::string& error);
bool ReadAnsi(std::span<const uint8_t> data, bool utf8, int width, Art& art, std::string& error);
bool ReadXBin(std::span<const uint8_t> data, Art& art, std::string& error);

// The readers of the other DOS formats (authoring/art_formats.cpp).
bool ReadPcBoard(std::span<const uint8_t> data, int width, Art& art, std::string& error);
bool ReadArtworx(std::span<const uint8_t> data, Art& art, std::string& error);
bool ReadIceDraw(std::span<const uint8_t> data, Art& art, std::string& error);
bool ReadTundra(std::span<const uint8_t> data, Art& art, std::string& error);
// Whether text holds PCBoard's @X colour codes.
bool LooksPcBoard(std::span<const uint8_t> data);

// The nearest of the 16 standard colours (a VGA index) to an 8-bit red, green, blue.
uint8_t NearestStandardColour(int red, int green, int blue);

// The 80x25 window of the art that starts at row `firstRow` and column `firstColumn` (both from
// 0), padded with blanks where the art is smaller. False with `error` when the art is wider than
// 80 columns and no first column was chosen, or when the window starts outside the art.
bool TakeWindow(const Art& art, int firstRow, std::optional<int> firstColumn,
                std::array<uint8_t, kPictureBytes>& picture, std::string& error);

// The standard 16 colours of the VGA's text mode as 6-bit red, green, blue.
extern const std::array<uint8_t, 48> kStandardColours;

}  // namespace authoring
