// The character set readers of vgashow make (PSF1, PSF2, BDF, PCF, raw bitmaps, gzip) on any
// bytes, and fitting what they accept to the show's cells.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "authoring/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    authoring::Font font;
    std::string error;
    if (!authoring::ReadFont(std::span(data, size), font, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (font.height <= 0 || font.height > authoring::kMaxFontLines ||
        font.rows.size() != size_t{256} * static_cast<size_t>(font.height))
        std::abort();
    authoring::CharacterSet set{};
    for (auto fit :
         {authoring::FontFit::kNone, authoring::FontFit::kCrop, authoring::FontFit::kScale})
        authoring::FitFont(font, fit, set, error);
    return 0;
}
