/*
 * Writes a video file through the FFmpeg libraries, loaded at run time, from picture packets that
 * arrive already coded and raw 16-bit sound that is coded here. The caller's thread queues sample
 * blocks; a second thread resamples them, cuts them into coder-sized frames and queues the
 * resulting packets back. The caller's thread then hands both kinds of packet to the muxer, so the
 * output file is touched from one thread. The two queues and the sound flags are shared under one
 * mutex. Open comes first, then pictures and samples, then Finish; closing without Finish drops
 * sound still queued. Without FFmpeg's headers, stubs report failure instead.
 */
#include "host/record/av_file_writer.h"

#include <sys/resource.h>

#include "host/record/cpu_time.h"

#if VGASHOW_HAVE_LIBAV
#include <algorithm>
#include <cstring>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "host/record/process_library.h"
#endif

namespace host {

#if VGASHOW_HAVE_LIBAV

namespace {

// The shared objects of the versions whose headers vgashow is built with: a structure's layout
// holds within one major version.
constexpr const char* kAvUtil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvCodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvFormat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kSwResample = "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);

// The calls vgashow makes, found in the libraries once.
struct Av {
    // decltype takes each signature from FFmpeg's own header without evaluating the expression, so
    // a pointer's type follows the header while the program needs no link to the libraries.
    decltype(&av_frame_alloc) frameAlloc = nullptr;
    decltype(&av_frame_free) frameFree = nullptr;
    decltype(&av_frame_get_buffer) frameGetBuffer = nullptr;
    decltype(&av_frame_make_writable) frameMakeWritable = nullptr;
    decltype(&av_channel_layout_default) channelLayoutDefault = nullptr;
    decltype(&av_channel_layout_copy) channelLayoutCopy = nullptr;
    decltype(&av_strerror) strerror = nullptr;
    decltype(&av_log_set_level) logSetLevel = nullptr;
    decltype(&av_dict_set) dictSet = nullptr;
    decltype(&av_dict_free) dictFree = nullptr;
    decltype(&av_mallocz) mallocz = nullptr;
    decltype(&av_get_bytes_per_sample) bytesPerSample = nullptr;
    decltype(&av_sample_fmt_is_planar) isPlanar = nullptr;
    decltype(&av_audio_fifo_alloc) fifoAlloc = nullptr;
    decltype(&av_audio_fifo_write) fifoWrite = nullptr;
    decltype(&av_audio_fifo_read) fifoRead = nullptr;
    decltype(&av_audio_fifo_size) fifoSize = nullptr;
    decltype(&av_audio_fifo_free) fifoFree = nullptr;
    decltype(&avcodec_find_encoder_by_name) findEncoder = nullptr;
    decltype(&avcodec_alloc_context3) codecAlloc = nullptr;
    decltype(&avcodec_open2) codecOpen = nullptr;
    decltype(&avcodec_send_frame) sendFrame = nullptr;
    decltype(&avcodec_receive_packet) receivePacket = nullptr;
    decltype(&avcodec_free_context) codecFree = nullptr;
    decltype(&avcodec_parameters_from_context) parametersFromContext = nullptr;
    decltype(&av_packet_alloc) packetAlloc = nullptr;
    decltype(&av_packet_free) packetFree = nullptr;
    decltype(&av_packet_unref) packetUnref = nullptr;
    decltype(&av_packet_rescale_ts) packetRescale = nullptr;
    decltype(&avformat_alloc_output_context2) formatAlloc = nullptr;
    decltype(&avformat_new_stream) newStream = nullptr;
    decltype(&avio_open) ioOpen = nullptr;
    decltype(&avio_closep) ioClose = nullptr;
    decltype(&avformat_write_header) writeHeader = nullptr;
    decltype(&av_interleaved_write_frame) writeFrame = nullptr;
    decltype(&av_write_trailer) writeTrailer = nullptr;
    decltype(&avformat_free_context) formatFree = nullptr;
    decltype(&swr_alloc_set_opts2) swrAlloc = nullptr;
    decltype(&swr_init) swrInit = nullptr;
    decltype(&swr_convert) swrConvert = nullptr;
    decltype(&swr_get_out_samples) swrOutSamples = nullptr;
    decltype(&swr_free) swrFree = nullptr;
    std::string error;  // why they did not load; empty when they did
};

// Called from both the caller's thread and the sound thread, so the table is filled under
// call_once and is read-only afterwards. When loading fails the pointers stay null and the error
// text is set, so that text has to be checked before anything is called through the table.
const Av& Library() {
    static Av av;
    static std::once_flag once;
    std::call_once(once, [] {
        ProcessLibrary libraries[] = {{kAvUtil, RTLD_LAZY | RTLD_LOCAL, av.error},
                                      {kSwResample, RTLD_LAZY | RTLD_LOCAL, av.error},
                                      {kAvCodec, RTLD_LAZY | RTLD_LOCAL, av.error},
                                      {kAvFormat, RTLD_LAZY | RTLD_LOCAL, av.error}};
        if (!av.error.empty()) return;
        // The first argument of find is an index into the array above: 0 libavutil, 1
        // libswresample, 2 libavcodec, 3 libavformat. Reordering the array means renumbering the
        // calls below.
        auto find = [&](int library, auto& function, const char* name) {
            libraries[library].Find(function, name);
        };
        find(0, av.frameAlloc, "av_frame_alloc");
        find(0, av.frameFree, "av_frame_free");
        find(0, av.frameGetBuffer, "av_frame_get_buffer");
        find(0, av.frameMakeWritable, "av_frame_make_writable");
        find(0, av.channelLayoutDefault, "av_channel_layout_default");
        find(0, av.channelLayoutCopy, "av_channel_layout_copy");
        find(0, av.strerror, "av_strerror");
        find(0, av.logSetLevel, "av_log_set_level");
        find(0, av.dictSet, "av_dict_set");
        find(0, av.dictFree, "av_dict_free");
        find(0, av.mallocz, "av_mallocz");
        find(0, av.bytesPerSample, "av_get_bytes_per_sample");
        find(0, av.isPlanar, "av_sample_fmt_is_planar");
        find(0, av.fifoAlloc, "av_audio_fifo_alloc");
        find(0, av.fifoWrite, "av_audio_fifo_write");
        find(0, av.fifoRead, "av_audio_fifo_read");
        find(0, av.fifoSize, "av_audio_fifo_size");
        find(0, av.fifoFree, "av_audio_fifo_free");
        find(1, av.swrAlloc, "swr_alloc_set_opts2");
        find(1, av.swrInit, "swr_init");
        find(1, av.swrConvert, "swr_convert");
        find(1, av.swrOutSamples, "swr_get_out_samples");
        find(1, av.swrFree, "swr_free");
        find(2, av.findEncoder, "avcodec_find_encoder_by_name");
        find(2, av.codecAlloc, "avcodec_alloc_context3");
        find(2, av.codecOpen, "avcodec_open2");
        find(2, av.sendFrame, "avcodec_send_frame");
        find(2, av.receivePacket, "avcodec_receive_packet");
        find(2, av.codecFree, "avcodec_free_context");
        find(2, av.parametersFromContext, "avcodec_parameters_from_context");
        find(2, av.packetAlloc, "av_packet_alloc");
        find(2, av.packetFree, "av_packet_free");
        find(2, av.packetUnref, "av_packet_unref");
        find(2, av.packetRescale, "av_packet_rescale_ts");
        find(3, av.formatAlloc, "avformat_alloc_output_context2");
        find(3, av.newStream, "avformat_new_stream");
        find(3, av.ioOpen, "avio_open");
        find(3, av.ioClose, "avio_closep");
        find(3, av.writeHeader, "avformat_write_header");
        find(3, av.writeFrame, "av_interleaved_write_frame");
        find(3, av.writeTrailer, "av_write_trailer");
        find(3, av.formatFree, "avformat_free_context");
        // Errors only, as the ffmpeg command is run (the muxer's and coders' notes would
        // otherwise mix into vgashow's own lines).
        if (av.logSetLevel != nullptr) av.logSetLevel(AV_LOG_ERROR);
    });
    return av;
}

// Turns a negative libav result into text, falling back to the bare number when the library knows
// no description for it. It calls through the table, so the libraries must have loaded.
std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (Library().strerror(code, text, sizeof text) != 0) return "error " + std::to_string(code);
    return text;
}

}  // namespace

