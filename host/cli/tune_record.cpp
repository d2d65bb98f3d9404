#include "host/cli/tune_record.h"

#include <adplug/adplug.h>
#include <adplug/fprovide.h>
#include <adplug/opl.h>
#include <binstr.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>

#include "machine/core/machine.h"
#include "machine/firmware/fm_resident.h"
#include "pc/fm_driver_calls.h"
#include "pc/pc.h"
#include "pc/pc_devices.h"
#include "show/payload.h"

namespace host {

namespace {

constexpr double kLongestOwnLength = 600;  // a tune that has not ended by then reports no end
constexpr double kFastestRefresh = 10000;  // calls a second; a player asking more gets this
constexpr size_t kMostWrites = 8u << 20;   // register writes kept of one tune
constexpr uint8_t kDriverVector = pc::kFirstFmDriverVector;

// libadplug's chip, replaced by a log of what is written to it, timed by the player's calls.
class RecordingOpl final : public Copl {
  public:
    explicit RecordingOpl(std::vector<authoring::OplWrite>& writes) : writes_(writes) {
        currType = TYPE_OPL3;  // players that can use the second bank say so, and are counted
    }
    void write(int reg, int val) override {
        if (writes_.size() >= kMostWrites) {
            full_ = true;
            return;
        }
        writes_.push_back({now, static_cast<uint16_t>((reg & 0xFF) | (currChip == 1 ? 0x100 : 0)),
                           static_cast<uint8_t>(val)});
    }
    void init() override {}
    bool Full() const { return full_; }
    double now = 0;

