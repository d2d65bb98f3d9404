// What vgashow says of itself: its version and the source revision it was built from
// (--version), and the notices of every part it carries and links (--licenses).
#pragma once

#include <string>
#include <string_view>

namespace host {

// Written at build time (packaging/version.cmake), with VersionText.
extern const char kVersion[];    // the project's version, "0.1.0"
extern const char kRevision[];   // `git describe` of the source tree, or "unknown"
extern const char kSourceUrl[];  // the public repository of the source

// "vgashow 0.1.0 (revision 04b3f8d)\n": the answer of --version, of the command and of make.
std::string VersionText();

// The parts the binary carries and the libraries it links, each with its licence
// (packaging/notices.cmake), and the full texts of the licences it names.
std::string_view ProgramNotices();
std::string_view ProgramNoticeTexts();

// The whole answer of --licenses: the version, the notices, where the source is, the texts.
std::string LicensesText();

}  // namespace host
