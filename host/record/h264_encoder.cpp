#include "host/record/h264_encoder.h"

#if VGASHOW_HAVE_X264
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
extern "C" {
#include <x264.h>
}

#include "host/record/process_library.h"
#endif

namespace host {

#if VGASHOW_HAVE_X264

namespace {

#define VGASHOW_STRING(x) #x
#define VGASHOW_EXPAND(x) VGASHOW_STRING(x)
// The shared object of the x264 whose header this is built with, and its open call, which
// carries the same number (the parameter structure changes with it).
constexpr const char* kLibrary = "libx264.so." VGASHOW_EXPAND(X264_BUILD);
constexpr const char* kOpen = "x264_encoder_open_" VGASHOW_EXPAND(X264_BUILD);

// The calls vgashow makes, found in the library once.
struct X264 {
    decltype(&x264_param_default_preset) paramDefaultPreset = nullptr;
    decltype(&x264_picture_init) pictureInit = nullptr;
    x264_t* (*open)(x264_param_t*) = nullptr;
    decltype(&x264_encoder_encode) encode = nullptr;
    decltype(&x264_encoder_delayed_frames) delayedFrames = nullptr;
    decltype(&x264_encoder_headers) headers = nullptr;
    decltype(&x264_encoder_close) close = nullptr;
    std::string error;  // why it did not load; empty when it did
};

const X264& Library() {
    static X264 x;
    static std::once_flag once;
    std::call_once(once, [] {
        ProcessLibrary library(kLibrary, RTLD_NOW | RTLD_LOCAL, x.error);
        if (!library.Loaded()) return;
        auto find = [&](auto& function, const char* name) { library.Find(function, name); };
        find(x.paramDefaultPreset, "x264_param_default_preset");
        find(x.pictureInit, "x264_picture_init");
        find(x.open, kOpen);
        find(x.encode, "x264_encoder_encode");
        find(x.delayedFrames, "x264_encoder_delayed_frames");
        find(x.headers, "x264_encoder_headers");
        find(x.close, "x264_encoder_close");
    });
    return x;
}

// Appends the coded units of one frame: x264 lays them out one after another in one buffer.
void AppendUnits(const x264_nal_t* units, int count, int bytes, bool key, CodedFrames& out) {
    if (count <= 0 || bytes <= 0) return;
    out.Append({units[0].p_payload, static_cast<size_t>(bytes)}, key);
}

}  // namespace

bool H264Encoder::Available(std::string* why) {
    const X264& x = Library();
    if (why != nullptr) *why = x.error;
    return x.error.empty();
}

bool H264Encoder::Open(const H264Settings& settings, std::string& error) {
    workers_.reset();
    const X264& x = Library();
    if (!x.error.empty()) {
        error = x.error;
        return false;
    }
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 != 0 ||
        settings.height % 2 != 0) {
        error = "a picture of odd size cannot be coded as 4:2:0";
        return false;
    }
    settings_ = settings;
    settings_.segmentFrames = std::max(settings.segmentFrames, 2);
    auto* p = new x264_param_t;
    delete static_cast<x264_param_t*>(parameters_);
    parameters_ = p;
    // The fastest preset: these frames (flat colours, most of a frame unchanged from the one
    // before) leave little for slower searches to find.
    if (x.paramDefaultPreset(p, "ultrafast", nullptr) != 0) {
        error = "x264 does not know its ultrafast preset";
        return false;
    }
    p->i_log_level = X264_LOG_ERROR;
    p->i_threads = 1;  // segments side by side instead
    p->i_width = settings.width;
    p->i_height = settings.height;
    p->i_csp = X264_CSP_I420;
    p->vui.i_sar_width = settings.sarNumerator;
    p->vui.i_sar_height = settings.sarDenominator;
    // A steady frame rate, every frame at its own moment.
    p->b_vfr_input = 0;
    p->i_fps_num = settings.rateNumerator;
    p->i_fps_den = settings.rateDenominator;
    p->i_timebase_num = settings.rateDenominator;
    p->i_timebase_den = settings.rateNumerator;
    // Each segment is one run of frames after its key frame.
    p->i_keyint_max = settings_.segmentFrames;
    // One quantiser throughout: a constant rate factor would have x264 work out each frame's
    // cost on a half-size copy first, a fifth of its time here, and these frames come out
    // better and steadier for a little more size at a fixed one (with the built-in show, at
    // quantiser 12 against a rate factor of 16: mean squared error 0.059 against 0.086, the
    // worst frame 0.24 against 1.18, 1.24 MB of picture against 0.93 MB).
    p->analyse.b_mb_info = 1;  // the frames' unchanged macroblocks, told in each picture
    p->rc.i_rc_method = X264_RC_CQP;
    p->rc.i_qp_constant = settings.quantiser;
    // A byte stream with its parameter sets in it, as ffmpeg's raw H.264 reader takes it.
    p->b_annexb = 1;
    p->b_repeat_headers = 1;
    // x264 checks the settings when it opens: once here, so that a refusal comes before the run.
    x264_param_t trial = *p;
    x264_t* encoder = x.open(&trial);
    if (encoder == nullptr) {
        error = "x264 refused the recording's settings";
        return false;
    }
    headers_.clear();
    x264_nal_t* units = nullptr;
    int count = 0;
    if (x.headers(encoder, &units, &count) >= 0) {
        for (int i = 0; i < count; ++i) {
            if (units[i].i_type == NAL_SPS || units[i].i_type == NAL_PPS) {
                headers_.insert(headers_.end(), units[i].p_payload,
                                units[i].p_payload + units[i].i_payload);
            }
        }
    }
    x.close(encoder);
    pairBytes_ = size_t(settings.width) * 3;  // two lines of Y, a line each of Cb and Cr
    framesIn_ = framesOut_ = 0;
    cpuSeconds_ = 0;
    filling_ = Segment{};
    const int threads = std::max(settings.threads, 1);
    workers_ = std::make_unique<OrderedWorkers<Segment>>(
        threads, [this](Segment& segment) { return Code(segment); }, static_cast<size_t>(threads));
    return true;
}

