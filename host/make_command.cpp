#include "host/make_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "authoring/art.h"
#include "authoring/settings.h"
#include "authoring/show.h"
#include "authoring/text.h"
#include "content/builtin_show.h"
#include "host/export_exe.h"
#include "host/export_html.h"
#include "host/output_file.h"
#include "host/show_file.h"
#include "show/marquee.h"

namespace host {

namespace {

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// DOS names: up to 8 characters, a dot, up to 3, of letters, digits and a few signs.
bool IsShortDosName(const std::string& name) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 8 || name.size() - dot - 1 > 3 ||
        name.find('.', dot + 1) != std::string::npos) {
        return false;
    }
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c != '.' && !std::isalnum(u) &&
            std::string("_-!#$%&'(){}~^@").find(c) == std::string::npos)
            return false;
    }
    return true;
}

// The file kinds `-o` writes, told by the extension; `options` are the watching options (the
// machine a web page plays on).
struct OutputKind {
    const char* extension;
    const char* what;
    bool (*bytes)(const authoring::MadeShow& show, const Options& options,
                  std::vector<uint8_t>& out, std::string& error);
};

bool ShowBytes(const authoring::MadeShow& show, const Options&, std::vector<uint8_t>& out,
               std::string&) {
    out = ShowFileBytes(show.payload, show.storedClosing);
    return true;
}

bool ExeBytes(const authoring::MadeShow& show, const Options&, std::vector<uint8_t>& out,
              std::string& error) {
    return DosProgramWithPayload(show.payload, show.storedClosing, out, error);
}

bool HtmlBytes(const authoring::MadeShow& show, const Options& options, std::vector<uint8_t>& out,
               std::string& error) {
    std::string page;
    if (!WebPageWithShow({show.payload, show.storedClosing, show.title, options.profile,
                          options.fmDriver, options.fmInterrupt, options.opl == "fast"},
                         page, error))
        return false;
    out.assign(page.begin(), page.end());
    return true;
}

constexpr OutputKind kOutputKinds[] = {
    {".show", "show file", ShowBytes},
    {".exe", "DOS program", ExeBytes},
    {".html", "web page", HtmlBytes},
};

const OutputKind* FindOutputKind(const std::string& path) {
    const std::string ext = authoring::LowerExtension(path);
    for (const OutputKind& kind : kOutputKinds)
        if (ext == kind.extension) return &kind;
    return nullptr;
}

std::string OutputExtensions() {
    std::string list;
    for (const OutputKind& kind : kOutputKinds)
        list += (list.empty() ? "" : ", ") + std::string(kind.extension);
    return list;
}

bool ParseWhole(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end != nullptr && *end == 0 && value >= low && value <= high;
}

struct MakeArguments {
    authoring::ShowRecipe recipe;
    std::vector<std::string> outputs;
    bool play = false;
    bool help = false;
    std::vector<std::string> watching;  // passed on to the main command's options
};

