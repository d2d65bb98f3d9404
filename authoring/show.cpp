/*
 * Builds a show in a fixed order: MakeShow fills the parts of the payload from the base show, lays
 * the recipe's picture, font and music over them, and hands the result to AssemblePayload last.
 * The order matters, because the picture may bring its own font, and the cell checks and the
 * choice of prompt row read the final picture, font and settings. Parts that cannot be used end
 * the build with one message, while lesser matters gather in the warnings and the summary. The
 * small helpers at the top word those messages and decide which cells count as showing something.
 */
#include "authoring/show.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "authoring/art.h"
#include "authoring/input.h"
#include "authoring/music.h"
#include "authoring/payload.h"
#include "authoring/text.h"
#include "show/marquee.h"
#include "show/payload.h"

namespace authoring {

namespace {

// The stored line is prefixed with a single length byte, so 255 is the most it can count.
constexpr size_t kMaxClosing = 255;
// The effects that set cells of 16 lines (codes of the settings' entry and closing bytes).
constexpr uint8_t kStretchCode = 3;
constexpr uint8_t kSquashCode = 5;
constexpr uint8_t kWhiteFlashCode = 6;
// Text past this count is still stored and accepted; it only brings a warning.
constexpr size_t kShownClosing = 159;

std::string Seconds(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f s", s);
    return buffer;
}

// The part of a message that names the file it is about.
bool Fail(const std::string& path, const std::string& what, std::string& error) {
    // Callers often pass `error` itself as `what`. That works because the right side is built as a
    // temporary string before the assignment replaces `error`. The constant false lets a caller
    // write "return Fail(...)".
    error = path + ": " + what;
    return false;
}

// Rows and columns come in counted from 0 and are shown counted from 1, so firstRow 0 reads "rows
// 1-25". Columns are named only for art wider than the screen, where an unset first column is
// reported as column 1.
std::string ArtLine(const std::string& path, const Art& art, int firstRow,
                    std::optional<int> firstColumn) {
    std::string line = "picture: " + path + " (" + art.format + ", " + std::to_string(art.width) +
                       "x" + std::to_string(art.height) + ")";
    line += ", rows " + std::to_string(firstRow + 1) + "-" + std::to_string(firstRow + kRows);
    if (art.width > kColumns) {
        const int c = firstColumn.value_or(0);
        line += ", columns " + std::to_string(c + 1) + "-" + std::to_string(c + kColumns);
    }
    return line;
}

// Fields that are empty leave out their whole phrase, except the title, which becomes "untitled".
std::string SauceLine(const Sauce& s) {
    std::string line = "SAUCE:";
    line += s.title.empty() ? " untitled" : " \"" + s.title + "\"";
    if (!s.author.empty()) line += " by " + s.author;
    if (!s.group.empty()) line += " / " + s.group;
    if (s.Width() > 0) line += ", " + std::to_string(s.Width()) + " columns";
    if (s.iceColours()) line += ", iCE colours";
    if (!s.fontName.empty()) line += ", font " + s.fontName;
    return line;
}

// A cell that shows something: a character with dots, or a background other than black.
bool Shows(uint8_t character, uint8_t attribute) {
    // Codes 0 and 0xFF count as blank along with the space. The mask 0x70 takes the background
    // colour without bit 7, so a space with attribute 0x1F shows something (blue background) while
    // a space with 0x8F does not.
    const bool blankCharacter = character == ' ' || character == 0 || character == 0xFF;
    return !blankCharacter || (attribute & 0x70) != 0;
}

}  // namespace

// Scans the prompt's row and the start of the next one, counting shown cells and, when `where` is
// given, collecting each unbroken run of them as a column range. The count includes the cells of
// runs that are too many to be listed. A null `where` skips the text, which is how
// QuietestPromptRow uses it.
int PromptCoveredCells(const std::array<uint8_t, 4000>& picture, int row, std::string* where) {
    constexpr int kListedRanges = 6;
    int count = 0, ranges = 0;
    if (where) where->clear();
    // Rows and columns are counted from 1 here, as in the messages. `first` holds the start of the
    // open run, or -1 when there is none.
    auto scan = [&](int r, int columns) {
        int first = -1;
        // `end` is the column after the run's last one. A run over columns 5 to 7 is closed with 8
        // and reads "columns 5-7"; a single cell at 5 is closed with 6 and reads "column 5".
        auto close = [&](int end) {
            if (first < 0 || !where) return;
            // The seventh run adds the dots once; later ones only raise the counter, so the text
            // stays short.
            if (++ranges > kListedRanges) {
                if (ranges == kListedRanges + 1) *where += "; ...";
                return;
            }
            *where += (where->empty() ? "" : "; ") + std::string("row ") + std::to_string(r) +
                      (end - first > 1 ? ", columns " : ", column ") + std::to_string(first) +
                      (end - first > 1 ? "-" + std::to_string(end - 1) : "");
        };
        for (int c = 1; c <= columns; ++c) {
            // Each cell is a character byte followed by its attribute byte. Row 2, column 3 gives
            // (1 * 80 + 2) * 2 = 164 for the character and 165 for the attribute.
            const size_t at = (static_cast<size_t>(r - 1) * kColumns + (c - 1)) * 2;
            if (Shows(picture[at], picture[at + 1])) {
                ++count;
                if (first < 0) first = c;
            } else {
                close(c);
                first = -1;
            }
        }
        // Closes a run that reaches the last scanned column, which the loop leaves open. With no
        // run open this does nothing.
        close(columns + 1);
    };
    scan(row, kColumns);
    // The check keeps the scan inside the 4000 bytes should `row` be the bottom one, which has no
    // row below it.
    if (row + 1 <= kRows) scan(row + 1, 3);
    return count;
}

// The strict comparison keeps the first row found among equals, so an entirely blank picture gives
// row 1. The -1 in `fewest` stands for "no row counted yet".
int QuietestPromptRow(const std::array<uint8_t, 4000>& picture) {
    int best = 1, fewest = -1;
    for (int row = 1; row <= 23; ++row) {
        const int n = PromptCoveredCells(picture, row, nullptr);
        if (fewest < 0 || n < fewest) {
            fewest = n;
            best = row;
        }
    }
    return best;
}

// Decodes the whole line first, then converts it one code point to one byte, so cp437.size() is
// the number of characters and not of UTF-8 bytes. On failure `cp437` may hold the part converted
// so far.
bool ClosingLine(const std::string& utf8, std::string& cp437, std::vector<std::string>& warnings,
                 std::string& error) {
    std::u32string chars;
    if (!DecodeUtf8(utf8, chars)) {
        error = "the closing line is not valid UTF-8";
        return false;
    }
    cp437.clear();
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        // ASCII keeps its own value; other characters go through the table search, which gives -1
        // when code page 437 lacks them.
        const int code = c < 0x80 ? static_cast<int>(c) : Cp437FromUnicode(c);
        // This also refuses printable characters whose code page 437 byte is below 0x20. U+2665,
        // the heart, maps to 3 and would be stored as a control code.
        if (c < 0x20 || c == 0x7F || (code >= 0 && code < 0x20)) {
            error = "the closing line holds a control character (" + CodePointName(c) +
                    ", character " + std::to_string(i + 1) + "); it is one line of text";
            return false;
        }
        if (code < 0) {
            error = "the closing line's character " + std::to_string(i + 1) + " (" +
                    CodePointName(c) + ") has no form in code page 437";
            return false;
        }
        cp437 += static_cast<char>(code);
    }
    // The limit is checked after conversion, so an "é" counts as one character although it takes
    // two bytes in UTF-8.
    if (cp437.size() > kMaxClosing) {
        error = "the closing line has " + std::to_string(cp437.size()) +
                " characters; it holds at most 255";
        return false;
    }
    if (cp437.size() > kShownClosing) {
        warnings.push_back("the closing line has " + std::to_string(cp437.size()) +
                           " characters; those past the 159th never show");
    }
    return true;
}

