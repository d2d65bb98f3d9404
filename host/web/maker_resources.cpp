// The maker page's build carries the show page, the DOS program and the driver as resources of
// the page rather than inside its binary: the host functions that give them are defined here.
#include "host/web/maker_resources.h"

#include <string>

#include "authoring/pcf_font.h"
#include "host/export/export_exe.h"
#include "host/export/export_html.h"

namespace {

// The page's own resources, the largest the show page of a megabyte or so.
constexpr authoring::InputKind kResource{"page resource", "page resources", size_t{64} << 20};

std::string gShowPage;
std::vector<uint8_t> gProgram;
std::vector<uint8_t> gDriver;

}  // namespace

namespace web {

bool TakeResource(Resource kind, const std::vector<uint8_t>& gzip, std::vector<uint8_t>& bytes) {
    std::string error;
    if (!authoring::InflateGzip(gzip, kResource, bytes, error)) return false;
    switch (kind) {
        case Resource::kShowPage:
            gShowPage.assign(bytes.begin(), bytes.end());
            break;
        case Resource::kProgram:
            gProgram = bytes;
            break;
        case Resource::kDriver:
            gDriver = bytes;
            break;
        case Resource::kBank:
            break;
    }
    return true;
}

}  // namespace web

namespace host {

std::string_view EmbeddedWebPage() {
    return gShowPage;
}

std::string_view WebPageMissingReason() {
    return gShowPage.empty() ? "the maker page has not taken its show page" : "";
}

std::span<const uint8_t> EmbeddedDosProgram() {
    return gProgram;
}

std::span<const uint8_t> EmbeddedDosDriver() {
    return gDriver;
}

}  // namespace host
