// Recording a run to a video file (a GIF is written by vgashow itself, gif_writer.h). Frames
// (720 x 400 RGB, one per emulated frame at 70.087 Hz) are coded here as PNG or H.264 where
// vgashow can and written into the file, with the sound (signed 16-bit samples in virtual
// time) coded beside them, by FFmpeg's libraries inside vgashow (av_file_writer.h) where they
// load. Else ffmpeg writes the file: the frames are piped into its standard input as they are
// drawn (coded, or raw), and the sound into a second pipe, or into a second ffmpeg that codes
// it and hands it on (SoundCodedApart), so the file is encoded and muxed while the run goes. Both
// streams start at virtual time zero and are counted in their own units (frames, samples), so
// picture and sound line up to the sample however fast or slow the host ran.
//
// The finished file appears under its name only when everything worked; a failed recording
// leaves no half-written file behind under that name.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/record/av_file_writer.h"
#include "host/record/coded_frames.h"
#include "host/record/gif_writer.h"
#include "host/record/h264_encoder.h"
#include "host/record/png_frames.h"
#include "host/record/process.h"
#include "host/record/yuv420.h"
#include "machine/core/timing.h"
#include "machine/display/scanout_vga.h"
#include "pc/vga_registers.h"

namespace host {

enum class RecordFormat {
    kMp4,  // H.264 + AAC at the machine's own size, shown at 4:3
    kMkv,  // lossless: PNG frames + FLAC
    kGif,  // picture only, in the show's own colours, written by vgashow
};

// What the recorder hands ffmpeg for a frame: RGB bytes, the Y, Cb and Cr planes (4:2:0) that
// an H.264 encoder takes, converted here from the frame's few colours at a fraction of what
// converting every pixel in ffmpeg costs, the frame already encoded as a PNG here (on worker
// threads) or those planes already coded as H.264 here (by libx264, h264_encoder.h) for ffmpeg
// to mux as they are. A format whose picture is rescaled takes RGB frames or planes and lets
// ffmpeg scale and encode them; so does an MP4 when libx264 cannot be loaded. A GIF's frames
// go to vgashow's own GIF writer instead, and no ffmpeg runs.
enum class FramePixels { kRgb, kYuv420, kPng, kH264, kGif };

// Everything that makes one format: its file name, container, codecs, picture and how ffmpeg
// is told to make it.
struct FormatDescriptor {
    RecordFormat format;
    const char* extension;  // lower case, with the dot
    const char* muxer;      // ffmpeg's name of the container; nullptr: vgashow writes it
    int defaultScale;       // 0: the machine's own pixels, the 4:3 display aspect as metadata
    FramePixels pixels;
    int framesPerSecond;  // 0: every emulated frame at 70.087 Hz
    std::span<const char* const> videoCodec;
    std::span<const char* const> audioCodec;  // empty: the format has no sound
    std::span<const char* const> muxing;
    int (*encoderThreads)(int cores);  // the encoder's threads on a host of `cores`; null: all
};
const FormatDescriptor& DescriptorOf(RecordFormat format);

// The format a file name asks for, by its extension (case-insensitive); nullopt for others.
std::optional<RecordFormat> RecordFormatOf(const std::string& file);

// Whether recording `format` runs ffmpeg (a GIF does not).
bool NeedsFfmpeg(RecordFormat format);
// The ffmpeg command to run: `requested` when given (it must be an executable file), else
// "ffmpeg" looked up on PATH. Empty with `error` set when there is none.
std::string FindFfmpeg(const std::string& requested, std::string& error);

// GIF stores delays in 1/100 s, and common viewers stretch delays under 2/100 s to 1/10 s, so
// a GIF cannot show 70.087 frames a second faithfully. It is resampled to a steady 50 frames a
// second (each frame 2/100 s): the frame on screen at every 20 ms of virtual time is kept.
constexpr int kGifFramesPerSecond = 50;
// The emulated frame that GIF frame `k` shows: the one on screen at k / 50 s.
constexpr uint64_t GifSourceFrame(uint64_t k) {
    // Frame n is on screen from n frames of dots on.
    return k * machine::kDotClockHz / (machine::kDotsPerFrame * kGifFramesPerSecond);
}
// How many GIF frames show emulated frame `frame` (each GIF frame k with GifSourceFrame(k) ==
// frame: 0 or 1, as frames come faster than 50 a second); `next` is the first GIF frame not
// yet given, advanced past them. Frames come in order from the first.
inline int GifFramesShowing(uint64_t frame, uint64_t& next) {
    int count = 0;
    for (; GifSourceFrame(next) <= frame; ++next)
        if (GifSourceFrame(next) == frame) ++count;
    return count;
}

struct RecordSettings {
    std::string file;
    RecordFormat format = RecordFormat::kMp4;
    std::string ffmpeg;        // the command, as FindFfmpeg returned it (unused for a GIF)
    std::optional<int> scale;  // nullopt: the format's default
    bool squarePixels = false;
    // The sound stream; 0 channels = a recording without sound.
    uint32_t sampleRate = 0;
    int channels = 0;
    int encoderThreads = 0;  // 0: the format's choice for the host's cores
    // An MP4's picture is coded by libx264 inside vgashow when it loads; false: always by
    // ffmpeg, from the planes.
    bool h264InProcess = true;
    // A file whose picture is coded inside vgashow (an MP4's H.264, an MKV's PNG frames) is
    // written by FFmpeg's libraries inside vgashow when they load, its sound coded there too
    // (av_file_writer.h); false: by the ffmpeg command.
    bool libavInProcess = true;
};

// The picture size of a recording: `scale` times the 720 x 400 frame, with the 4:3 aspect of
// a CRT unless square pixels are asked for (2x at 4:3 = 1440 x 1080). Without a scale, MP4 and
// MKV keep the machine's own 720 x 400 pixels and carry the 4:3 aspect as metadata.
struct VideoGeometry {
    int width = 0;
    int height = 0;
    bool resized = false;
    int sarNumerator = 1;  // sample aspect ratio of the stored pixels
    int sarDenominator = 1;
};
VideoGeometry GeometryFor(const RecordSettings& settings);
// What the recorder hands ffmpeg for each frame of a recording with `settings`.
FramePixels PixelsFor(const RecordSettings& settings);

// The arguments (after the command name) of the ffmpeg run that takes the frames on its
// standard input and, for a format with sound, the samples on descriptor 3 (or, where the
// sound is coded apart, the coded sound), and writes `output`.
std::vector<std::string> EncodeArguments(const RecordSettings& settings, bool withSound,
                                         const std::string& output);
// Whether the picture of a recording with `settings` is coded inside vgashow (H.264 or PNG
// frames), which FFmpeg's libraries can then write inside vgashow too.
bool PictureCodedHere(const RecordSettings& settings);
// Whether they do: the recording asks for it and they load (which this loads them to find out).
bool WrittenInProcess(const RecordSettings& settings);
// The settings of that file for FFmpeg's libraries: the same coders and options the ffmpeg
// command is given.
AvFileSettings InProcessSettings(const RecordSettings& settings, const std::string& output);

// Whether the sound of a recording with `settings` is coded by an ffmpeg of its own, beside
// the one that writes the file: where ffmpeg only muxes a picture coded in vgashow, coding the
// sound is most of the one thread it has.
bool SoundCodedApart(const RecordSettings& settings);
// The arguments of that ffmpeg: the samples on its standard input, the coded sound out on
// descriptor 3, for the other ffmpeg's descriptor 3.
std::vector<std::string> SoundArguments(const RecordSettings& settings);

class Recorder {
  public:
    Recorder();
    ~Recorder();  // an unfinished recording is abandoned: ffmpeg ended, temporary files removed
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts ffmpeg for `settings`; false with `error` set when it cannot start.
    bool Start(const RecordSettings& settings, std::string& error);
    // One frame of machine::kFrameBytes RGB bytes; `drawn`, where given, holds every line
    // that may differ from the frame before (the scan-out's ChangedLines). False once the file
    // stopped taking frames.
    bool AddFrame(std::span<const uint8_t> rgb,
                  const std::bitset<vga::kFrameHeight>* drawn = nullptr);
    // Interleaved samples of the sound stream, in order. False when ffmpeg stopped taking them.
    bool AddSamples(std::span<const int16_t> samples);
    // Ends both streams, waits for ffmpeg and moves the file into place.
    bool Finish(std::string& error);
    // Stops everything and removes what was written (also done by the destructor).
    void Abandon();

