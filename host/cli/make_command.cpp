#include "host/cli/make_command.h"

#include <sys/stat.h>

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
#include "host/cli/about.h"
#include "host/cli/make_options.h"
#include "host/cli/show_file.h"
#include "host/export/dos_release.h"
#include "host/export/export_exe.h"
#include "host/export/export_html.h"
#include "host/files/output_file.h"
#include "host/files/stop_signals.h"
#include "machine/display/builtin_font.h"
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
// machine a web page plays on). `programName` is the DOS program the file is or holds, named
// for the DOS name check; empty for the others.
struct OutputKind {
    const char* extension;
    const char* what;
    bool (*bytes)(const authoring::MadeShow& show, const std::string& path, const Options& options,
                  std::vector<uint8_t>& out, std::string& error);
    std::string (*programName)(const std::string& path);
};

std::string NoProgram(const std::string&) {
    return {};
}

std::string ProgramItself(const std::string& path) {
    return BaseName(path);
}

std::string ProgramInRelease(const std::string& path) {
    return DosReleaseName(path) + ".EXE";
}

bool ShowBytes(const authoring::MadeShow& show, const std::string&, const Options&,
               std::vector<uint8_t>& out, std::string&) {
    out = ShowFileBytes(show.payload, show.storedClosing);
    return true;
}

bool ExeBytes(const authoring::MadeShow& show, const std::string&, const Options&,
              std::vector<uint8_t>& out, std::string& error) {
    return DosProgramWithPayload(show.payload, show.storedClosing, out, error);
}

bool HtmlBytes(const authoring::MadeShow& show, const std::string&, const Options& options,
               std::vector<uint8_t>& out, std::string& error) {
    std::string page;
    if (!WebPageWithShow({show.payload, show.storedClosing, show.title, options.profile,
                          options.fmDriver, options.fmInterrupt, options.opl == "fast"},
                         page, error))
        return false;
    out.assign(page.begin(), page.end());
    return true;
}

ReleaseNotices ReleaseNoticesOf(const authoring::MadeShow& show) {
    return {show.builtinFont, show.fontName, show.fontNotice, show.genmidiInstruments};
}

bool ZipBytes(const authoring::MadeShow& show, const std::string& path, const Options&,
              std::vector<uint8_t>& out, std::string& error) {
    std::vector<uint8_t> program;
    if (!DosProgramWithPayload(show.payload, show.storedClosing, program, error)) return false;
    out = DosRelease(DosReleaseName(path), program, EmbeddedDosDriver(), ReleaseNoticesOf(show));
    return true;
}

constexpr OutputKind kOutputKinds[] = {
    {".show", "show file", ShowBytes, NoProgram},
    {".exe", "DOS program", ExeBytes, ProgramItself},
    {".html", "web page", HtmlBytes, NoProgram},
    {".zip", "DOS release", ZipBytes, ProgramInRelease},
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

// The text that goes beside a DOS program NAME.EXE: NAME.TXT (in the case of the extension).
std::string ReleaseTextBeside(const std::string& path) {
    std::string text = path.substr(0, path.size() - 4);
    return text + (path.substr(path.size() - 4) == ".EXE" ? ".TXT" : ".txt");
}

// Whether two paths name one existing file: an output is told from an input by what it is, so
// that another spelling of a name (./x, a link) is the same file.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// False with `error` when a file make would write is one of the files it reads: writing it would
// replace the part with the show made from it.
bool OutputsAreNotInputs(const MakeArguments& a, std::string& error) {
    const authoring::ShowRecipe& r = a.recipe;
    const Options& options = a.options;
    const std::pair<const char*, std::string> inputs[] = {
        {"--picture", r.picture},
        {"--font", r.font},
        {"--music", r.music},
        {"--bank", r.bank},
        {"--closing-file", a.closingFile},
    };
    std::vector<std::pair<std::string, std::string>> outputs;  // option, path
    for (const std::string& path : a.outputs) {
        outputs.emplace_back("-o", path);
        if (authoring::LowerExtension(path) == ".exe") {
            outputs.emplace_back("-o " + path + " (its FM music driver)", DosDriverBeside(path));
            outputs.emplace_back("-o " + path + " (the text beside it)", ReleaseTextBeside(path));
        }
    }
    outputs.emplace_back("--record", options.recordFile);
    outputs.emplace_back("--wav", options.wavFile);
    outputs.emplace_back("--trace", options.traceFile);
    for (const Screenshot& shot : options.screenshots)
        outputs.emplace_back("--screenshot-at", shot.file);
    for (const auto& [option, output] : outputs) {
        for (const auto& [input, path] : inputs) {
            if (output.empty() || path.empty() || !SameFile(output, path)) continue;
            error = option + " '" + output + "' is the file " + input + " reads ('" + path +
                    "'); writing it would replace it: give the output another name";
            return false;
        }
    }
    return true;
}

// Writes the outputs one after the other, each whole or not at all (OutputFile): when one
// fails, the ones before it stay written and the rest are not begun.
bool WriteOutputs(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                  std::string& error) {
    std::vector<OutputBytes> outputs;
    for (const auto& [path, bytes] : files) outputs.push_back({path, bytes});
    // Only files are being written: a signal stops at once, with the earlier files in place.
    const StopSignals signals(StopSignals::Mode::kAtOnce);
    return WriteOutputFiles(outputs, error);
}

}  // namespace

