/*
 * Reads files and streams whole while keeping them within the bound of their kind, and words the
 * refusals. The vector form of ReadInput does the work: it opens the path, refuses by the reported
 * size where there is one, then reads into a buffer that never grows past the bound. The text form
 * wraps it, and CheckInputSize applies the same bound to bytes already in memory.
 */
#include "authoring/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "authoring/text.h"

namespace authoring {

namespace {

std::string Limit(const InputKind& kind) {
    return std::string(kind.whats) + " have at most " + DescribeBound(kind);
}

}  // namespace

std::string DescribeBound(const InputKind& kind) {
    // A unit is used only if shifting back gives the exact bound: 65,536 becomes 64 KiB, while
    // 1,500,000 is given in bytes alone.
    const size_t mib = kind.maxBytes >> 20, kib = kind.maxBytes >> 10;
    const std::string rounded = mib > 0 && mib << 20 == kind.maxBytes ? std::to_string(mib) + " MiB"
                                : kib > 0 && kib << 10 == kind.maxBytes
                                    ? std::to_string(kib) + " KiB"
                                    : "";
    const std::string bytes = Thousands(kind.maxBytes) + " bytes";
    return rounded.empty() ? bytes : rounded + " (" + bytes + ")";
}

bool CheckInputSize(size_t size, const InputKind& kind, std::string& error) {
    if (size <= kind.maxBytes) return true;
    error = "the " + std::string(kind.what) + " has " + Thousands(size) + " bytes; " + Limit(kind);
    return false;
}

bool ReadInput(const std::string& path, const InputKind& kind, std::vector<uint8_t>& bytes,
               std::string& error) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    // Every failure after the open goes through here, so the descriptor is closed and no partial
    // data is left. The message is built before the call, so close cannot change the errno it
    // reports.
    auto fail = [&](const std::string& message) {
        error = message;
        ::close(fd);
        bytes.clear();
        bytes.shrink_to_fit();
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("cannot read '" + path + "': " + std::strerror(errno));
    // A folder can be opened for reading and would fail only at the first read, with a less clear
    // message.
    if (S_ISDIR(st.st_mode)) return fail("'" + path + "' is a folder, not a file");
    // Opened without blocking only so that a FIFO without a writer does not wait for one; the
    // reads wait as usual.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return fail("cannot read '" + path + "': " + std::strerror(errno));
    const bool regular = S_ISREG(st.st_mode);
    auto tooLarge = [&](size_t size) {
        return fail("'" + path + "' has " + (regular ? "" : "more than ") + Thousands(size) +
                    " bytes; " + Limit(kind));
    };
    if (regular && static_cast<uint64_t>(st.st_size) > kind.maxBytes)
        return tooLarge(static_cast<size_t>(st.st_size));
    // Read up to the bound; then one byte more tells a longer file (or a stream that goes on)
    // from one at the bound.
    size_t count = 0;
    // The reported size is only a starting point; the loop goes on until read returns 0, so a file
    // that has grown or shrunk is still read to its end.
    bytes.resize(regular ? static_cast<size_t>(st.st_size)
                         : std::min<size_t>(size_t{1} << 16, kind.maxBytes));
    for (;;) {
        if (count == bytes.size()) {
            if (bytes.size() == kind.maxBytes) break;
            // Doubles, but goes straight to the bound when another doubling would pass it: under a
            // 16 MiB bound, a full 5 MiB buffer would become 10 MiB, and as 20 exceeds 16 it
            // becomes 16 MiB.
            const size_t grown = std::max<size_t>(bytes.size() * 2, size_t{1} << 16);
            bytes.resize(grown * 2 > kind.maxBytes ? kind.maxBytes : grown);
        }
        const ssize_t n = ::read(fd, bytes.data() + count, bytes.size() - count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot read '" + path + "': " + std::strerror(errno));
        if (n == 0) break;
        count += static_cast<size_t>(n);
    }
    if (count == kind.maxBytes) {
        uint8_t more = 0;
        ssize_t n = 0;
        while ((n = ::read(fd, &more, 1)) < 0 && errno == EINTR) {
        }
        if (n > 0) {
            if (!regular) return tooLarge(kind.maxBytes);
            struct stat now {};
            // The size passed the earlier check, so it is asked for again; if that fails, count +
            // 1 is the least the file can hold.
            return tooLarge(::fstat(fd, &now) == 0 ? static_cast<size_t>(now.st_size) : count + 1);
        }
    }
    // An empty regular file is a success with no bytes; only a FIFO is refused for being empty.
    if (count == 0 && S_ISFIFO(st.st_mode))
        return fail("nothing was written to the FIFO '" + path + "'");
    ::close(fd);
    bytes.resize(count);
    return true;
}

bool ReadInput(const std::string& path, const InputKind& kind, std::string& text,
               std::string& error) {
    std::vector<uint8_t> bytes;
    // On failure `text` keeps its old contents, unlike `bytes` in the other form.
    if (!ReadInput(path, kind, bytes, error)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace authoring