// What one open file owns. Members start out null and are filled step by step by Open, so Close
// can release a half-built state by freeing what is there. The two streams belong to the format
// context and are freed with it; for a recording without sound, the sound stream and everything
// from the coder down stay null or empty.
struct AvFileWriter::State {
    AVFormatContext* format = nullptr;
    bool opened = false;  // the file is open for writing
    AVStream* video = nullptr;
    AVStream* sound = nullptr;
    AVPacket* packet = nullptr;  // the picture's, reused
    // The sound's, used on its thread once it runs.
    AVCodecContext* coder = nullptr;
    SwrContext* resampler = nullptr;
    // Converted samples wait here because the blocks handed in rarely end on a boundary of the
    // coder's frame size.
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    int frameSamples = 0;
    // Sample frames sent to the coder so far, which is also the next sound frame's timestamp, as
    // the coder's time base is one sample.
    int64_t samplesCoded = 0;
    std::vector<std::vector<uint8_t>> converted;  // one buffer a plane
    // The start of each buffer in converted, set again before every conversion because a resize
    // can move the buffer.
    std::vector<uint8_t*> planes;
};

bool AvFileWriter::Available(std::string* why) {
    const Av& av = Library();
    if (why != nullptr) *why = av.error;
    return av.error.empty();
}

