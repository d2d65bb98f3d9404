#include "host/record/record.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <thread>

#include "host/files/output_file.h"
#include "host/files/stop_signals.h"

namespace host {

namespace {

// The frame rate of mode 3: the 28.322 MHz dot clock over 900 x 449 dots a frame, reduced.
constexpr const char* kFrameRate = "283220/4041";
// Big pipe buffers: one frame is 864,000 bytes.
constexpr int kPipeBytes = 1 << 20;
// ffmpeg reads the start of one input before it looks at the next: picture frames are kept
// while it waits for the first sound, up to a second of them (of raw frames; PNG frames are
// counted as if raw); after that it takes both as they come.
constexpr size_t kMostKeptFrames = 70;

// PNG at a low zlib level: of the lossless codecs this ffmpeg has, the least CPU for these
// frames (long runs of one colour) at a tenth of FFV1's size. The frames are encoded by
// vgashow itself and only muxed by ffmpeg (a raw frame through a pipe costs more than its
// encoding); a rescaled picture is scaled and encoded by ffmpeg, frame-threaded.
constexpr const char* kMkvVideo[] = {"-c:v", "png", "-compression_level", "3"};
constexpr const char* kMkvAudio[] = {"-c:a", "flac"};
// Where vgashow cannot code the picture itself (h264_encoder.h), ffmpeg's x264 codes it the
// same way: the fastest preset (these frames, flat colours and most of a frame unchanged,
// leave little for slower searches to find) at one quantiser for every frame.
constexpr const char* kMp4Video[] = {"-c:v", "libx264", "-preset",  "ultrafast",
                                     "-qp",  "12",      "-pix_fmt", "yuv420p"};
// AAC encoders take the standard rates only; the chip's stream is resampled to 48 kHz. The
// encoder's fast coder: its default search took more than a third of an MP4 recording's time
// (ffmpeg encodes the sound on the thread that feeds x264), and at 192 kb/s the chip's few
// voices leave it little to find.
constexpr const char* kMp4Audio[] = {"-c:a", "aac",  "-aac_coder", "fast",
                                     "-b:a", "192k", "-ar",        "48000"};
constexpr const char* kMp4Muxing[] = {"-movflags", "+faststart"};
// With two inputs ffmpeg reads each on a thread of its own, which hands packets on through a
// queue of 8; its main thread, finding both queues empty, sleeps 10 ms. Coded frames come in
// bursts (a segment of H.264 at once) and the sound runs ahead of the picture, so short queues
// left ffmpeg asleep while both waited: the last 0.1 s of an MP4 recording went that way.
// Longer queues for small packets: H.264 frames (some kilobytes each) and blocks of sound.
constexpr const char* kCodedFramesQueued = "512";
constexpr const char* kSoundPacketsQueued = "4096";
// Sound coded apart reaches the muxing ffmpeg in NUT, which keeps every packet's time but
// starts the stream at zero: ffmpeg's AAC encoder puts one frame of 1024 samples (at 48 kHz)
// of start-up before the sound, which its own muxer times before zero so that the MP4's edit
// list hides it. The coded stream is read that much earlier, and the file's sound decodes to
// the same samples as one ffmpeg coding it.
constexpr const char* kApartSoundFormat = "nut";
constexpr const char* kApartSoundOffset = "-0.021333";
// x264 splits the work by frames, and these frames are small (720 x 400) and cheap: more than
// four threads spend more on handing frames between them than they save, and the recording's
// other busy threads (the machine's and the chip's, ffmpeg's own that read the pipes and code
// the sound) want cores of their own. Measured with the built-in show, in runs that took
// turns: on 15 cores the frames alone took 0.49-0.55 s through x264 with 4 threads, 0.56-0.66
// with 2, 0.65-0.73 with 8 and 0.76-0.84 with 15; the whole recording on 6 cores went at 24x
// real time with 2 or 3 threads and 23x with 4, on 4 cores at 19-20x with 1 to 3 threads and
// 16x with 4. A picture upscaled to 1440 x 1080 was no faster with more.
int Mp4EncoderThreads(int cores) {
    return std::clamp(cores / 2, 1, 4);
}

// Coded in the process, the picture is cut into segments coded side by side by single-threaded
// x264s (h264_encoder.h), which go faster with every core: all but one of them, which the
// machine and ffmpeg (the sound, the muxing) share.
int Mp4SegmentThreads(int cores) {
    return std::clamp(cores - 1, 1, 8);
}

constexpr FormatDescriptor kFormats[] = {
    {RecordFormat::kMp4, ".mp4", "mp4", 0, FramePixels::kYuv420, 0, kMp4Video, kMp4Audio,
     kMp4Muxing, Mp4EncoderThreads},
    {RecordFormat::kMkv, ".mkv", "matroska", 0, FramePixels::kPng, 0, kMkvVideo, kMkvAudio, {}},
    // Written by vgashow (gif_writer.h): no ffmpeg, no codec.
    {RecordFormat::kGif, ".gif", nullptr, 1, FramePixels::kGif, kGifFramesPerSecond, {}, {}, {}},
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The filters that bring a 720 x 400 RGB frame to `g`.
std::string ScaleFilter(const VideoGeometry& g, bool squarePixels) {
    std::string filter;
    if (g.resized) {
        // Square pixels scale by whole pixels; at 4:3 the 400 lines become 540 per scale
        // step by an area average, so every scan line keeps its height and only the
        // boundaries between lines blend.
        filter = "scale=" + std::to_string(g.width) + ":" + std::to_string(g.height) +
                 (squarePixels ? ":flags=neighbor," : ":flags=area,");
    }
    return filter + "setsar=" + std::to_string(g.sarNumerator) + "/" +
           std::to_string(g.sarDenominator);
}

// The encoder threads a recording asks for: as many as there are cores to run on unless told.
int EncoderThreads(const RecordSettings& settings) {
    return settings.encoderThreads > 0 ? settings.encoderThreads : UsableCores();
}

}  // namespace

const FormatDescriptor& DescriptorOf(RecordFormat format) {
    for (const FormatDescriptor& d : kFormats) {
        if (d.format == format) return d;
    }
    return kFormats[0];
}

std::optional<RecordFormat> RecordFormatOf(const std::string& file) {
    const std::string extension = Lower(std::filesystem::path(file).extension().string());
    for (const FormatDescriptor& d : kFormats) {
        if (extension == d.extension) return d.format;
    }
    return std::nullopt;
}

bool NeedsFfmpeg(RecordFormat format) {
    return DescriptorOf(format).muxer != nullptr;
}

std::string FindFfmpeg(const std::string& requested, std::string& error) {
    if (!requested.empty()) {
        if (IsExecutableFile(requested)) return requested;
        error = "--ffmpeg '" + requested + "' is not an executable file";
        return {};
    }
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = directories.find(':', start);
        std::string directory =
            directories.substr(start, end == std::string::npos ? end : end - start);
        if (directory.empty()) directory = ".";
        const std::string candidate = directory + "/ffmpeg";
        if (IsExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    error =
        "recording needs the ffmpeg command, and there is none on PATH; install it (Debian: "
        "apt-get install ffmpeg) or name it with --ffmpeg PATH";
    return {};
}

VideoGeometry GeometryFor(const RecordSettings& settings) {
    VideoGeometry g;
    const int scale = settings.scale.value_or(DescriptorOf(settings.format).defaultScale);
    if (scale == 0) {
        // The machine's own pixels; a 4:3 display shows each 20/27 as wide as it is high.
        g.width = vga::kFrameWidth;
        g.height = vga::kFrameHeight;
        if (!settings.squarePixels) {
            g.sarNumerator = 20;
            g.sarDenominator = 27;
        }
        return g;
    }
    g.width = vga::kFrameWidth * scale;
    g.height = settings.squarePixels ? vga::kFrameHeight * scale : vga::kAspectHeight * scale;
    g.resized = !(scale == 1 && settings.squarePixels);
    return g;
}

FramePixels PixelsFor(const RecordSettings& settings) {
    const FramePixels pixels = DescriptorOf(settings.format).pixels;
    const bool resized = GeometryFor(settings).resized;
    if (pixels == FramePixels::kPng && resized) return FramePixels::kRgb;
    // The machine's own pixels are coded here when x264 loads; a picture to be scaled, or
    // one on a host without libx264, goes to ffmpeg as planes.
    if (pixels == FramePixels::kYuv420 && !resized && settings.h264InProcess &&
        H264Encoder::Available()) {
        return FramePixels::kH264;
    }
    return pixels;
}

std::vector<std::string> EncodeArguments(const RecordSettings& settings, bool withSound,
                                         const std::string& output) {
    const FormatDescriptor& d = DescriptorOf(settings.format);
    const VideoGeometry g = GeometryFor(settings);
    const FramePixels pixels = PixelsFor(settings);
    const bool png = pixels == FramePixels::kPng;
    const bool h264 = pixels == FramePixels::kH264;
    const char* pixelFormat = pixels == FramePixels::kYuv420 ? "yuv420p" : "rgb24";
    const std::string inputSize =
        std::to_string(vga::kFrameWidth) + "x" + std::to_string(vga::kFrameHeight);
    const std::string rate =
        d.framesPerSecond ? std::to_string(d.framesPerSecond) : std::string(kFrameRate);
    const int threads = settings.encoderThreads == 0 && d.encoderThreads != nullptr
                            ? d.encoderThreads(EncoderThreads(settings))
                            : EncoderThreads(settings);
    // Raw inputs need little probing: ffmpeg starts on the first frame and the first samples
    // rather than after seconds of both.
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-loglevel",        "error", "-y",
                                  "-probesize",   "32",       "-analyzeduration", "0"};
    if (png) {
        a.insert(a.end(), {"-f", "image2pipe", "-c:v", "png", "-framerate", rate, "-i", "pipe:0"});
    } else if (h264) {
        a.insert(a.end(), {"-thread_queue_size", kCodedFramesQueued, "-f", "h264", "-framerate",
                           rate, "-i", "pipe:0"});
    } else {
        a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", pixelFormat, "-video_size", inputSize,
                           "-framerate", rate, "-i", "pipe:0"});
    }
    const bool soundApart = withSound && SoundCodedApart(settings);
    if (soundApart) {
        a.insert(a.end(),
                 {"-thread_queue_size", kSoundPacketsQueued, "-probesize", "32", "-analyzeduration",
                  "0", "-itsoffset", kApartSoundOffset, "-f", kApartSoundFormat, "-i", "pipe:3"});
    } else if (withSound) {
        a.insert(a.end(),
                 {"-thread_queue_size", kSoundPacketsQueued, "-probesize", "32", "-analyzeduration",
                  "0", "-f", "s16le", "-ar", std::to_string(settings.sampleRate), "-ac",
                  std::to_string(settings.channels), "-i", "pipe:3"});
    }
    a.insert(a.end(), {"-map", "0:v"});
    if (withSound) a.insert(a.end(), {"-map", "1:a"});
    if (png || h264) {
        // Muxed as they come; the display aspect goes into the container.
        a.insert(a.end(), {"-c:v", "copy", "-aspect",
                           std::to_string(g.width * g.sarNumerator) + ":" +
                               std::to_string(g.height * g.sarDenominator)});
        // The raw H.264 reader times frames in a unit of its own, rounded, which drifts from
        // the frame clock: frame N is put at N frames of the rate's own unit again, exactly.
        if (h264) {
            const std::string numerator = rate.substr(0, rate.find('/'));
            const std::string denominator = rate.substr(rate.find('/') + 1);
            a.insert(a.end(), {"-bsf:v", "setts=ts=N*" + denominator + ":duration=" + denominator +
                                             ":time_base=1/" + numerator});
        }
    } else {
        a.insert(a.end(), {"-vf", ScaleFilter(g, settings.squarePixels)});
        a.insert(a.end(), d.videoCodec.begin(), d.videoCodec.end());
        a.insert(a.end(), {"-threads", std::to_string(threads)});
    }
    if (soundApart) {
        a.insert(a.end(), {"-c:a", "copy"});
    } else if (withSound) {
        a.insert(a.end(), d.audioCodec.begin(), d.audioCodec.end());
    }
    // Every frame that comes in goes out, at its own moment: none doubled, none dropped, each
    // timed in the frame's own unit.
    a.insert(a.end(), {"-fps_mode", "passthrough", "-r", rate});
    a.insert(a.end(), d.muxing.begin(), d.muxing.end());
    a.insert(a.end(), {"-f", d.muxer, output});
    return a;
}