bool ParseMakeArguments(int argc, char** argv, MakeArguments& a, std::string& error) {
    authoring::ShowRecipe& r = a.recipe;
    std::string closingFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (arg == "--picture") {
            if (!value(r.picture)) return false;
        } else if (arg == "--rows" || arg == "--columns") {
            long n = 0;
            if (!value(v)) return false;
            if (!ParseWhole(v, 1, authoring::kMaxArtRows, n)) {
                error = arg + " needs the number of the first " +
                        (arg == "--rows" ? "row" : "column") + " (from 1), not '" + v + "'";
                return false;
            }
            if (arg == "--rows") {
                r.firstRow = static_cast<int>(n - 1);
            } else {
                r.firstColumn = static_cast<int>(n - 1);
            }
        } else if (arg == "--ice") {
            r.iceColours = true;
        } else if (arg == "--font") {
            if (!value(r.font)) return false;
        } else if (arg == "--font-fit") {
            if (!value(v)) return false;
            if (v != "crop" && v != "scale") {
                error = "--font-fit is crop or scale";
                return false;
            }
            r.fontFit = v == "crop" ? authoring::FontFit::kCrop : authoring::FontFit::kScale;
        } else if (arg == "--music") {
            if (!value(r.music)) return false;
        } else if (arg == "--bank") {
            if (!value(r.bank)) return false;
        } else if (arg == "--no-music") {
            r.noMusic = true;
        } else if (arg == "--closing") {
            if (!value(v)) return false;
            r.closing = v;
            r.closingSource = "--closing";
        } else if (arg == "--closing-file") {
            if (!value(closingFile)) return false;
        } else if (arg == "--opening" || arg == "--closing-effect" || arg == "--entry") {
            if (!value(v)) return false;
            const bool entry = arg == "--entry";
            uint8_t code = 0;
            if (!(entry ? authoring::EntryEffectCode(v, code)
                        : authoring::LeaveEffectCode(v, code))) {
                error = arg + " is one of " +
                        (entry ? authoring::EntryEffectNames() : authoring::LeaveEffectNames()) +
                        ", not '" + v + "'";
                return false;
            }
            r.settings[arg == "--opening" ? 0 : entry ? 1 : 2] = code;
        } else if (arg == "--prompt-row") {
            if (!value(v)) return false;
            long n = 0;
            r.promptRowAuto = v == "auto";
            if (v == "none" || v == "auto") {
                n = 0;
            } else if (!ParseWhole(v, 1, 23, n)) {
                error = "--prompt-row is a row from 1 to 23, auto or none";
                return false;
            }
            r.settings[3] = static_cast<uint8_t>(n);
        } else if (arg == "--font-enabled") {
            if (!value(v)) return false;
            if (v != "on" && v != "off") {
                error = "--font-enabled is on or off";
                return false;
            }
            r.fontEnabled = v == "on";
        } else if (arg == "-o" || arg == "--output") {
            if (!value(v)) return false;
            if (FindOutputKind(v) == nullptr) {
                error = "-o writes a file ending in " + OutputExtensions() + ", not '" + v + "'";
                return false;
            }
            a.outputs.push_back(v);
        } else if (arg == "--play") {
            a.play = true;
        } else if (arg == "--show" || arg == "--export-payload" || arg == "--export-exe" ||
                   arg == "--settings") {
            error = arg + " is not an option of vgashow make (see vgashow make --help)";
            return false;
        } else {
            a.watching.push_back(arg);
        }
    }
    if (r.closing && !closingFile.empty()) {
        error = "give the closing line once: --closing or --closing-file";
        return false;
    }
    if (!closingFile.empty()) {
        std::string text;
        if (!authoring::ReadFile(closingFile, text, error)) return false;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        r.closing = text;
        r.closingSource = closingFile;
    }
    if (r.noMusic && !r.music.empty()) {
        error = "--music and --no-music together";
        return false;
    }
    return true;
}

// Writes every output beside its final name first, then renames them all; when any write
// fails, none is left behind.
bool WriteOutputs(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                  std::string& error) {
    for (const auto& [path, bytes] : files) {
        if (!WriteOutputFile(path, bytes, error)) return false;
    }
    return true;
}

}  // namespace

std::string MakeUsageText() {
    return "Usage: vgashow make [PARTS] [SETTINGS] -o NAME.show|NAME.EXE|NAME.html | --play |\n"
           "                    --record FILE\n"
           "\n"
           "Makes a show from the files text-mode artists keep. Parts not given are the built-in\n"
           "show's.\n"
           "\n"
           "Parts:\n"
           "  --picture FILE           .ANS (CP437 or UTF-8), .BIN, .XB, or text; SAUCE is read\n"
           "  --rows FIRST             the 25 rows of taller art to show, from row FIRST (1)\n"
           "  --columns FIRST          the 80 columns of wider art to show, from column FIRST\n"
           "  --ice                    the art means bright backgrounds (iCE colours)\n"
           "  --font FILE              PSF1/PSF2, BDF, PCF, or a raw 8x14 bitmap (3,584 bytes);\n"
           "                           an XBin's own font is used when none is given\n"
           "  --font-fit crop|scale    accept a font that is not 14 lines high\n"
           "  --music FILE             .cmf, or .mid converted with the GENMIDI instruments\n"
           "  --bank FILE              another GENMIDI bank (a WAD or the lump) for MIDI music\n"
           "  --no-music               a show without music\n"
           "  --closing TEXT           the closing line (at most 255 characters)\n"
           "  --closing-file FILE      the closing line from a file (UTF-8)\n"
           "\n"
           "Settings (defaults: the built-in show's):\n"
           "  --opening " +
           authoring::LeaveEffectNames() +
           "\n"
           "  --entry " +
           authoring::EntryEffectNames() +
           "\n"
           "  --closing-effect NAME    one of the opening's names\n"
           "  --prompt-row 1..23|auto|none\n"
           "                           the row the Enter prompt runs on (23); it replaces that\n"
           "                           row and columns 1-3 of the next; auto: the row where it\n"
           "                           covers the fewest cells of the picture\n"
           "  --font-enabled on|off    load the show's font (on when a font is given)\n"
           "\n"
           "Outputs (nothing is written when a part cannot be used):\n"
           "  -o NAME.show             the show file, for vgashow --show (repeatable)\n"
           "  -o NAME.EXE              the DOS program, with the FM music driver VGAFM.COM\n"
           "                           beside it (run VGAFM.COM first for music on DOS)\n"
           "  -o NAME.html             the show as one self-contained web page, titled by\n"
           "                           the picture's SAUCE title (else its file name), on the\n"
           "                           machine that --profile, --opl and the FM driver options\n"
           "                           choose\n"
           "  --play                   play it at once; every watching option of vgashow applies\n"
           "  --record FILE            record it (.mp4, .mkv, .gif), as vgashow --record does\n"
           "\n"
           "Exit status: 0 when the show was made (and played), 2 when a part or an option\n"
           "cannot be used.\n";
}