    uint64_t Frames() const { return frames_; }
    uint64_t SampleFrames() const {
        return sampleValues_ / (settings_.channels ? settings_.channels : 1);
    }
    // GIF frames whose changed pixels held more than 256 colours, shown with the nearest of
    // the first 256 (valid after Finish).
    uint64_t ApproximatedFrames() const { return approximatedFrames_; }
    // Host CPU seconds the ffmpeg processes, the GIF writer's threads or x264's used (valid
    // after Finish).
    double EncoderCpuSeconds() const {
        return encoder_.CpuSeconds() + soundEncoder_.CpuSeconds() + gifCpuSeconds_ +
               h264CpuSeconds_ + pngCpuSeconds_ + writerCpuSeconds_;
    }
    const std::string& Error() const { return error_; }

  private:
    bool Fail(std::string message);
    bool StartGif(std::string& error);
    bool FinishGif(std::string& error);
    // Starts the ffmpeg that writes the file (and the one that codes its sound, where apart).
    bool StartFfmpeg(std::string& error);
    // Once FFmpeg's libraries have loaded (or at once, with `wait`), opens the file's writer,
    // or starts ffmpeg where they did not load, and hands on what was kept meanwhile.
    bool ResolveWriter(bool wait);
    bool HandOnSamples(std::span<const int16_t> samples);
    bool KeptTooMuch() const;  // while the libraries load
    bool FinishWriter(std::string& error);
    std::string EncoderStopped() const;
    std::string WriterFailed() const;
    // Writes a frame to the picture pipe as far as it takes it now, and keeps the rest.
    bool Send(std::span<const uint8_t> frame);
    // Bytes for a pipe that ffmpeg has not taken yet, in the pieces they came in (a frame, a
    // block of samples). Written pieces are kept for reuse: a recording that runs ahead of
    // ffmpeg reuses the same memory instead of growing, copying and giving back one buffer.
    class Kept {
      public:
        size_t Pending() const { return pending_; }
        // Keeps a copy of `bytes`.
        void Append(std::span<const uint8_t> bytes);
        // Keeps `piece` as it is and gives an empty buffer back in its place.
        void Take(std::vector<uint8_t>& piece);
        bool Write(int fd);  // as much as the pipe takes now; false on an error