bool H264Encoder::Encode(std::span<const uint8_t> planes, std::span<const uint16_t> changedPairs,
                         CodedFrames& out) {
    const size_t luma = size_t(settings_.width) * size_t(settings_.height);
    if (!workers_ || planes.size() != luma * 3 / 2) return false;
    const size_t pairCount = size_t(settings_.height) / 2;
    Segment& s = filling_;
    if (s.frames == 0) {
        s.first.assign(planes.begin(), planes.end());
    } else {
        const uint8_t* y = planes.data();
        const uint8_t* cb = y + luma;
        const uint8_t* cr = cb + luma / 4;
        const size_t width = size_t(settings_.width);
        for (const uint16_t pair : changedPairs) {
            if (pair >= pairCount) return false;
            s.pairs.push_back(pair);
            s.lines.insert(s.lines.end(), y + pair * 2 * width, y + (pair * 2 + 2) * width);
            s.lines.insert(s.lines.end(), cb + pair * width / 2, cb + (pair + 1) * width / 2);
            s.lines.insert(s.lines.end(), cr + pair * width / 2, cr + (pair + 1) * width / 2);
        }
        s.changes.push_back(static_cast<uint32_t>(s.pairs.size()));
    }
    ++s.frames;
    ++framesIn_;
    constexpr size_t kMostKeptBytes = 8 << 20;
    if (s.frames >= uint64_t(settings_.segmentFrames) || s.lines.size() >= kMostKeptBytes) {
        return Submit(out);
    }
    return true;
}

bool H264Encoder::Submit(CodedFrames& out) {
    Segment next;
    if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
    }
    next.changes.clear();
    next.pairs.clear();
    next.lines.clear();
    next.coded.Clear();
    next.frames = 0;
    std::swap(next, filling_);
    return workers_->Add(std::move(next), [&](Segment& done) { TakeCoded(done, out); });
}

void H264Encoder::TakeCoded(Segment& done, CodedFrames& out) {
    out.Append(done.coded);
    framesOut_ += done.coded.frames.size();
    spare_.push_back(std::move(done));
}