// Keeps the first failure: later ones are usually consequences of it and would hide the cause.
// Returns false so that callers can fail and return in one statement.
bool AvFileWriter::Fail(std::string message) {
    if (!failed_) error_ = std::move(message);
    failed_ = true;
    return false;
}

// Builds the file in the order libav needs: format context, streams, coder, open file, header, and
// last the sound thread. Any file still open is closed first. A failure on the way releases all
// that was built and leaves the reason in error, so a failed Open needs no Finish.
bool AvFileWriter::Open(const AvFileSettings& settings, std::string& error) {
    const Av& av = Library();
    if (!av.error.empty()) {
        error = av.error;
        return false;
    }
    Close();
    settings_ = settings;
    state_ = std::make_unique<State>();
    State& s = *state_;
    frames_ = 0;
    failed_ = false;
    error_.clear();
    auto fail = [&](std::string message) {
        error = std::move(message);
        Close();
        return false;
    };
    // "file:" first, so that a folder named like a protocol ("http:...") stays a folder.
    const std::string url = "file:" + settings.path;
    if (av.formatAlloc(&s.format, nullptr, settings.muxer, url.c_str()) < 0 ||
        s.format == nullptr) {
        return fail(std::string("libavformat has no ") + settings.muxer + " muxer");
    }
    s.packet = av.packetAlloc();
    if (s.packet == nullptr) return fail("out of memory");
    // Some containers keep coder headers once in the file header instead of in the packets. The
    // coder has to know this before it is opened, so the flag is read here and applied further
    // down.
    const bool globalHeader = (s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    s.video = av.newStream(s.format, nullptr);
    if (s.video == nullptr) return fail("out of memory");
    // No picture coder exists on this side, so the stream's parameters are filled in by hand
    // rather than copied from a coder context.
    AVCodecParameters* picture = s.video->codecpar;
    picture->codec_type = AVMEDIA_TYPE_VIDEO;
    picture->codec_id =
        settings.video == AvFileSettings::Video::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_PNG;
    picture->width = settings.width;
    picture->height = settings.height;
    picture->sample_aspect_ratio = {settings.sarNumerator, settings.sarDenominator};
    // The aspect ratio is set on the stream as well as in its parameters; the two have to agree,
    // as libavformat refuses a header when they differ.
    s.video->sample_aspect_ratio = picture->sample_aspect_ratio;
    const AVRational frameTime = {static_cast<int>(settings.rateDenominator),
                                  static_cast<int>(settings.rateNumerator)};
    // One tick is one frame: a rate of 50/1 gives a time base of 1/50 s. This is only a request,
    // since writing the header may replace it with a time base the container prefers.
    s.video->time_base = frameTime;
    s.video->avg_frame_rate = s.video->r_frame_rate = {static_cast<int>(settings.rateNumerator),
                                                       static_cast<int>(settings.rateDenominator)};
    if (!settings.videoHeaders.empty()) {
        const size_t size = settings.videoHeaders.size();
        // The format context frees this buffer itself, so it has to come from libav's allocator.
        // The zeroed padding after the data is required because libav's bit readers may read past
        // the end.
        picture->extradata = static_cast<uint8_t*>(av.mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (picture->extradata == nullptr) return fail("out of memory");
        std::memcpy(picture->extradata, settings.videoHeaders.data(), size);
        picture->extradata_size = static_cast<int>(size);
    }

    if (settings.channels > 0) {
        const AVCodec* codec = av.findEncoder(settings.soundCodec.c_str());
        if (codec == nullptr) return fail("libavcodec has no " + settings.soundCodec + " coder");
        s.coder = av.codecAlloc(codec);
        if (s.coder == nullptr) return fail("out of memory");
        AVCodecContext* c = s.coder;
        // As the ffmpeg command sets a coder up: the samples' format where the coder takes it,
        // else its first; the rate asked for; a time base of one sample.
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        // The coder's list ends with AV_SAMPLE_FMT_NONE. Finding S16 in it means the samples need
        // no format conversion; otherwise the first entry, chosen above, stands.
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f == AV_SAMPLE_FMT_S16) c->sample_fmt = AV_SAMPLE_FMT_S16;
        }
        // A coded rate of 0 keeps the rate of the incoming samples; another value makes the
        // resampler change the rate.
        c->sample_rate =
            static_cast<int>(settings.codedRate ? settings.codedRate : settings.sampleRate);
        av.channelLayoutDefault(&c->ch_layout, settings.channels);
        c->time_base = {1, c->sample_rate};
        if (c->sample_fmt == AV_SAMPLE_FMT_S16) c->bits_per_raw_sample = 16;
        if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        if (!settings.soundBitRate.empty())
            av.dictSet(&options, "b", settings.soundBitRate.c_str(), 0);
        for (const auto& [name, value] : settings.soundOptions)
            av.dictSet(&options, name.c_str(), value.c_str(), 0);
        const int opened = av.codecOpen(c, codec, &options);
        // Opening the coder leaves the entries it did not use in the dictionary, so it is freed on
        // success and on failure alike, before the result is looked at.
        av.dictFree(&options);
        if (opened < 0)
            return fail("cannot open the " + settings.soundCodec + " coder: " + ErrorText(opened));
        // The frame size is known only once the coder is open. It is 0 for coders that take frames
        // of any length, and 1024 samples are used for those.
        s.frameSamples = c->frame_size > 0 ? c->frame_size : 1024;
        AVChannelLayout in;
        av.channelLayoutDefault(&in, settings.channels);
        // Input is interleaved 16-bit at the recording's rate; output has the layout, format and
        // rate the coder was opened with.
        if (av.swrAlloc(&s.resampler, &c->ch_layout, c->sample_fmt, c->sample_rate, &in,
                        AV_SAMPLE_FMT_S16, static_cast<int>(settings.sampleRate), 0, nullptr) < 0 ||
            av.swrInit(s.resampler) < 0) {
            return fail("cannot convert the sound for the " + settings.soundCodec + " coder");
        }
        // Room for four frames is just the starting size, as the FIFO grows when a write needs
        // more.
        s.fifo = av.fifoAlloc(c->sample_fmt, settings.channels, s.frameSamples * 4);
        s.frame = av.frameAlloc();
        if (s.fifo == nullptr || s.frame == nullptr) return fail("out of memory");
        // The sample count, format and layout must be set before frameGetBuffer, which sizes the
        // frame's buffers from them.
        s.frame->nb_samples = s.frameSamples;
        s.frame->format = c->sample_fmt;
        s.frame->sample_rate = c->sample_rate;
        if (av.channelLayoutCopy(&s.frame->ch_layout, &c->ch_layout) < 0 ||
            av.frameGetBuffer(s.frame, 0) < 0) {
            return fail("out of memory");
        }
        // A planar format keeps a separate buffer for each channel, an interleaved one puts all
        // channels into a single buffer.
        const int planeCount = av.isPlanar(c->sample_fmt) ? settings.channels : 1;
        s.converted.resize(static_cast<size_t>(planeCount));
        s.planes.resize(static_cast<size_t>(planeCount));
        s.sound = av.newStream(s.format, nullptr);
        if (s.sound == nullptr) return fail("out of memory");
        s.sound->time_base = c->time_base;
        // This must follow the opening of the coder, because the headers the coder produces then
        // are copied into the stream along with its settings.
        if (av.parametersFromContext(s.sound->codecpar, c) < 0) return fail("out of memory");
        // The coder's name in the stream's tags, as the ffmpeg command writes it.
        av.dictSet(&s.sound->metadata, "encoder",
                   (std::string(LIBAVCODEC_IDENT " ") + codec->name).c_str(), 0);
    }

    const int io = av.ioOpen(&s.format->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (io < 0) return fail(ErrorText(io));
    s.opened = true;
    AVDictionary* options = nullptr;
    for (const auto& [name, value] : settings.muxerOptions)
        av.dictSet(&options, name.c_str(), value.c_str(), 0);
    const int header = av.writeHeader(s.format, &options);
    av.dictFree(&options);
    if (header < 0) return fail(ErrorText(header));
    // The thread starts only after the last step that can fail and after the header has settled
    // the streams' time bases. The flags are reset before it exists, so they need no lock here.
    if (s.coder != nullptr) {
        soundEnds_ = soundFailed_ = soundAbandoned_ = false;
        soundThread_ = std::thread([this] { CodeSound(); });
    }
    return true;
}

// Writes one coded picture packet, after any sound packets that are ready. The decode and display
// times are both the frame counter, so packets must arrive in display order with no reordered
// frames between them.
bool AvFileWriter::AddVideo(std::span<const uint8_t> packet, bool key) {
    if (failed_ || !state_) return false;
    const Av& av = Library();
    State& s = *state_;
    if (!WriteSoundPackets()) return false;
    AVPacket* p = s.packet;
    p->data = const_cast<uint8_t*>(packet.data());  // copied by the muxer, not changed
    p->size = static_cast<int>(packet.size());
    p->stream_index = s.video->index;
    p->pts = p->dts = static_cast<int64_t>(frames_);
    p->duration = 1;
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    // Converts from frame ticks to the time base the stream has after the header was written. At
    // 50 frames a second and a stream time base of 1/1000 s, frame 3 becomes 60 with a duration of
    // 20.
    av.packetRescale(
        p, {static_cast<int>(settings_.rateDenominator), static_cast<int>(settings_.rateNumerator)},
        s.video->time_base);
    const int written = av.writeFrame(s.format, p);
    av.packetUnref(p);
    if (written < 0) return Fail(ErrorText(written));
    ++frames_;
    return true;
}

// Queues a copy of the samples for the sound thread, waiting when too much is queued, and then
// writes whatever packets that thread has finished. Without a sound stream the samples are ignored
// and the call succeeds.
bool AvFileWriter::AddSamples(std::span<const int16_t> samples) {
    if (failed_ || !state_) return false;
    if (!state_->coder || samples.empty()) return true;
    {
        // The machine runs ahead of the coder by a few seconds of sound at most.
        const size_t mostQueued = size_t{settings_.sampleRate} * size_t(settings_.channels) * 4;
        std::unique_lock<std::mutex> lock(mutex_);
        // A failed sound thread takes nothing more from the queue, so its failure must end this
        // wait too, or the caller would hang.
        samplesTaken_.wait(lock, [&] { return queuedValues_ < mostQueued || soundFailed_; });
        if (soundFailed_) return Fail(soundError_);
        std::vector<int16_t> block;
        // Blocks the sound thread has emptied are used again, keeping their capacity, so a steady
        // run rarely allocates.
        if (!spareBlocks_.empty()) {
            block = std::move(spareBlocks_.back());
            spareBlocks_.pop_back();
        }
        block.assign(samples.begin(), samples.end());
        queuedValues_ += block.size();
        samples_.push_back(std::move(block));
    }
    samplesReady_.notify_one();
    // Packets are collected here as well as in AddVideo, so they do not pile up when samples come
    // without pictures.
    return WriteSoundPackets();
}

// The body of the sound thread. Each block goes through convert into the FIFO, code takes full
// frames out of it for the coder, and drain moves finished packets to the shared queue. The format
// context is left alone here because the caller's thread writes to it. The first error ends the
// loop and is published under the mutex at the end.
void AvFileWriter::CodeSound() {
    const Av& av = Library();
    State& s = *state_;
    const double cpuBefore = host::CpuSeconds(RUSAGE_THREAD);
    std::string error;
    // Hands the coder's packets to the caller's thread, which writes them.
    auto drain = [&]() {
        for (;;) {
            AVPacket* p = av.packetAlloc();
            if (p == nullptr) {
                error = "out of memory";
                return false;
            }
            const int got = av.receivePacket(s.coder, p);
            if (got < 0) {
                av.packetFree(&p);
                // EAGAIN means the coder wants more input before it can give another packet, and
                // EOF that it has been emptied after its end was signalled. Both are normal ways
                // to stop.
                if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
                error = "the " + settings_.soundCodec + " coder failed: " + ErrorText(got);
                return false;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            packets_.push_back(p);
        }
    };
    // Frames of the coder's size from what is converted; with `last`, the rest as a shorter one
    // and the coder's own end.
    auto code = [&](bool last) {
        // With frames of 1024 samples and 2500 in the FIFO, two frames go out and 452 samples stay
        // for the next block; on the last call those 452 go out as a short frame.
        while (av.fifoSize(s.fifo) >= s.frameSamples || (last && av.fifoSize(s.fifo) > 0)) {
            const int count = std::min(av.fifoSize(s.fifo), s.frameSamples);
            // The coder may still hold a reference to the buffers of the frame sent before. This
            // gives the frame new buffers in that case, so filling it does not alter sound yet to
            // be coded.
            if (av.frameMakeWritable(s.frame) < 0) {
                error = "out of memory";
                return false;
            }
            s.frame->nb_samples = count;
            if (av.fifoRead(s.fifo, reinterpret_cast<void**>(s.frame->data), count) != count) {
                error = "the sound could not be buffered";
                return false;
            }
            // Timestamps count samples, so frames of 1024 start at 0, 1024, 2048 and so on.
            s.frame->pts = s.samplesCoded;
            s.samplesCoded += count;
            const int sent = av.sendFrame(s.coder, s.frame);
            if (sent < 0) {
                error = "the " + settings_.soundCodec + " coder failed: " + ErrorText(sent);
                return false;
            }
            if (!drain()) return false;
        }
        if (!last) return true;
        // A null frame tells the coder that no more input follows, and the drain after it collects
        // the packets it held back.
        const int ended = av.sendFrame(s.coder, nullptr);
        if (ended < 0) {
            error = "the " + settings_.soundCodec + " coder failed: " + ErrorText(ended);
            return false;
        }
        return drain();
    };
    // Converts `count` sample frames (none: the resampler's last ones) into the buffer of
    // frames.
    auto convert = [&](const int16_t* samples, int count) {
        // An upper bound that includes samples the resampler still holds from earlier calls, so
        // the output can exceed what the new input alone would give.
        const int room = av.swrOutSamples(s.resampler, count);
        if (room < 0) {
            error = "the sound could not be converted";
            return false;
        }
        // Bytes for one plane. With room for 1000 sample frames, interleaved 16-bit stereo needs
        // 1000 * 2 * 2 = 4000 in its single plane, and planar 32-bit stereo 1000 * 4 = 4000 in
        // each of two.
        const size_t bytes = size_t(room) * size_t(av.bytesPerSample(s.coder->sample_fmt)) *
                             (s.planes.size() == 1 ? size_t(settings_.channels) : 1);
        for (size_t i = 0; i < s.planes.size(); ++i) {
            if (s.converted[i].size() < bytes) s.converted[i].resize(bytes);
            s.planes[i] = s.converted[i].data();
        }
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
        // A null input makes the resampler hand out what it still holds, which happens once, after
        // the last block.
        const int made =
            av.swrConvert(s.resampler, s.planes.data(), room, samples ? in : nullptr, count);
        if (made < 0) {
            error = "the sound could not be converted";
            return false;
        }
        if (made > 0 &&
            av.fifoWrite(s.fifo, reinterpret_cast<void**>(s.planes.data()), made) != made) {
            error = "out of memory";
            return false;
        }
        return true;
    };
    std::deque<std::vector<int16_t>> blocks;
    bool ok = true;
    for (bool ends = false; ok && !ends;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            samplesReady_.wait(lock, [&] { return soundEnds_ || !samples_.empty(); });
            if (soundAbandoned_) return;
            // The end flag is read under the same lock as the swap, so samples queued before
            // Finish set it are in this batch or an earlier one, and none are left behind when the
            // loop ends.
            ends = soundEnds_;
            std::swap(blocks, samples_);
        }
        for (std::vector<int16_t>& block : blocks) {
            // After a failure the remaining blocks are skipped, but they are still returned below
            // so that the queued count stays right.
            if (ok) {
                ok = convert(block.data(), static_cast<int>(block.size()) / settings_.channels) &&
                     code(false);
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::vector<int16_t>& block : blocks) {
                // Values are subtracted only now, so blocks being coded still count against the
                // limit in AddSamples.
                queuedValues_ -= block.size();
                spareBlocks_.push_back(std::move(block));
            }
        }
        // The next swap puts this container in place of the shared queue, so the emptied blocks
        // must be gone by then or they would come back as input.
        blocks.clear();
        samplesTaken_.notify_all();
    }
    // The resampler is emptied before the coder is ended, because its last samples still have to
    // pass through the FIFO.
    if (ok) ok = convert(nullptr, 0) && code(true);
    // Set without the lock, so the value is settled only once this thread has been joined. An
    // abandoned run returns earlier and leaves it as it was.
    cpuSeconds_ = host::CpuSeconds(RUSAGE_THREAD) - cpuBefore;
    if (!ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        soundFailed_ = true;
        soundError_ = error;
        samplesTaken_.notify_all();
    }
}

// Runs on the caller's thread and moves finished sound packets into the file. This is also where a
// failure of the sound thread becomes a failure of the writer.
bool AvFileWriter::WriteSoundPackets() {
    const Av& av = Library();
    State& s = *state_;
    if (s.sound == nullptr) return true;
    std::deque<void*> packets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (soundFailed_) return Fail(soundError_);
        // Taking the whole queue at once keeps the mutex free during file writes, so a slow disk
        // does not hold up the sound thread.
        std::swap(packets, packets_);
    }
    int written = 0;
    for (void* item : packets) {
        auto* p = static_cast<AVPacket*>(item);
        // After a failed write the remaining packets are only freed; the loop goes on because they
        // are owned here once taken from the queue.
        if (written >= 0) {
            p->stream_index = s.sound->index;
            // The coder stamps packets in samples, while the stream may have been given another
            // time base by the header.
            av.packetRescale(p, s.coder->time_base, s.sound->time_base);
            written = av.writeFrame(s.format, p);
        }
        av.packetFree(&p);
    }
    if (written < 0) return Fail(ErrorText(written));
    return true;
}

