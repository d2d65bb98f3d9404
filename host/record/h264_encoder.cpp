#include "host/record/h264_encoder.h"

#if VGASHOW_HAVE_X264
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
extern "C" {
#include <x264.h>
}
#endif

namespace host {

#if VGASHOW_HAVE_X264

namespace {

// The threads of this process, by their ids.
std::vector<int> ThreadIds() {
    std::vector<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (const int id = std::atoi(entry->d_name); id > 0) ids.push_back(id);
        }
        closedir(dir);
    }
    return ids;
}

// The CPU seconds (user and system) thread `id` of this process has used; 0 once it is gone.
double ThreadCpuSeconds(int id) {
    const std::string path = "/proc/self/task/" + std::to_string(id) + "/stat";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // After the name in parentheses (which may hold spaces): the state, then fields 4 on;
    // user and system time are fields 14 and 15, in clock ticks.
    const char* after = read ? std::strrchr(line, ')') : nullptr;
    if (after == nullptr) return 0;
    unsigned long long user = 0, system = 0;
    if (std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2) {
        return 0;
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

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
    decltype(&x264_encoder_close) close = nullptr;
    std::string error;  // why it did not load; empty when it did
};

const X264& Library() {
    static X264 x;
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept loaded for the life of the process: encoders may be open on other threads.
        void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            x.error = why ? why : std::string("cannot load ") + kLibrary;
            return;
        }
        auto find = [&](auto& function, const char* name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            if (function == nullptr && x.error.empty()) {
                x.error = std::string(kLibrary) + " has no " + name;
            }
        };
        find(x.paramDefaultPreset, "x264_param_default_preset");
        find(x.pictureInit, "x264_picture_init");
        find(x.open, kOpen);
        find(x.encode, "x264_encoder_encode");
        find(x.delayedFrames, "x264_encoder_delayed_frames");
        find(x.close, "x264_encoder_close");
    });
    return x;
}

// Appends the coded units of one frame: x264 lays them out one after another in one buffer.
void AppendUnits(const x264_nal_t* units, int count, int bytes, std::vector<uint8_t>& out) {
    if (count <= 0 || bytes <= 0) return;
    const uint8_t* start = units[0].p_payload;
    out.insert(out.end(), start, start + bytes);
}

}  // namespace

bool H264Encoder::Available(std::string* why) {
    const X264& x = Library();
    if (why != nullptr) *why = x.error;
    return x.error.empty();
}

bool H264Encoder::Open(const H264Settings& settings, std::string& error) {
    Close();
    const X264& x = Library();
    if (!x.error.empty()) {
        error = x.error;
        return false;
    }
    settings_ = settings;
    x264_param_t p;
    // The fastest preset: these frames (flat colours, most of a frame unchanged from the one
    // before) leave little for slower searches to find.
    if (x.paramDefaultPreset(&p, "ultrafast", nullptr) != 0) {
        error = "x264 does not know its ultrafast preset";
        return false;
    }
    p.i_log_level = X264_LOG_ERROR;
    p.i_threads = settings.threads;
    p.i_width = settings.width;
    p.i_height = settings.height;
    p.i_csp = X264_CSP_I420;
    p.vui.i_sar_width = settings.sarNumerator;
    p.vui.i_sar_height = settings.sarDenominator;
    // A steady frame rate, every frame at its own moment.
    p.b_vfr_input = 0;
    p.i_fps_num = settings.rateNumerator;
    p.i_fps_den = settings.rateDenominator;
    p.i_timebase_num = settings.rateDenominator;
    p.i_timebase_den = settings.rateNumerator;
    // One quantiser throughout: a constant rate factor would have x264 work out each frame's
    // cost on a half-size copy first, a fifth of its time here, and these frames come out
    // better and steadier for a little more size at a fixed one (with the built-in show, at
    // quantiser 12 against a rate factor of 16: mean squared error 0.059 against 0.086, the
    // worst frame 0.24 against 1.18, 1.24 MB of picture against 0.93 MB).
    p.rc.i_rc_method = X264_RC_CQP;
    p.rc.i_qp_constant = settings.quantiser;
    // A byte stream with its parameter sets in it, as ffmpeg's raw H.264 reader takes it.
    p.b_annexb = 1;
    p.b_repeat_headers = 1;
    // x264's own threads are the ones its opening starts: their CPU time is read before it
    // ends them.
    const std::vector<int> before = ThreadIds();
    auto* encoder = x.open(&p);
    codingThreads_.clear();
    for (const int id : ThreadIds()) {
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            codingThreads_.push_back(id);
        }
    }
    if (encoder == nullptr) {
        error = "x264 refused the recording's settings";
        return false;
    }
    encoder_ = encoder;
    framesIn_ = framesOut_ = 0;
    // A few frames wait for the feeding thread while x264 is busy: enough to ride out its
    // uneven pace, few enough to keep memory small.
    constexpr size_t kMostWaiting = 8;
    feeder_ = std::make_unique<OrderedWorkers<Job>>(
        1, [this](Job& job) { return Code(job); }, kMostWaiting);
    return true;
}

