// Every file vgashow writes is written whole or not at all. The bytes go to a hidden temporary
// file beside the target, on the same file system, and it is renamed over the target only when
// all of them were written: a full disk or a stopped run never leaves a half-written file
// under the name, and an earlier file of that name stays as it was until then. Several files
// are put in place together, all or none (CommitOutputs). The file put in place keeps the mode,
// owner and group of the one it replaces (the owner where the process may set it); a symbolic
// link's target is replaced, beside it; a file of several names (hard links) is written into,
// so that every name shows the new file. A target that exists and is not a regular file (a
// device such as /dev/null, a FIFO, a terminal) is written into directly and never replaced.
// Files are opened close-on-exec, so encoder processes do not inherit them.
//
// The hidden names are ".NAME.vgashow-PID-...", with as much of the target's name as the file
// system's limit on names leaves room for; those of a process that no longer runs (killed
// with SIGKILL, say) are removed by the next one that writes the same target.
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
    // cannot. `kind` names the output in messages ("WAV file"), or is empty. What dead
    // processes left beside `path` is removed first, unless the caller has swept its folder
    // already (RemoveStaleLeftoversIn: a folder of many outputs is read once, not once each).
    bool Open(const std::string& path, std::string& error, const std::string& kind = "",
              bool removeLeftovers = true);
    bool IsOpen() const { return file_ != nullptr; }
    std::FILE* stream() const { return file_; }
    // False for a pipe or a terminal written in place: what was written cannot be rewritten.
    bool Seekable() const { return seekable_; }
    // Flushes and closes the file and puts it in place; false with `error` when any write
    // failed, in which case nothing is left under the name.
    bool Commit(std::string& error);
    // The two steps of Commit: flushes and closes the file (false when a write failed, and
    // the file is discarded), then puts it in place.
    bool Finish(std::string& error);
    bool PutInPlace(std::string& error);
    // Closes the file and removes the temporary.
    void Discard();

  private:
    friend bool CommitOutputs(std::span<OutputFile* const> files, std::string& error);
    std::string CannotWrite(const std::string& why) const;

    std::string path_;  // as given, for messages
    std::string kind_;
    std::string target_;     // where the file goes (a symbolic link's target)
    std::string temporary_;  // empty when written in place
    int fd_ = -1;
    std::FILE* file_ = nullptr;  // over fd_, keeping writeError_
    int writeError_ = 0;         // errno of the first write that failed
    bool seekable_ = true;
    bool finished_ = false;  // Finish done, PutInPlace not yet
    bool copyInto_ = false;  // the target has several names: written into, not replaced
};

// Commits open files together: each is finished first, and only when all were written are they
// put in place, as one step that a stop at once waits for; one that cannot be put in place
// takes back those put before it. False with `error` (that of the first that failed), with
// every file as it was.
bool CommitOutputs(std::span<OutputFile* const> files, std::string& error);

struct OutputBytes {
    std::string path;
    std::span<const uint8_t> bytes;
};
// Writes each of `files` as an OutputFile and commits them together.
bool WriteOutputFiles(std::span<const OutputBytes> files, std::string& error,
                      bool removeLeftovers = true);
// Writes `bytes` to `path` as an OutputFile.
bool WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error,
                     bool removeLeftovers = true);

// Removes what processes that no longer run left beside `path` (its temporaries, a recording's
// work folder): those of this user, by their hidden names.
void RemoveStaleLeftovers(const std::string& path);
// Removes what processes that no longer run left in `folder` beside any file of it.
void RemoveStaleLeftoversIn(const std::string& folder);
// The pattern of a work folder beside `path` (a symbolic link's target), for mkdtemp.
std::string WorkFolderPattern(const std::string& path);

// Puts a finished file made in a work folder beside `path` (on the same file system) at
// `path`: renamed over it, or copied into it when `path` is an existing non-regular file.
bool PlaceFinishedFile(const std::string& finished, const std::string& path, std::string& error);

// Opens `path` for writing, close-on-exec, as fopen's "wb" would; nullptr with errno set.
std::FILE* OpenWorkFile(const std::string& path);

}  // namespace host
