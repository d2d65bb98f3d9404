// The DOS program carried by the vgashow command, and its export with a chosen show.
#include "host/export_exe.h"

#include <algorithm>

#include "host/output_file.h"
#include "show/payload.h"

extern "C" const uint8_t vgashow_dos_exe_begin[];
extern "C" const uint8_t vgashow_dos_exe_end[];

namespace host {

namespace {

constexpr size_t kHeaderBytes = 32;

// Little-endian, as DOS stores words. The caller answers for `at + 1` lying inside `bytes`.
uint16_t Word(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace

std::span<const uint8_t> EmbeddedDosProgram() {
    return {vgashow_dos_exe_begin,
            static_cast<size_t>(vgashow_dos_exe_end - vgashow_dos_exe_begin)};
}

bool DosProgramWithPayload(std::span<const uint8_t> payload, std::vector<uint8_t>& program,
                           std::string& error) {
    const auto image = EmbeddedDosProgram();
    // The header: "MZ", no relocations, two paragraphs; the near segment (CS) begins right
    // behind the payload segment.
    const size_t paddedPayload = (player::kPayloadSize + 15) / 16 * 16;
    if (payload.size() != player::kPayloadSize || image.size() < kHeaderBytes + paddedPayload ||
        image[0] != 'M' || image[1] != 'Z' || Word(image, 6) != 0 ||
        Word(image, 8) * 16u != kHeaderBytes || Word(image, 0x16) * 16u != paddedPayload) {
        error = "the DOS program carried by this build does not hold a show payload where expected";
        return false;
    }
    program.assign(image.begin(), image.end());
    std::copy(payload.begin(), payload.end(), program.begin() + kHeaderBytes);
    return true;
}

bool ExportDosProgram(const std::string& path, std::span<const uint8_t> payload,
                      std::string& error) {
    std::vector<uint8_t> program;
    if (!DosProgramWithPayload(payload, program, error)) return false;
    return WriteOutputFile(path, program, error);
}

}  // namespace host
