// The DOS program with a chosen show, laid out as the one the build carries, and its export.
// The images themselves come with the build (the command carries them in its binary, the
// maker page in its own resources).
#include "host/export/export_exe.h"

#include <algorithm>

#include "host/files/output_file.h"
#include "show/marquee.h"
#include "show/payload.h"

namespace host {

namespace {

constexpr size_t kHeaderBytes = 32;
constexpr size_t kPaddedPayload = (player::kPayloadSize + 15) / 16 * 16;
constexpr size_t kClosingAt = kHeaderBytes + kPaddedPayload;
constexpr size_t kClosingBytes = sizeof player::StoredText{}.bytes;

uint16_t Word(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// "MZ", no relocations, two header paragraphs, the near segment (CS) right behind the payload
// segment, and the file as long as the header says.
bool HasOurLayout(std::span<const uint8_t> image) {
    if (image.size() < kClosingAt + kClosingBytes || image[0] != 'M' || image[1] != 'Z' ||
        Word(image, 6) != 0 || Word(image, 8) * 16u != kHeaderBytes ||
        Word(image, 0x16) * 16u != kPaddedPayload) {
        return false;
    }
    const size_t pages = Word(image, 4), last = Word(image, 2);
    const size_t size = pages == 0 ? 0 : (pages - 1) * 512 + (last == 0 ? 512 : last);
    return size == image.size();
}

}  // namespace

bool DosProgramWithPayload(std::span<const uint8_t> payload, std::span<const uint8_t> storedClosing,
                           std::vector<uint8_t>& program, std::string& error) {
    const auto image = EmbeddedDosProgram();
    const std::span<const uint8_t> builtinClosing(player::MarqueeText.bytes, kClosingBytes);
    if (payload.size() != player::kPayloadSize || !HasOurLayout(image) ||
        !std::equal(builtinClosing.begin(), builtinClosing.end(), image.begin() + kClosingAt)) {
        error = "the DOS program carried by this build does not hold a show payload where expected";
        return false;
    }
    if (!storedClosing.empty() && storedClosing.size() != storedClosing[0] + size_t{1}) {
        error = "a closing line of " + std::to_string(storedClosing.size()) + " bytes";
        return false;
    }
    program.assign(image.begin(), image.end());
    std::copy(payload.begin(), payload.end(), program.begin() + kHeaderBytes);
    if (!storedClosing.empty()) {
        std::fill_n(program.begin() + kClosingAt, kClosingBytes, 0);
        std::copy(storedClosing.begin(), storedClosing.end(), program.begin() + kClosingAt);
    }
    return true;
}

bool ShowFromDosProgram(std::span<const uint8_t> program, std::vector<uint8_t>& payload,
                        std::vector<uint8_t>& storedClosing, std::string& error) {
    if (!HasOurLayout(program)) {
        error = "not a DOS program made by vgashow (its show is not where vgashow puts it)";
        return false;
    }
    payload.assign(program.begin() + kHeaderBytes,
                   program.begin() + kHeaderBytes + player::kPayloadSize);
    const size_t length = program[kClosingAt];
    storedClosing.assign(program.begin() + kClosingAt, program.begin() + kClosingAt + 1 + length);
    return true;
}

bool ExportDosProgram(const std::string& path, std::span<const uint8_t> payload,
                      std::span<const uint8_t> storedClosing, std::string& error) {
    std::vector<uint8_t> program;
    if (!DosProgramWithPayload(payload, storedClosing, program, error)) return false;
    // The program and its driver together, or neither.
    const OutputBytes files[] = {{path, program}, {DosDriverBeside(path), EmbeddedDosDriver()}};
    return WriteOutputFiles(files, error);
}

std::string DosDriverBeside(const std::string& programPath) {
    const size_t slash = programPath.find_last_of('/');
    return (slash == std::string::npos ? "" : programPath.substr(0, slash + 1)) + kDosDriverName;
}

bool ExportDosDriver(const std::string& path, std::string& error) {
    return WriteOutputFile(path, EmbeddedDosDriver(), error);
}

}  // namespace host
