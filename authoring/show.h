// A show made from ordinary files: the picture, the character set, the music and the closing
// line read, checked and laid out as the player carries them, over a base show (the built-in
// one) for every part not given; with a short report of what went in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "authoring/font.h"
#include "authoring/settings.h"

namespace authoring {

// What becomes of cells with attribute bit 7 in art that means bright backgrounds by it (iCE
// colours): the player keeps the adapter's blink mode, so they blink unless the bit is cleared.
enum class IceColours {
    kAsTheFileSays,  // bit 7 kept; a warning names the choices when the file says iCE
    kBlink,          // the art means iCE colours; bit 7 kept, those cells blink
    kDim,            // bit 7 cleared: each such cell in its background of normal intensity
};

struct ShowRecipe {
    std::string picture;  // file; empty: the base show's picture
    int firstRow = 0;     // the 25-row window, from 0
    std::optional<int> firstColumn;
    IceColours ice = IceColours::kAsTheFileSays;
    std::string font;  // file; empty: the picture's own font (XBin), else the base's
    FontFit fontFit = FontFit::kNone;
    std::string music;        // file; empty: the base show's music
    std::string bank;         // GENMIDI bank for MIDI music; empty: BuiltinBank()
    double musicSeconds = 0;  // tracker music: seconds of it to keep; 0: the tune's own length
    bool noMusic = false;
    std::optional<std::string> closing;  // UTF-8; unset: the base show's closing line
    std::string closingSource;           // what to call it in messages
    ShowSettings settings = kBuiltinSettings;
    bool promptRowAuto = false;  // the prompt on the row 1-23 where it covers the fewest art cells
    std::optional<bool> fontEnabled;  // unset: on when a font was given
    // The VGA's own character set, 256 glyphs of 16 lines: what a font lacks is drawn from it.
    std::span<const uint8_t> vgaCharacterSet;
};

struct BaseShow {
    std::span<const uint8_t> payload;        // 38,101 bytes
    std::span<const uint8_t> storedClosing;  // the length-prefixed stored text
};

struct MadeShow {
    std::vector<uint8_t> payload;
    std::vector<uint8_t> storedClosing;  // length byte and characters, scrambled
    std::string title;                   // the picture's SAUCE title (UTF-8), when it has one
    std::vector<std::string> summary;    // one line each
    std::vector<std::string> warnings;
    // What the show carries under terms of its own, for the text beside a DOS program: the
    // built-in show's Terminus glyphs, what a font file says of its licence, the GENMIDI
    // instruments of the built-in show's music or of MIDI music converted with them.
    bool builtinFont = false;
    std::string fontName, fontNotice;
    bool genmidiInstruments = false;
};

// Builds the show; false with `error` (one message, naming the file) when a part cannot be used.
bool MakeShow(const ShowRecipe& recipe, const BaseShow& base, MadeShow& show, std::string& error);

// The cells of `picture` that the prompt on `row` (1-23) replaces for the rest of the show (all
// 80 of its row and columns 1-3 of the row below) and show something: a character other than a
// blank, or a background other than black. `where` lists them as rows and column ranges (the
// first six, then "...").
int PromptCoveredCells(const std::array<uint8_t, 4000>& picture, int row, std::string* where);

// The row 1-23 whose prompt cells hold the fewest shown cells of `picture` (the lowest of equals).
int QuietestPromptRow(const std::array<uint8_t, 4000>& picture);

// The closing line from UTF-8: CP437, at most 255 characters, no control characters. Adds a
// warning when characters will never show.
bool ClosingLine(const std::string& utf8, std::string& cp437, std::vector<std::string>& warnings,
                 std::string& error);

}  // namespace authoring
