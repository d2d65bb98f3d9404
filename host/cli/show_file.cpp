#include "host/cli/show_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/export/export_exe.h"
#include "show/payload.h"

namespace host {

namespace {

// The largest show file: a payload and a closing line of 255 characters. Our DOS programs are
// larger; those are told by their signature.
constexpr size_t kMaxShowFile = player::kPayloadSize + 256;
constexpr size_t kMaxProgram = 1 << 20;

}  // namespace

bool ReadShowFile(const std::string& path, std::vector<uint8_t>& payload,
                  std::vector<uint8_t>& storedClosing, std::string& error) {
    storedClosing.clear();
    // Any readable file: a regular file, a pipe (`--show <(...)`), a FIFO or a device. It is
    // opened without blocking, so a FIFO that nothing writes to reads as empty instead of
    // waiting for a writer for ever; one byte more than the largest tells a longer file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open show file '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        error = "cannot read show file '" + path + "'" + (S_ISDIR(st.st_mode) ? ": a folder" : "");
        ::close(fd);
        return false;
    }
    std::vector<uint8_t> bytes(kMaxProgram + 1, 0);
    size_t count = 0;
    while (count < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + count, bytes.size() - count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read show file '" + path + "': " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        count += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(count);
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
        if (!ShowFromDosProgram(bytes, payload, storedClosing, error)) {
            error = "show file '" + path + "': " + error;
            return false;
        }
        return true;
    }
    const bool closingFits =
        count > player::kPayloadSize && count <= kMaxShowFile &&
        count == size_t{player::kPayloadSize} + 1 + bytes[player::kPayloadSize];
    if (count != player::kPayloadSize && !closingFits) {
        const std::string size = S_ISREG(st.st_mode) ? std::to_string(st.st_size)
                                 : count > player::kPayloadSize
                                     ? "more than " + std::to_string(player::kPayloadSize)
                                     : std::to_string(count);
        error = "show file '" + path + "' has " + size + " bytes; a show payload has exactly " +
                std::to_string(player::kPayloadSize) +
                " bytes (and may be followed by its closing line: a length byte and that many "
                "characters), or is a DOS program made by vgashow" +
                (S_ISFIFO(st.st_mode) && count == 0 ? " (nothing was writing to it)" : "");
        return false;
    }
    payload.assign(bytes.begin(), bytes.begin() + player::kPayloadSize);
    storedClosing.assign(bytes.begin() + player::kPayloadSize, bytes.end());
    return true;
}

std::vector<uint8_t> ShowFileBytes(std::span<const uint8_t> payload,
                                   std::span<const uint8_t> storedClosing) {
    std::vector<uint8_t> bytes(payload.begin(), payload.end());
    bytes.insert(bytes.end(), storedClosing.begin(), storedClosing.end());
    return bytes;
}

}  // namespace host