bool H264Encoder::Encode(std::span<const uint8_t> planes, std::vector<uint8_t>& out) {
    const size_t luma = size_t(settings_.width) * size_t(settings_.height);
    if (!feeder_ || planes.size() != luma * 3 / 2) return false;
    // The planes' buffers go round: a new one for each frame would be new pages of memory,
    // each faulted in.
    Job job;
    if (!spare_.empty()) {
        job = std::move(spare_.back());
        spare_.pop_back();
    }
    job.planes.assign(planes.begin(), planes.end());
    job.coded.clear();
    return feeder_->Add(std::move(job), [&](Job& done) {
        out.insert(out.end(), done.coded.begin(), done.coded.end());
        spare_.push_back(std::move(done));
    });
}

bool H264Encoder::Code(Job& job) {
    const size_t luma = size_t(settings_.width) * size_t(settings_.height);
    const X264& x = Library();
    x264_picture_t in;
    x.pictureInit(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    uint8_t* y = job.planes.data();
    in.img.plane[0] = y;
    in.img.plane[1] = y + luma;
    in.img.plane[2] = y + luma + luma / 4;
    in.img.i_stride[0] = settings_.width;
    in.img.i_stride[1] = in.img.i_stride[2] = settings_.width / 2;
    in.i_pts = static_cast<int64_t>(framesIn_);
    x264_picture_t coded;
    x264_nal_t* units = nullptr;
    int count = 0;
    const int bytes = x.encode(static_cast<x264_t*>(encoder_), &units, &count, &in, &coded);
    if (bytes < 0) return false;
    ++framesIn_;
    if (bytes > 0) ++framesOut_;
    AppendUnits(units, count, bytes, job.coded);
    return true;
}

bool H264Encoder::Finish(std::vector<uint8_t>& out) {
    if (encoder_ == nullptr || !feeder_) return false;
    const bool fed = feeder_->Finish(
        [&](Job& done) { out.insert(out.end(), done.coded.begin(), done.coded.end()); });
    cpuSeconds_ = feeder_->CpuSeconds();
    feeder_.reset();
    if (!fed) {
        Close();
        return false;
    }
    const X264& x = Library();
    auto* encoder = static_cast<x264_t*>(encoder_);
    bool ok = true;
    while (ok && x.delayedFrames(encoder) > 0) {
        x264_picture_t coded;
        x264_nal_t* units = nullptr;
        int count = 0;
        const int bytes = x.encode(encoder, &units, &count, nullptr, &coded);
        if (bytes < 0) ok = false;
        if (bytes > 0) ++framesOut_;
        AppendUnits(units, count, bytes, out);
    }
    for (const int id : codingThreads_) cpuSeconds_ += ThreadCpuSeconds(id);
    Close();
    return ok && framesOut_ == framesIn_;
}

void H264Encoder::Close() {
    feeder_.reset();  // the feeding thread is done with x264 before it closes
    if (encoder_ != nullptr) Library().close(static_cast<x264_t*>(encoder_));
    encoder_ = nullptr;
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

bool H264Encoder::Encode(std::span<const uint8_t>, std::vector<uint8_t>&) {
    return false;
}

bool H264Encoder::Code(Job&) {
    return false;
}

bool H264Encoder::Finish(std::vector<uint8_t>&) {
    return false;
}

void H264Encoder::Close() {}

#endif

H264Encoder::~H264Encoder() {
    Close();
}

}  // namespace host