  private:
    std::vector<authoring::OplWrite>& writes_;
    bool full_ = false;
};

// The reason a second file is not read: its size.
std::string TooLarge(const std::string& name, uint64_t size) {
    return name + " is " + std::to_string(size >> 10) + " KB, larger than an instrument file is";
}

// A file named `name` in `folder`, the name as it stands or else in any case (DOS names
// written in capitals), read whole: a regular file, not a link, of at most kLargestCompanion
// bytes. False with the reason in `why` ("" when there is none of that name).
bool ReadCompanion(const std::string& folder, const std::string& name, std::vector<uint8_t>& bytes,
                   std::string& why) {
    why.clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    std::string found;
    while (const dirent* e = readdir(dir)) {
        if (name == e->d_name) {
            found = name;
            break;
        }
        if (found.empty() && strcasecmp(name.c_str(), e->d_name) == 0) found = e->d_name;
    }
    const int fd = found.empty() ? -1
                                 : openat(dirfd(dir), found.c_str(),
                                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    closedir(dir);
    if (found.empty()) return false;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        why = found + " is not a plain file (a link, a folder or a device)";
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kLargestCompanion) {
        close(fd);
        why = TooLarge(found, static_cast<uint64_t>(st.st_size));
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(at);
    return true;
}

// The file of `given` named `name`, the name as it stands or else in any case; null when none is.
const GivenFile* FindGiven(std::span<const GivenFile> given, const std::string& name) {
    const GivenFile* found = nullptr;
    for (const GivenFile& file : given) {
        if (file.name == name) return &file;
        if (found == nullptr && strcasecmp(file.name.c_str(), name.c_str()) == 0) found = &file;
    }
    return found;
}

// The tune's own bytes under its own name, and a second file that its player asks for beside it
// (an instrument bank: KSM's insts.dat, a Sierra tune's patch.003, the .ins of an AdLib Tracker
// song, the .snd or .bnk of an AdLib Visual Composer one) from the tune's own folder only: a
// plain name, no path. Without a folder (a page), from the files given with the tune.
class TuneFiles final : public CFileProvider {
  public:
    TuneFiles(std::span<const uint8_t> data, std::string name, std::string folder,
              std::span<const GivenFile> given)
        : data_(data.begin(), data.end()),
          name_(std::move(name)),
          folder_(std::move(folder)),
          given_(given) {}
    binistream* open(std::string filename) const override {
        if (filename == name_) return Stream(data_);
        const bool plain = !filename.empty() && filename != "." && filename != ".." &&
                           filename.find_first_of("/\\") == std::string::npos &&
                           filename.size() <= 255;
        if (!plain || companions_.size() >= kMostCompanions) return nullptr;
        std::vector<uint8_t> bytes;
        std::string why;
        if (folder_.empty() ? !TakeGiven(filename, bytes, why)
                            : !ReadCompanion(folder_, filename, bytes, why)) {
            if (missing_.empty()) missing_ = filename, whyMissing_ = why;
            return nullptr;
        }
        companions_.push_back(std::move(bytes));
        return Stream(companions_.back());
    }
    void close(binistream* f) const override { delete f; }
    // The first file asked for and not had, and why ("": there is none of that name).
    const std::string& Missing() const { return missing_; }
    const std::string& WhyMissing() const { return whyMissing_; }

  private:
    bool TakeGiven(const std::string& name, std::vector<uint8_t>& bytes, std::string& why) const {
        const GivenFile* file = FindGiven(given_, name);
        if (file == nullptr) return false;
        if (file->size > kLargestCompanion || file->bytes.size() != file->size) {
            why = TooLarge(file->name, file->size);
            return false;
        }
        bytes = file->bytes;
        return true;
    }
    static binistream* Stream(const std::vector<uint8_t>& bytes) {
        auto* f = new binisstream(const_cast<uint8_t*>(bytes.data()), bytes.size());
        f->setFlag(binio::BigEndian, false);
        f->setFlag(binio::FloatIEEE);
        return f;
    }
    std::vector<uint8_t> data_;
    std::string name_;
    std::string folder_;
    std::span<const GivenFile> given_;
    mutable std::deque<std::vector<uint8_t>> companions_;
    mutable std::string missing_, whyMissing_;
};

std::string Seconds(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", s);
    return buffer;
}

void Put(std::string& out, const void* p, size_t n) {
    out.append(static_cast<const char*>(p), n);
}

bool Get(std::string_view in, size_t& at, void* p, size_t n) {
    if (in.size() - at < n) return false;
    std::memcpy(p, in.data() + at, n);
    at += n;
    return true;
}

void PutText(std::string& out, const std::string& t) {
    const auto n = static_cast<uint32_t>(t.size());
    Put(out, &n, 4);
    out += t;
}

bool GetText(std::string_view in, size_t& at, std::string& t) {
    uint32_t n = 0;
    if (!Get(in, at, &n, 4) || in.size() - at < n) return false;
    t.assign(in.substr(at, n));
    at += n;
    return true;
}

}  // namespace

bool TuneSizeAllowed(size_t size, std::string& error) {
    if (size <= kLargestTune) return true;
    error = "the file is " + std::to_string(size >> 20) +
            " MB; tracker tunes and register captures of a show's length are far smaller";
    return false;
}

std::string TrackerPlayerFailed() {
    return "the tracker player failed on the file (a damaged or cut tune)";
}

std::string TrackerPlayerBusy() {
    return "the tracker player was still busy with the file after " +
           std::to_string(kRecordingSeconds) + " s";
}

bool RecordTuneHere(std::span<const uint8_t> data, const std::string& name, double seconds,
                    authoring::OplTune& tune, std::string& error,
                    std::span<const GivenFile> given) {
    RecordingOpl opl(tune.writes);
    // Only the name's last part: its extension picks the players tried first. Its folder is
    // where a second file the player asks for is looked for.
    const size_t slash = name.find_last_of('/');
    const std::string base = name.substr(slash == std::string::npos ? 0 : slash + 1);
#ifdef __EMSCRIPTEN__
    const std::string folder;  // a page has the tune and the files given with it
#else
    const std::string folder = name.empty()                 ? ""
                               : slash == std::string::npos ? "."
                               : slash == 0                 ? "/"
                                                            : name.substr(0, slash);
#endif
    const TuneFiles files(data, base.empty() ? "tune" : base, folder, given);
    std::unique_ptr<CPlayer> player(
        CAdPlug::factory(base.empty() ? "tune" : base, &opl, CAdPlug::players, files));
    if (!player && !files.Missing().empty()) {
        error = "the tune's player needs " + files.Missing() + " beside it";
        if (folder.empty()) {
            error += files.WhyMissing().empty() ? ": give it with the tune"
                                                : ", and " + files.WhyMissing();
        } else {
            error += ", in " + (folder == "." ? std::string("the current folder") : folder) +
                     ", and " + (files.WhyMissing().empty() ? "there is none" : files.WhyMissing());
        }
        return false;
    }
    if (!player) {
        if (data.size() >= 0x30 && std::equal(data.begin() + 0x2C, data.begin() + 0x30, "SCRM")) {
            error =
                "an S3M without AdLib instruments: only its AdLib (OPL2) instruments could "
                "be played, and it has none";
            return false;
        }
        error =
            "not a music format that the tracker player reads (CMF, MIDI, or AdLib tracker "
            "music such as RAD, HSC, D00, A2M, S3M, IMF, DRO)";
        return false;
    }
    tune.format = player->gettype();
    player->rewind(0);
    const double limit = seconds > 0 ? seconds : kLongestOwnLength;
    double t = 0;
    while (t < limit) {
        opl.now = t;
        const bool going = player->update();
        double hz = player->getrefresh();
        if (!std::isfinite(hz) || hz < 1) hz = 1;
        hz = std::min(hz, kFastestRefresh);
        tune.refreshHz = std::max(tune.refreshHz, hz);
        t += 1 / hz;
        if (!going && seconds <= 0) {
            tune.ended = true;
            break;
        }
        if (opl.Full()) {
            error = "the tune writes more than " + std::to_string(kMostWrites) +
                    " OPL registers by " + Seconds(t) + " s; give --music-seconds N for less";
            return false;
        }
    }
    tune.seconds = std::min(t, limit);
    if (seconds <= 0 && !tune.ended) {
        error = "the tune does not come to an end in " + Seconds(kLongestOwnLength) +
                " s of playing; give --music-seconds N for the length to keep";
        return false;
    }
    return true;
}

std::string SerialiseRecording(bool ok, const std::string& error, const authoring::OplTune& tune) {
    std::string out;
    out += ok ? '1' : '0';
    PutText(out, error);
    PutText(out, tune.format);
    Put(out, &tune.seconds, 8);
    Put(out, &tune.refreshHz, 8);
    out += tune.ended ? '1' : '0';
    SerialiseWrites(tune.writes, out);
    return out;
}

bool DeserialiseRecording(std::string_view in, size_t& at, bool& ok, std::string& error,
                          authoring::OplTune& tune) {
    char flag = 0, ended = 0;
    if (!Get(in, at, &flag, 1) || !GetText(in, at, error) || !GetText(in, at, tune.format) ||
        !Get(in, at, &tune.seconds, 8) || !Get(in, at, &tune.refreshHz, 8) ||
        !Get(in, at, &ended, 1) || !DeserialiseWrites(in, at, tune.writes))
        return false;
    ok = flag == '1';
    tune.ended = ended == '1';
    return true;
}

void SerialiseWrites(const std::vector<authoring::OplWrite>& writes, std::string& out) {
    const auto n = static_cast<uint64_t>(writes.size());
    Put(out, &n, 8);
    for (const authoring::OplWrite& w : writes) {
        Put(out, &w.seconds, 8);
        Put(out, &w.reg, 2);
        Put(out, &w.value, 1);
    }
}

bool DeserialiseWrites(std::string_view in, size_t& at, std::vector<authoring::OplWrite>& writes) {
    uint64_t n = 0;
    if (!Get(in, at, &n, 8) || (in.size() - at) / 11 < n) return false;
    writes.resize(n);
    for (authoring::OplWrite& w : writes) {
        Get(in, at, &w.seconds, 8);
        Get(in, at, &w.reg, 2);
        Get(in, at, &w.value, 1);
    }
    return true;
}

bool PlayCmf(std::span<const uint8_t> cmf, double seconds,
             std::vector<authoring::OplWrite>& writes) {
    writes.clear();
    if (cmf.size() > player::kMusicAreaSize || cmf.size() < 0x28) return false;
    std::vector<uint8_t> payload(player::kPayloadSize, 0);
    std::copy(cmf.begin(), cmf.end(), payload.begin() + player::kMusicAreaOffset);
    machine::MachineOptions options;
    options.trace = true;
    options.startScreen = false;
    options.timeLimit = machine::SecondsToDots(seconds + 30);
    machine::Machine m(options);
    m.SetShowPayload(payload);
    machine::InstallFmDriver(m, kDriverVector);
    machine::Dots start = 0;
    m.Run([&] {
        pc::FarAddress area = m.ShowPayloadAddress();
        area.offset = static_cast<uint16_t>(area.offset + player::kMusicAreaOffset);
        const auto word = [&](size_t at) {
            return static_cast<uint16_t>(cmf[at] | cmf[at + 1] << 8);
        };
        pc::RegisterBlock r{};
        r.bx = 8;
        pc::CallInterrupt(kDriverVector, r);
        r = {};
        r.bx = 2;
        r.dx = area.segment;
        r.ax = static_cast<uint16_t>(area.offset + word(0x06));
        r.cx = word(0x24);
        pc::CallInterrupt(kDriverVector, r);
        r = {};
        r.bx = 4;
        r.ax = static_cast<uint16_t>(pc::kPitInputHz / std::max<uint16_t>(word(0x0C), 19));
        pc::CallInterrupt(kDriverVector, r);
        r = {};
        r.bx = 6;
        r.dx = area.segment;
        r.ax = static_cast<uint16_t>(area.offset + word(0x08));
        start = m.Now();
        pc::CallInterrupt(kDriverVector, r);
        m.IdleUntil(m.Now() + machine::SecondsToDots(seconds + 1));
    });
    // The reset's writes too (before the start, at times below 0): the chip's state as the
    // driver leaves it for the music, wave select on among it.
    uint8_t address = 0;
    for (const machine::TraceEvent& e : m.trace().Events()) {
        if (e.kind != machine::TraceKind::kPortOut) continue;
        if (e.port == pc::kOplAddressPort) address = e.value;
        if (e.port == pc::kOplDataPort) {
            const double at = e.time >= start ? machine::DotsToSeconds(e.time - start)
                                              : -machine::DotsToSeconds(start - e.time);
            writes.push_back({at, address, e.value});
        }
    }
    return true;
}

}  // namespace host
