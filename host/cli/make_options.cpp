/*
 * Turns the command line of `vgashow make` into a MakeArguments. Each word is looked up first in
 * make's own table and then in vgashow's, and the `set` function of the row that matches stores
 * its values in the recipe, in make's own fields or in the passed-on Options. Conditions between
 * options are checked after the last argument is read, so the order in which they are typed does
 * not matter. The same table feeds the usage text here and, through MakeOptionTable, the manual
 * page and the shell completions, so an option is added by adding a row.
 */
#include "host/cli/make_options.h"

#include <cstdlib>

#include "authoring/art.h"
#include "authoring/input.h"
#include "authoring/settings.h"
#include "authoring/text.h"

namespace host {

namespace {

// True only when the whole text is a number within low..high. "12x" fails because strtol stops
// before the end. An empty text needs its own test: strtol gives 0 for it and stops at the
// terminator, which would pass in a range that holds 0. A number too big for a long is clamped by
// strtol to the largest or smallest long, which the range test refuses as long as the bounds lie
// inside those limits. `value` is overwritten even when the result is false.
bool ParseWhole(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end != nullptr && *end == 0 && value >= low && value <= high;
}

// Setters of the rows below: a file or text of the recipe, a flag of the recipe, and those whose
// values need more than storing.

template <auto Member>
bool SetPart(MakeArguments& a, OptionValues v, std::string&) {
    // Relies on the row having arity kOne, so that there is a v[0]. Given twice, the later value
    // replaces the earlier one.
    a.recipe.*Member = v[0];
    return true;
}

template <auto Member>
bool SetPartFlag(MakeArguments& a, OptionValues, std::string&) {
    a.recipe.*Member = true;
    return true;
}

// The user counts rows from 1 and the recipe from 0, so --rows 26 stores firstRow 25. A refused
// value leaves the recipe as it was.
bool SetFirstRow(MakeArguments& a, OptionValues v, std::string& error) {
    long n = 0;
    if (!ParseWhole(v[0], 1, authoring::kMaxArtRows, n)) {
        error = "--rows needs the number of the first row (from 1), not '" + v[0] + "'";
        return false;
    }
    a.recipe.firstRow = static_cast<int>(n - 1);
    return true;
}

// Counted from 1 by the user and from 0 in the recipe, as the rows are: --columns 81 stores 80.
bool SetFirstColumn(MakeArguments& a, OptionValues v, std::string& error) {
    long n = 0;
    if (!ParseWhole(v[0], 1, authoring::kMaxArtRows, n)) {
        error = "--columns needs the number of the first column (from 1), not '" + v[0] + "'";
        return false;
    }
    a.recipe.firstColumn = static_cast<int>(n - 1);
    return true;
}

// Compares with one name only and takes whatever else comes as kScale, so it rests on the row's
// choices "crop|scale" being held to before it runs. A third way to fit a font needs a test here
// as well as a new choice. SetIce works the same way.
bool SetFontFit(MakeArguments& a, OptionValues v, std::string&) {
    a.recipe.fontFit = v[0] == "crop" ? authoring::FontFit::kCrop : authoring::FontFit::kScale;
    return true;
}

bool SetIce(MakeArguments& a, OptionValues v, std::string&) {
    a.recipe.ice = v[0] == "dim" ? authoring::IceColours::kDim : authoring::IceColours::kBlink;
    return true;
}

// Tracker music's length: more than nothing, at most an hour (no show's music area holds more).
bool SetMusicSeconds(MakeArguments& a, OptionValues v, std::string& error) {
    char* end = nullptr;
    const double s = std::strtod(v[0].c_str(), &end);
    // Written as !(s > 0) and not as s <= 0 because strtod reads "nan", for which every comparison
    // is false; this form refuses it. "inf" is refused by the upper bound. Since 0 is refused too,
    // a stored length above 0 later tells ParseMakeArguments that the option was given.
    if (v[0].empty() || end == nullptr || *end != 0 || !(s > 0) || s > 3600) {
        error =
            "--music-seconds needs a number of seconds above 0 and up to 3600, not '" + v[0] + "'";
        return false;
    }
    a.recipe.musicSeconds = s;
    return true;
}

// The source is kept beside the text so that the two ways of giving the line can be told apart;
// --closing-file puts its path there instead.
bool SetClosing(MakeArguments& a, OptionValues v, std::string&) {
    a.recipe.closing = v[0];
    a.recipe.closingSource = "--closing";
    return true;
}

// An effect of the settings: the opening (byte 0), entry (1) or closing (2) effect, by name (the
// row's choices are the names).
template <size_t Byte>
bool SetEffect(MakeArguments& a, OptionValues v, std::string&) {
    // Entry effects have a table of names of their own, while the opening and the closing effect
    // share the leave effects, as the choices of their rows do. So --opening writes settings[0]
    // and --closing-effect settings[2] from the same names. The result of the lookup is not looked
    // at here: the names must already have been held to the row's choices.
    uint8_t code = 0;
    if (Byte == 1) {
        authoring::EntryEffectCode(v[0], code);
    } else {
        authoring::LeaveEffectCode(v[0], code);
    }
    a.recipe.settings[Byte] = code;
    return true;
}

bool SetPromptRow(MakeArguments& a, OptionValues v, std::string& error) {
    long n = 0;
    // Set on each call, not just for "auto", so that the last --prompt-row wins: "auto" followed
    // by "5" clears the flag again.
    a.recipe.promptRowAuto = v[0] == "auto";
    // Both words store row 0, which no numbered row can be, as those start at 1. promptRowAuto is
    // what tells "auto" from "none".
    if (v[0] == "none" || v[0] == "auto") {
        n = 0;
    } else if (!ParseWhole(v[0], 1, 23, n)) {
        error = "--prompt-row is a row from 1 to 23, auto or none";
        return false;
    }
    a.recipe.settings[3] = static_cast<uint8_t>(n);
    return true;
}

bool SetFontEnabled(MakeArguments& a, OptionValues v, std::string&) {
    a.recipe.fontEnabled = v[0] == "on";
    return true;
}

// Keeps the names in the order given and does not look at their endings, so a repeated -o adds an
// output where other options would replace their value.
bool AddOutput(MakeArguments& a, OptionValues v, std::string&) {
    a.outputs.push_back(v[0]);
    return true;
}

// Headings of the option groups. The manual starts a new heading whenever the section differs from
// that of the row before, so rows of one section must stay next to each other.
constexpr const char* kParts = "Parts";
constexpr const char* kSettings = "Settings (defaults: the built-in show's)";
constexpr const char* kOutputs = "Outputs (nothing is written when a part cannot be used)";

using Row = OptionRow<MakeArguments>;
using enum Arity;
using enum ValueKind;

// One row an option, read by the parser, the usage text, the manual and the completions alike. The
// manual puts a full stop after each help text, so none ends with one here. Completion menus show
// the help only up to its first semicolon or line break, so that first clause should make sense
// alone. Designated initialisers must keep the order of OptionRow's fields. Rows without a
// section, such as --help, come under "Information" in the manual.
constexpr Row kMakeOptions[] = {
    {.name = "--picture",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kParts,
     .help = ".ANS (CP437 or UTF-8, PabloDraw colours), .BIN, .XB, .PCB, .ADF, .IDF, .TND, or "
             "text; SAUCE is read",
     .set = SetPart<&authoring::ShowRecipe::picture>},
    {.name = "--rows",
     .arity = kOne,
     .values = "FIRST",
     .section = kParts,
     .help = "the 25 rows of taller art to show, from row FIRST (1)",
     .set = SetFirstRow},
    {.name = "--columns",
     .arity = kOne,
     .values = "FIRST",
     .section = kParts,
     .help = "the 80 columns of wider art to show, from column FIRST",
     .set = SetFirstColumn},
    {.name = "--ice",
     .arity = kOne,
     .choices = "blink|dim",
     .section = kParts,
     .help = "art of bright backgrounds (iCE colours), which the show cannot give: keep those "
             "cells blinking, or show them in their normal-intensity background",
     .manual = "SAUCE and XBin say when art means iCE colours; such art blinks unless told, "
               "and the summary warns of it. --ice dim clears the blink bit of every cell.",
     .set = SetIce},
    {.name = "--font",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kParts,
     .help = "PSF1/PSF2, BDF, PCF, or a raw 8x14 bitmap (3,584 bytes); an XBin's own font is "
             "used when none is given",
     .manual = "A font may be gzip-compressed, as Debian's console fonts in "
               "/usr/share/consolefonts are.",
     .set = SetPart<&authoring::ShowRecipe::font>},
    {.name = "--font-fit",
     .arity = kOne,
     .choices = "crop|scale",
     .section = kParts,
     .help = "accept a font that is not 14 lines high",
     .set = SetFontFit},
    {.name = "--music",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kParts,
     .help = ".cmf, .mid converted with the GENMIDI instruments, or AdLib tracker music "
             "(.rad, .hsc, .d00, .a2m, .s3m, .imf, .dro and the other formats of libadplug) "
             "converted from its OPL2 register writes",
     .manual = "The music must fit the show's music area of 30,000 bytes. Tracker music plays "
               "for its own length; the summary says how much of its key-ons and their "
               "instrument registers the show's driver plays as the tune does.",
     .set = SetPart<&authoring::ShowRecipe::music>},
    {.name = "--music-seconds",
     .arity = kOne,
     .values = "N",
     .section = kParts,
     .help = "tracker music: keep its first N seconds, cut or looped (a tune that never "
             "ends needs it)",
     .set = SetMusicSeconds},
    {.name = "--bank",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kParts,
     .help = "another GENMIDI bank (a WAD or the lump) for MIDI music",
     .set = SetPart<&authoring::ShowRecipe::bank>},
    {.name = "--no-music",
     .section = kParts,
     .help = "a show without music",
     .set = SetPartFlag<&authoring::ShowRecipe::noMusic>},
    {.name = "--closing",
     .arity = kOne,
     .values = "TEXT",
     .section = kParts,
     .help = "the closing line (at most 255 characters)",
     .set = SetClosing},
    {.name = "--closing-file",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .section = kParts,
     .help = "the closing line from a file (UTF-8)",
     .set = SetText<&MakeArguments::closingFile>},

    {.name = "--opening",
     .arity = kOne,
     .choices = "{leave-effects}",
     .section = kSettings,
     .help = "the effect that takes the screen away",
     .set = SetEffect<0>},
    {.name = "--entry",
     .arity = kOne,
     .choices = "{entry-effects}",
     .section = kSettings,
     .help = "the effect that brings the picture in",
     .set = SetEffect<1>},
    {.name = "--closing-effect",
     .arity = kOne,
     .values = "NAME",
     .choices = "{leave-effects}",
     .section = kSettings,
     .help = "one of the opening's names",
     .set = SetEffect<2>},
    {.name = "--prompt-row",
     .arity = kOne,
     .values = "1..23|auto|none",
     .choices = "auto|none|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23",
     .moreThanChoices = true,
     .section = kSettings,
     .help = "the row the Enter prompt runs on (23); it replaces that row and columns 1-3 of the "
             "next; auto: the row where it covers the fewest cells of the picture",
     .set = SetPromptRow},
    {.name = "--font-enabled",
     .arity = kOne,
     .choices = "on|off",
     .section = kSettings,
     .help = "load the show's font (on when a font is given)",
     .set = SetFontEnabled},

    {.name = "--output",
     .alias = "-o",
     .arity = kOne,
     .values = "FILE",
     .kind = kFile,
     .repeatable = true,
     .section = kOutputs,
     .help = "NAME.show: the show file, for vgashow --show;\nNAME.EXE: the DOS program, with the "
             "FM music driver VGAFM.COM beside it (run VGAFM.COM first for music on DOS);\n"
             "NAME.zip: the DOS release, NAME.EXE, VGAFM.COM and NAME.TXT (how to run them) in "
             "one ZIP;\n"
             "NAME.html: the show as one self-contained web page, titled by the picture's "
             "SAUCE title (else its file name), on the machine that --profile, --opl and the "
             "FM driver options choose",
     .set = AddOutput},
    {.name = "--play",
     .section = kOutputs,
     .help = "play it at once, in the window, the terminal or headless as the options of "
             "vgashow below say",
     .set = SetTo<&MakeArguments::play, true>},

    {.name = "--help",
     .alias = "-h",
     .help = "this text",
     .set = SetTo<&MakeArguments::help, true>},
    {.name = "--version",
     .help = "the version, as vgashow --version gives it",
     .set = SetTo<&MakeArguments::version, true>},
};

}  // namespace

// The span points at a constant array that lives as long as the program, so callers may keep it.
std::span<const OptionRow<MakeArguments>> MakeOptionTable() {
    return kMakeOptions;
}

// Stops at the first error. `a` then still holds what the earlier options stored, so a caller
// should use it only when the result is true.
bool ParseMakeArguments(int argc, char** argv, MakeArguments& a, std::string& error) {
    std::vector<std::string> values;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const OptionWord word = SplitOptionWord(arg);
        // make's own table comes first, so a name that both tables have is make's: --version sets
        // a.version and never reaches a.options.
        if (const Row* row = FindOption(MakeOptionTable(), word.name)) {
            // The setter runs only once the values have been taken, since || stops at the first
            // failure; either of the two leaves its message in `error`.
            if (!TakeOptionValues(*row, word, argc, argv, i, values, error) ||
                !row->set(a, values, error))
                return false;
            continue;
        }
        const OptionRow<Options>* passed = FindOption(OptionTable(), word.name);
        if (passed == nullptr) {
            // A word without a leading dash is most likely a file given without its option:
            // `vgashow make art.ans` answers "unexpected argument 'art.ans'". The whole word is
            // quoted, with any value attached to it, as the user typed it.
            error = (arg.empty() || arg[0] != '-' ? "unexpected argument '" : "unknown option '") +
                    arg + "' (see vgashow make --help)";
            return false;
        }
        // notInMake is both the mark and the reason: null lets the option through, and a text ends
        // the message that refuses it.
        if (passed->notInMake != nullptr) {
            error = word.name + " is not an option of vgashow make: " + passed->notInMake +
                    " (see vgashow make --help)";
            return false;
        }
        // Rows of vgashow's table set an Options, so these values go to a.options and leave the
        // recipe alone.
        if (!TakeOptionValues(*passed, word, argc, argv, i, values, error) ||
            !passed->set(a.options, values, error))
            return false;
    }
    authoring::ShowRecipe& r = a.recipe;
    // Asks whether --closing was given, not whether it has text: an empty --closing beside
    // --closing-file is refused as well.
    if (r.closing && !a.closingFile.empty()) {
        error = "give the closing line once: --closing or --closing-file";
        return false;
    }
    // Line ends at the end of the file are dropped, as editors add one: "Bye\r\n" becomes "Bye".
    // Those inside the text stay.
    if (!a.closingFile.empty()) {
        std::string text;
        if (!authoring::ReadInput(a.closingFile, authoring::kClosingInput, text, error))
            return false;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Set even when nothing is left of the text, so an empty file means an empty closing line
        // and not the built-in show's.
        r.closing = text;
        r.closingSource = a.closingFile;
    }
    if (r.noMusic && !r.music.empty()) {
        error = "--music and --no-music together";
        return false;
    }
    // Also refuses --no-music with --music-seconds, since no music file is named then either.
    if (r.musicSeconds > 0 && r.music.empty()) {
        error = "--music-seconds is the length of the tracker music given with --music";
        return false;
    }
    return true;
}

std::string MakeUsageText() {
    std::vector<OptionWords> passed;
    // The passed-on options lose their own sections and share one heading, so that the usage text
    // shows them as a single block after make's own.
    for (OptionWords& w : WordsOf(OptionTable())) {
        if (!w.passedByMake) continue;
        w.section = "Of vgashow's options, for --play, --record and NAME.html";
        passed.push_back(std::move(w));
    }
    return "Usage: vgashow make [PARTS] [SETTINGS] -o NAME.show|NAME.EXE|NAME.zip|NAME.html\n"
           "       vgashow make [PARTS] [SETTINGS] --play | --record FILE\n"
           "\n" +
           HelpLines(
               "Makes a show from the files text-mode artists keep. Parts not given are the "
               "built-in show's.",
               0) +
           "\n" + OptionHelp(WordsOf(MakeOptionTable())) + "\n" + OptionHelp(passed) + "\n" +
           HelpLines(
               "Exit status: 0 when the show was made (and played), 2 when a part or an "
               "option cannot be used.",
               0);
}

}  // namespace host
