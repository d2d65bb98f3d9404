// Recording a run to a video file through the ffmpeg command. Frames (720 x 400 RGB, one per
// emulated frame at 70.087 Hz) are piped raw into an ffmpeg process as they are drawn; the
// sound (signed 16-bit samples in virtual time) goes to a temporary file beside the output
// and is muxed with the encoded picture once the run ends. Both streams start at virtual time
// zero and are counted in their own units (frames, samples), so picture and sound line up to
// the sample however fast or slow the host ran.
//
// The finished file appears under its name only when everything worked; a failed recording
// leaves no half-written file behind under that name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/vga_registers.h"

namespace host {

enum class RecordFormat {
    kMp4,  // H.264 + AAC
    kMkv,  // lossless: FFV1 + FLAC
    kGif,  // picture only, a palette per frame built from the show's own colours
};

// The format a file name asks for, by its extension (case-insensitive); nullopt for others.
std::optional<RecordFormat> RecordFormatOf(const std::string& file);

// The ffmpeg command to run: `requested` when given (it must be an executable file), else
// "ffmpeg" looked up on PATH. Empty with `error` set when there is none.
std::string FindFfmpeg(const std::string& requested, std::string& error);

// GIF stores delays in 1/100 s, and common viewers stretch delays under 2/100 s to 1/10 s, so
// a GIF cannot show 70.087 frames a second faithfully. It is resampled to a steady 50 frames a
// second (each frame 2/100 s): the frame on screen at every 20 ms of virtual time is kept.
constexpr int kGifFramesPerSecond = 50;

struct RecordSettings {
    std::string file;
    RecordFormat format = RecordFormat::kMp4;
    std::string ffmpeg;        // the command, as FindFfmpeg returned it
    std::optional<int> scale;  // nullopt: the format's default
    bool squarePixels = false;
    // The sound stream; 0 channels = a recording without sound.
    uint32_t sampleRate = 0;
    int channels = 0;
    int encoderThreads = 0;  // 0 = as many as the host has
};

// The picture size of a recording: `scale` times the 720 x 400 frame, with the 4:3 aspect of
// a CRT unless square pixels are asked for (2x at 4:3 = 1440 x 1080). MKV without a scale keeps
// the machine's own 720 x 400 pixels, losslessly, and carries the 4:3 aspect as metadata.
struct VideoGeometry {
    int width = 0;
    int height = 0;
    bool resized = false;
    int sarNumerator = 1;  // sample aspect ratio of the stored pixels
    int sarDenominator = 1;
};
VideoGeometry GeometryFor(const RecordSettings& settings);
// True when frames go to ffmpeg as B, G, R, 0 bytes (the lossless recording at its own size).
bool PipesBgr0(const RecordSettings& settings);
// FFV1 stores RGB as B, G, R and a spare byte: a frame in that order, so the encoder's single
// reading thread does no conversion. `out` holds 4 bytes a pixel of `rgb`.
void RgbToBgr0(std::span<const uint8_t> rgb, std::span<uint8_t> out);

// The arguments (after the command name) of the ffmpeg run that takes raw frames on its
// standard input and writes `output`: the encoded picture (MP4, MKV) or the finished GIF.
std::vector<std::string> EncodeArguments(const RecordSettings& settings, const std::string& output);
// The arguments of the run that joins the encoded picture with the raw sound into `output`.
std::vector<std::string> MuxArguments(const RecordSettings& settings, const std::string& video,
                                      const std::string& audio, bool withAudio,
                                      const std::string& output);

class ParallelEncoder;

// MKV recordings are encoded by several ffmpeg processes side by side (see
// record_parallel.h); MP4 and GIF by one.
class Recorder {
  public:
    static constexpr int kFrameWidth = vga::kFrameWidth;
    static constexpr int kFrameHeight = vga::kFrameHeight;
    static constexpr size_t kFrameBytes = size_t{kFrameWidth} * kFrameHeight * 3;

    Recorder();
    ~Recorder();  // an unfinished recording is abandoned: ffmpeg ended, temporary files removed
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts ffmpeg for `settings`; false with `error` set when it cannot start.
    bool Start(const RecordSettings& settings, std::string& error);
    // One frame of kFrameBytes RGB bytes. False once ffmpeg has stopped taking frames.
    bool AddFrame(std::span<const uint8_t> rgb);
    // Interleaved samples of the sound stream, in order. False when they cannot be stored.
    bool AddSamples(std::span<const int16_t> samples);
    // Ends the picture, waits for ffmpeg, adds the sound and moves the file into place.
    bool Finish(std::string& error);
    // Stops everything and removes what was written (also done by the destructor).
    void Abandon();

    uint64_t Frames() const { return frames_; }
    uint64_t SampleFrames() const {
        return sampleValues_ / (settings_.channels ? settings_.channels : 1);
    }
    // Host CPU seconds the ffmpeg processes used (valid after Finish).
    double EncoderCpuSeconds() const { return encoderCpuSeconds_; }
    const std::string& Error() const { return error_; }

  private:
    bool Fail(std::string message);
    bool WaitEncoder(std::string& error);
    void RemoveTemporaries();

    RecordSettings settings_;
    std::string tempDir_;
    std::string videoPath_;
    std::string audioPath_;
    std::string partialPath_;  // the output before it is moved into place
    pid_t encoder_ = -1;
    int pipe_ = -1;
    std::FILE* audio_ = nullptr;
    std::vector<uint8_t> converted_;
    std::unique_ptr<ParallelEncoder> parallel_;
    uint64_t frames_ = 0;
    uint64_t sampleValues_ = 0;
    double encoderCpuSeconds_ = 0;
    std::string error_;
    bool failed_ = false;
};

// Starts `command` with `arguments`; its standard input is `input` (or /dev/null when -1). The
// child gets a process group of its own, so a Ctrl-C at the terminal reaches vgashow only and
// vgashow decides how the encoder ends. -1 with `error` set when it cannot start.
pid_t Spawn(const std::string& command, const std::vector<std::string>& arguments, int input,
            std::string& error);
// Waits for `pid`; true when it exited with status 0. Adds its CPU seconds to `cpuSeconds`.
bool Wait(pid_t pid, const std::string& command, double& cpuSeconds, std::string& error);
// Writes all of `data` to `fd`; false on an error (a closed pipe among them).
bool WriteAll(int fd, const uint8_t* data, size_t size);

// Runs `command` with `arguments` and waits; true when it exits 0. Adds the child's CPU seconds
// to `cpuSeconds`.
bool RunCommand(const std::string& command, const std::vector<std::string>& arguments,
                double& cpuSeconds, std::string& error);

}  // namespace host
