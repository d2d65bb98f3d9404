/*
 * Encodes a recording in several ffmpeg processes at once and has one more put their chunk files
 * together in frame order. AddFrame, on the caller's thread, copies a picture into the queue of
 * the worker whose turn it is; that worker's thread, in Feed, converts it if needed and writes it
 * to its own ffmpeg. Finish lets the queues run empty, joins the threads and only then sends the
 * chunk names to the joining process. Start must come first. A worker's mutex guards its queue and
 * flags, and the error text and the buffer pool have a mutex each.
 */
#include "host/record_parallel.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

namespace host {

// One encoder's queue, thread and current ffmpeg. The mutex covers the queue and the three flags,
// and `changed` serves both directions: new frames or an end for the thread, free room or a dead
// thread for AddFrame. Finish reads cpuSeconds without the lock, which holds only because it joins
// the thread first.
struct ParallelEncoder::Worker {
    int index = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> queue;
    bool ended = false;    // no more frames will come
    bool aborted = false;  // stop at once
    bool dead = false;     // the thread has stopped taking frames
    // Owned by the thread.
    pid_t pid = -1;
    int input = -1;
    int generation = 0;
    uint64_t framesInProcess = 0;
    double cpuSeconds = 0;
};

namespace {

// Opens a pipe whose reading end becomes a child's standard input; both ends close on exec,
// so no other child holds the writing end open.
bool OpenPipe(int fds[2], std::string& error) {
    if (pipe2(fds, O_CLOEXEC) == 0) return true;
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
}

}  // namespace

ParallelEncoder::ParallelEncoder() = default;

ParallelEncoder::~ParallelEncoder() {
    Abandon();
}

int ParallelEncoder::EncoderCount(const RecordSettings& settings) {
    if (settings.encoderThreads > 0) return settings.encoderThreads;
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // On 8 cores this gives 7 encoders. hardware_concurrency() may return 0 when the number is
    // unknown; the lower bound then still leaves one encoder.
    return std::max(1, cores - 1);
}

bool ParallelEncoder::Start(const RecordSettings& settings, const std::string& workDir,
                            const std::string& audioPath, bool withAudio, const std::string& output,
                            std::string& error) {
    // The worker threads read these fields without a lock, so they must be set before the first
    // thread starts and stay unchanged while any of them runs.
    settings_ = settings;
    workDir_ = workDir;
    audioPath_ = audioPath;
    output_ = output;
    // A write to an encoder that has died must come back as an error, not end vgashow.
    signal(SIGPIPE, SIG_IGN);
    if (!StartJoin(withAudio, error)) return false;
    const int count = EncoderCount(settings);
    for (int i = 0; i < count; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->index = i;
        workers_.push_back(std::move(worker));
    }
    for (auto& worker : workers_) {
        Worker* w = worker.get();
        w->thread = std::thread([this, w] { Feed(*w); });
    }
    return true;
}

bool ParallelEncoder::StartJoin(bool withAudio, std::string& error) {
    int fds[2];
    if (!OpenPipe(fds, error)) return false;
    join_ = Spawn(settings_.ffmpeg, JoinArguments(settings_, audioPath_, withAudio, output_),
                  fds[0], error);
    // The child has its own copy of the reading end. Were this one left open, a write after the
    // child's death would fill the pipe and block instead of failing.
    close(fds[0]);
    if (join_ < 0) {
        close(fds[1]);
        return false;
    }
    joinInput_ = fds[1];
    joinHasAudio_ = withAudio;
    return true;
}

// Works out the name that the chunk's encoder gave its file; it must agree with the pattern built
// in Feed. With 3 encoders, chunk 1000 belongs to encoder 1 (1000 % 3) as its chunk 333, which is
// number 77 of that encoder's second process (333 = 256 + 77): chunk-001-00001-000077.mkv.
std::string ParallelEncoder::ChunkFile(uint64_t chunk) const {
    const uint64_t n = workers_.size();
    const uint64_t own = chunk / n;  // the chunk's place among its encoder's chunks
    char name[64];
    std::snprintf(name, sizeof name, "/chunk-%03llu-%05llu-%06llu.mkv",
                  static_cast<unsigned long long>(chunk % n),
                  static_cast<unsigned long long>(own / kChunksPerProcess),
                  static_cast<unsigned long long>(own % kChunksPerProcess));
    return workDir_ + name;
}

void ParallelEncoder::FailWith(const std::string& message) {
    std::lock_guard lock(errorMutex_);
    // Several workers can fail one after another; the first message is kept.
    if (!failed_) error_ = message;
    failed_ = true;
}

// A reused buffer still holds an old picture, so the caller must overwrite all of it. New buffers
// are made only when the pool is empty, so their number follows the frames in flight and not the
// length of the recording.
std::vector<uint8_t> ParallelEncoder::TakeBuffer() {
    std::lock_guard lock(poolMutex_);
    if (pool_.empty()) return std::vector<uint8_t>(Recorder::kFrameBytes);
    std::vector<uint8_t> buffer = std::move(pool_.back());
    pool_.pop_back();
    return buffer;
}

void ParallelEncoder::ReturnBuffer(std::vector<uint8_t> buffer) {
    std::lock_guard lock(poolMutex_);
    pool_.push_back(std::move(buffer));
}

bool ParallelEncoder::AddFrame(std::span<const uint8_t> rgb) {
    if (failed_ || workers_.empty()) return false;
    if (rgb.size() != Recorder::kFrameBytes) {
        FailWith("a frame of the wrong size reached the recorder");
        return false;
    }
    // Frames 0 to 7 go to worker 0 and 8 to 15 to worker 1; with 3 workers, frame 24 is back at
    // worker 0. ChunkFile relies on this same dealing.
    Worker& w = *workers_[(frames_ / kChunkFrames) % workers_.size()];
    std::vector<uint8_t> buffer = TakeBuffer();
    std::copy(rgb.begin(), rgb.end(), buffer.begin());
    {
        std::unique_lock lock(w.mutex);
        // Without the check of `dead`, a full queue whose thread has ended would keep the caller
        // waiting for ever.
        w.changed.wait(lock, [&] { return w.queue.size() < kQueueFrames || w.dead; });
        if (w.dead) return false;
        w.queue.push_back(std::move(buffer));
    }
    w.changed.notify_all();
    ++frames_;
    return true;
}

// The body of a worker's thread: takes frames until the queue is empty after `ended`, or until an
// abort or an error. An ffmpeg is started only with a frame in hand, so a worker that gets no
// frame starts none, and a replacement always has something to encode.
void ParallelEncoder::Feed(Worker& w) {
    const bool bgr0 = PipesBgr0(settings_);
    std::vector<uint8_t> converted(bgr0 ? size_t{Recorder::kFrameWidth} * Recorder::kFrameHeight * 4
                                        : 0);
    const uint64_t framesPerProcess = uint64_t{kChunkFrames} * kChunksPerProcess;
    std::string error;
    // The pipe is closed before the wait because ffmpeg finishes its last file only when its input
    // ends; the other way round both would wait for each other. With no process running it
    // succeeds, which is the case before the first frame.
    auto endProcess = [&]() {
        if (w.input >= 0) close(w.input);
        w.input = -1;
        if (w.pid < 0) return true;
        const pid_t pid = w.pid;
        w.pid = -1;
        return Wait(pid, settings_.ffmpeg, w.cpuSeconds, error);
    };
    auto startProcess = [&]() {
        char pattern[64];
        std::snprintf(pattern, sizeof pattern, "/chunk-%03d-%05d-%%06d.mkv", w.index, w.generation);
        int fds[2];
        if (!OpenPipe(fds, error)) return false;
        w.pid = Spawn(settings_.ffmpeg, ChunkEncodeArguments(settings_, workDir_ + pattern), fds[0],
                      error);
        close(fds[0]);
        if (w.pid < 0) {
            close(fds[1]);
            return false;
        }
        w.input = fds[1];
        // 1 MiB takes a whole RGB frame (720 x 400 x 3 = 864000 bytes) in one go. The result is
        // not checked, since a smaller pipe only makes the writes block more often.
        fcntl(w.input, F_SETPIPE_SZ, 1 << 20);
        ++w.generation;
        w.framesInProcess = 0;
        return true;
    };
    bool ok = true;
    for (;;) {
        std::vector<uint8_t> frame;
        {
            std::unique_lock lock(w.mutex);
            w.changed.wait(lock, [&] { return !w.queue.empty() || w.ended || w.aborted; });
            // An abort drops the frames still queued, while `ended` alone lets them be written
            // first: the loop leaves on an empty queue only.
            if (w.aborted || w.queue.empty()) break;
            frame = std::move(w.queue.front());
            w.queue.pop_front();
        }
        w.changed.notify_all();
        // After 256 chunks of 8 frames, 2048 in all, the next frame goes to a fresh process. The
        // old one is waited for first, so a failure in its last chunks is noticed here.
        if (w.pid < 0 || w.framesInProcess == framesPerProcess) {
            if (!endProcess() || !startProcess()) {
                ok = false;
                break;
            }
        }
        std::span<const uint8_t> bytes = frame;
        if (bgr0) {
            RgbToBgr0(frame, converted);
            bytes = converted;
        }
        const bool written = WriteAll(w.input, bytes.data(), bytes.size());
        ReturnBuffer(std::move(frame));
        if (!written) {
            error = "ffmpeg stopped taking frames (see its message above)";
            ok = false;
            break;
        }
        ++w.framesInProcess;
    }
    bool aborted;
    {
        std::lock_guard lock(w.mutex);
        aborted = w.aborted;
        // Set under the lock, so that AddFrame cannot test the flag and then miss the notification
        // that follows.
        w.dead = true;
    }
    w.changed.notify_all();
    if (aborted || !ok) {
        if (w.input >= 0) close(w.input);
        w.input = -1;
        if (w.pid > 0) {
            kill(w.pid, SIGTERM);
            std::string ignored;
            Wait(w.pid, settings_.ffmpeg, w.cpuSeconds, ignored);
            w.pid = -1;
        }
    } else if (!endProcess()) {
        ok = false;
    }
    // An abort is asked for and is no failure. The message is stored before the thread ends, so
    // Finish finds it after the join.
    if (!ok && !aborted) FailWith(error);
}

bool ParallelEncoder::Finish(bool withAudio, std::string& error) {
    // Every worker is told to end before any is joined, so the encoders empty their queues side by
    // side and not one after another.
    for (auto& worker : workers_) {
        {
            std::lock_guard lock(worker->mutex);
            worker->ended = true;
        }
        worker->changed.notify_all();
    }
    for (auto& worker : workers_) {
        if (worker->thread.joinable()) worker->thread.join();
        cpuSeconds_ += worker->cpuSeconds;
    }
    if (failed_) {
        std::lock_guard lock(errorMutex_);
        error = error_;
        Abandon();
        return false;
    }
    if (withAudio != joinHasAudio_) {
        // The sound stream the joining ffmpeg expects is not there after all.
        if (joinInput_ >= 0) close(joinInput_);
        joinInput_ = -1;
        // This process has been sent no chunk names yet, so replacing it loses no encoded work.
        kill(join_, SIGTERM);
        std::string ignored;
        Wait(join_, settings_.ffmpeg, cpuSeconds_, ignored);
        join_ = -1;
        if (!StartJoin(withAudio, error)) return false;
    }
    std::string list = "ffconcat version 1.0\n";
    // Rounded up, as the last chunk may be short: 17 frames make 3 chunks, the third with a single
    // frame.
    const uint64_t chunks = (frames_ + kChunkFrames - 1) / kChunkFrames;
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
        // The work directory's name is vgashow's own: no quote to escape in it.
        list += "file 'file:" + ChunkFile(chunk) + "'\n";
    }
    const bool sent =
        WriteAll(joinInput_, reinterpret_cast<const uint8_t*>(list.data()), list.size());
    // The end of the input is what ends the list, so the pipe must be closed before waiting for
    // the process.
    close(joinInput_);
    joinInput_ = -1;
    const pid_t pid = join_;
    join_ = -1;
    std::string waitError;
    const bool joined = Wait(pid, settings_.ffmpeg, cpuSeconds_, waitError);
    if (!sent || !joined) {
        error = joined ? "ffmpeg stopped reading the list of chunks" : waitError;
        return false;
    }
    return true;
}

// Can be called again, or after Finish: whatever has ended is marked as gone and is skipped. The
// threads are joined before the workers are destroyed, because each thread works on its Worker
// through a plain pointer.
void ParallelEncoder::Abandon() {
    for (auto& worker : workers_) {
        {
            std::lock_guard lock(worker->mutex);
            worker->aborted = true;
        }
        worker->changed.notify_all();
    }
    for (auto& worker : workers_) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    workers_.clear();
    if (joinInput_ >= 0) close(joinInput_);
    joinInput_ = -1;
    if (join_ > 0) {
        kill(join_, SIGTERM);
        std::string ignored;
        Wait(join_, settings_.ffmpeg, cpuSeconds_, ignored);
        join_ = -1;
    }
}

}  // namespace host
