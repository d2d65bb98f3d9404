// Every file vgashow writes is written whole or not at all. The bytes go to a hidden temporary
// file beside the target, on the same file system, and it is renamed over the target only when
// all of them were written: a full disk or a stopped run never leaves a half-written file
// under the name, and an earlier file of that name stays as it was until then. A target that
// exists and is not a regular file (a device such as /dev/null, a FIFO, a terminal) is
// written into directly and never replaced. Files are opened close-on-exec, so encoder
// processes do not inherit them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace host {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();  // a file not committed is discarded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path` for writing; false with `error` ("cannot write KIND 'PATH': why") when it
    // cannot. `kind` names the output in messages ("WAV file"), or is empty.
    bool Open(const std::string& path, std::string& error, const std::string& kind = "");
    bool IsOpen() const { return file_ != nullptr; }
    std::FILE* stream() const { return file_; }
    // False for a pipe or a terminal written in place: what was written cannot be rewritten.
    bool Seekable() const { return seekable_; }
    // Flushes and closes the file and puts it in place; false with `error` when any write
    // failed, in which case nothing is left under the name.
    bool Commit(std::string& error);
    // Closes the file and removes the temporary.
    void Discard();

  private:
    std::string CannotWrite(const std::string& why) const;

    std::string path_;  // as given, for messages
    std::string kind_;
    std::string target_;     // where the file goes (a symbolic link's target)
    std::string temporary_;  // empty when written in place
    int fd_ = -1;
    std::FILE* file_ = nullptr;  // over fd_, keeping writeError_
    int writeError_ = 0;         // errno of the first write that failed
    bool seekable_ = true;
};

// Writes `bytes` to `path` as an OutputFile.
bool WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

// Puts a finished file made in a work folder beside `path` (on the same file system) at
// `path`: renamed over it, or copied into it when `path` is an existing non-regular file.
bool PlaceFinishedFile(const std::string& finished, const std::string& path, std::string& error);

// Opens `path` for writing, close-on-exec, as fopen's "wb" would; nullptr with errno set.
std::FILE* OpenWorkFile(const std::string& path);

}  // namespace host
