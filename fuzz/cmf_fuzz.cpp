// The CMF reader on any bytes, as the music area of a show or a file for vgashow make.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "authoring/cmf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    authoring::CmfInfo info;
    std::string error;
    if (authoring::ParseCmf(std::span(data, size), info, error)) {
        if (info.endOffset > size || info.endOffset <= info.musicOffset) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