      private:
        std::vector<uint8_t> Spare();
        std::deque<std::vector<uint8_t>> pieces_;  // the first written up to `sent_`
        std::vector<std::vector<uint8_t>> spare_;
        size_t sent_ = 0;
        size_t pending_ = 0;
    };
    bool Pump(bool drain);
    // Hands the frames coded so far on: to the file's writer, or to ffmpeg's pipe.
    bool Deliver();
    void ClosePipes();
    void RemoveTemporaries();

    RecordSettings settings_;
    VideoGeometry geometry_;
    FramePixels pixels_ = FramePixels::kRgb;
    std::string tempDir_;
    std::string partialPath_;  // the output before it is moved into place
    ChildProcess encoder_;
    ChildProcess soundEncoder_;                   // where the sound is coded apart
    std::unique_ptr<PngFrameEncoder> pngFrames_;  // for FramePixels::kPng
    std::unique_ptr<Yuv420Frames> yuvFrames_;     // for FramePixels::kYuv420 and kH264
    std::unique_ptr<H264Encoder> h264_;           // for FramePixels::kH264
    double h264CpuSeconds_ = 0;
    double pngCpuSeconds_ = 0;
    std::unique_ptr<AvFileWriter> writer_;  // where the file is written here, not by ffmpeg
    bool withSound_ = false;
    bool writerPending_ = false;  // the libraries are loading; neither writer nor ffmpeg yet
    std::thread libraryLoader_;
    std::atomic<bool> librariesLoaded_{false};
    std::vector<int16_t> pendingSamples_;  // samples that came while they loaded
    double writerCpuSeconds_ = 0;
    std::unique_ptr<GifWriter> gif_;  // for FramePixels::kGif, instead of ffmpeg
    double gifCpuSeconds_ = 0;
    int videoPipe_ = -1;
    int soundPipe_ = -1;
    Kept video_;
    Kept sound_;
    size_t mostKeptPicture_ = 0;  // bytes of picture kept before the run waits for ffmpeg
    CodedFrames encoded_;         // PNG or H.264 frames on their way to the file
    uint64_t frames_ = 0;
    uint64_t nextGifFrame_ = 0;
    uint64_t sampleValues_ = 0;
    uint64_t approximatedFrames_ = 0;
    std::string error_;
    bool failed_ = false;
};

}  // namespace host