// `show` is reset first and filled as the steps go, so after a failure it can hold a partial
// summary and warnings; its payload is assembled only at the end. The caller should use it only
// when the result is true.
bool MakeShow(const ShowRecipe& recipe, const BaseShow& base, MadeShow& show, std::string& error) {
    show = MadeShow{};
    // The copies below read at fixed offsets in the payload, so a span of any other size must be
    // turned away before them.
    if (base.payload.size() != player::kPayloadSize) {
        error = "the base show is not a payload";
        return false;
    }
    // The base picture and font serve as defaults that later steps overwrite. The settings come
    // from the recipe, not from the base payload, and the base music is taken further down, where
    // its length can be worked out.
    PayloadParts parts;
    std::copy_n(base.payload.begin() + player::kPictureOffset, kPictureBytes,
                parts.picture.begin());
    std::copy_n(base.payload.begin() + player::kFontOffset, parts.font.size(), parts.font.begin());
    parts.settings = recipe.settings;
    std::vector<std::string>& warnings = show.warnings;
    auto warn = [&](const std::string& where, const std::vector<std::string>& list) {
        for (const std::string& w : list) warnings.push_back(where + ": " + w);
    };

    // The picture.
    std::optional<Font> pictureFont;
    // Choosing blink or dim already says that bit 7 means a bright background, whatever the file
    // states. With the default, only the art's own flag can set this later.
    bool iceColours = recipe.ice != IceColours::kAsTheFileSays;
    if (!recipe.picture.empty()) {
        std::vector<uint8_t> bytes;
        Art art;
        if (!ReadInput(recipe.picture, kPictureInput, bytes, error)) return false;
        if (!ReadArt(bytes, recipe.picture, 0, art, error))
            return Fail(recipe.picture, error, error);
        // Tall art must fill the whole window. With 40 rows, a first row of 15 fits exactly (15 +
        // 25 = 40), while 20 would need row 45 and is refused. The message gives the row counted
        // from 1, as the option takes it.
        if (art.height > kRows && recipe.firstRow + kRows > art.height && recipe.firstRow > 0) {
            return Fail(recipe.picture,
                        "--rows " + std::to_string(recipe.firstRow + 1) + ": the picture has " +
                            std::to_string(art.height) + " rows, 25 from there do not fit",
                        error);
        }
        if (!TakeWindow(art, recipe.firstRow, recipe.firstColumn, parts.picture, error))
            return Fail(recipe.picture, error, error);
        show.summary.push_back(ArtLine(recipe.picture, art, recipe.firstRow, recipe.firstColumn));
        if (art.sauce.present) show.summary.push_back(SauceLine(art.sauce));
        if (art.sauce.present) show.title = art.sauce.title;
        warn(recipe.picture, art.warnings);
        if (art.height > kRows && recipe.firstRow == 0) {
            warnings.push_back(recipe.picture + ": the art has " + std::to_string(art.height) +
                               " rows; the show takes rows 1-25 (pick others with --rows FIRST)");
        }
        if (art.palette && *art.palette != kStandardColours) {
            warnings.push_back(recipe.picture +
                               ": the XBin's palette differs from the standard colours; the "
                               "show has no palette of its own and plays in the standard ones");
        }
        iceColours = iceColours || art.iceColours;
        // `art` ends with this block, so its font is kept outside for the character set step.
        pictureFont = art.font;
    } else {
        show.summary.push_back("picture: the built-in show's");
    }
    // This works on whichever picture is in place, the base show's included. Attribute 0xCF
    // becomes 0x4F: the same white on red, without bit 7. It must come before the count below,
    // which then finds no blinking cells and gives no iCE warning.
    if (recipe.ice == IceColours::kDim) {
        int dimmed = 0;
        for (size_t i = 1; i < kPictureBytes; i += 2) {
            if (parts.picture[i] & 0x80) ++dimmed;
            parts.picture[i] &= 0x7F;
        }
        show.summary.push_back("iCE colours: " + std::to_string(dimmed) +
                               " cells with bright backgrounds shown in their normal-intensity "
                               "background, not blinking (--ice dim)");
    }
    {
        // The attribute's low four bits are the foreground, bits 4 to 6 the background and bit 7
        // the blink. 0x9E counts as foreground 14, background 1 and one blinking cell.
        std::set<int> fg, bg;
        int bright = 0;
        for (size_t i = 1; i < kPictureBytes; i += 2) {
            fg.insert(parts.picture[i] & 15);
            bg.insert(parts.picture[i] >> 4 & 7);
            if (parts.picture[i] & 0x80) ++bright;
        }
        std::string line = "colours: " + std::to_string(fg.size()) + " foreground, " +
                           std::to_string(bg.size()) + " background; " + std::to_string(bright) +
                           " blinking cells";
        show.summary.push_back(line);
        // After dimming `bright` is 0, so the warning in the other branch is left for art that
        // says iCE when no choice was made. Bit 7 in art that is not iCE is taken as ordinary
        // blinking and gets no remark beyond the count.
        if (iceColours && bright > 0 && recipe.ice == IceColours::kBlink) {
            show.summary.push_back("iCE colours: " + std::to_string(bright) +
                                   " cells with bright backgrounds kept blinking (--ice blink)");
        } else if (iceColours && bright > 0) {
            warnings.push_back(std::to_string(bright) +
                               " cells have bright backgrounds (iCE colours), which the player "
                               "cannot show: it keeps the adapter's blink mode, so they blink; "
                               "--ice dim shows them in their normal-intensity background "
                               "instead, --ice blink keeps them blinking");
        }
    }

    // The character set.
    bool fontGiven = false;
    // A font file goes before the picture's own font. With neither, parts.font keeps the base
    // show's glyphs.
    if (!recipe.font.empty() || pictureFont) {
        Font font;
        std::string name = recipe.font;
        if (!recipe.font.empty()) {
            std::vector<uint8_t> bytes;
            if (!ReadInput(recipe.font, kFontInput, bytes, error)) return false;
            if (!ReadFont(bytes, font, error)) return Fail(recipe.font, error, error);
        } else {
            font = *pictureFont;
            name = recipe.picture + " (its own font)";
        }
        // Missing glyphs are filled in before the fitting, so that they are cropped or scaled
        // together with the font's own.
        DrawMissingGlyphs(font, recipe.vgaCharacterSet);
        if (!FitFont(font, recipe.fontFit, parts.font, error)) return Fail(name, error, error);
        std::string line = "font: " + name + " (" + font.format + ", " +
                           std::to_string(font.width) + "x" + std::to_string(font.height);
        if (font.height != kCellLines)
            line +=
                recipe.fontFit == FontFit::kCrop ? ", cropped to 14 lines" : ", scaled to 14 lines";
        show.summary.push_back(line + ")");
        warn(name, font.warnings);
        fontGiven = true;
        show.fontName = name;
        show.fontNotice = font.notice;
    }
    // This is true even when the font ends up switched off, because the payload still carries the
    // base show's glyphs.
    show.builtinFont = !fontGiven;
    // An explicit choice wins over everything, including the value in recipe.settings. Without
    // one, the font is on when a font was found or when the built-in picture is kept. A picture
    // given without a font therefore plays in the VGA's own character set.
    parts.settings[4] = recipe.fontEnabled.value_or(fontGiven || recipe.picture.empty()) ? 1 : 0;
    const bool fontLoaded = parts.settings[4] == 1;
    if (!fontGiven) {
        show.summary.push_back(fontLoaded ? "font: the built-in show's (8x14)"
                                          : "font: the VGA's own (8x16), no font loaded");
    } else if (!fontLoaded) {
        // back() is the font line pushed a few lines above, since nothing else has been added to
        // the summary since then. A line pushed in between would receive this text instead.
        show.summary.back() += ", not loaded (--font-enabled off)";
    }
    // The show's 14-line glyphs in the 16-line cells that the stretch leaves for the prompt (and
    // that the closing squash begins with): two blank lines under every row, which break up the
    // blocks and box lines that reach the foot of their cell.
    const bool stretch = parts.settings[1] == kStretchCode && parts.settings[0] != kWhiteFlashCode;
    const bool squash = parts.settings[2] == kSquashCode;
    if (fontLoaded && (stretch || squash)) {
        std::set<uint8_t> broken;
        int cells = 0;
        for (size_t i = 0; i < kPictureBytes; i += 2) {
            const uint8_t c = parts.picture[i], a = parts.picture[i + 1];
            // Codes 0xB0 to 0xDF are the shades, box lines and blocks. The test below looks up the
            // glyph's 14th line, for 0xDB at 219 * 16 + 13 = 3517; if it is empty, the glyph does
            // not reach the foot and cannot break. Cells whose foreground equals their background
            // are passed over, since their dots cannot be seen.
            const bool blockOrLine = c >= 0xB0 && c <= 0xDF;
            if (!blockOrLine || parts.font[c * 16 + kCellLines - 1] == 0 ||
                (a & 15) == (a >> 4 & 7))
                continue;
            ++cells;
            broken.insert(c);
        }
        if (cells > 0) {
            std::string chars;
            size_t listed = 0;
            for (uint8_t c : broken) {
                // The set holds each character once in code order. Eight are named, and a ninth
                // puts the dots and ends the list.
                if (listed++ == 8) {
                    chars += " ...";
                    break;
                }
                // Every entry starts with a blank; the message drops the first one with substr(1).
                chars += " ";
                AppendUtf8(chars, UnicodeFromCp437(c));
            }
            // When both effects apply, the message names the stretch as the cause but advises
            // changes for both.
            warnings.push_back(
                std::string("the ") + (stretch ? "entry stretch" : "closing squash") +
                " sets cells of 16 lines, in which the show's 14-line glyphs leave two blank "
                "lines under every row: " +
                std::to_string(cells) +
                " blocks and box lines of the picture reach the foot of "
                "their cell and break up (" +
                chars.substr(1) + ")" +
                (stretch ? "; --entry fade-in or --entry scroll-in keep 14-line cells" : "") +
                (squash ? std::string(stretch ? ", and " : "; ") +
                              "--closing-effect fade-out keeps them to the end"
                        : ""));
        }
    }

    // The music.
    if (recipe.noMusic) {
        show.summary.push_back("music: none");
    } else if (!recipe.music.empty()) {
        std::vector<uint8_t> bytes, bank;
        if (!ReadInput(recipe.music, kMusicInput, bytes, error)) return false;
        // The size is tested first so that the comparison does not read past a file shorter than
        // four bytes.
        const bool midi = bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "MThd");
        // The bank is read for MIDI music only, so a bank that cannot be read does not stop a show
        // with other music.
        if (midi && !recipe.bank.empty() && !ReadInput(recipe.bank, kBankInput, bank, error))
            return false;
        show.genmidiInstruments = midi && recipe.bank.empty();
        Music music;
        MusicOptions options;
        options.name = recipe.music;
        options.seconds = recipe.musicSeconds;
        if (!ReadMusic(bytes, recipe.bank.empty() ? BuiltinBank() : std::span<const uint8_t>(bank),
                       music, error, options))
            return Fail(recipe.music, error, error);
        parts.music = music.cmf;
        std::string line = "music: " + recipe.music + " (" + music.format +
                           "): " + Seconds(music.seconds) + ", " + Thousands(music.cmf.size()) +
                           " of 30,000 bytes, " + std::to_string(music.info.ticksPerSecond) +
                           " ticks a second";
        if (music.haveFidelity) {
            line +=
                "; the show's driver plays " + FidelityText(music.fidelity) + " as the tune does";
        }
        show.summary.push_back(line);
        warn(recipe.music, music.warnings);
    } else {
        // Base music that does not parse is no error: the show goes without music, and the
        // parser's message is dropped.
        const auto area = base.payload.subspan(player::kMusicAreaOffset, player::kMusicAreaSize);
        CmfInfo info;
        std::string ignored;
        if (area[0] == 'C' && ParseCmf(area, info, ignored)) {
            // The music area has a fixed size, so only the bytes up to the end that the parser
            // found are taken.
            parts.music.assign(area.begin(), area.begin() + info.endOffset);
            show.genmidiInstruments = true;
            // The rate is raised to at least 1 so that a rate of 0 does not become a divisor.
            show.summary.push_back("music: the built-in show's (" +
                                   Seconds(static_cast<double>(info.lengthTicks) /
                                           std::max<int>(info.ticksPerSecond, 1)) +
                                   ", " + Thousands(info.endOffset) + " of 30,000 bytes)");
        } else {
            show.summary.push_back("music: none");
        }
    }

    // The closing line.
    if (recipe.closing) {
        std::string cp437;
        // ClosingLine does not know where its text came from, so the source's name is put before
        // its message here.
        if (!ClosingLine(*recipe.closing, cp437, warnings, error)) {
            if (!recipe.closingSource.empty()) error = recipe.closingSource + ": " + error;
            return false;
        }
        // The marquee leaves columns 1 to 79 of the top row holding the line's first
        // character when it has passed; a line that begins with a blank leaves the row blank.
        std::string note;
        // An empty line gets no blank and stays empty.
        if (!cp437.empty() && cp437[0] != ' ') {
            // A line of 255 characters would become 256 with the blank, more than the length byte
            // holds; one of 254 just fits.
            if (cp437.size() >= kMaxClosing) {
                error =
                    "the closing line has 255 characters and does not begin with a blank; "
                    "with the blank that goes before it, it holds at most 254";
                if (!recipe.closingSource.empty()) error = recipe.closingSource + ": " + error;
                return false;
            }
            cp437.insert(cp437.begin(), ' ');
            note =
                ", a blank put before it (the line leaves the top row filled with its first "
                "character otherwise)";
            // Only a line that was exactly 159 long needs this warning. ClosingLine let it pass
            // without one, and has already warned about longer ones.
            if (cp437.size() == kShownClosing + 1) {
                warnings.push_back(
                    "the closing line has 160 characters with the blank put "
                    "before it; the last never shows");
            }
        }
        show.storedClosing = ScrambleText(cp437, player::kScramblingByte);
        show.summary.push_back("closing line: " + std::to_string(cp437.size()) + " characters" +
                               note);
    } else {
        // The base line is already in its stored, scrambled form, so it is copied as it stands.
        show.storedClosing.assign(base.storedClosing.begin(), base.storedClosing.end());
        show.summary.push_back("closing line: the built-in show's");
    }

    // The prompt: the cells of its row and the three below it are the prompt's from the moment
    // it has passed over them.
    if (recipe.promptRowAuto) {
        // This must follow the picture steps, because it measures the cells that will really be
        // shown. It replaces the row given in the settings.
        parts.settings[3] = static_cast<uint8_t>(QuietestPromptRow(parts.picture));
        show.summary.push_back("prompt row: " + std::to_string(parts.settings[3]) +
                               " (--prompt-row auto: of rows 1-23, the one where the prompt "
                               "covers the fewest art cells)");
    }
    // Other values of the row, such as one that stands for no prompt, skip the check. An automatic
    // row is checked too, since even the best row may cover some art.
    if (parts.settings[3] >= 1 && parts.settings[3] <= 23) {
        std::string where;
        const int covered = PromptCoveredCells(parts.picture, parts.settings[3], &where);
        if (covered > 0) {
            warnings.push_back("the prompt on row " + std::to_string(parts.settings[3]) +
                               " replaces " + std::to_string(covered) +
                               " cells of the picture for the rest of the show (" + where +
                               "); --prompt-row auto picks the row where it covers the fewest");
        }
    }

    // Described only now, because the font switch and the prompt row may have changed since the
    // recipe's settings were copied.
    show.summary.push_back("settings: " + DescribeSettings(parts.settings));
    if (!AssemblePayload(parts, show.payload, error)) return false;
    return true;
}

}  // namespace authoring