// Lets the sound thread code everything still queued, then writes its last packets, the trailer
// and the file's buffered bytes, in that order. The state is released whether or not this worked,
// so a second call reports that no file is open.
bool AvFileWriter::Finish(std::string& error) {
    if (!state_) {
        error = "no file is open";
        return false;
    }
    const Av& av = Library();
    State& s = *state_;
    if (soundThread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            soundEnds_ = true;
        }
        samplesReady_.notify_one();
        soundThread_.join();
    }
    // The result can be ignored because a failure is recorded in failed_, which the next test
    // reads. Joining the thread first means no packet can arrive after this call.
    if (!failed_) WriteSoundPackets();
    if (!failed_) {
        const int ended = av.writeTrailer(s.format);
        if (ended < 0) Fail(ErrorText(ended));
    }
    if (s.opened) {
        // Closing flushes what is still buffered, so a write error such as a full disk may first
        // show up here, even after a good trailer.
        const int closed = av.ioClose(&s.format->pb);
        s.opened = false;
        if (closed < 0) Fail(ErrorText(closed));
    }
    const bool ok = !failed_;
    if (!ok) error = error_;
    Close();
    return ok;
}

// Releases everything, and may be called repeatedly or with nothing open. The thread is stopped
// and joined before anything is freed, since it uses the coder, resampler and FIFO without a lock.
// The recorded error and the failed flag are left for the caller, until the next Open resets them.
void AvFileWriter::Close() {
    if (soundThread_.joinable()) {
        {
            // An unfinished file: the sound still queued is not coded.
            std::lock_guard<std::mutex> lock(mutex_);
            soundEnds_ = soundAbandoned_ = true;
        }
        samplesReady_.notify_one();
        soundThread_.join();
    }
    if (!state_) return;
    const Av& av = Library();
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Packets nobody wrote are owned by this queue and have to be freed one by one; clearing
        // the container would drop only the pointers.
        for (void* item : packets_) {
            auto* p = static_cast<AVPacket*>(item);
            av.packetFree(&p);
        }
        packets_.clear();
        samples_.clear();
        queuedValues_ = 0;
    }
    // Still open here means Finish did not get to closing it, so the file has no complete ending
    // and the result of closing no longer matters.
    if (s.opened) av.ioClose(&s.format->pb);
    if (s.format != nullptr) av.formatFree(s.format);
    // The calls that take a pointer's address accept a null pointer behind it, so a state without
    // sound needs no tests for them.
    av.packetFree(&s.packet);
    av.codecFree(&s.coder);
    av.swrFree(&s.resampler);
    if (s.fifo != nullptr) av.fifoFree(s.fifo);
    av.frameFree(&s.frame);
    state_.reset();
}

