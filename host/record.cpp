/*
 * Records a run into an MP4, MKV or GIF file by feeding raw frames to ffmpeg child processes.
 * Recorder::Start makes a hidden work directory beside the output and starts either a
 * ParallelEncoder, for MKV, or a single ffmpeg behind a pipe. AddFrame and AddSamples then store
 * picture and sound separately, and Finish ends the encoding, joins the two and moves the result
 * into place. The first failure sticks: later frames and samples are refused, and Finish reports
 * it. The argument builders share GeometryFor and PipesBgr0, so what ffmpeg is told matches what
 * is piped.
 */
#include "host/record.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/output_file.h"
#include "host/record_parallel.h"
#include "host/stop_signals.h"

extern char** environ;

namespace host {

namespace {

// The frame rate of mode 3: the 28.322 MHz dot clock over 900 x 449 dots a frame, reduced.
constexpr const char* kFrameRate = "283220/4041";
// The reciprocal of kFrameRate, about 14.27 ms a frame at about 70.09 frames a second; the two
// must change together.
constexpr const char* kFrameDuration = "4041/283220";
// AAC encoders take the standard rates only; the chip's stream is resampled to this for MP4.
constexpr int kAacSampleRate = 48000;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The regular-file test matters because a directory with search permission also passes access with
// X_OK.
bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// User and system time together, so the time spent moving frames through the pipe counts as well.
double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Starts `command` as a path, without a PATH search, and returns its pid, or -1 with `error` set.
// The child reads `input`, or /dev/null when that is negative, and inherits stdout and stderr, so
// ffmpeg's own messages reach the user. Each pid returned must go to Wait, which reaps it and
// takes it off the stop list.
pid_t Spawn(const std::string& command, const std::vector<std::string>& arguments, int input,
            std::string& error) {
    std::vector<std::string> argvStrings;
    argvStrings.push_back(command);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into argvStrings, which must be complete by now: a later push_back could
    // move the strings.
    for (std::string& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        // The duplicate on standard input does not carry the close-on-exec flag, so the child
        // keeps it while the original pipe ends close at exec.
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the signal mask survive exec. Start ignores SIGPIPE in this process, so
    // without this reset ffmpeg would ignore it too.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A process group of its own keeps Ctrl-C in the terminal from reaching ffmpeg directly; the
    // recorder can then still close the pipe and let it finish its file.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int result =
        posix_spawn(&pid, command.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (result != 0) {
        error = "cannot run '" + command + "': " + std::strerror(result);
        return -1;
    }
    RegisterChildProcess(pid);  // a stop at once ends it
    return pid;
}

// Blocks until the child ends and succeeds only on exit status 0. wait4 reports the usage of this
// one child, which is added to `cpuSeconds` even when the command failed, so the caller's total
// covers failed work too.
bool Wait(pid_t pid, const std::string& command, double& cpuSeconds, std::string& error) {
    int status = 0;
    rusage usage{};
    pid_t done;
    do {
        done = wait4(pid, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    // Once reaped, the pid may be given to an unrelated process, so a later stop must no longer
    // signal it.
    ForgetChildProcess(pid);
    if (done < 0) {
        error = "lost track of '" + command + "': " + std::strerror(errno);
        return false;
    }
    cpuSeconds += CpuSeconds(usage);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status)) {
        error =
            "'" + command + "' failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    } else if (WIFSIGNALED(status)) {
        error = "'" + command + "' was ended by signal " + std::to_string(WTERMSIG(status));
    } else {
        error = "'" + command + "' failed";
    }
    return false;
}

// A pipe may take only part of a frame per call, so this goes on from where the last write ended.
// A signal that interrupts a write is no failure; any other error returns false, with some bytes
// possibly already sent.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

const char* ContainerOf(RecordFormat format) {
    switch (format) {
        case RecordFormat::kMp4:
            return "mp4";
        case RecordFormat::kMkv:
            return "matroska";
        case RecordFormat::kGif:
            return "gif";
    }
    return "matroska";
}

// The filters that bring a 720 x 400 frame to `g`.
std::string ScaleFilter(const VideoGeometry& g, bool squarePixels) {
    // The setsar filter is always present, so the result is never an empty filter. An unscaled MKV
    // with 4:3 display gets just "setsar=20/27"; an MP4 at scale 2 gets
    // "scale=1440:1080:flags=area" in front of its setsar.
    std::string filter;
    if (g.resized) {
        if (squarePixels) {
            filter = "scale=" + std::to_string(g.width) + ":" + std::to_string(g.height) +
                     ":flags=neighbor";
        } else {
            // The 400 lines become 540 per scale step: an area average, so every scan line
            // keeps its height and only the boundaries between lines blend.
            filter =
                "scale=" + std::to_string(g.width) + ":" + std::to_string(g.height) + ":flags=area";
        }
    }
    if (!filter.empty()) filter += ",";
    filter += "setsar=" + std::to_string(g.sarNumerator) + "/" + std::to_string(g.sarDenominator);
    return filter;
}

}  // namespace

// The pixel (1, 2, 3) becomes (3, 2, 1, 0). Stops at the end of the shorter span, and an
// incomplete last pixel is left out.
void RgbToBgr0(std::span<const uint8_t> rgb, std::span<uint8_t> out) {
    uint8_t* to = out.data();
    for (size_t i = 0; i + 2 < rgb.size() && to + 4 <= out.data() + out.size(); i += 3, to += 4) {
        to[0] = rgb[i + 2];
        to[1] = rgb[i + 1];
        to[2] = rgb[i];
        to[3] = 0;
    }
}

// FFV1 can store bgr0 as it is, so an unscaled MKV needs no colour conversion inside ffmpeg.
// Whoever sends frames and whoever writes the -pix_fmt argument must both ask here, or the colours
// and frame boundaries would be misread.
bool PipesBgr0(const RecordSettings& settings) {
    return settings.format == RecordFormat::kMkv && !GeometryFor(settings).resized;
}

std::optional<RecordFormat> RecordFormatOf(const std::string& file) {
    const std::string extension = Lower(std::filesystem::path(file).extension().string());
    if (extension == ".mp4") return RecordFormat::kMp4;
    if (extension == ".mkv") return RecordFormat::kMkv;
    if (extension == ".gif") return RecordFormat::kGif;
    return std::nullopt;
}

// A requested path is taken as it stands or refused, with no fallback to PATH. Returns an empty
// string with `error` set when nothing fits.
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
        // An empty PATH entry means the current directory. In "/usr/bin:" the search resumes at 9,
        // the end of the string, and finds one last empty entry there.
        if (directory.empty()) directory = ".";
        const std::string candidate = directory + "/ffmpeg";
        if (IsExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    error =
        "recording needs the ffmpeg command, and there is none on PATH; install it (Debian: "
        "apt-get "
        "install ffmpeg) or name it with --ffmpeg PATH";
    return {};
}

// Settles size and pixel shape for all the argument builders. Without an explicit scale, MP4 gets
// 2, GIF 1 and MKV 0, where 0 means the frame is stored unscaled and only its pixel shape is
// noted. Scale 2 gives 1440 x 1080, or 1440 x 800 with square pixels.
VideoGeometry GeometryFor(const RecordSettings& settings) {
    VideoGeometry g;
    int scale = 0;
    if (settings.scale) {
        scale = *settings.scale;
    } else if (settings.format == RecordFormat::kMp4) {
        scale = 2;
    } else if (settings.format == RecordFormat::kGif) {
        scale = 1;
    }
    if (scale == 0) {
        // The machine's own pixels; a 4:3 display shows each 20/27 as wide as it is high.
        g.width = Recorder::kFrameWidth;
        g.height = Recorder::kFrameHeight;
        if (!settings.squarePixels) {
            g.sarNumerator = 20;
            g.sarDenominator = 27;
        }
        return g;
    }
    g.width = Recorder::kFrameWidth * scale;
    g.height = settings.squarePixels ? Recorder::kFrameHeight * scale : vga::kAspectHeight * scale;
    // Scale 1 with square pixels is 720 x 400 again, so no scale filter is needed.
    g.resized = !(scale == 1 && settings.squarePixels);
    return g;
}

std::vector<std::string> EncodeArguments(const RecordSettings& settings,
                                         const std::string& output) {
    const VideoGeometry g = GeometryFor(settings);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
    const int threads = settings.encoderThreads > 0
                            ? settings.encoderThreads
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Raw video has no header, so pixel format, size and rate must all stand before -i; a wrong
    // size would shift every following frame.
    std::vector<std::string> a = {
        "-hide_banner", "-nostdin", "-loglevel",
        "error",        "-y",       "-f",
        "rawvideo",     "-pix_fmt", PipesBgr0(settings) ? "bgr0" : "rgb24",
        "-video_size",  "720x400",  "-framerate",
        kFrameRate,     "-i",       "pipe:0"};
    const std::string scale = ScaleFilter(g, settings.squarePixels);
    switch (settings.format) {
        case RecordFormat::kMp4:
            // yuv420p is the layout players commonly support; it needs even dimensions, which 720,
            // 400 and 540 give at any whole scale.
            a.insert(a.end(),
                     {"-vf", scale, "-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-tune",
                      "animation", "-pix_fmt", "yuv420p", "-threads", std::to_string(threads)});
            break;
        case RecordFormat::kMkv:
            // With -g 1 every frame is a key frame and can be decoded without its neighbours.
            a.insert(a.end(), {"-vf", scale, "-c:v", "ffv1", "-level", "3", "-g", "1", "-coder",
                               "1", "-context", "0", "-slices", "24", "-slicecrc", "1", "-threads",
                               std::to_string(threads)});
            break;
        case RecordFormat::kGif: {
            // Every output frame gets the palette of its own colours: a text-mode frame has far
            // fewer than 256, so each is stored exactly, and nothing needs the whole show in
            // memory first.
            const std::string graph = "fps=" + std::to_string(kGifFramesPerSecond) + "," + scale +
                                      ",split[a][b];[a]palettegen=stats_mode=single:"
                                      "reserve_transparent=0[p];[b][p]paletteuse=new=1:"
                                      "dither=none:diff_mode=rectangle";
            a.insert(a.end(), {"-filter_complex", graph, "-loop", "0"});
            break;
        }
    }
    // The format is named because the work files have no extension for ffmpeg to go by. A GIF is
    // finished at this point; other video goes into a Matroska work file that MuxArguments copies
    // from.
    a.insert(a.end(), {"-f", settings.format == RecordFormat::kGif ? "gif" : "matroska", output});
    return a;
}

// Arguments for one encoder process that cuts its frames into several chunk files named by
// `pattern`. N chunks need N - 1 cuts, so the loop starts at 1: three chunks of 100 frames would
// give "100,200".
std::vector<std::string> ChunkEncodeArguments(const RecordSettings& settings,
                                              const std::string& pattern) {
    const VideoGeometry g = GeometryFor(settings);
    std::string cuts;
    for (int chunk = 1; chunk < ParallelEncoder::kChunksPerProcess; ++chunk) {
        if (!cuts.empty()) cuts += ",";
        cuts += std::to_string(chunk * ParallelEncoder::kChunkFrames);
    }
    // One thread each: the encoders run side by side, one to a core. The Golomb-Rice coder
    // is the faster of FFV1's two on these frames, and their long runs of one colour make its
    // files the smaller too.
    return {"-hide_banner",
            "-nostdin",
            "-loglevel",
            "error",
            "-y",
            "-f",
            "rawvideo",
            "-pix_fmt",
            PipesBgr0(settings) ? "bgr0" : "rgb24",
            "-video_size",
            "720x400",
            "-framerate",
            kFrameRate,
            "-i",
            "pipe:0",
            "-filter_threads",
            "1",
            "-vf",
            ScaleFilter(g, settings.squarePixels),
            "-c:v",
            "ffv1",
            "-level",
            "3",
            "-g",
            "1",
            "-coder",
            "0",
            "-context",
            "0",
            "-slices",
            "4",
            "-slicecrc",
            "1",
            "-threads",
            "1",
            "-f",
            "segment",
            "-segment_format",
            "matroska",
            "-segment_frames",
            cuts,
            "-reset_timestamps",
            "1",
            pattern};
}

// Joins the chunk files in list order, copying the video without encoding it again, and adds the
// sound as FLAC when there is any.
std::vector<std::string> JoinArguments(const RecordSettings& settings, const std::string& audio,
                                       bool withAudio, const std::string& output) {
    // The list comes on standard input; its entries are file: URLs, which the pipe: list may
    // name once the file protocol is allowed.
    std::vector<std::string> a = {
        "-hide_banner", "-nostdin", "-loglevel",           "error",     "-y", "-f",    "concat",
        "-safe",        "0",        "-protocol_whitelist", "file,pipe", "-i", "pipe:0"};
    if (withAudio) {
        a.insert(a.end(),
                 {"-f", "s16le", "-ar", std::to_string(settings.sampleRate), "-ac",
                  std::to_string(settings.channels), "-i", audio, "-map", "0:v", "-map", "1:a"});
    }
    // Each chunk starts its own clock at zero, and the joined times of chunks are rounded to
    // the container's milliseconds; numbering the frames instead gives every frame the time
    // a single encoder would have given it.
    const std::string frame = std::string("(") + kFrameDuration + ")/TB";
    // With a millisecond time base a frame lasts 14.268 units, so frames 1, 2 and 3 land on 14, 29
    // and 43. Rounding the product rather than adding up rounded durations keeps the error from
    // growing over a long show.
    a.insert(a.end(), {"-c:v", "copy", "-bsf:v",
                       "setts=ts=round(N*" + frame + "):duration=round(" + frame + ")"});
    if (withAudio) a.insert(a.end(), {"-c:a", "flac"});
    a.insert(a.end(), {"-f", "matroska", output});
    return a;
}

// Puts the encoded video and the raw sound into the final container. The video is copied, so this
// step costs no picture quality; only the sound is encoded here.
std::vector<std::string> MuxArguments(const RecordSettings& settings, const std::string& video,
                                      const std::string& audio, bool withAudio,
                                      const std::string& output) {
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-loglevel", "error",
                                  "-y",           "-i",       video};
    if (withAudio) {
        // The sound file is bare samples without a header, so its format, rate and channel count
        // must come before its -i.
        a.insert(a.end(),
                 {"-f", "s16le", "-ar", std::to_string(settings.sampleRate), "-ac",
                  std::to_string(settings.channels), "-i", audio, "-map", "0:v", "-map", "1:a"});
    }
    a.insert(a.end(), {"-c:v", "copy"});
    if (withAudio) {
        if (settings.format == RecordFormat::kMp4) {
            a.insert(a.end(),
                     {"-c:a", "aac", "-b:a", "192k", "-ar", std::to_string(kAacSampleRate)});
        } else {
            a.insert(a.end(), {"-c:a", "flac"});
        }
    }
    // Moves the index to the front of the file, so a player can start before the whole file has
    // arrived.
    if (settings.format == RecordFormat::kMp4) a.insert(a.end(), {"-movflags", "+faststart"});
    a.insert(a.end(), {"-f", ContainerOf(settings.format), output});
    return a;
}

// Runs a command to its end without input; a failed start returns before Wait, with the message
// from Spawn.
bool RunCommand(const std::string& command, const std::vector<std::string>& arguments,
                double& cpuSeconds, std::string& error) {
    const pid_t pid = Spawn(command, arguments, -1, error);
    return pid > 0 && Wait(pid, command, cpuSeconds, error);
}

Recorder::Recorder() = default;

Recorder::~Recorder() {
    Abandon();
}

// Keeps the first message, since later failures usually follow from it. Returns false so that
// callers can return the call itself.
bool Recorder::Fail(std::string message) {
    if (!failed_) error_ = std::move(message);
    failed_ = true;
    return false;
}

// Must succeed before frames are added. Each error return removes the work directory, so a failed
// start leaves nothing beside the output.
bool Recorder::Start(const RecordSettings& settings, std::string& error) {
    settings_ = settings;
    const std::filesystem::path output(settings.file);
    std::filesystem::path directory = output.parent_path();
    if (directory.empty()) directory = ".";
    // Work files live beside the output: the same file system, so the finished file is moved
    // into place whole, and no small temporary disk has to hold a long lossless recording.
    std::string pattern =
        (directory / ("." + output.filename().string() + ".vgashow-XXXXXX")).string();
    // mkdtemp replaces the X's in the string itself: for "out/show.mp4" the directory is
    // "out/.show.mp4.vgashow-" and six characters.
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot write in '" + directory.string() + "': " + std::strerror(errno);
        return false;
    }
    tempDir_ = pattern;
    RegisterTemporaryPath(tempDir_);  // a stop at once removes it
    videoPath_ = tempDir_ + "/video";
    audioPath_ = tempDir_ + "/audio.s16";
    partialPath_ = tempDir_ + "/output";
    // For a GIF, or with no channels, audio_ stays null, and AddSamples then counts the samples
    // without storing them.
    if (settings_.format != RecordFormat::kGif && settings_.channels > 0) {
        audio_ = OpenWorkFile(audioPath_);
        if (audio_ == nullptr) {
            error = "cannot write '" + audioPath_ + "': " + std::strerror(errno);
            RemoveTemporaries();
            return false;
        }
    }
    if (settings_.format == RecordFormat::kMkv) {
        parallel_ = std::make_unique<ParallelEncoder>();
        if (!parallel_->Start(settings_, tempDir_, audioPath_, audio_ != nullptr, partialPath_,
                              error)) {
            // The sound file is open and the encoder may be partly started, so the full clean-up
            // is needed here, not just removing the directory.
            Abandon();
            return false;
        }
        return true;
    }
    int fds[2];
    // Close-on-exec keeps the write end out of ffmpeg. If a child held a copy, ffmpeg would never
    // see the end of its input and WaitEncoder would block for good.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        RemoveTemporaries();
        return false;
    }
    // A write to an encoder that has died must come back as an error, not end vgashow.
    signal(SIGPIPE, SIG_IGN);
    const std::string target = settings_.format == RecordFormat::kGif ? partialPath_ : videoPath_;
    encoder_ = Spawn(settings_.ffmpeg, EncodeArguments(settings_, target), fds[0], error);
    // This process must not keep the read end: with it open, writing to a dead encoder would block
    // on a full pipe instead of returning an error.
    close(fds[0]);
    if (encoder_ < 0) {
        close(fds[1]);
        RemoveTemporaries();
        return false;
    }
    pipe_ = fds[1];
    // Big writes: one frame is 864,000 bytes.
    fcntl(pipe_, F_SETPIPE_SZ, 1 << 20);
    return true;
}