bool SoundCodedApart(const RecordSettings& settings) {
    return settings.format == RecordFormat::kMp4 && PixelsFor(settings) == FramePixels::kH264;
}

std::vector<std::string> SoundArguments(const RecordSettings& settings) {
    const FormatDescriptor& d = DescriptorOf(settings.format);
    std::vector<std::string> a = {"-hide_banner",
                                  "-nostdin",
                                  "-loglevel",
                                  "error",
                                  "-probesize",
                                  "32",
                                  "-analyzeduration",
                                  "0",
                                  "-f",
                                  "s16le",
                                  "-ar",
                                  std::to_string(settings.sampleRate),
                                  "-ac",
                                  std::to_string(settings.channels),
                                  "-i",
                                  "pipe:0"};
    a.insert(a.end(), d.audioCodec.begin(), d.audioCodec.end());
    a.insert(a.end(), {"-f", kApartSoundFormat, "pipe:3"});
    return a;
}

bool PictureCodedHere(const RecordSettings& settings) {
    const FramePixels pixels = PixelsFor(settings);
    return (settings.format == RecordFormat::kMp4 && pixels == FramePixels::kH264) ||
           (settings.format == RecordFormat::kMkv && pixels == FramePixels::kPng);
}

bool WrittenInProcess(const RecordSettings& settings) {
    return settings.libavInProcess && PictureCodedHere(settings) && AvFileWriter::Available();
}

