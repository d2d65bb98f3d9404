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

// How to run the release, in DOS text (CP437, CR LF line ends).
std::string DosReleaseText(const std::string& name);

// The ZIP: NAME.EXE, VGAFM.COM, NAME.TXT.
std::vector<uint8_t> DosRelease(const std::string& name, std::span<const uint8_t> program,
                                std::span<const uint8_t> driver);

}  // namespace host