bool H264Encoder::Code(Segment& segment) {
    const X264& x = Library();
    x264_param_t p = *static_cast<const x264_param_t*>(parameters_);
    x264_t* encoder = x.open(&p);
    if (encoder == nullptr) return false;
    // The frame being coded, rebuilt from the segment's first and the lines each changed.
    thread_local std::vector<uint8_t> planes;
    planes = segment.first;
    const size_t width = size_t(settings_.width);
    const size_t luma = width * size_t(settings_.height);
    uint8_t* y = planes.data();
    uint8_t* cb = y + luma;
    uint8_t* cr = cb + luma / 4;
    x264_picture_t in;
    x.pictureInit(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = y;
    in.img.plane[1] = cb;
    in.img.plane[2] = cr;
    in.img.i_stride[0] = settings_.width;
    in.img.i_stride[1] = in.img.i_stride[2] = settings_.width / 2;
    bool ok = true;
    auto code = [&](x264_picture_t* picture) {
        x264_picture_t coded;
        x264_nal_t* units = nullptr;
        int count = 0;
        const int bytes = x.encode(encoder, &units, &count, picture, &coded);
        if (bytes < 0) ok = false;
        AppendUnits(units, count, bytes, coded.b_keyframe != 0, segment.coded);
    };
    // x264 is told which macroblocks are the same as in the frame before: it passes over them
    // (a skip, the frame before's pixels) instead of searching each again, and most of a
    // show's frames change a few lines or nothing.
    const size_t columns = (width + 15) / 16;
    const size_t rows = (size_t(settings_.height) + 15) / 16;
    size_t pair = 0;
    const uint8_t* lines = segment.lines.data();
    for (uint64_t frame = 0; ok && frame < segment.frames; ++frame) {
        uint8_t* constant = nullptr;
        if (frame > 0) {
            constant = static_cast<uint8_t*>(std::malloc(columns * rows));
            if (constant == nullptr) {
                ok = false;
                break;
            }
            std::memset(constant, X264_MBINFO_CONSTANT, columns * rows);
            for (const size_t end = segment.changes[frame - 1]; pair < end; ++pair) {
                const size_t at = segment.pairs[pair];
                uint8_t* row = constant + at * 2 / 16 * columns;
                // A macroblock changes where its 16 pixels of either line, or its 8 of chroma,
                // do.
                const uint8_t* newY = lines;
                const uint8_t* newCb = lines + 2 * width;
                const uint8_t* newCr = newCb + width / 2;
                const uint8_t* oldY = y + at * 2 * width;
                const uint8_t* oldCb = cb + at * width / 2;
                const uint8_t* oldCr = cr + at * width / 2;
                for (size_t column = 0; column < columns; ++column) {
                    if (row[column] == 0) continue;
                    const size_t x0 = column * 16;
                    const size_t n = std::min<size_t>(16, width - x0);
                    if (std::memcmp(newY + x0, oldY + x0, n) != 0 ||
                        std::memcmp(newY + width + x0, oldY + width + x0, n) != 0 ||
                        std::memcmp(newCb + x0 / 2, oldCb + x0 / 2, (n + 1) / 2) != 0 ||
                        std::memcmp(newCr + x0 / 2, oldCr + x0 / 2, (n + 1) / 2) != 0) {
                        row[column] = 0;
                    }
                }
                std::memcpy(y + at * 2 * width, lines, 2 * width);
                std::memcpy(cb + at * width / 2, lines + 2 * width, width / 2);
                std::memcpy(cr + at * width / 2, lines + 2 * width + width / 2, width / 2);
                lines += pairBytes_;
            }
        }
        // The first frame of a segment is a key frame: the segments join as one stream.
        in.i_type = frame == 0 ? X264_TYPE_IDR : X264_TYPE_AUTO;
        in.i_pts = static_cast<int64_t>(frame);
        in.prop.mb_info = constant;  // x264 frees it when done with the frame
        in.prop.mb_info_free = constant != nullptr ? std::free : nullptr;
        code(&in);
    }
    while (ok && x.delayedFrames(encoder) > 0) code(nullptr);
    x.close(encoder);
    return ok && segment.coded.frames.size() == segment.frames;
}

bool H264Encoder::Finish(CodedFrames& out) {
    if (!workers_) return false;
    bool ok = filling_.frames == 0 || Submit(out);
    ok = workers_->Finish([&](Segment& done) { TakeCoded(done, out); }) && ok;
    cpuSeconds_ = workers_->CpuSeconds();
    workers_.reset();
    return ok && framesOut_ == framesIn_;
}

H264Encoder::~H264Encoder() {
    workers_.reset();  // the workers are done with the settings before they go
    delete static_cast<x264_param_t*>(parameters_);
}

#else  // built without x264's header: never available

bool H264Encoder::Available(std::string* why) {
    if (why != nullptr) *why = "vgashow was built without libx264";
    return false;
}

bool H264Encoder::Open(const H264Settings&, std::string& error) {
    error = "vgashow was built without libx264";
    return false;
}

bool H264Encoder::Encode(std::span<const uint8_t>, std::span<const uint16_t>, CodedFrames&) {
    return false;
}

bool H264Encoder::Finish(CodedFrames&) {
    return false;
}

bool H264Encoder::Submit(CodedFrames&) {
    return false;
}

void H264Encoder::TakeCoded(Segment&, CodedFrames&) {}

bool H264Encoder::Code(Segment&) {
    return false;
}

H264Encoder::~H264Encoder() = default;

#endif

}  // namespace host
