#include "host/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/files/leftovers.h"

namespace host {

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

// A temporary name beside `target`, hidden, unique to this process and call.
std::string TemporaryBeside(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + name + ".vgashow-" + std::to_string(getpid()) + "-" +
           std::to_string(counter++);
}

// Opens an existing non-regular file for writing. A FIFO is opened without blocking, so one
// that nobody reads is refused instead of waiting for a reader for ever; a reader started just
// before vgashow (`cat f > out & vgashow --wav f`) may not have opened its end yet, so a FIFO
// without one is tried again for a few seconds first.
int OpenInPlace(const std::string& path) {
    constexpr int kReaderWaitMs = 5000;
    constexpr int kRetryMs = 10;
    int fd = -1;
    for (int waited = 0;; waited += kRetryMs) {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO || waited >= kReaderWaitMs) break;
        ::usleep(kRetryMs * 1000);
    }
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The file a symbolic link names, which is the file that is replaced; `path` itself otherwise.
std::string FileBehind(const std::string& path) {
    struct stat link {};
    char resolved[PATH_MAX];
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
        ::realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    return path;
}

}  // namespace

OutputFile::~OutputFile() {
    Discard();
}

std::string OutputFile::CannotWrite(const std::string& why) const {
    return "cannot write " + kind_ + (kind_.empty() ? "'" : " '") + path_ + "': " + why;
}

bool OutputFile::Open(const std::string& path, std::string& error, const std::string& kind) {
    Discard();
    path_ = path;
    kind_ = kind;
    target_ = path;
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        error = CannotWrite("it is a folder");
        return false;
    }
    int fd = -1;
    if (exists && !S_ISREG(st.st_mode)) {
        fd = OpenInPlace(path);
        if (fd < 0) {
            error = CannotWrite(errno == ENXIO ? "nothing is reading from it" : Reason(errno));
            return false;
        }
    } else {
        target_ = FileBehind(path);
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            temporary_ = TemporaryBeside(target_);
            fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd >= 0) RegisterTemporaryPath(temporary_);
        if (fd < 0) {
            error = CannotWrite(Reason(errno));
            temporary_.clear();
            return false;
        }
    }
    fd_ = fd;
    writeError_ = 0;
    seekable_ = ::lseek(fd, 0, SEEK_CUR) >= 0;
    // A stream over the descriptor that keeps the reason of the first failed write, which a
    // plain FILE only reports as an error flag.
    cookie_io_functions_t io{};
    io.write = [](void* self, const char* bytes, size_t size) -> ssize_t {
        auto* out = static_cast<OutputFile*>(self);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(out->fd_, bytes + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (out->writeError_ == 0) out->writeError_ = n < 0 ? errno : EIO;
                return 0;
            }
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    };
    io.seek = [](void* self, off64_t* offset, int whence) {
        const off64_t at = ::lseek64(static_cast<OutputFile*>(self)->fd_, *offset, whence);
        if (at < 0) return -1;
        *offset = at;
        return 0;
    };
    file_ = ::fopencookie(this, "wb", io);
    if (file_ == nullptr) {
        error = CannotWrite(Reason(errno));
        Discard();
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string& error) {
    if (file_ == nullptr) {
        error = CannotWrite("it is not open");
        return false;
    }
    bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0 && writeError_ == 0;
    int why = writeError_;
    std::fclose(file_);
    file_ = nullptr;
    if (::close(fd_) != 0 && ok) {  // some file systems tell a failed write only here
        ok = false;
        why = errno;
    }
    fd_ = -1;
    if (ok && !temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        error = CannotWrite(why != 0 ? Reason(why) : "a write failed");
        Discard();
        return false;
    }
    ForgetTemporaryPath(temporary_);
    temporary_.clear();
    return true;
}

void OutputFile::Discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        ForgetTemporaryPath(temporary_);
    }
    temporary_.clear();
}

bool WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
    OutputFile out;
    if (!out.Open(path, error)) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), out.stream());
    return out.Commit(error);
}

bool PlaceFinishedFile(const std::string& finished, const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        if (std::rename(finished.c_str(), FileBehind(path).c_str()) != 0) {
            error = "cannot put the file at '" + path + "': " + Reason(errno);
            return false;
        }
        return true;
    }
    std::FILE* in = std::fopen(finished.c_str(), "rbe");
    if (in == nullptr) {
        error = "cannot read '" + finished + "': " + Reason(errno);
        return false;
    }
    OutputFile out;
    if (!out.Open(path, error)) {
        std::fclose(in);
        return false;
    }
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (std::fwrite(buffer, 1, n, out.stream()) != n) break;
    }
    const bool readOk = std::ferror(in) == 0;
    std::fclose(in);
    if (!readOk) {
        error = "cannot read '" + finished + "'";
        return false;
    }
    if (!out.Commit(error)) return false;
    ::unlink(finished.c_str());
    return true;
}

std::FILE* OpenWorkFile(const std::string& path) {
    return std::fopen(path.c_str(), "wbe");
}

}  // namespace host