AvFileSettings InProcessSettings(const RecordSettings& settings, const std::string& output) {
    const FormatDescriptor& d = DescriptorOf(settings.format);
    const VideoGeometry g = GeometryFor(settings);
    AvFileSettings a;
    a.path = output;
    a.muxer = d.muxer;
    // The ffmpeg command's "-name value" pairs, as libavformat's and libavcodec's options.
    for (size_t i = 0; i + 1 < d.muxing.size(); i += 2) {
        a.muxerOptions.emplace_back(d.muxing[i] + 1, d.muxing[i + 1]);
    }
    a.video = PixelsFor(settings) == FramePixels::kH264 ? AvFileSettings::Video::kH264
                                                        : AvFileSettings::Video::kPng;
    a.width = g.width;
    a.height = g.height;
    a.sarNumerator = g.sarNumerator;
    a.sarDenominator = g.sarDenominator;
    const uint64_t common = std::gcd(machine::kDotClockHz, machine::kDotsPerFrame);
    a.rateNumerator = static_cast<uint32_t>(machine::kDotClockHz / common);
    a.rateDenominator = static_cast<uint32_t>(machine::kDotsPerFrame / common);
    if (!d.audioCodec.empty() && settings.channels > 0) {
        a.channels = settings.channels;
        a.sampleRate = settings.sampleRate;
        for (size_t i = 0; i + 1 < d.audioCodec.size(); i += 2) {
            const std::string name = d.audioCodec[i];
            const char* value = d.audioCodec[i + 1];
            if (name == "-c:a") {
                a.soundCodec = value;
            } else if (name == "-ar") {
                a.codedRate = static_cast<uint32_t>(std::atoi(value));
            } else if (name == "-b:a") {
                a.soundBitRate = value;
            } else {
                a.soundOptions.emplace_back(name.substr(1), value);
            }
        }
    }
    return a;
}

