// A show's DOS release: one ZIP with the program NAME.EXE, the FM music driver VGAFM.COM and a
// short NAME.TXT that says how to run them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

// NAME for a release written to `path`: its file name without folder and extension, in
// capitals ("SHOW" when that leaves nothing).
std::string DosReleaseName(const std::string& path);

// What the show inside carries under terms of its own (authoring::MadeShow says it).
struct ReleaseNotices {
    bool builtinFont = false;         // the built-in show's glyphs: Terminus Font
    std::string fontName;             // a font file of the show's, and what it says of its
    std::string fontNotice;           // copyright and licence
    bool genmidiInstruments = false;  // music with Freedoom's GENMIDI instruments
};

// Freedoom's notice, which the GENMIDI instruments' redistribution carries along.
extern const char kFreedoomNotice[];

// How to run the release, in DOS text (CP437, CR LF line ends), and the notices of what its
// show carries under terms of its own (the font's licence, the instruments').
std::string DosReleaseText(const std::string& name, const ReleaseNotices& notices = {});

// The ZIP: NAME.EXE, VGAFM.COM, NAME.TXT.
std::vector<uint8_t> DosRelease(const std::string& name, std::span<const uint8_t> program,
                                std::span<const uint8_t> driver,
                                const ReleaseNotices& notices = {});

}  // namespace host
