// A recording's file written inside vgashow by FFmpeg's own libraries (libavformat,
// libavcodec, libswresample), instead of by an ffmpeg process reading pipes: the picture comes
// coded already (H.264 from libx264, PNG frames), the sound is coded here on a thread of its
// own by the same coder and resampler the ffmpeg command uses, with the same settings, so the
// file decodes to the same frames and the same samples, and the muxer runs on the caller's
// thread. No program starts and no pipe carries the frames: the ffmpeg command's start-up
// (some 80 ms of loading its libraries) and its one thread that codes the sound and muxes in
// turn are off the recording's path.
//
// The libraries are loaded when a recording first asks for them (dlopen), by the major
// versions of the headers vgashow was built with, so a run that records nothing never maps
// them; without them the recorder runs ffmpeg as before.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace host {

// What a file is made of. The sound's coder is named as ffmpeg names it, with its options
// (the ffmpeg command's `-name value` arguments for it, without the dash).
struct AvFileSettings {
    std::string path;
    const char* muxer = nullptr;  // libavformat's name of the container: "mp4", "matroska"
    std::vector<std::pair<std::string, std::string>> muxerOptions;
    // The picture, as coded packets of one frame each.
    enum class Video { kH264, kPng } video = Video::kH264;
    int width = 0;
    int height = 0;
    int sarNumerator = 1;  // the stored pixels' aspect ratio
    int sarDenominator = 1;
    uint32_t rateNumerator = 0;  // frames a second, as a fraction
    uint32_t rateDenominator = 1;
    std::vector<uint8_t> videoHeaders;  // H.264: the parameter sets (Annex B)
    // The sound: interleaved signed 16-bit samples; 0 channels: none.
    int channels = 0;
    uint32_t sampleRate = 0;
    std::string soundCodec;    // "aac", "flac"
    uint32_t codedRate = 0;    // the rate it is coded at; 0: the samples' own
    std::string soundBitRate;  // as ffmpeg's -b:a takes it ("192k"); empty: the coder's own
    std::vector<std::pair<std::string, std::string>> soundOptions;
};

class AvFileWriter {
  public:
    // Whether the libraries load here (tried once, on the first call, and kept); else `why`
    // says why not. Safe to call from any thread, and early, so that loading overlaps other
    // work.
    static bool Available(std::string* why = nullptr);

    AvFileWriter();
    ~AvFileWriter();  // an unfinished file is closed as it is; the caller removes it
    AvFileWriter(const AvFileWriter&) = delete;
    AvFileWriter& operator=(const AvFileWriter&) = delete;

    // Opens the coder and the file and writes its header. False with `error` set.
    bool Open(const AvFileSettings& settings, std::string& error);
    // One coded frame of the picture, in order.
    bool AddVideo(std::span<const uint8_t> packet, bool key);
    // Samples of the sound, in order; coded on the sound's thread.
    bool AddSamples(std::span<const int16_t> samples);
    // Codes the rest of the sound and ends the file.
    bool Finish(std::string& error);
    // Why the last call failed.
    const std::string& Error() const { return error_; }
    // CPU seconds the sound's thread used (valid after Finish).
    double CpuSeconds() const { return cpuSeconds_; }

  private:
    struct State;
    bool Fail(std::string message);
    // On the sound's thread: codes the samples handed over until the end is marked.
    void CodeSound();
    // Writes the sound's coded packets handed back so far into the file.
    bool WriteSoundPackets();
    void Close();

    AvFileSettings settings_;
    std::unique_ptr<State> state_;
    uint64_t frames_ = 0;
    std::string error_;
    bool failed_ = false;
    double cpuSeconds_ = 0;

    // Between the caller and the sound's thread.
    std::mutex mutex_;
    std::condition_variable samplesReady_;
    std::condition_variable samplesTaken_;
    std::deque<std::vector<int16_t>> samples_;  // blocks not yet coded
    std::vector<std::vector<int16_t>> spareBlocks_;
    size_t queuedValues_ = 0;
    bool soundEnds_ = false;
    bool soundAbandoned_ = false;  // the file is closed unfinished
    bool soundFailed_ = false;
    std::string soundError_;
    std::deque<void*> packets_;  // AVPacket*, coded and not yet written
    std::thread soundThread_;
};

}  // namespace host
