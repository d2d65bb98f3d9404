// `vgashow --export-maker FILE`: writes the maker page, `vgashow make` in a browser: the
// module built for WebAssembly with the authoring library and the command's own code
// (host/web/), and what it makes shows with, from this build: the show page template, the DOS
// program and FM music driver, and the GENMIDI bank that MIDI music is converted with.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The maker page template of this build (its resources left as placeholders); empty when the
// build had no web target. Why, when it is empty.
std::string_view EmbeddedMakerPage();
std::string_view MakerPageMissingReason();

// The template filled; false with `error` when the build has no maker page, carries no show
// page or DOS program, or the GENMIDI bank cannot be read.
bool MakerPage(std::string& page, std::string& error);

// Writes the page to `path`; false with `error` when it cannot.
bool ExportMakerPage(const std::string& path, std::string& error);

}  // namespace host