int RunMake(int argc, char** argv, const std::function<int(const Options&)>& runShow) {
    MakeArguments a;
    std::string error;
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "vgashow make: %s\n", message.c_str());
        return kExitUsage;
    };
    if (!ParseMakeArguments(argc, argv, a, error)) return fail(error);
    if (a.help) {
        std::fputs(MakeUsageText().c_str(), stdout);
        return 0;
    }
    // The watching options are the main command's own.
    std::vector<char*> watching{argv[0]};
    for (std::string& w : a.watching) watching.push_back(w.data());
    auto options = ParseOptions(static_cast<int>(watching.size()), watching.data(), error);
    if (!options) return fail(error);
    const bool record = !options->recordFile.empty();
    if (a.outputs.empty() && !a.play && !record) {
        return fail(
            "nothing to make: give -o NAME.show, -o NAME.EXE, -o NAME.html, --play or "
            "--record FILE");
    }

    const authoring::BaseShow base{
        content::BuiltinShowPayload(),
        {player::MarqueeText.bytes, size_t{player::MarqueeText.bytes[0]} + 1}};
    authoring::MadeShow show;
    if (!authoring::MakeShow(a.recipe, base, show, error)) return fail(error);
    if (show.title.empty()) show.title = ShowTitle(a.recipe.picture);

    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const std::string& path : a.outputs) {
        const OutputKind* kind = FindOutputKind(path);
        std::vector<uint8_t> bytes;
        if (!kind->bytes(show, *options, bytes, error)) return fail(error);
        if (authoring::LowerExtension(path) == ".exe" && !IsShortDosName(BaseName(path))) {
            show.warnings.push_back("'" + BaseName(path) +
                                    "' is not a DOS name (8 characters, a dot, 3); rename it "
                                    "before copying it to DOS");
        }
        files.emplace_back(path, std::move(bytes));
        if (authoring::LowerExtension(path) == ".exe") {
            // The FM music driver goes beside the program, as --export-exe writes it: on DOS the
            // show has music when VGAFM.COM was run first.
            const std::string driver = DosDriverBeside(path);
            const auto image = EmbeddedDosDriver();
            if (std::none_of(files.begin(), files.end(),
                             [&](const auto& file) { return file.first == driver; }))
                files.emplace_back(driver, std::vector<uint8_t>(image.begin(), image.end()));
        }
    }
    if (!WriteOutputs(files, error)) return fail(error);

    if (!options->quiet) {
        for (const std::string& line : show.summary) std::printf("%s\n", line.c_str());
        if (!show.warnings.empty()) {
            std::printf("warnings:\n");
            for (const std::string& w : show.warnings) std::printf("  %s\n", w.c_str());
        }
        for (const auto& [path, bytes] : files) {
            const OutputKind* kind = FindOutputKind(path);
            std::printf(
                "wrote %s (%s, %zu bytes)\n", path.c_str(),
                kind != nullptr ? kind->what : "the FM music driver; run it before the show",
                bytes.size());
        }
        std::fflush(stdout);
    }
    if (!a.play && !record) return 0;
    options->madePayload = show.payload;
    options->madeClosing = show.storedClosing;
    return runShow(*options);
}

}  // namespace host
