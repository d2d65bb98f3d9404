/*
 * Puts the build's own version and revision beside the source address, so a reader can fetch the
 * source that matches this binary.
 */
#include "host/cli/about.h"

namespace host {

std::string LicensesText() {
    std::string text = VersionText();
    text += ProgramNotices();
    text += std::string(
                "\nSource: the complete source of this vgashow, with the scripts that build "
                "it, is at ") +
            kSourceUrl + " (version " + kVersion + ", revision " + kRevision + ").\n";
    text += ProgramNoticeTexts();
    return text;
}

}  // namespace host
