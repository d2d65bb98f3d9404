#include "host/files/wav.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace host {

namespace {

// RIFF sizes are 32 bits: a file stops growing at the largest size a reader accepts.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

void PutLe(std::array<uint8_t, 44>& h, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) h[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

WavWriter::~WavWriter() {
    std::string ignored;
    Close(ignored);
}

bool WavWriter::Open(const std::string& path, uint32_t sampleRate, int channels,
                     std::string& error) {
    path_ = path;
    sampleRate_ = sampleRate;
    channels_ = channels;
    samples_ = 0;
    failed_ = false;
    if (!out_.Open(path, error, "WAV file")) return false;
    file_ = out_.stream();
    seekable_ = out_.Seekable();
    if (!WriteHeader(seekable_ ? 0 : static_cast<uint32_t>(kMaxDataBytes))) {
        error = "cannot write WAV file '" + path + "': " + std::strerror(errno);
        out_.Discard();
        file_ = nullptr;
        return false;
    }
    return true;
}

bool WavWriter::WriteHeader(uint32_t dataBytes) {
    std::array<uint8_t, 44> h{'R', 'I', 'F', 'F', 0,   0,  0, 0, 'W', 'A', 'V',
                              'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,   1,   0};
    PutLe(h, 4, 36 + dataBytes, 4);
    PutLe(h, 22, static_cast<uint32_t>(channels_), 2);
    PutLe(h, 24, sampleRate_, 4);
    PutLe(h, 28, sampleRate_ * static_cast<uint32_t>(channels_) * 2, 4);
    PutLe(h, 32, static_cast<uint32_t>(channels_) * 2, 2);
    PutLe(h, 34, 16, 2);
    h[36] = 'd';
    h[37] = 'a';
    h[38] = 't';
    h[39] = 'a';
    PutLe(h, 40, dataBytes, 4);
    return (!seekable_ || std::fseek(file_, 0, SEEK_SET) == 0) &&
           std::fwrite(h.data(), 1, h.size(), file_) == h.size();
}

void WavWriter::WriteSamples(std::span<const int16_t> frames, uint64_t firstFrame) {
    if (file_ == nullptr || failed_) return;
    // The file starts at the machine's power-on, as a recording's sound does: the moments
    // before the chip was installed (the boot's mode set) are silence.
    static constexpr int16_t kSilence[512] = {};
    const uint64_t channels = channels_ > 0 ? static_cast<uint64_t>(channels_) : 1;
    while (samples_ / channels < firstFrame) {
        const uint64_t missing = (firstFrame - samples_ / channels) * channels;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(missing, std::size(kSilence)));
        const uint64_t before = samples_;
        WriteSamples({kSilence, n}, samples_ / channels);  // already in place: written as is
        if (samples_ == before) return;                    // full, or failed
    }
    if ((samples_ + frames.size()) * 2 > kMaxDataBytes) return;
    // Little-endian 16-bit samples, whatever the host's byte order.
    std::array<uint8_t, 4096> bytes;
    size_t at = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto value = static_cast<uint16_t>(frames[i]);
        bytes[at++] = static_cast<uint8_t>(value);
        bytes[at++] = static_cast<uint8_t>(value >> 8);
        if (at == bytes.size() || i + 1 == frames.size()) {
            if (std::fwrite(bytes.data(), 1, at, file_) != at) failed_ = true;
            at = 0;
        }
    }
    samples_ += frames.size();
}

bool WavWriter::Close(std::string& error) {
    if (file_ == nullptr) return true;
    // A failed write is kept by the file and told by Commit.
    if (!failed_ && seekable_) WriteHeader(static_cast<uint32_t>(samples_ * 2));
    file_ = nullptr;
    return out_.Commit(error);
}

}  // namespace host