// Returns once the frame has been handed over, not once it is encoded; a full pipe makes the call
// wait for ffmpeg. Only frames that were taken are counted, and Finish refuses a recording with
// none.
bool Recorder::AddFrame(std::span<const uint8_t> rgb) {
    if (failed_) return false;
    if (rgb.size() != kFrameBytes) return Fail("a frame of the wrong size reached the recorder");
    if (parallel_) {
        if (!parallel_->AddFrame(rgb))
            return Fail("ffmpeg stopped taking frames (see its message above)");
        ++frames_;
        return true;
    }
    std::span<const uint8_t> bytes = rgb;
    if (PipesBgr0(settings_)) {
        converted_.resize(size_t{kFrameWidth} * kFrameHeight * 4);
        RgbToBgr0(rgb, converted_);
        bytes = converted_;
    }
    if (pipe_ < 0 || !WriteAll(pipe_, bytes.data(), bytes.size())) {
        return Fail("ffmpeg stopped taking frames (see its message above)");
    }
    ++frames_;
    return true;
}

bool Recorder::AddSamples(std::span<const int16_t> samples) {
    if (failed_) return false;
    // Counts single values, so a stereo pair adds two; Finish only asks whether any came.
    sampleValues_ += samples.size();
    if (audio_ == nullptr) return true;
    // The raw stream is little-endian, as ffmpeg's s16le reads it.
    static_assert(std::endian::native == std::endian::little);
    if (std::fwrite(samples.data(), sizeof(int16_t), samples.size(), audio_) != samples.size()) {
        return Fail("cannot write '" + settings_.file + "': " + std::strerror(errno) +
                    " (storing its sound beside it)");
    }
    return true;
}