Recorder::Recorder() = default;

Recorder::~Recorder() {
    Abandon();
}

std::string Recorder::EncoderStopped() const {
    return "cannot write '" + settings_.file +
           "': ffmpeg stopped taking the recording (see its message above)";
}

bool Recorder::Fail(std::string message) {
    if (!failed_) error_ = std::move(message);
    failed_ = true;
    return false;
}

bool Recorder::Start(const RecordSettings& settings, std::string& error) {
    settings_ = settings;
    geometry_ = GeometryFor(settings);
    pixels_ = PixelsFor(settings);
    mostKeptPicture_ =
        kMostKeptFrames * (pixels_ == FramePixels::kYuv420 ? kYuv420Bytes : machine::kFrameBytes);
    if (pixels_ == FramePixels::kH264) {
        H264Settings h264;
        h264.width = vga::kFrameWidth;
        h264.height = vga::kFrameHeight;
        const uint64_t common = std::gcd(machine::kDotClockHz, machine::kDotsPerFrame);
        h264.rateNumerator = static_cast<uint32_t>(machine::kDotClockHz / common);
        h264.rateDenominator = static_cast<uint32_t>(machine::kDotsPerFrame / common);
        h264.sarNumerator = geometry_.sarNumerator;
        h264.sarDenominator = geometry_.sarDenominator;
        h264.threads = settings.encoderThreads > 0 ? settings.encoderThreads
                                                   : Mp4SegmentThreads(UsableCores());
        h264_ = std::make_unique<H264Encoder>();
        if (!h264_->Open(h264, error)) {
            error = "cannot code '" + settings.file + "': " + error;
            h264_.reset();
            return false;
        }
    }
    const FormatDescriptor& format = DescriptorOf(settings.format);
    const std::filesystem::path output(settings.file);
    std::filesystem::path directory = output.parent_path();
    if (directory.empty()) directory = ".";
    // The output is written in a work folder beside it (beside a symbolic link's target): the
    // same file system, so the finished file is moved into place whole. What a recording of it
    // killed before left there goes first.
    RemoveStaleLeftovers(settings.file);
    std::string pattern = WorkFolderPattern(settings.file);
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot write in '" + directory.string() + "': " + std::strerror(errno);
        return false;
    }
    tempDir_ = pattern;
    RegisterTemporaryPath(tempDir_);  // a stop at once removes it
    partialPath_ = tempDir_ + "/output";
    if (pixels_ == FramePixels::kGif) return StartGif(error);
    withSound_ = !format.audioCodec.empty() && settings_.channels > 0;
    if (PictureCodedHere(settings_)) {
        // FFmpeg's libraries take some 30 ms to load: they load beside the run's start, and
        // what is coded meanwhile waits for them, or for ffmpeg where they do not load or are
        // not to be used. The file's writer is chosen with the first frame that finds them
        // loaded.
        writerPending_ = true;
        librariesLoaded_.store(!settings_.libavInProcess);
        if (settings_.libavInProcess) {
            libraryLoader_ = std::thread([this] {
                AvFileWriter::Available();
                librariesLoaded_.store(true, std::memory_order_release);
            });
        }
    } else if (!StartFfmpeg(error)) {
        return false;
    }
    if (pixels_ == FramePixels::kPng) {
        pngFrames_ = std::make_unique<PngFrameEncoder>(EncoderThreads(settings_), vga::kFrameWidth,
                                                       vga::kFrameHeight);
    }
    if (pixels_ == FramePixels::kYuv420 || pixels_ == FramePixels::kH264) {
        yuvFrames_ = std::make_unique<Yuv420Frames>();
    }
    return true;
}

