/*
 * Turns the arguments of the make command into one show held in memory, then into files, a run, or
 * both. RunMake checks every output name against the kOutputKinds table before any work, builds
 * the show once, and lets the matching table entry turn it into bytes. All outputs are collected
 * first and written afterwards, so a failed conversion leaves nothing on disk. For playing or
 * recording, the same payload goes to runShow through the options and no written file is read
 * back.
 */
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
#include "host/make_options.h"
#include "host/output_file.h"
#include "host/show_file.h"
#include "show/marquee.h"

namespace host {

namespace {

// Only '/' separates directories here; a path without one is its own base name.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// DOS names: up to 8 characters, a dot, up to 3, of letters, digits and a few signs.
bool IsShortDosName(const std::string& name) {
    const size_t dot = name.find('.');
    // For "DEMO.EXE" the dot is at 4 and 8 - 4 - 1 = 3 characters follow, which passes;
    // "LONGTITLE.EXE" fails with its dot at 9. A name without a dot, or starting with one, is
    // refused too.
    if (dot == std::string::npos || dot == 0 || dot > 8 || name.size() - dot - 1 > 3 ||
        name.find('.', dot + 1) != std::string::npos) {
        return false;
    }
    for (char c : name) {
        // std::isalnum is undefined for negative values, which a plain char above 127 can have.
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

// Cannot fail, so the error string stays untouched; the two unnamed parameters are there to fit
// OutputKind::bytes.
bool ShowBytes(const authoring::MadeShow& show, const Options&, std::vector<uint8_t>& out,
               std::string&) {
    out = ShowFileBytes(show.payload, show.storedClosing);
    return true;
}

bool ExeBytes(const authoring::MadeShow& show, const Options&, std::vector<uint8_t>& out,
              std::string& error) {
    return DosProgramWithPayload(show.payload, show.storedClosing, out, error);
}

// The one converter that reads the options: machine profile, FM driver settings and OPL choice are
// built into the page, since they cannot be given later on a command line.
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

// FindOutputKind compares these with a lower-cased extension, so an entry must be lower case and
// include its dot. A new kind added here also appears in the error text from OutputExtensions.
constexpr OutputKind kOutputKinds[] = {
    {".show", "show file", ShowBytes},
    {".exe", "DOS program", ExeBytes},
    {".html", "web page", HtmlBytes},
};

// The result points into the static table and is null for an unknown extension. RunMake also uses
// that null to recognise the driver file it added itself.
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

int RunMake(int argc, char** argv, const std::function<int(const Options&)>& runShow) {
    MakeArguments a;
    std::string error;
    // Every failure in RunMake leaves through here, so a file that cannot be written gives the
    // same exit code as a bad argument.
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "vgashow make: %s\n", message.c_str());
        return kExitUsage;
    };
    if (!ParseMakeArguments(argc, argv, a, error)) return fail(error);
    if (a.help || a.version) {
        if (!WriteStandardOutput(a.help ? MakeUsageText() : VersionText(), error))
            return fail(error);
        return 0;
    }
    // Checked before the show is built, so a mistyped name costs no work; the later loop relies on
    // it when it uses `kind` without a null test.
    for (const std::string& path : a.outputs) {
        if (FindOutputKind(path) == nullptr)
            return fail("-o writes a file ending in " + OutputExtensions() + ", not '" + path +
                        "'");
    }
    Options& options = a.options;
    const bool record = !options.recordFile.empty();
    if (a.outputs.empty() && !a.play && !record) {
        return fail(
            "nothing to make: give -o NAME.show, -o NAME.EXE, -o NAME.html, --play or "
            "--record FILE");
    }

    // The first byte of the marquee text holds its length, so the closing line spans that many
    // bytes plus the length byte itself: a first byte of 40 gives 41 bytes.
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
        if (!kind->bytes(show, options, bytes, error)) return fail(error);
        // Only a warning: the file is still written under the name asked for.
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
            // Two programs can lead to the same driver path, which must then be listed once.
            if (std::none_of(files.begin(), files.end(),
                             [&](const auto& file) { return file.first == driver; }))
                files.emplace_back(driver, std::vector<uint8_t>(image.begin(), image.end()));
        }
    }
    if (!WriteOutputs(files, error)) return fail(error);

    if (!options.quiet) {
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
        // Puts the report out before runShow starts, even when stdout is a pipe and therefore
        // fully buffered.
        std::fflush(stdout);
    }
    if (!a.play && !record) return 0;
    options.madePayload = show.payload;
    options.madeClosing = show.storedClosing;
    return runShow(options);
}

}  // namespace host
