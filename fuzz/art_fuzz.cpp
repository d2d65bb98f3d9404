// The text-art readers of vgashow make (ANSI in CP437 and UTF-8, binary text, XBin, plain text,
// PCBoard, Artworx, iCE Draw, TundraDraw, SAUCE) on any bytes. The first byte picks the reader's
// name and width, the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "authoring/art.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kNames[] = {"art.ans", "art.bin", "art.xb",  "art.txt", "art.utf8ans",
                                         "art",     "art.pcb", "art.adf", "art.idf", "art.tnd"};
    const std::string name = kNames[data[0] % 10];
    const int width = (data[0] >> 3) % 2 == 0 ? 0 : 80 + (data[0] >> 4) * 8;
    authoring::Art art;
    std::string error;
    if (authoring::ReadArt(std::span(data + 1, size - 1), name, width, art, error)) {
        if (art.width <= 0 || art.height < 0 ||
            art.cells.size() != static_cast<size_t>(art.width) * static_cast<size_t>(art.height))
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
