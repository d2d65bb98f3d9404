#include "host/files/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/files/leftovers.h"

namespace host {

namespace {

// What the names of the files and folders vgashow writes beside a target carry after the
// target's name: the tag, then the process that writes them ("NAME.vgashow-PID-...").
constexpr char kTag[] = ".vgashow-";

std::string Reason(int error) {
    return std::strerror(error);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest name a file of `folder` may have.
size_t NameMax(const std::string& folder) {
    const long most = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<size_t>(most) : NAME_MAX;
}

// A hidden name beside a file called `name` in `folder`, of this process, ending in `suffix`:
// ".NAME.vgashow-PID-SUFFIX", with as much of the name as the folder's limit on names leaves
// room for (a long name is cut, at a whole UTF-8 character).
std::string HiddenName(const std::string& folder, const std::string& name,
                       const std::string& suffix) {
    const std::string tail = kTag + std::to_string(::getpid()) + "-" + suffix;
    const size_t most = NameMax(folder);
    const size_t room = most > tail.size() + 2 ? most - tail.size() - 1 : 1;
    size_t kept = std::min(name.size(), room);
    while (kept > 1 && kept < name.size() && (static_cast<uint8_t>(name[kept]) & 0xC0) == 0x80)
        --kept;
    return "." + name.substr(0, kept) + tail;
}

// A temporary name beside `target`, hidden, unique to this process and call.
std::string TemporaryBeside(const std::string& target, const char* kind = "") {
    static std::atomic<unsigned> counter{0};
    return FolderOf(target) +
           HiddenName(FolderOf(target), NameOf(target), kind + std::to_string(counter++));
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

// The file a symbolic link names, link after link, which is the file that is replaced (and
// made, when the last link names none); `path` itself when it is no link.
std::string FileBehind(const std::string& path) {
    std::string at = path;
    for (int links = 0; links < 40; ++links) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0) return at;
        target[n] = 0;
        at = target[0] == '/' ? std::string(target) : FolderOf(at) + target;
    }
    return at;
}

// Whether a process of this system with that number lives (one of another user counts).
bool Alive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Gives a file that replaces another the mode of the one it replaces, and its owner and group
// where this process may set them.
void KeepOwnership(int fd, const struct stat& replaced) {
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0)
        (void)!::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    (void)!::fchmod(fd, replaced.st_mode & 07777);
}

// Copies the file at `from` into the existing file at `to`, whose every name then shows it: room
// for it is taken first, so that a full disk leaves `to` as it was.
bool CopyInto(const std::string& from, const std::string& to, int& why) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = in < 0 ? -1 : ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat st {};
    bool ok = in >= 0 && out >= 0 && ::fstat(in, &st) == 0;
    if (ok && st.st_size > 0 && ::fallocate(out, 0, 0, st.st_size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        ok = false;
    char buffer[1 << 16];
    for (off_t done = 0; ok && done < st.st_size;) {
        const ssize_t n = ::pread(in, buffer, sizeof buffer, done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        for (ssize_t put = 0; ok && put < n;) {
            const ssize_t m = ::pwrite(out, buffer + put, static_cast<size_t>(n - put), done + put);
            if (m < 0 && errno == EINTR) continue;
            ok = m > 0;
            put += m > 0 ? m : 0;
        }
        done += n;
    }
    if (ok && ::ftruncate(out, st.st_size) != 0) ok = false;
    if (!ok) why = errno != 0 ? errno : EIO;
    if (out >= 0 && ::close(out) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (in >= 0) ::close(in);
    return ok;
}

}  // namespace

namespace {

// Removes from `folder` what processes that no longer run left there, of this user, for the
// targets whose hidden names `ofTarget` takes (given the name the leftover carries).
template <typename OfTarget>
void RemoveDeadLeftovers(const std::string& folder, OfTarget&& ofTarget) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        const size_t tag = entryName.rfind(kTag);
        if (entryName[0] != '.' || tag == std::string::npos || tag < 2) continue;
        // Of this target: its whole name, or the start of it in a name cut to the limit.
        if (!ofTarget(entryName, entryName.substr(1, tag - 1))) continue;
        char* end = nullptr;
        const long pid = std::strtol(entryName.c_str() + tag + std::strlen(kTag), &end, 10);
        if (pid <= 0 || end == nullptr || *end != '-' || pid == ::getpid() ||
            Alive(static_cast<pid_t>(pid)))
            continue;
        struct stat st {};
        const std::string full = folder + entryName;
        if (::lstat(full.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
            (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            stale.push_back(full);
    }
    ::closedir(dir);
    for (const std::string& leftover : stale) {
        std::error_code ignored;
        std::filesystem::remove_all(leftover, ignored);
    }
}

}  // namespace

void RemoveStaleLeftovers(const std::string& path) {
    const std::string target = FileBehind(path);
    const std::string folder = FolderOf(target), name = NameOf(target);
    const size_t most = NameMax(folder);
    RemoveDeadLeftovers(folder, [&](const std::string& entryName, const std::string& named) {
        // Of this target: its whole name, or the start of it in a name cut to the limit.
        return named == name || (name.starts_with(named) && entryName.size() + 4 > most);
    });
}

void RemoveStaleLeftoversIn(const std::string& folder) {
    RemoveDeadLeftovers(folder.empty() || folder.back() == '/' ? folder : folder + "/",
                        [](const std::string&, const std::string&) { return true; });
}

std::string WorkFolderPattern(const std::string& path) {
    const std::string target = FileBehind(path);
    const std::string folder = FolderOf(target);
    return (folder.empty() ? "./" : folder) + HiddenName(folder, NameOf(target), "XXXXXX");
}

OutputFile::~OutputFile() {
    Discard();
}

std::string OutputFile::CannotWrite(const std::string& why) const {
    return "cannot write " + kind_ + (kind_.empty() ? "'" : " '") + path_ + "': " + why;
}

bool OutputFile::Open(const std::string& path, std::string& error, const std::string& kind,
                      bool removeLeftovers) {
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
        if (removeLeftovers) RemoveStaleLeftovers(target_);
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

bool OutputFile::Finish(std::string& error) {
    if (file_ == nullptr) {
        error = CannotWrite("it is not open");
        return false;
    }
    bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0 && writeError_ == 0;
    int why = writeError_;
    std::fclose(file_);
    file_ = nullptr;
    copyInto_ = false;
    struct stat replaced {};
    if (ok && !temporary_.empty() && ::stat(target_.c_str(), &replaced) == 0 &&
        S_ISREG(replaced.st_mode)) {
        // A file of several names is written into, so that all of them show the new one.
        copyInto_ = replaced.st_nlink > 1;
        if (!copyInto_) KeepOwnership(fd_, replaced);
    }
    if (::close(fd_) != 0 && ok) {  // some file systems tell a failed write only here
        ok = false;
        why = errno;
    }
    fd_ = -1;
    if (!ok) {
        error = CannotWrite(why != 0 ? Reason(why) : "a write failed");
        Discard();
        return false;
    }
    finished_ = true;
    return true;
}

bool OutputFile::PutInPlace(std::string& error) {
    if (!finished_) {
        error = CannotWrite("it is not finished");
        return false;
    }
    finished_ = false;
    if (temporary_.empty()) return true;
    int why = 0;
    const bool ok = copyInto_ ? CopyInto(temporary_, target_, why)
                              : std::rename(temporary_.c_str(), target_.c_str()) == 0;
    if (!ok) {
        error = CannotWrite(Reason(why != 0 ? why : errno));
        Discard();
        return false;
    }
    if (copyInto_) ::unlink(temporary_.c_str());
    ForgetTemporaryPath(temporary_);
    temporary_.clear();
    return true;
}

bool OutputFile::Commit(std::string& error) {
    return Finish(error) && PutInPlace(error);
}

void OutputFile::Discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    finished_ = false;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        ForgetTemporaryPath(temporary_);
    }
    temporary_.clear();
}

bool CommitOutputs(std::span<OutputFile* const> files, std::string& error) {
    auto discardAll = [&] {
        for (OutputFile* file : files) file->Discard();
        return false;
    };
    for (OutputFile* file : files)
        if (!file->Finish(error)) return discardAll();
    // One step from here: a stop at once waits for it, and a file that cannot be put in place
    // takes back those put before it. The files replaced by a rename are kept under a second
    // name until all are in place; those written into (of several names) go last.
    const std::unique_lock step = HoldStopAtOnce();
    struct Placed {
        OutputFile* file;
        std::string kept;  // the file it replaced, or empty when there was none
    };
    std::vector<Placed> placed;
    auto takeBack = [&] {
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (it->file->copyInto_) continue;  // cannot be taken back; only the last may fail
            if (!it->kept.empty()) {
                std::rename(it->kept.c_str(), it->file->target_.c_str());
            } else {
                ::unlink(it->file->target_.c_str());
            }
        }
        return discardAll();
    };
    for (const bool copies : {false, true}) {
        for (OutputFile* file : files) {
            if (file->copyInto_ != copies) continue;
            std::string kept;
            if (!copies && !file->temporary_.empty()) {
                kept = TemporaryBeside(file->target_, "old-");
                if (::link(file->target_.c_str(), kept.c_str()) != 0) kept.clear();
            }
            if (!file->PutInPlace(error)) {
                if (!kept.empty()) ::unlink(kept.c_str());
                return takeBack();
            }
            placed.push_back({file, kept});
        }
    }
    for (const Placed& p : placed)
        if (!p.kept.empty()) ::unlink(p.kept.c_str());
    return true;
}

bool WriteOutputFiles(std::span<const OutputBytes> files, std::string& error,
                      bool removeLeftovers) {
    std::vector<OutputFile> outputs(files.size());
    std::vector<OutputFile*> all;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!outputs[i].Open(files[i].path, error, "", removeLeftovers)) return false;
        std::fwrite(files[i].bytes.data(), 1, files[i].bytes.size(), outputs[i].stream());
        all.push_back(&outputs[i]);
    }
    return CommitOutputs(all, error);
}

bool WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error,
                     bool removeLeftovers) {
    const OutputBytes file{path, bytes};
    return WriteOutputFiles({&file, 1}, error, removeLeftovers);
}

bool PlaceFinishedFile(const std::string& finished, const std::string& path, std::string& error) {
    struct stat st {};
    const std::string target = FileBehind(path);
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists || (S_ISREG(st.st_mode) && st.st_nlink == 1) || S_ISDIR(st.st_mode)) {
        if (exists && S_ISREG(st.st_mode)) {
            const int fd = ::open(finished.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                KeepOwnership(fd, st);
                ::close(fd);
            }
        }
        if (std::rename(finished.c_str(), target.c_str()) != 0) {
            error = "cannot put the file at '" + path + "': " + Reason(errno);
            return false;
        }
        return true;
    }
    // A device, a FIFO, or a file of several names: the finished file is copied into it.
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
