/*
 * Fills the maker page template with four resources, each gzipped and then put as base64 where its
 * placeholder stands. MakerPage builds the page in memory, and ExportMakerPage writes it out only
 * when that succeeded. Both page templates must be there before filling starts; when one is empty,
 * the error carries the reason given for that page.
 */
#include "host/export/export_maker.h"

#include <span>
#include <vector>

#include "authoring/genmidi.h"
#include "authoring/music.h"
#include "authoring/text.h"
#include "host/export/export_exe.h"
#include "host/export/export_html.h"
#include "host/files/output_file.h"
#include "host/files/zip_archive.h"

namespace host {

bool MakerPage(std::string& page, std::string& error) {
    const std::string_view source = EmbeddedMakerPage();
    if (source.empty()) {
        error = "the maker page is off: " + std::string(MakerPageMissingReason());
        return false;
    }
    const std::string_view showPage = EmbeddedWebPage();
    if (showPage.empty()) {
        error = "the maker page is off: " + std::string(WebPageMissingReason());
        return false;
    }
    const std::span<const uint8_t> bank = authoring::BuiltinBank();
    // Views the text as bytes without copying it, so the text must outlive the span.
    const auto bytes = [](std::string_view text) {
        return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    const struct {
        std::string_view placeholder;
        std::span<const uint8_t> bytes;
    } resources[] = {
        {"@VGASHOW_SHOW_PAGE@", bytes(showPage)},
        {"@VGASHOW_PROGRAM@", EmbeddedDosProgram()},
        {"@VGASHOW_DRIVER@", EmbeddedDosDriver()},
        {"@VGASHOW_BANK@", bank},
    };
    // One pass, as the show page is filled: nothing put in is read again.
    size_t filled = 0;
    page.clear();
    for (size_t at = 0;;) {
        const size_t next = source.find('@', at);
        // Template text up to the next '@' goes out unchanged; with no '@' left, that is the whole
        // rest and the loop ends.
        page.append(source.substr(at, next == source.npos ? source.npos : next - at));
        if (next == source.npos) break;
        const std::string_view rest = source.substr(next);
        bool found = false;
        for (const auto& r : resources) {
            if (!rest.starts_with(r.placeholder)) continue;
            page.append(Base64(Gzip(r.bytes)));
            at = next + r.placeholder.size();
            ++filled;
            found = true;
            break;
        }
        if (!found) {
            // An '@' that starts no placeholder is kept as text and the scan resumes one character
            // on, so in "@@VGASHOW_BANK@" the first '@' stays and the bank still goes in behind
            // it.
            page += '@';
            at = next + 1;
        }
    }
    // By now `page` already holds text, so a caller must go by the result and not by whether
    // `page` is empty.
    if (filled != std::size(resources)) {
        error = "the maker page carried by this build has no place for its resources";
        return false;
    }
    return true;
}

bool ExportMakerPage(const std::string& path, std::string& error) {
    std::string page;
    if (!MakerPage(page, error)) return false;
    return WriteOutputFile(
        path, std::span(reinterpret_cast<const uint8_t*>(page.data()), page.size()), error);
}

}  // namespace host