AvFileWriter::AvFileWriter() = default;

// Defined here, where State is complete, because destroying the owning pointer needs its full
// type. A file not finished by now is abandoned.
AvFileWriter::~AvFileWriter() {
    Close();
}

#else  // built without FFmpeg's headers: never available

// An empty type is enough for the owning pointer to compile; no State is created in this build.
struct AvFileWriter::State {};

bool AvFileWriter::Available(std::string* why) {
    if (why != nullptr) *why = "vgashow was built without FFmpeg's libraries";
    return false;
}

bool AvFileWriter::Open(const AvFileSettings&, std::string& error) {
    error = "vgashow was built without FFmpeg's libraries";
    return false;
}

bool AvFileWriter::AddVideo(std::span<const uint8_t>, bool) {
    return false;
}

bool AvFileWriter::AddSamples(std::span<const int16_t>) {
    return false;
}

bool AvFileWriter::Finish(std::string& error) {
    error = "vgashow was built without FFmpeg's libraries";
    return false;
}

// No file can be opened in this build, so there is no first cause to protect and the latest
// message simply replaces the one before.
bool AvFileWriter::Fail(std::string message) {
    error_ = std::move(message);
    failed_ = true;
    return false;
}

void AvFileWriter::CodeSound() {}

bool AvFileWriter::WriteSoundPackets() {
    return false;
}

void AvFileWriter::Close() {}

AvFileWriter::AvFileWriter() = default;
AvFileWriter::~AvFileWriter() = default;

#endif

}  // namespace host
