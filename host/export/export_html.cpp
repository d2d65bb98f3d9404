/*
 * Makes a web page that carries a show by filling the markers of a template page. ExportWebPage
 * asks WebPageWithShow for the page, which hands the build's template to FillWebPage, and writes
 * the file once that has succeeded. On the way the title is escaped for HTML, the payload is
 * gzipped and turned into Base64, the closing line is turned into Base64 alone, and the machine's
 * settings become JSON. ShowTitle stands apart and derives a title from a show's file name.
 */
#include "host/export/export_html.h"

#include <filesystem>

#include "host/files/output_file.h"
#include "host/files/zip_archive.h"

namespace host {

namespace {

// FillWebPage looks for these at each "@", so a marker has to begin with one. None is the start of
// another, so the order in which they are tried does not matter.
constexpr std::string_view kTitlePlaceholder = "@VGASHOW_TITLE@";
constexpr std::string_view kPayloadPlaceholder = "@VGASHOW_PAYLOAD@";
constexpr std::string_view kClosingPlaceholder = "@VGASHOW_CLOSING@";
constexpr std::string_view kMachinePlaceholder = "@VGASHOW_MACHINE@";

// Text for an HTML element or a quoted attribute value.
std::string EscapeHtml(std::string_view text) {
    // Each input character is looked at once, so the ampersand of an entity just written is not
    // escaped again.
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The machine's settings as the page script reads them (JSON; the profile is one of the names
// --profile takes).
std::string MachineJson(const WebPageShow& show) {
    return "{\"profile\":\"" + EscapeHtml(show.profile) +
           "\",\"fmDriver\":" + (show.fmDriver ? "true" : "false") +
           ",\"fmInterrupt\":" + std::to_string(show.fmInterrupt) + ",\"opl\":\"" +
           (show.fastOpl ? "fast" : "nuked") + "\"}";
}

}  // namespace

std::string Base64(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 57 + 1);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        // Missing bytes count as zero bits, and "=" stands for the digits they would have filled:
        // the single byte 4Dh makes the group 4D0000h, digits 19 and 16, hence "TQ==".
        const uint32_t group = uint32_t{bytes[i]} << 16 |
                               (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                               (left > 2 ? uint32_t{bytes[i + 2]} : 0);
        text += kDigits[group >> 18 & 63];
        text += kDigits[group >> 12 & 63];
        text += left > 1 ? kDigits[group >> 6 & 63] : '=';
        text += left > 2 ? kDigits[group & 63] : '=';
        // 19 groups are 57 input bytes, which is where the 57 in the reserve comes from. Input of
        // exactly 57 bytes ends with a line break.
        if ((i / 3 + 1) % 19 == 0) text += '\n';  // lines of 76 characters
    }
    return text;
}

bool WebPageWithShow(const WebPageShow& show, std::string& page, std::string& error) {
    const std::string_view source = EmbeddedWebPage();
    if (source.empty()) {
        error = "HTML export is off: " + std::string(WebPageMissingReason());
        return false;
    }
    return FillWebPage(source, show, page, error);
}

bool FillWebPage(std::string_view source, const WebPageShow& show, std::string& page,
                 std::string& error) {
    // One pass over the template, so nothing filled in is read again. The build checked that
    // the scripts inside the page carry no placeholder.
    const std::string escapedTitle = EscapeHtml(show.title);
    // Cleared before anything is checked, so after a failure `page` can hold a partly filled page;
    // `source` must not be a view into it.
    page.clear();
    page.reserve(source.size() + show.payload.size() * 4 / 3 + 4096);
    int titles = 0;
    int payloads = 0;
    int closings = 0;
    int machines = 0;
    for (size_t at = 0;;) {
        const size_t next = source.find('@', at);
        page.append(source.substr(at, next == source.npos ? source.npos : next - at));
        if (next == source.npos) break;
        const std::string_view rest = source.substr(next);
        if (rest.starts_with(kTitlePlaceholder)) {
            page.append(escapedTitle);
            at = next + kTitlePlaceholder.size();
            ++titles;
        } else if (rest.starts_with(kPayloadPlaceholder)) {
            // Compressed, and inflated by the page: a show's picture and music shrink to a
            // fraction.
            const std::vector<uint8_t> packed = Gzip(show.payload);
            // A gzip stream has a header even for empty input, so an empty result can be taken as
            // failure.
            if (packed.empty()) {
                error = "the show could not be compressed for the web page";
                return false;
            }
            page.append(Base64(packed));
            at = next + kPayloadPlaceholder.size();
            ++payloads;
        } else if (rest.starts_with(kClosingPlaceholder)) {
            page.append(Base64(show.storedClosing));
            at = next + kClosingPlaceholder.size();
            ++closings;
        } else if (rest.starts_with(kMachinePlaceholder)) {
            page.append(MachineJson(show));
            at = next + kMachinePlaceholder.size();
            ++machines;
        } else {
            // An "@" that starts no marker is ordinary page text: it is copied, and the search
            // goes on one character later.
            page += '@';
            at = next + 1;
        }
    }
    // The title may stand in several places, the other three exactly once. Markers are counted,
    // not what they were filled with, so an empty closing line still passes.
    if (titles == 0 || payloads != 1 || closings != 1 || machines != 1) {
        error = "the web page carried by this build has no place for the show";
        return false;
    }
    return true;
}

bool ExportWebPage(const std::string& path, const WebPageShow& show, std::string& error) {
    std::string page;
    if (!WebPageWithShow(show, page, error)) return false;
    return WriteOutputFile(
        path, std::span(reinterpret_cast<const uint8_t*>(page.data()), page.size()), error);
}

std::string ShowTitle(const std::string& showFile) {
    if (showFile.empty()) return "vgashow";
    // "shows/demo.bin" gives "demo"; "shows/" has no stem and falls back like an empty name. The
    // result is unescaped, as FillWebPage does that.
    const std::string stem = std::filesystem::path(showFile).stem().string();
    return stem.empty() ? "vgashow" : stem;
}

}  // namespace host