bool Recorder::ResolveWriter(bool wait) {
    if (!writerPending_) return true;
    if (!wait && !librariesLoaded_.load(std::memory_order_acquire)) return true;
    if (libraryLoader_.joinable()) libraryLoader_.join();
    writerPending_ = false;
    std::string error;
    if (settings_.libavInProcess && AvFileWriter::Available()) {
        writer_ = std::make_unique<AvFileWriter>();
        AvFileSettings file = InProcessSettings(settings_, partialPath_);
        if (h264_) file.videoHeaders = h264_->Headers();
        if (!writer_->Open(file, error)) {
            return Fail("cannot write '" + settings_.file + "': " + error);
        }
    } else if (!StartFfmpeg(error)) {
        return Fail(error);
    }
    // What came while the libraries loaded goes on first.
    const bool samples = HandOnSamples(pendingSamples_);
    pendingSamples_ = {};
    return samples && Deliver();
}

bool Recorder::StartFfmpeg(std::string& error) {
    const bool withSound = withSound_;
    int video[2] = {-1, -1};
    int sound[2] = {-1, -1};
    if (pipe2(video, O_CLOEXEC) != 0 || (withSound && pipe2(sound, O_CLOEXEC) != 0)) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        for (int fd : {video[0], video[1], sound[0], sound[1]}) {
            if (fd >= 0) close(fd);
        }
        RemoveTemporaries();
        return false;
    }
    // A write to an encoder that has died must come back as an error, not end vgashow.
    signal(SIGPIPE, SIG_IGN);
    videoPipe_ = video[1];
    soundPipe_ = sound[1];
    bool started = true;
    if (withSound && SoundCodedApart(settings_)) {
        // The samples go to an ffmpeg that codes them, its stream through a pipe of its own
        // to the one that writes the file: both start at once, and the sound is coded beside
        // the muxing instead of on its one thread.
        int link[2] = {-1, -1};
        if (pipe2(link, O_CLOEXEC) != 0) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            started = false;
        } else {
            // The coded sound waits in the pipe while the muxer waits for the picture.
            fcntl(link[1], F_SETPIPE_SZ, kPipeBytes);
            const int soundInputs[] = {sound[0], link[1]};
            started = soundEncoder_.Start(settings_.ffmpeg, SoundArguments(settings_), soundInputs,
                                          error);
            close(link[1]);
            close(sound[0]);
            sound[0] = link[0];
        }
        if (!started) {
            for (int fd : {video[0], sound[0]}) {
                if (fd >= 0) close(fd);
            }
            Abandon();
            return false;
        }
    }
    std::vector<int> inputs = {video[0]};
    if (withSound) inputs.push_back(sound[0]);
    started = encoder_.Start(settings_.ffmpeg, EncodeArguments(settings_, withSound, partialPath_),
                             inputs, error);
    for (int fd : inputs) close(fd);
    if (!started) {
        Abandon();
        return false;
    }
    // ffmpeg reads the two pipes in its own order (all of one stream's start before the
    // other's, then as its muxer needs them): neither write may wait for one pipe while ffmpeg
    // waits for the other. Both are written without blocking, the sound kept until taken.
    for (int fd : {videoPipe_, soundPipe_}) {
        if (fd < 0) continue;
        fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

std::vector<uint8_t> Recorder::Kept::Spare() {
    if (spare_.empty()) return {};
    std::vector<uint8_t> piece = std::move(spare_.back());
    spare_.pop_back();
    return piece;
}

void Recorder::Kept::Append(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    // Small pieces (blocks of samples) join the last one while it has room.
    constexpr size_t kJoinedBytes = 64 * 1024;
    if (pieces_.empty() || pieces_.back().size() + bytes.size() > kJoinedBytes) {
        pieces_.push_back(Spare());
    }
    pieces_.back().insert(pieces_.back().end(), bytes.begin(), bytes.end());
    pending_ += bytes.size();
}

void Recorder::Kept::Take(std::vector<uint8_t>& piece) {
    if (piece.empty()) return;
    pending_ += piece.size();
    pieces_.push_back(std::move(piece));
    piece = Spare();
}

bool Recorder::Kept::Write(int fd) {
    while (fd >= 0 && pending_ > 0) {
        std::array<iovec, 16> parts;
        size_t count = 0;
        for (auto it = pieces_.begin(); it != pieces_.end() && count < parts.size(); ++it) {
            const size_t skip = count == 0 ? sent_ : 0;
            parts[count++] = {it->data() + skip, it->size() - skip};
        }
        const ssize_t n = writev(fd, parts.data(), static_cast<int>(count));
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        pending_ -= static_cast<size_t>(n);
        sent_ += static_cast<size_t>(n);
        while (!pieces_.empty() && sent_ >= pieces_.front().size()) {
            sent_ -= pieces_.front().size();
            pieces_.front().clear();
            spare_.push_back(std::move(pieces_.front()));
            pieces_.pop_front();
        }
        if (sent_ > 0) return true;  // the pipe is full
    }
    return true;
}

bool Recorder::Pump(bool drain) {
    // Writes what is kept for both pipes as ffmpeg takes it. It waits only while the picture
    // kept is over its bound, or, to drain, until nothing is kept.
    for (;;) {
        if (!video_.Write(videoPipe_) || !sound_.Write(soundPipe_)) return false;
        const bool videoWaits = videoPipe_ >= 0 && video_.Pending() > 0;
        const bool soundWaits = soundPipe_ >= 0 && sound_.Pending() > 0;
        if (drain ? !videoWaits && !soundWaits : video_.Pending() <= mostKeptPicture_) {
            return true;
        }
        pollfd fds[2] = {{videoWaits ? videoPipe_ : -1, POLLOUT, 0},
                         {soundWaits ? soundPipe_ : -1, POLLOUT, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        for (const pollfd& p : fds) {
            if (p.fd >= 0 && (p.revents & (POLLERR | POLLHUP)) != 0) return false;
        }
    }
}

bool Recorder::Send(std::span<const uint8_t> frame) {
    // Mostly ffmpeg has taken all before and the pipe has room for the frame: it goes straight
    // from the converter's planes into the pipe, and only what the pipe does not take now is
    // kept.
    size_t sent = 0;
    if (video_.Pending() == 0) {
        const ssize_t n = write(videoPipe_, frame.data(), frame.size());
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        sent = n > 0 ? static_cast<size_t>(n) : 0;
    }
    video_.Append(frame.subspan(sent));
    return true;
}

bool Recorder::StartGif(std::string& error) {
    GifSettings gif;
    gif.threads = EncoderThreads(settings_);
    gif.sourceWidth = vga::kFrameWidth;
    gif.sourceHeight = vga::kFrameHeight;
    gif.width = geometry_.width;
    gif.height = geometry_.height;
    gif_ = std::make_unique<GifWriter>(gif);
    if (!gif_->Open(partialPath_, error)) {
        error = "cannot write '" + settings_.file + "': " + error;
        Abandon();
        return false;
    }
    return true;
}

bool Recorder::AddFrame(std::span<const uint8_t> rgb, const std::bitset<vga::kFrameHeight>* drawn) {
    if (failed_) return false;
    if (rgb.size() != machine::kFrameBytes)
        return Fail("a frame of the wrong size reached the recorder");
    if (videoPipe_ < 0 && !gif_ && !writer_ && !writerPending_)
        return Fail("the recording is not running");
    bool written = true;
    const FramePixels pixels = pixels_;
    if (pixels == FramePixels::kPng) {
        if (!pngFrames_->Add(rgb, encoded_, drawn)) return Fail("a frame could not be encoded");
        written = Deliver();
    } else if (pixels == FramePixels::kGif) {
        // Frames at the format's own rate: each shows the emulated frame on screen then, for
        // its 2/100 s.
        for (int n = GifFramesShowing(frames_, nextGifFrame_); n > 0; --n) {
            if (!gif_->Add(rgb, 100 / kGifFramesPerSecond)) {
                return Fail("cannot write '" + settings_.file + "': " + gif_->Error());
            }
        }
    } else if (pixels == FramePixels::kH264) {
        const std::span<const uint8_t> planes = yuvFrames_->Convert(rgb, drawn);
        if (!h264_->Encode(planes, yuvFrames_->ChangedPairs(), encoded_)) {
            return Fail("cannot code '" + settings_.file + "': x264 took no frame");
        }
        written = Deliver();
    } else if (pixels == FramePixels::kYuv420) {
        written = Send(yuvFrames_->Convert(rgb, drawn)) && Pump(false);
    } else {
        video_.Append(rgb);
        written = Pump(false);
    }
    if (!written) return Fail(writer_ ? WriterFailed() : EncoderStopped());
    ++frames_;
    return true;
}

bool Recorder::KeptTooMuch() const {
    // Libraries that load slowly (a cold disk) hold the run back once a few seconds of it wait.
    constexpr size_t kMostKeptFrameBytes = 32 << 20;
    return encoded_.bytes.size() > kMostKeptFrameBytes ||
           pendingSamples_.size() > size_t{settings_.sampleRate} * size_t(settings_.channels) * 30;
}

bool Recorder::Deliver() {
    if (writerPending_) {
        // Kept until the writer or ffmpeg is there, unless it is now.
        if (!ResolveWriter(KeptTooMuch())) return false;
        if (writerPending_) return true;
    }
    if (writer_) {
        for (size_t i = 0; i < encoded_.frames.size(); ++i) {
            if (!writer_->AddVideo(encoded_.FrameBytes(i), encoded_.frames[i].key)) return false;
        }
        encoded_.Clear();
        return true;
    }
    video_.Take(encoded_.bytes);
    encoded_.Clear();
    return Pump(false);
}

std::string Recorder::WriterFailed() const {
    return "cannot write '" + settings_.file + "': " + writer_->Error();
}

bool Recorder::AddSamples(std::span<const int16_t> samples) {
    if (failed_) return false;
    sampleValues_ += samples.size();
    if (writerPending_) {
        if (!ResolveWriter(KeptTooMuch())) return false;
        if (writerPending_) {
            pendingSamples_.insert(pendingSamples_.end(), samples.begin(), samples.end());
            return true;
        }
    }
    return HandOnSamples(samples);
}

bool Recorder::HandOnSamples(std::span<const int16_t> samples) {
    if (samples.empty()) return true;
    if (writer_) return writer_->AddSamples(samples) || Fail(WriterFailed());
    if (soundPipe_ < 0) return true;
    // The raw stream is little-endian, as ffmpeg's s16le reads it.
    static_assert(std::endian::native == std::endian::little);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    sound_.Append({bytes, samples.size_bytes()});
    if (!Pump(false)) return Fail(EncoderStopped());
    return true;
}

void Recorder::ClosePipes() {
    for (int* fd : {&videoPipe_, &soundPipe_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

bool Recorder::Finish(std::string& error) {
    if (failed_ || frames_ == 0) {
        error = failed_ ? error_ : "the run ended before its first frame; nothing to record";
        Abandon();
        return false;
    }
    if (gif_) return FinishGif(error);
    if (!ResolveWriter(true)) {
        error = error_;
        Abandon();
        return false;
    }
    if (withSound_ && sampleValues_ == 0) {
        // The sound stream is set up from the sound given: a recording given none gets
        // silence as long as its picture.
        const uint64_t values = frames_ * machine::kDotsPerFrame * settings_.sampleRate /
                                machine::kDotClockHz * static_cast<uint64_t>(settings_.channels);
        HandOnSamples(std::vector<int16_t>(values, 0));
    }
    if (pngFrames_) {
        if (!pngFrames_->Finish(encoded_)) Fail("a frame could not be encoded");
        pngCpuSeconds_ = pngFrames_->CpuSeconds();
    }
    if (h264_) {
        if (!h264_->Finish(encoded_)) Fail("cannot code '" + settings_.file + "': x264 failed");
        h264CpuSeconds_ = h264_->CpuSeconds();
        h264_.reset();
    }
    if (writer_) return FinishWriter(error);
    video_.Take(encoded_.bytes);
    encoded_.Clear();
    if (!Pump(true)) Fail(EncoderStopped());
    pngFrames_.reset();
    ClosePipes();
    std::string waitError;
    // The sound's coder ends first, as its samples end; the file's ffmpeg then reads the end
    // of its coded stream. A sound coder that failed leaves a file short of sound however the
    // other ended.
    std::string soundError;
    const bool soundCoded = !soundEncoder_.Running() || soundEncoder_.Wait(soundError);
    const bool encoded = encoder_.Wait(waitError) && soundCoded;
    if (!soundCoded) waitError = soundError;
    if (failed_ || !encoded) {
        error = failed_ ? error_ : "cannot write '" + settings_.file + "': " + waitError;
        Abandon();
        return false;
    }
    if (!PlaceFinishedFile(partialPath_, settings_.file, error)) {
        Abandon();
        return false;
    }
    RemoveTemporaries();
    return true;
}

bool Recorder::FinishWriter(std::string& error) {
    if (!failed_ && !Deliver()) Fail(WriterFailed());
    pngFrames_.reset();
    std::string why;
    if (!writer_->Finish(why) && !failed_) Fail("cannot write '" + settings_.file + "': " + why);
    writerCpuSeconds_ = writer_->CpuSeconds();
    writer_.reset();
    if (failed_) {
        error = error_;
    } else if (PlaceFinishedFile(partialPath_, settings_.file, error)) {
        RemoveTemporaries();
        return true;
    }
    Abandon();
    return false;
}

bool Recorder::FinishGif(std::string& error) {
    std::string why;
    const bool written = gif_->Finish(why);
    approximatedFrames_ = gif_->ApproximatedFrames();
    gifCpuSeconds_ = gif_->CpuSeconds();
    gif_.reset();
    if (!written) {
        error = "cannot write '" + settings_.file + "': " + why;
    } else if (PlaceFinishedFile(partialPath_, settings_.file, error)) {
        RemoveTemporaries();
        return true;
    }
    Abandon();
    return false;
}

void Recorder::Abandon() {
    if (libraryLoader_.joinable()) libraryLoader_.join();
    writerPending_ = false;
    pendingSamples_ = {};
    gif_.reset();
    writer_.reset();
    pngFrames_.reset();
    h264_.reset();
    ClosePipes();
    encoder_.Stop();
    soundEncoder_.Stop();
    RemoveTemporaries();
}

void Recorder::RemoveTemporaries() {
    if (tempDir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(tempDir_, ec);
    ForgetTemporaryPath(tempDir_);
    tempDir_.clear();
}

}  // namespace host
