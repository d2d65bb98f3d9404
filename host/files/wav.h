// A WAV file of the machine's sound: 16-bit PCM, stereo, at the chip's own rate of 49716 Hz,
// so no sample is resampled on its way to the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "host/files/output_file.h"
#include "machine/devices/opl2.h"

namespace host {

class WavWriter final : public machine::SampleSink {
  public:
    WavWriter() = default;
    ~WavWriter() override;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False with `error` set when the file cannot be created. A stream that cannot seek (a
    // pipe) gets a header giving the largest size, as streamed WAV does, since the real size
    // cannot be written back into it.
    bool Open(const std::string& path, uint32_t sampleRate, int channels, std::string& error);
    void WriteSamples(std::span<const int16_t> frames, uint64_t firstFrame) override;
    // Completes the header with the data's size and puts the file in place (see OutputFile);
    // false on a write error, with nothing left under the name.
    bool Close(std::string& error);
    bool IsOpen() const { return file_ != nullptr; }
    uint64_t SamplesWritten() const { return samples_; }

  private:
    bool WriteHeader(uint32_t dataBytes);

    OutputFile out_;
    std::FILE* file_ = nullptr;  // out_'s stream while open
    bool seekable_ = true;
    std::string path_;
    uint32_t sampleRate_ = 0;
    int channels_ = 0;
    uint64_t samples_ = 0;
    bool failed_ = false;
};

}  // namespace host
