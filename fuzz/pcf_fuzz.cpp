// The PCF font reader on any bytes: an error or 256 cells, never undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "authoring/pcf_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    authoring::PcfGlyphs glyphs;
    std::string error;
    if (authoring::DecodePcf(std::span(data, size), glyphs, error)) {
        const int height = glyphs.height();
        if (height <= 0 || height > authoring::kMaxFontLines ||
            glyphs.rows.size() != 256 * static_cast<size_t>(height))
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
