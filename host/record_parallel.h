// Lossless encoding spread over several ffmpeg processes. FFV1 with every frame a key frame
// makes a recording a plain sequence of independent pictures, so it can be cut anywhere: the
// frames go out in chunks of kChunkFrames, dealt round to the encoders in turn, and each
// encoder writes every chunk it gets as a file of its own. When the run ends, one more ffmpeg
// (started with the others, so that its start-up is paid while the run goes) joins the chunks
// in order with the sound, copying the encoded pictures and giving every frame the timestamp
// of its number, so the joined file holds frame for frame what a single encoder would write.
//
// Each encoder has a short queue of frames and a thread that feeds it; the machine waits only
// when the queue of the encoder whose turn it is is full. An encoder is replaced by a fresh one
// after kChunksPerProcess chunks, because ffmpeg cuts its output at a list of frame numbers
// given when it starts.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "host/record.h"

namespace host {

class ParallelEncoder {
  public:
    static constexpr int kChunkFrames = 8;
    static constexpr int kChunksPerProcess = 256;
    static constexpr size_t kQueueFrames = 10;

    ParallelEncoder();
    ~ParallelEncoder();  // Abandon()
    ParallelEncoder(const ParallelEncoder&) = delete;
    ParallelEncoder& operator=(const ParallelEncoder&) = delete;

    // How many encoders a recording with `settings` uses: its encoderThreads when set, else one
    // for each host core but the one that runs the machine.
    static int EncoderCount(const RecordSettings& settings);

    // Starts the encoders, writing their chunks into `workDir`, and the joining ffmpeg, which
    // writes `output` (with the raw sound from `audioPath` when `withAudio`).
    bool Start(const RecordSettings& settings, const std::string& workDir,
               const std::string& audioPath, bool withAudio, const std::string& output,
               std::string& error);
    // One frame of Recorder::kFrameBytes RGB bytes; false once an encoder has failed.
    bool AddFrame(std::span<const uint8_t> rgb);
    // Ends the encoders and joins their chunks into the output; the sound file must be complete.
    // `withAudio` false drops the sound input the joining ffmpeg was started with.
    bool Finish(bool withAudio, std::string& error);
    // Stops every process and thread; the files in the work directory are left to the caller.
    void Abandon();

    uint64_t Frames() const { return frames_; }
    double CpuSeconds() const { return cpuSeconds_; }

  private:
    struct Worker;
    void Feed(Worker& worker);
    void FailWith(const std::string& message);
    std::string ChunkFile(uint64_t chunk) const;
    bool StartJoin(bool withAudio, std::string& error);
    std::vector<uint8_t> TakeBuffer();
    void ReturnBuffer(std::vector<uint8_t> buffer);

    RecordSettings settings_;
    std::string workDir_;
    std::string audioPath_;
    std::string output_;
    bool joinHasAudio_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
    pid_t join_ = -1;
    int joinInput_ = -1;
    uint64_t frames_ = 0;
    double cpuSeconds_ = 0;

    std::atomic<bool> failed_{false};
    std::mutex errorMutex_;
    std::string error_;
    std::mutex poolMutex_;
    std::vector<std::vector<uint8_t>> pool_;
};

// The arguments of one chunk encoder: raw frames on its standard input, each run of
// kChunkFrames frames written to a file named by `pattern` (a printf pattern for the number).
std::vector<std::string> ChunkEncodeArguments(const RecordSettings& settings,
                                              const std::string& pattern);
// The arguments of the run that joins the chunks listed on its standard input (concat lines)
// with the raw sound into `output`.
std::vector<std::string> JoinArguments(const RecordSettings& settings, const std::string& audio,
                                       bool withAudio, const std::string& output);

}  // namespace host