// Closing the pipe tells ffmpeg that its input has ended, so it must come before the wait, or both
// sides would wait for each other. True when no single encoder is running, as with MKV.
bool Recorder::WaitEncoder(std::string& error) {
    if (pipe_ >= 0) {
        close(pipe_);
        pipe_ = -1;
    }
    if (encoder_ < 0) return true;
    const pid_t pid = encoder_;
    // Cleared before waiting, so that a later Abandon neither signals nor waits for a pid already
    // reaped.
    encoder_ = -1;
    return Wait(pid, settings_.ffmpeg, encoderCpuSeconds_, error);
}

// Ends the encoder before looking at any error, so no child is left writing into the work
// directory. A failure noted while recording takes precedence over the encoder's exit status.
// Every error path ends in Abandon, and the output name is touched only by the last step.
bool Recorder::Finish(std::string& error) {
    std::string waitError;
    const bool encoded = WaitEncoder(waitError);
    if (failed_) {
        error = error_;
        Abandon();
        return false;
    }
    if (!encoded) {
        error = waitError;
        Abandon();
        return false;
    }
    if (frames_ == 0) {
        error = "the run ended before its first frame; nothing to record";
        Abandon();
        return false;
    }
    if (audio_ != nullptr) {
        // fclose writes out the last buffered samples, so a full disk may show only here. It must
        // also come before the joining ffmpeg reads the file.
        const bool closed = std::fclose(audio_) == 0;
        audio_ = nullptr;
        if (!closed) {
            error = "cannot write the sound to '" + audioPath_ + "'";
            Abandon();
            return false;
        }
    }
    if (parallel_) {
        // When no samples came, the sound file is empty and is left out of the join.
        const bool withAudio = settings_.channels > 0 && sampleValues_ > 0;
        const bool joined = parallel_->Finish(withAudio, error);
        // Added before the result is checked, so the processor time of a failed join is counted
        // too.
        encoderCpuSeconds_ += parallel_->CpuSeconds();
        if (!joined) {
            Abandon();
            return false;
        }
        parallel_.reset();
    } else if (settings_.format != RecordFormat::kGif) {
        // Only MP4 gets here; a GIF was written straight to partialPath_ and needs no second pass.
        const bool withAudio = settings_.channels > 0 && sampleValues_ > 0;
        if (!RunCommand(settings_.ffmpeg,
                        MuxArguments(settings_, videoPath_, audioPath_, withAudio, partialPath_),
                        encoderCpuSeconds_, error)) {
            Abandon();
            return false;
        }
    }
    // partialPath_ lies inside the work directory, so the file must be moved out before
    // RemoveTemporaries deletes it.
    if (!PlaceFinishedFile(partialPath_, settings_.file, error)) {
        Abandon();
        return false;
    }
    RemoveTemporaries();
    return true;
}

// Stops the encoders before removing the directory they write into. Each handle is reset once
// released, so a repeated call does nothing, as when the destructor runs after Finish.
void Recorder::Abandon() {
    if (parallel_) {
        parallel_->Abandon();
        parallel_.reset();
    }
    if (pipe_ >= 0) {
        close(pipe_);
        pipe_ = -1;
    }
    if (encoder_ > 0) {
        // The wait reaps the child; its error is dropped because an end by SIGTERM is what was
        // asked for.
        kill(encoder_, SIGTERM);
        std::string ignored;
        Wait(encoder_, settings_.ffmpeg, encoderCpuSeconds_, ignored);
        encoder_ = -1;
    }
    if (audio_ != nullptr) {
        std::fclose(audio_);
        audio_ = nullptr;
    }
    RemoveTemporaries();
}

void Recorder::RemoveTemporaries() {
    if (tempDir_.empty()) return;
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which matters because the destructor
    // comes through here.
    std::filesystem::remove_all(tempDir_, ec);
    ForgetTemporaryPath(tempDir_);
    // An empty name marks the directory as gone and turns later calls into no-ops.
    tempDir_.clear();
}

}  // namespace host