MakeOutcome MakeFiles(int argc, char** argv) {
    MakeOutcome outcome;
    MakeArguments a;
    std::string error;
    auto fail = [&](const std::string& message) {
        outcome.status = kExitUsage;
        outcome.error = "vgashow make: " + message + "\n";
        outcome.files.clear();
        return outcome;
    };
    if (!ParseMakeArguments(argc, argv, a, error)) return fail(error);
    if (a.help || a.version) {
        outcome.report = a.help ? MakeUsageText() : VersionText();
        outcome.textOnly = true;
        return outcome;
    }
    for (const std::string& path : a.outputs) {
        if (FindOutputKind(path) == nullptr)
            return fail("-o writes a file ending in " + OutputExtensions() + ", not '" + path +
                        "'");
    }
    if (!OutputsAreNotInputs(a, error)) return fail(error);
    Options& options = a.options;
    const bool record = !options.recordFile.empty();
    if (a.outputs.empty() && !a.play && !record) {
        return fail(
            "nothing to make: give -o NAME.show, -o NAME.EXE, -o NAME.zip, -o NAME.html, --play "
            "or --record FILE");
    }

    const authoring::BaseShow base{
        content::BuiltinShowPayload(),
        {player::MarqueeText.bytes, size_t{player::MarqueeText.bytes[0]} + 1}};
    authoring::MadeShow& show = outcome.show;
    // What a font lacks is drawn from the character set of the machine the show plays on.
    a.recipe.vgaCharacterSet = a.options.terminusCharacterSet
                                   ? std::span(machine::kTerminusFont8x16)
                                   : std::span(machine::kBuiltinFont8x16);
    if (!authoring::MakeShow(a.recipe, base, show, error)) return fail(error);
    if (show.title.empty()) show.title = ShowTitle(a.recipe.picture);

    auto& files = outcome.files;
    for (const std::string& path : a.outputs) {
        const OutputKind* kind = FindOutputKind(path);
        std::vector<uint8_t> bytes;
        if (!kind->bytes(show, path, options, bytes, error)) return fail(error);
        const std::string program = kind->programName(path);
        if (!program.empty() && !IsShortDosName(program)) {
            show.warnings.push_back("'" + program +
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
            // And the text that says how to run it, with the notices of what the show carries.
            const std::string textPath = ReleaseTextBeside(path);
            const std::string text = DosReleaseText(DosReleaseName(path), ReleaseNoticesOf(show));
            if (std::none_of(files.begin(), files.end(),
                             [&](const auto& file) { return file.first == textPath; }))
                files.emplace_back(textPath, std::vector<uint8_t>(text.begin(), text.end()));
        }
    }

    if (!options.quiet) {
        std::string& out = outcome.report;
        for (const std::string& line : show.summary) out += line + "\n";
        if (!show.warnings.empty()) {
            out += "warnings:\n";
            for (const std::string& w : show.warnings) out += "  " + w + "\n";
        }
        for (const auto& [path, bytes] : files) {
            const OutputKind* kind = FindOutputKind(path);
            out += "wrote " + path + " (" +
                   (kind != nullptr ? kind->what
                    : authoring::LowerExtension(path) == ".txt"
                        ? "how to run it, and its notices"
                        : "the FM music driver; run it before the show") +
                   ", " + std::to_string(bytes.size()) + " bytes)\n";
        }
    }
    outcome.run = a.play || record;
    if (outcome.run) {
        options.madePayload = show.payload;
        options.madeClosing = show.storedClosing;
    }
    outcome.options = std::move(options);
    return outcome;
}

int RunMake(int argc, char** argv, const std::function<int(const Options&)>& runShow) {
    MakeOutcome outcome = MakeFiles(argc, argv);
    std::string error;
    if (outcome.status == 0 && outcome.textOnly) {
        if (WriteStandardOutput(outcome.report, error)) return 0;
        outcome.status = kExitUsage;
        outcome.error = "vgashow make: " + error + "\n";
    }
    if (outcome.status == 0 && !WriteOutputs(outcome.files, error)) {
        outcome.status = kExitUsage;
        outcome.error = "vgashow make: " + error + "\n";
    }
    if (outcome.status != 0) {
        std::fputs(outcome.error.c_str(), stderr);
        return outcome.status;
    }
    std::fputs(outcome.report.c_str(), stdout);
    std::fflush(stdout);
    if (!outcome.run) return 0;
    return runShow(outcome.options);
}

}  // namespace host
