// The --show reader on any bytes: a payload, a payload with its closing line, one of our DOS
// programs, or anything else, read through a file descriptor as vgashow reads a stream.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/cli/show_file.h"
#include "show/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("show", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    std::vector<uint8_t> payload, closing;
    std::string error;
    if (host::ReadShowFile("/proc/self/fd/" + std::to_string(fd), payload, closing, error)) {
        if (payload.size() != player::kPayloadSize) std::abort();  // accepted, so whole
        if (!closing.empty() && closing.size() != size_t{closing[0]} + 1u) std::abort();
    } else if (error.empty()) {
        std::abort();  // a refusal always says why
    }
    close(fd);
    return 0;
}
