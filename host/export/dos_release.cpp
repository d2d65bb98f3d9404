/*
 * Packs a show's program, the FM driver and a help text into one ZIP, handed back as bytes.
 * DosRelease passes its name on to DosReleaseText and uses it for the archive's entries too, so
 * the commands in the text match the files beside it. The instructions are joined with CR LF
 * directly, while the notices go through AppendDosLines. DosReleaseName gets such a name from an
 * output path.
 */
#include "host/export/dos_release.h"

#include "host/export/export_exe.h"
#include "host/files/zip_archive.h"
#include "machine/display/builtin_font.h"

namespace host {

// LICENSES/Freedoom-BSD-3-Clause.txt's licence, as Debian's freedoom gives it (a test keeps the
// two the same).
const char kFreedoomNotice[] = R"(Copyright (c) 2001-2003 Contributors to the Freedoom project.
All rights reserved.

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions
are met:

  * Redistributions of source code must retain the above copyright
    notice, this list of conditions and the following disclaimer.
  * Redistributions in binary form must reproduce the above copyright
    notice, this list of conditions and the following disclaimer
    in the documentation and/or other materials provided with the
    distribution.
  * Neither the name of the freedoom project nor the names of its
    contributors may be used to endorse or promote products derived
    from this software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS
"AS IS" AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT
LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS
FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE
COPYRIGHT OWNER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT,
INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING,
BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES;
LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER
CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT
LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN
ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
POSSIBILITY OF SUCH DAMAGE.
)";

namespace {

// `text` as DOS text lines: CR LF ends, anything but printable ASCII as "?".
void AppendDosLines(std::string& out, std::string_view text) {
    // The test is <= so that what follows the last line break still counts as a line, even when
    // empty: "a\n" becomes "a" and a blank line, and empty text becomes one blank line.
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        for (char c : line) out += (c >= 0x20 && c < 0x7F) ? c : '?';
        out += "\r\n";
        if (end == text.size()) break;
        at = end + 1;
    }
}

}  // namespace

std::string DosReleaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Searched after the folder is cut off, so a dot in a folder's name does not count:
    // "v1.2/demo" gives DEMO. The last dot decides: "a.b.exe" gives A.B.
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A path such as "out/" or ".exe" leaves an empty name here.
    return name.empty() ? "SHOW" : name;
}

std::string DosReleaseText(const std::string& name, const ReleaseNotices& notices) {
    // These lines bypass AppendDosLines, so wording added here has to be ASCII without line breaks
    // of its own. `name` must come without extension, since .EXE is put on here.
    const std::string lines[] = {
        name + ".EXE is a text-mode show for DOS on a VGA.",
        "",
        "Its music plays on an AdLib or Sound Blaster (the FM chip at port 388h)",
        "through the FM music driver " + std::string(kDosDriverName) +
            ", which stays resident once run:",
        "",
        "    VGAFM",
        "    " + name,
        "",
        "Without VGAFM the show plays silent. VGAFM /U unloads the driver again;",
        "VGAFM /I:n puts it on interrupt n (80h-8Fh) when the first free one is taken.",
        "At the prompt, press Enter.",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    // With builtinFont set, fontName and fontNotice are not looked at. The instruments' notice
    // further down is independent and can follow either.
    if (notices.builtinFont) {
        AppendDosLines(text,
                       "\nThe show's character set is Terminus Font, Copyright (c) 2010-2014 "
                       "Dimitar Toshkov\nZhekov, under the SIL Open Font License 1.1:\n");
        AppendDosLines(text, machine::kBuiltinFontLicense);
    } else if (!notices.fontNotice.empty()) {
        AppendDosLines(text, "\nThe show's character set is from " + notices.fontName +
                                 ", which says of itself:\n");
        AppendDosLines(text, notices.fontNotice);
    }
    if (notices.genmidiInstruments) {
        AppendDosLines(text,
                       "\nThe instruments of the show's music are those of Freedoom's GENMIDI "
                       "bank:\n");
        AppendDosLines(text, kFreedoomNotice);
    }
    return text;
}

std::vector<uint8_t> DosRelease(const std::string& name, std::span<const uint8_t> program,
                                std::span<const uint8_t> driver, const ReleaseNotices& notices) {
    const std::string text = DosReleaseText(name, notices);
    // The text's entry points at the bytes of `text`, so that string has to live until ZipArchive
    // returns.
    const ZipEntry entries[] = {
        {name + ".EXE", program},
        {kDosDriverName, driver},
        {name + ".TXT", {reinterpret_cast<const uint8_t*>(text.data()), text.size()}},
    };
    return ZipArchive(entries);
}

}  // namespace host
