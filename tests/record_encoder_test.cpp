// The recorder against the real ffmpeg: what goes in as frames and samples must come back out
// of the file (exactly, for the lossless format and the GIF, which vgashow writes itself and
// ffmpeg decodes here), and a failed recording leaves no file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "host/files/output_file.h"
#include "host/files/png.h"
#include "host/record/gif_writer.h"
#include "host/record/h264_encoder.h"
#include "host/record/png_frames.h"
#include "host/record/record.h"
#include "host/record/yuv420.h"
#include "pc/vga_registers.h"

namespace {

namespace fs = std::filesystem;

class RecordEncoder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ffmpeg_ = host::FindFfmpeg("", error);
        if (ffmpeg_.empty()) GTEST_SKIP() << error;
        char pattern[] = "/tmp/vgashow-record-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Frame `n`: a gradient that moves with n, so each frame and each pixel differs.
    static std::vector<uint8_t> Frame(int n) {
        std::vector<uint8_t> rgb(machine::kFrameBytes);
        for (int y = 0; y < vga::kFrameHeight; ++y) {
            for (int x = 0; x < vga::kFrameWidth; ++x) {
                uint8_t* p = &rgb[(size_t(y) * vga::kFrameWidth + x) * 3];
                p[0] = static_cast<uint8_t>(x + n);
                p[1] = static_cast<uint8_t>(y * 3 + n * 7);
                p[2] = static_cast<uint8_t>((x ^ y) + n * 13);
            }
        }
        return rgb;
    }
    static std::vector<int16_t> Tone(size_t frames) {
        std::vector<int16_t> s(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            s[2 * i] = static_cast<int16_t>(8000 * std::sin(double(i) * 0.05));
            s[2 * i + 1] = static_cast<int16_t>(i * 37);
        }
        return s;
    }
    std::string Probe(const std::string& file, const std::string& entries) {
        return testing_support::CommandOutput("ffprobe -v error -show_entries " + entries +
                                              " -of csv=p=0 '" + file + "'");
    }
    // RGB frames as a show's come: changed whole, in a few lines, in a small block of a few
    // lines (in another place each time), and not at all.
    static std::vector<std::vector<uint8_t>> ShowLikeFrames(int count) {
        std::vector<std::vector<uint8_t>> frames;
        std::vector<uint8_t> rgb = Frame(0);
        for (int n = 0; n < count; ++n) {
            if (n % 9 == 0) rgb = Frame(n);
            if (n % 9 > 4) std::fill_n(rgb.begin() + n * 720 * 3 * 7, 720 * 3 * 5, uint8_t(n * 5));
            if (n % 9 == 3 || n % 9 == 4) {
                const size_t x = size_t(n) * 97 % 700, y = size_t(n) * 31 % 380;
                for (size_t line = y; line < y + 16; ++line) {
                    uint8_t* p = &rgb[(line * 720 + x) * 3];
                    for (size_t i = 0; i < 16 * 3; ++i) p[i] = static_cast<uint8_t>(p[i] ^ 0x80);
                }
            }
            frames.push_back(rgb);
        }
        return frames;
    }
    // Each decoded 4:2:0 frame must be the planes sent at that place: near them, as H.264 at
    // the recorder's quantiser is nearly lossless, and much nearer than to the frames beside
    // it (none dropped, doubled or swapped).
    static void ExpectFramesSent(const std::string& decoded,
                                 const std::vector<std::vector<uint8_t>>& sent) {
        ASSERT_EQ(decoded.size(), sent.size() * host::kYuv420Bytes)
            << "frames: " << decoded.size() / host::kYuv420Bytes;
        auto error_between = [&](size_t decodedFrame, size_t sentFrame) {
            const auto* d = reinterpret_cast<const uint8_t*>(decoded.data()) +
                            decodedFrame * host::kYuv420Bytes;
            double sum = 0;
            for (size_t i = 0; i < host::kYuv420Bytes; ++i) {
                const int diff = int(d[i]) - int(sent[sentFrame][i]);
                sum += diff * diff;
            }
            return sum / host::kYuv420Bytes;
        };
        for (size_t n = 0; n < sent.size(); ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            const double own = error_between(n, n);
            EXPECT_LT(own, 2.0) << "mean squared error against the frame sent";
            for (const size_t other : {n - 1, n + 1}) {
                if (other >= sent.size() || sent[other] == sent[n]) continue;
                EXPECT_LT(own * 4, error_between(n, other)) << "nearer frame " << other;
            }
        }
    }
    host::RecordSettings Settings(const std::string& name, host::RecordFormat format) {
        host::RecordSettings s;
        s.file = dir_ + "/" + name;
        s.format = format;
        s.ffmpeg = ffmpeg_;
        s.sampleRate = 49716;
        s.channels = 2;
        return s;
    }

    // A stand-in for ffmpeg in the test's folder: a shell script of `body` (after "#!/bin/sh").
    std::string StandInFfmpeg(const std::string& body) {
        const std::string script = dir_ + "/ffmpeg";
        std::FILE* f = std::fopen(script.c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return script;
        std::fprintf(f, "#!/bin/sh\n%s", body.c_str());
        std::fclose(f);
        chmod(script.c_str(), 0755);
        return script;
    }

    std::string ffmpeg_;
    std::string dir_;
};

TEST_F(RecordEncoder, LosslessRecordingGivesBackEveryFrameAndSampleExactly) {
    // One encoder thread, and as many as the host has (PNG frames coded side by side must
    // still come out in order); the file written by FFmpeg's libraries in the process, and by
    // the ffmpeg command.
    struct Case {
        int threads;
        int frames;
        bool inProcess;
    };
    const Case cases[] = {{1, 12, true}, {0, 40, true}, {0, 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.frames) +
                     " frames, " + (c.inProcess ? "in the process" : "by ffmpeg"));
        host::RecordSettings s =
            Settings("out" + std::to_string(c.threads) + ".mkv", host::RecordFormat::kMkv);
        s.encoderThreads = c.threads;
        s.libavInProcess = c.inProcess;
        EXPECT_EQ(host::WrittenInProcess(s), c.inProcess && host::AvFileWriter::Available());
        const int kFrames = c.frames;
        const auto tone = Tone(49716 * kFrames / 70);
        host::Recorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.Start(s, error)) << error;
        std::vector<uint8_t> sent;
        for (int n = 0; n < kFrames; ++n) {
            const auto f = Frame(n);
            sent.insert(sent.end(), f.begin(), f.end());
            ASSERT_TRUE(recorder.AddFrame(f));
            // The sound arrives in pieces between frames, as the chip makes it.
            const size_t piece = tone.size() / kFrames;
            ASSERT_TRUE(recorder.AddSamples({tone.data() + n * piece, piece}));
        }
        ASSERT_TRUE(recorder.Finish(error)) << error;

        EXPECT_EQ(Probe(s.file, "stream=codec_name"), "png\nflac\n");
        EXPECT_EQ(Probe(s.file, "stream=sample_aspect_ratio:stream=width,height").substr(0, 11),
                  "720,400,20:");
        // Every frame at its own moment of the 70.087 Hz clock, in the container's milliseconds.
        std::string times;
        for (int n = 0; n < kFrames; ++n) {
            times += std::to_string(std::llround(n * 4041.0 * 1000 / 283220)) + "\n";
        }
        EXPECT_EQ(testing_support::CommandOutput(
                      "ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" +
                      s.file + "'"),
                  times);
        const std::string pixels = testing_support::CommandOutput(
            "ffmpeg -v error -i '" + s.file +
            "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
        ASSERT_EQ(pixels.size(), sent.size());
        const auto* back = reinterpret_cast<const uint8_t*>(pixels.data());
        const auto [at, _] = std::mismatch(sent.begin(), sent.end(), back);
        const size_t offset = static_cast<size_t>(at - sent.begin());
        EXPECT_EQ(offset, sent.size())
            << "frame " << offset / machine::kFrameBytes << " byte "
            << offset % machine::kFrameBytes << " changed: " << int(sent[offset % sent.size()])
            << " became " << int(back[offset % sent.size()]);
        const std::string sound = testing_support::CommandOutput("ffmpeg -v error -i '" + s.file +
                                                                 "' -map 0:a -f s16le -ar 49716 -");
        ASSERT_EQ(sound.size(), tone.size() / kFrames * kFrames * 2);
        EXPECT_EQ(std::memcmp(sound.data(), tone.data(), sound.size()), 0) << "a sample changed";
        // Nothing is left beside the output.
        fs::remove(s.file);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
    }
}

TEST_F(RecordEncoder, EachFormatGivesTheStreamsItPromises) {
    struct Case {
        const char* name;
        host::RecordFormat format;
        const char* codecs;
        const char* size;  // width, height, display aspect ratio
    };
    const Case cases[] = {
        {"out.mp4", host::RecordFormat::kMp4, "h264\naac\n", "720,400,4:3\n"},
        {"out.gif", host::RecordFormat::kGif, "gif\n", "720,540,N/A\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const host::RecordSettings s = Settings(c.name, c.format);
        host::Recorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.Start(s, error)) << error;
        const auto tone = Tone(49716);
        for (int n = 0; n < 70; ++n) ASSERT_TRUE(recorder.AddFrame(Frame(n)));
        ASSERT_TRUE(recorder.AddSamples(tone));
        ASSERT_TRUE(recorder.Finish(error)) << error;
        EXPECT_EQ(Probe(s.file, "stream=codec_name"), c.codecs);
        EXPECT_EQ(Probe(s.file, "stream=width,height,display_aspect_ratio -select_streams v:0"),
                  c.size);
        // One second of picture: 70 frames at 70.087 Hz, or 50 GIF frames of 2/100 s.
        const double seconds = std::atof(Probe(s.file, "format=duration").c_str());
        EXPECT_NEAR(seconds, 70 / 70.087, 0.03);
    }
}

TEST_F(RecordEncoder, GifShowsTheFrameOnScreenEveryFiftiethOfASecondExactly) {
    // Frames of a few colours, as the text mode makes them, each picture held for three
    // frames: each 1/50 s of the GIF must show the frame on screen at its moment, scaled by
    // the nearest pixel (400 lines to 540, or twice that), colour for colour. vgashow writes
    // the GIF itself: no ffmpeg is named.
    auto frame = [](int n) {
        n /= 3;
        std::vector<uint8_t> rgb(machine::kFrameBytes);
        for (int y = 0; y < vga::kFrameHeight; ++y) {
            for (int x = 0; x < vga::kFrameWidth; ++x) {
                const int colour = (x / 9 + y / 16 + n) % 16;
                uint8_t* p = &rgb[(size_t(y) * vga::kFrameWidth + x) * 3];
                p[0] = static_cast<uint8_t>(colour * 17);
                p[1] = static_cast<uint8_t>(255 - colour * 13);
                p[2] = static_cast<uint8_t>(colour * 5 + n);
            }
        }
        return rgb;
    };
    struct Case {
        std::optional<int> scale;
        int width, height, frames;
    };
    for (const Case& c : {Case{std::nullopt, 720, 540, 30}, Case{2, 1440, 1080, 12}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        host::RecordSettings s = Settings("exact.gif", host::RecordFormat::kGif);
        s.scale = c.scale;
        s.ffmpeg.clear();
        host::Recorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.Start(s, error)) << error;
        for (int n = 0; n < c.frames; ++n) ASSERT_TRUE(recorder.AddFrame(frame(n)));
        ASSERT_TRUE(recorder.Finish(error)) << error;
        EXPECT_EQ(recorder.ApproximatedFrames(), 0u);

        std::string expected;
        for (uint64_t k = 0; host::GifSourceFrame(k) < uint64_t(c.frames); ++k) {
            const auto rgb = frame(static_cast<int>(host::GifSourceFrame(k)));
            for (int y = 0; y < c.height; ++y) {
                const uint8_t* row = &rgb[size_t((2 * y + 1) * 400 / (2 * c.height)) * 720 * 3];
                for (int x = 0; x < c.width; ++x) {
                    expected.append(
                        reinterpret_cast<const char*>(row + (2 * x + 1) * 720 / (2 * c.width) * 3),
                        3);
                }
            }
        }
        const std::string decoded = testing_support::CommandOutput(
            "ffmpeg -v error -i '" + s.file + "' -vf fps=50 -f rawvideo -pix_fmt rgb24 -");
        const size_t frameBytes = size_t(c.width) * size_t(c.height) * 3;
        ASSERT_EQ(decoded.size(), expected.size()) << "frames: " << decoded.size() / frameBytes;
        const auto [at, _] = std::mismatch(expected.begin(), expected.end(), decoded.begin());
        EXPECT_TRUE(at == expected.end()) << "GIF frame " << (at - expected.begin()) / frameBytes
                                          << " differs from the frame on screen";
    }
}

TEST(RecordPng, FastFramesGiveBackEveryPixelWhateverTheirColours) {
    // A lossless recording's frames (and --frames) are written with a palette at the fewest
    // bits a pixel when they hold at most 256 colours, else as RGB: each must read back as the
    // frame it was, also where a row's last byte is part padding (widths that are not a
    // multiple of the pixels a byte holds).
    struct Case {
        int width, height, colours;
        int depth, colourType;  // as the PNG header says: 3 is a palette, 2 RGB
    };
    const Case cases[] = {
        {720, 400, 1, 1, 3},  {7, 3, 2, 1, 3},        {721, 5, 3, 2, 3}, {5, 4, 4, 2, 3},
        {720, 400, 16, 4, 3}, {13, 7, 16, 4, 3},      {9, 9, 17, 8, 3},  {720, 400, 256, 8, 3},
        {64, 64, 257, 8, 2},  {720, 400, 4000, 8, 2},
    };
    char pattern[] = "/tmp/vgashow-png-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/frame.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.colours) + " colours");
        std::vector<uint8_t> rgb(size_t(c.width) * c.height * 3);
        for (size_t i = 0; i < rgb.size() / 3; ++i) {
            // Runs of each colour, every colour present, neighbours far apart in value.
            const uint32_t colour = static_cast<uint32_t>((i / 3 * 7919) % c.colours * 40503u);
            rgb[i * 3] = static_cast<uint8_t>(colour >> 16);
            rgb[i * 3 + 1] = static_cast<uint8_t>(colour >> 8);
            rgb[i * 3 + 2] = static_cast<uint8_t>(colour);
        }
        std::vector<uint8_t> png;
        ASSERT_TRUE(host::EncodePng(c.width, c.height, rgb, png, true));
        ASSERT_GT(png.size(), 26u);
        EXPECT_EQ(png[24], c.depth) << "bits a pixel";
        EXPECT_EQ(png[25], c.colourType);
        std::string error;
        ASSERT_TRUE(host::WriteOutputFile(file, png, error)) << error;
        int width = 0, height = 0;
        std::vector<uint8_t> back;
        ASSERT_TRUE(host::ReadPng(file, width, height, back, error)) << error;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_TRUE(back == rgb) << "a pixel changed";
    }
    fs::remove_all(pattern);
}

TEST(RecordPng, FramesEncodedSideBySideComeBackInOrderFromRecycledBuffers) {
    // Frames as a show's change (a few rows at a time, some not at all) go through the
    // encoder's workers, whose buffers are reused with only the rows that differ copied into
    // them: each PNG must read back as its own frame, whether the rows drawn are told (as the
    // scan-out tells them) or found by comparing.
    char pattern[] = "/tmp/vgashow-png-frames-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/frame.png";
    constexpr int kWidth = 720, kHeight = 400, kFrames = 60;
    for (const bool told : {false, true}) {
        SCOPED_TRACE(told ? "rows drawn told" : "rows compared");
        host::PngFrameEncoder encoder(3, kWidth, kHeight);
        std::vector<std::vector<uint8_t>> sent;
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3, 0);
        host::CodedFrames out;
        for (int n = 0; n < kFrames; ++n) {
            std::bitset<host::PngFrameEncoder::kMostRows> drawn;
            if (n == 0) drawn.set();
            if (n % 7 != 3) {
                // A band of rows in a colour of the frame's own, somewhere else each time.
                const int top = n * 37 % (kHeight - 20), rows = 1 + n % 19;
                for (int y = top; y < top + rows; ++y) {
                    drawn[y] = true;
                    for (int x = n % 5; x < kWidth; x += 3) {
                        uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
                        p[0] = static_cast<uint8_t>(n * 40);
                        p[1] = static_cast<uint8_t>(255 - n);
                        p[2] = static_cast<uint8_t>(y);
                    }
                }
            }
            sent.push_back(rgb);
            ASSERT_TRUE(encoder.Add(rgb, out, told ? &drawn : nullptr));
        }
        ASSERT_TRUE(encoder.Finish(out));
        ASSERT_EQ(out.frames.size(), size_t{kFrames});
        for (int n = 0; n < kFrames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            std::string error;
            ASSERT_TRUE(host::WriteOutputFile(file, out.FrameBytes(n), error)) << error;
            int width = 0, height = 0;
            std::vector<uint8_t> back;
            ASSERT_TRUE(host::ReadPng(file, width, height, back, error)) << error;
            EXPECT_TRUE(back == sent[n]) << "the frame read back differs from the frame sent";
        }
    }
    fs::remove_all(pattern);
}

TEST(RecordPalette, FramesOfUpTo256ColoursAreExactTheRestNearest) {
    std::vector<uint8_t> rgb(machine::kFrameBytes, 0);
    std::vector<uint8_t> indices;
    std::vector<uint32_t> palette;
    // 300 colours in turn, grey ramps: the first 256 are kept, each later one shown as the
    // nearest kept colour.
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        const uint32_t c = static_cast<uint32_t>(i % 300);
        rgb[i * 3] = static_cast<uint8_t>(c < 256 ? c : 255);
        rgb[i * 3 + 1] = static_cast<uint8_t>(c < 256 ? 0 : c - 256);
        rgb[i * 3 + 2] = 0;
    }
    EXPECT_FALSE(host::ToPaletted(rgb, indices, palette));
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[indices[10]], 0x0A0000u);
    EXPECT_EQ(palette[indices[280]], 0xFF0000u) << "(255, 24, 0) is nearest to (255, 0, 0)";

    std::fill(rgb.begin(), rgb.end(), 7);
    rgb[5] = 9;
    EXPECT_TRUE(host::ToPaletted(rgb, indices, palette));
    EXPECT_EQ(palette.size(), 2u);
    EXPECT_EQ(palette[indices[0]], 0x070707u);
    EXPECT_EQ(palette[indices[1]], 0x070709u);
}

TEST(RecordYuv420, FramesConvertedFromTheirChangesEqualFramesConvertedWhole) {
    // MP4 frames are converted by the lines that changed since the frame before, from a table
    // of the colours seen; each must give the planes of its whole frame worked out pixel by
    // pixel. The frames follow on from each other, as a run's do.
    using Rgb = std::vector<uint8_t>;
    auto paint = [](Rgb& rgb, int x0, int y0, int x1, int y1, uint32_t colour) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &rgb[(size_t(y) * 720 + x) * 3];
                p[0] = static_cast<uint8_t>(colour >> 16);
                p[1] = static_cast<uint8_t>(colour >> 8);
                p[2] = static_cast<uint8_t>(colour);
            }
        }
    };
    auto recolour = [](Rgb& rgb, uint32_t from, uint32_t to) {
        for (size_t i = 0; i < rgb.size(); i += 3) {
            if ((uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]) == from) {
                rgb[i] = static_cast<uint8_t>(to >> 16);
                rgb[i + 1] = static_cast<uint8_t>(to >> 8);
                rgb[i + 2] = static_cast<uint8_t>(to);
            }
        }
    };
    struct Step {
        const char* name;
        std::function<void(Rgb&)> change;
    };
    const Step steps[] = {
        {"text cells of two colours",
         [&](Rgb& f) {
             paint(f, 0, 0, 720, 400, 0x0000AA);
             for (int row = 0; row < 25; ++row) {
                 for (int column = row % 3; column < 80; column += 3) {
                     paint(f, column * 9, row * 16, column * 9 + 8, row * 16 + 14, 0xFFFF55);
                 }
             }
         }},
        {"the same frame again", [](Rgb&) {}},
        {"one text row changed", [&](Rgb& f) { paint(f, 90, 160, 400, 176, 0xAA0000); }},
        {"an odd line alone (the chroma it shares with the line above)",
         [&](Rgb& f) { paint(f, 0, 201, 720, 202, 0x55FF55); }},
        {"an even line alone", [&](Rgb& f) { paint(f, 3, 250, 500, 251, 0x555555); }},
        {"the first line", [&](Rgb& f) { paint(f, 0, 0, 720, 1, 0xFFFFFF); }},
        {"the last line", [&](Rgb& f) { paint(f, 100, 399, 101, 400, 0xAA5500); }},
        {"one pixel in an odd column", [&](Rgb& f) { paint(f, 719, 37, 720, 38, 0x00AAAA); }},
        {"a palette change: the same pixels, one colour another",
         [&](Rgb& f) { recolour(f, 0x0000AA, 0x000080); }},
        {"a fade: every colour another",
         [&](Rgb& f) {
             for (uint8_t& v : f) v = static_cast<uint8_t>(v * 3 / 4);
         }},
        {"thousands of colours",
         [](Rgb& f) {
             for (size_t i = 0; i < f.size() / 3; ++i) {
                 f[i * 3] = static_cast<uint8_t>(i % 720);
                 f[i * 3 + 1] = static_cast<uint8_t>(i / 720 * 3);
                 f[i * 3 + 2] = static_cast<uint8_t>(i % 720 ^ i / 720);
             }
         }},
        {"few colours after many", [&](Rgb& f) { paint(f, 0, 0, 720, 399, 0x000000); }},
    };
    // Also converted with the lines drawn told, as the scan-out tells them: those that
    // changed, and one line more that did not.
    Rgb frame(machine::kFrameBytes, 0);
    Rgb before;
    host::Yuv420Frames frames;
    host::Yuv420Frames told;
    std::vector<uint8_t> whole;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(frame);
        std::bitset<vga::kFrameHeight> drawn;
        for (size_t line = 0; line < vga::kFrameHeight; ++line) {
            drawn[line] = before.empty() || !std::equal(frame.begin() + line * 720 * 3,
                                                        frame.begin() + (line + 1) * 720 * 3,
                                                        before.begin() + line * 720 * 3);
        }
        drawn[123] = true;
        before = frame;
        host::RgbToYuv420(frame, whole);
        for (const bool withLines : {false, true}) {
            SCOPED_TRACE(withLines ? "with the lines drawn" : "comparing lines");
            const std::span<const uint8_t> planes =
                withLines ? told.Convert(frame, &drawn) : frames.Convert(frame);
            ASSERT_EQ(planes.size(), whole.size());
            const auto [at, _] = std::mismatch(planes.begin(), planes.end(), whole.begin());
            EXPECT_EQ(static_cast<size_t>(at - planes.begin()), planes.size())
                << "the first byte of the planes that differs";
        }
    }
    // The conversion itself, at TV range: white is Y 235 with Cb = Cr = 128; black Y 16.
    EXPECT_EQ(whole[0], 16);
    paint(frame, 0, 0, 2, 2, 0xFFFFFF);
    host::RgbToYuv420(frame, whole);
    EXPECT_EQ(whole[0], 235);
    EXPECT_EQ(whole[721], 235);
    EXPECT_EQ(whole[720 * 400], 128) << "the blue chroma of four white pixels";
    EXPECT_EQ(whole[720 * 400 + 360 * 200], 128) << "the red chroma of four white pixels";
}

TEST_F(RecordEncoder, Mp4CodedHereDecodesToEveryFrameInItsOrderAndTime) {
    // The picture coded by libx264 inside vgashow, the file written by FFmpeg's libraries in
    // the process (the sound coded there) or by ffmpeg (the sound coded by an ffmpeg of its
    // own and handed on): each decoded frame must be the frame sent at that place, at its own
    // moment of the 70.087 Hz clock; the sound as long as the picture, and decoding to the
    // samples one ffmpeg coding it into a file gives: none lost, none moved by the coder's
    // start-up.
    std::string why;
    if (!host::H264Encoder::Available(&why)) GTEST_SKIP() << why;
    constexpr int kFrames = 45;
    const auto tone = Tone(49716 * kFrames / 70);
    const size_t piece = tone.size() / kFrames;
    const std::string raw = dir_ + "/tone.raw";
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(tone.data(), sizeof(int16_t), piece * kFrames, f);
    std::fclose(f);
    std::string reference = "ffmpeg -v error -f s16le -ar 49716 -ac 2 -i '" + raw + "'";
    for (const char* argument : host::DescriptorOf(host::RecordFormat::kMp4).audioCodec) {
        reference += std::string(" ") + argument;
    }
    reference += " -f mp4 '" + dir_ + "/reference.mp4'";
    ASSERT_EQ(std::system(reference.c_str()), 0) << reference;
    auto samples = [](const std::string& file) {
        return testing_support::CommandOutput("ffmpeg -v error -i '" + file +
                                              "' -map 0:a -f s16le -");
    };
    const std::string expected = samples(dir_ + "/reference.mp4");
    ASSERT_GT(expected.size(), 48000u);

    for (const bool inProcess : {true, false}) {
        SCOPED_TRACE(inProcess ? "written in the process" : "written by ffmpeg");
        host::RecordSettings s = Settings("coded.mp4", host::RecordFormat::kMp4);
        s.libavInProcess = inProcess;
        ASSERT_EQ(host::PixelsFor(s), host::FramePixels::kH264);
        EXPECT_EQ(host::WrittenInProcess(s), inProcess && host::AvFileWriter::Available());
        host::Recorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.Start(s, error)) << error;
        std::vector<std::vector<uint8_t>> sent;
        const auto frames = ShowLikeFrames(kFrames);
        for (int n = 0; n < kFrames; ++n) {
            sent.emplace_back();
            host::RgbToYuv420(frames[n], sent.back());
            ASSERT_TRUE(recorder.AddFrame(frames[n]));
            ASSERT_TRUE(recorder.AddSamples({tone.data() + n * piece, piece}));
        }
        ASSERT_TRUE(recorder.Finish(error)) << error;
        EXPECT_GT(recorder.EncoderCpuSeconds(), 0);

        EXPECT_EQ(Probe(s.file, "stream=codec_name"), "h264\naac\n");
        EXPECT_EQ(Probe(s.file, "stream=width,height,display_aspect_ratio -select_streams v:0"),
                  "720,400,4:3\n");
        std::string times;
        for (int n = 0; n < kFrames; ++n) times += std::to_string(n * 4041) + "\n";
        EXPECT_EQ(testing_support::CommandOutput(
                      "ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" +
                      s.file + "'"),
                  times)
            << "each frame 4041 ticks of 1/283220 s after the one before";
        const std::string decoded = testing_support::CommandOutput(
            "ffmpeg -v error -i '" + s.file +
            "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
        ExpectFramesSent(decoded, sent);
        const double video = std::atof(Probe(s.file, "stream=duration -select_streams v").c_str());
        const double audio = std::atof(Probe(s.file, "stream=duration -select_streams a").c_str());
        EXPECT_NEAR(video, kFrames / 70.087, 0.02);
        EXPECT_NEAR(audio, video, 0.05);
        const std::string got = samples(s.file);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the file's sound differs from the sound coded in one run";
        fs::remove(s.file);
    }
}

TEST_F(RecordEncoder, H264SegmentsCodedSideBySideJoinIntoOneStreamOfEveryFrame) {
    // Segments of 7 frames on 3 workers, each kept as its first frame and the lines the
    // others changed: the joined stream must decode to every frame sent, a key frame opening
    // each segment, the last segment short.
    std::string why;
    if (!host::H264Encoder::Available(&why)) GTEST_SKIP() << why;
    host::H264Settings settings;
    settings.width = 720;
    settings.height = 400;
    settings.rateNumerator = 283220;
    settings.rateDenominator = 4041;
    settings.threads = 3;
    settings.segmentFrames = 7;
    host::H264Encoder encoder;
    std::string error;
    ASSERT_TRUE(encoder.Open(settings, error)) << error;
    constexpr int kFrames = 40;
    const auto frames = ShowLikeFrames(kFrames);
    host::Yuv420Frames converter;
    std::vector<std::vector<uint8_t>> sent;
    host::CodedFrames stream;
    for (const auto& rgb : frames) {
        const auto planes = converter.Convert(rgb);
        sent.emplace_back(planes.begin(), planes.end());
        ASSERT_TRUE(encoder.Encode(planes, converter.ChangedPairs(), stream));
    }
    ASSERT_TRUE(encoder.Finish(stream));
    EXPECT_EQ(encoder.FramesOut(), uint64_t{kFrames});
    // Each frame a packet of its own, the key frames marked as x264 made them.
    ASSERT_EQ(stream.frames.size(), size_t{kFrames});
    for (int n = 0; n < kFrames; ++n) EXPECT_EQ(stream.frames[n].key, n % 7 == 0) << n;
    const std::string file = dir_ + "/coded.h264";
    ASSERT_TRUE(host::WriteOutputFile(file, stream.bytes, error)) << error;
    ExpectFramesSent(testing_support::CommandOutput("ffmpeg -v error -f h264 -i '" + file +
                                                    "' -f rawvideo -pix_fmt yuv420p -"),
                     sent);
    std::string keys;
    for (int n = 0; n < kFrames; ++n) keys += n % 7 == 0 ? "K_\n" : "__\n";
    EXPECT_EQ(testing_support::CommandOutput("ffprobe -v error -f h264 -show_entries packet=flags "
                                             "-of csv=p=0 '" +
                                             file + "'"),
              keys);
}

TEST_F(RecordEncoder, Mp4HandsFfmpegEveryFrameAndSampleExactlyWhileItFallsBehind) {
    // A stand-in for ffmpeg that keeps what it is sent, after a pause in which the recorder
    // must keep the frames and samples itself (more than the pipes hold) and then hand them
    // over in order: the picture as the planes of each frame, as ffmpeg codes them where
    // vgashow does not, the sound as it came.
    const std::string script =
        StandInFfmpeg("sleep 0.3\ncat <&3 >'" + dir_ + "/sound.raw' &\ncat >'" + dir_ +
                      "/video.yuv'\nwait\nfor last; do :; done\n: >\"$last\"\n");
    host::RecordSettings s = Settings("kept.mp4", host::RecordFormat::kMp4);
    s.ffmpeg = script;
    s.h264InProcess = false;
    constexpr int kFrames = 40;
    const auto tone = Tone(49716 * kFrames / 70);
    const size_t piece = tone.size() / kFrames;
    host::Recorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Start(s, error)) << error;
    std::string expected;
    std::vector<uint8_t> planes;
    std::vector<uint8_t> rgb = Frame(0);
    for (int n = 0; n < kFrames; ++n) {
        // Runs of a frame changed whole, a few lines changed and none.
        if (n % 10 == 0) rgb = Frame(n);
        if (n % 10 > 5) std::fill_n(rgb.begin() + n * 720 * 3 * 7, 720 * 3 * 3, uint8_t(n));
        host::RgbToYuv420(rgb, planes);
        expected.append(planes.begin(), planes.end());
        ASSERT_TRUE(recorder.AddFrame(rgb));
        ASSERT_TRUE(recorder.AddSamples({tone.data() + n * piece, piece}));
    }
    ASSERT_TRUE(recorder.Finish(error)) << error;
    const std::string video = testing_support::CommandOutput("cat '" + dir_ + "/video.yuv'");
    ASSERT_EQ(video.size(), expected.size()) << "frames: " << video.size() / planes.size();
    EXPECT_TRUE(video == expected) << "a frame reached ffmpeg changed";
    const std::string sound = testing_support::CommandOutput("cat '" + dir_ + "/sound.raw'");
    ASSERT_EQ(sound.size(), piece * kFrames * 2);
    EXPECT_EQ(std::memcmp(sound.data(), tone.data(), sound.size()), 0) << "a sample changed";
}

TEST_F(RecordEncoder, FailedRecordingLeavesNoFileUnderItsName) {
    // An "ffmpeg" that exits at once: frames stop being taken, and Finish says so.
    host::RecordSettings s = Settings("out.mkv", host::RecordFormat::kMkv);
    s.ffmpeg = "/bin/false";
    s.libavInProcess = false;
    host::Recorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Start(s, error)) << error;
    bool taken = true;
    for (int n = 0; n < 50 && taken; ++n) taken = recorder.AddFrame(Frame(n));
    EXPECT_FALSE(recorder.Finish(error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(s.file));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);

    // An abandoned recording (the run failed) is removed as well.
    {
        host::Recorder abandoned;
        ASSERT_TRUE(abandoned.Start(Settings("gone.mp4", host::RecordFormat::kMp4), error));
        ASSERT_TRUE(abandoned.AddFrame(Frame(0)));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);

    // No frame at all is an error, not an empty file.
    host::Recorder empty;
    ASSERT_TRUE(empty.Start(Settings("empty.mkv", host::RecordFormat::kMkv), error));
    EXPECT_FALSE(empty.Finish(error));
    EXPECT_FALSE(fs::exists(dir_ + "/empty.mkv"));

    // Where the sound is coded by an ffmpeg of its own, that one failing fails the recording,
    // though the ffmpeg writing the file ends well: here it codes the sound and then fails.
    if (host::H264Encoder::Available()) {
        const std::string script = StandInFfmpeg("for last; do :; done\n'" + ffmpeg_ +
                                                 "' \"$@\" || exit\n[ \"$last\" != pipe:3 ]\n");
        host::RecordSettings apart = Settings("apart.mp4", host::RecordFormat::kMp4);
        apart.ffmpeg = script;
        apart.libavInProcess = false;
        ASSERT_TRUE(host::SoundCodedApart(apart));
        host::Recorder recorder;
        ASSERT_TRUE(recorder.Start(apart, error)) << error;
        const auto tone = Tone(4000);
        bool taken = true;
        for (int n = 0; n < 10 && taken; ++n) {
            taken = recorder.AddFrame(Frame(n)) && recorder.AddSamples(tone);
        }
        EXPECT_FALSE(recorder.Finish(error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(apart.file));
        fs::remove(script);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
    }

    // A folder that does not exist fails at the start, before any run.
    host::RecordSettings missing = Settings("no/such/dir/out.mkv", host::RecordFormat::kMkv);
    host::Recorder never;
    EXPECT_FALSE(never.Start(missing, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST(RecordSettings, FormatsAndPictureSizes) {
    struct Case {
        const char* file;
        std::optional<host::RecordFormat> format;
    };
    const Case formats[] = {{"a.mp4", host::RecordFormat::kMp4},
                            {"dir.x/B.MKV", host::RecordFormat::kMkv},
                            {"c.Gif", host::RecordFormat::kGif},
                            {"d.avi", std::nullopt},
                            {"mp4", std::nullopt},
                            {"e.mp4.txt", std::nullopt}};
    for (const Case& c : formats) EXPECT_EQ(host::RecordFormatOf(c.file), c.format) << c.file;

    struct Size {
        host::RecordFormat format;
        std::optional<int> scale;
        bool square;
        int width, height, sarNum, sarDen;
    };
    const Size sizes[] = {
        {host::RecordFormat::kMp4, std::nullopt, false, 720, 400, 20, 27},
        {host::RecordFormat::kMp4, 2, false, 1440, 1080, 1, 1},
        {host::RecordFormat::kMp4, 1, false, 720, 540, 1, 1},
        {host::RecordFormat::kMp4, 3, true, 2160, 1200, 1, 1},
        {host::RecordFormat::kMkv, std::nullopt, false, 720, 400, 20, 27},
        {host::RecordFormat::kMkv, std::nullopt, true, 720, 400, 1, 1},
        {host::RecordFormat::kMkv, 2, false, 1440, 1080, 1, 1},
        {host::RecordFormat::kGif, std::nullopt, false, 720, 540, 1, 1},
    };
    for (const Size& c : sizes) {
        host::RecordSettings s;
        s.format = c.format;
        s.scale = c.scale;
        s.squarePixels = c.square;
        const host::VideoGeometry g = host::GeometryFor(s);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.sarNumerator, c.sarNum);
        EXPECT_EQ(g.sarDenominator, c.sarDen);
    }
    // Lossless frames are encoded as PNG by vgashow at the machine's own pixels; a rescaled
    // picture goes to ffmpeg as RGB to be scaled first.
    host::RecordSettings mkv;
    mkv.format = host::RecordFormat::kMkv;
    EXPECT_EQ(host::PixelsFor(mkv), host::FramePixels::kPng);
    mkv.squarePixels = true;
    EXPECT_EQ(host::PixelsFor(mkv), host::FramePixels::kPng);
    mkv.scale = 2;
    EXPECT_EQ(host::PixelsFor(mkv), host::FramePixels::kRgb);
    // An MP4 at the machine's own pixels is coded by vgashow when libx264 loads; a rescaled
    // one, or one told not to, goes to ffmpeg as planes.
    host::RecordSettings mp4;
    mp4.format = host::RecordFormat::kMp4;
    EXPECT_EQ(host::PixelsFor(mp4), host::H264Encoder::Available() ? host::FramePixels::kH264
                                                                   : host::FramePixels::kYuv420);
    mp4.h264InProcess = false;
    EXPECT_EQ(host::PixelsFor(mp4), host::FramePixels::kYuv420);
    mp4.h264InProcess = true;
    mp4.scale = 2;
    EXPECT_EQ(host::PixelsFor(mp4), host::FramePixels::kYuv420);

    // FFmpeg's libraries write, in the process, a file whose picture vgashow coded, where
    // they load and the recording does not ask for the ffmpeg command.
    struct Writer {
        host::RecordFormat format;
        std::optional<int> scale;
        bool h264InProcess, libavInProcess;
        bool codedHere;
    };
    const bool x264 = host::H264Encoder::Available();
    const Writer writers[] = {
        {host::RecordFormat::kMp4, std::nullopt, true, true, x264},
        {host::RecordFormat::kMp4, std::nullopt, false, true, false},
        {host::RecordFormat::kMp4, 2, true, true, false},
        {host::RecordFormat::kMp4, std::nullopt, true, false, x264},
        {host::RecordFormat::kMkv, std::nullopt, true, true, true},
        {host::RecordFormat::kMkv, std::nullopt, true, false, true},
        {host::RecordFormat::kMkv, 2, true, true, false},
        {host::RecordFormat::kGif, std::nullopt, true, true, false},
    };
    for (const Writer& w : writers) {
        host::RecordSettings s;
        s.format = w.format;
        s.scale = w.scale;
        s.h264InProcess = w.h264InProcess;
        s.libavInProcess = w.libavInProcess;
        SCOPED_TRACE(std::string(host::DescriptorOf(w.format).extension) + " scale " +
                     std::to_string(w.scale.value_or(0)) + (w.h264InProcess ? "" : ", no x264") +
                     (w.libavInProcess ? "" : ", by ffmpeg"));
        EXPECT_EQ(host::PictureCodedHere(s), w.codedHere);
        EXPECT_EQ(host::WrittenInProcess(s),
                  w.codedHere && w.libavInProcess && host::AvFileWriter::Available());
    }
}

TEST(RecordSettings, FfmpegIsFoundOnPathOrNamedOrReportedMissing) {
    char pattern[] = "/tmp/vgashow-ffmpeg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string fake = dir + "/ffmpeg";
    std::FILE* f = std::fopen(fake.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const char* saved = std::getenv("PATH");
    const std::string savedPath = saved ? saved : "";
    std::string error;

    // Not executable: not an ffmpeg.
    setenv("PATH", dir.c_str(), 1);
    EXPECT_EQ(host::FindFfmpeg("", error), "");
    EXPECT_NE(error.find("--ffmpeg"), std::string::npos) << error;
    chmod(fake.c_str(), 0755);
    EXPECT_EQ(host::FindFfmpeg("", error), fake);
    EXPECT_EQ(host::FindFfmpeg(fake, error), fake);
    error.clear();
    EXPECT_EQ(host::FindFfmpeg(dir + "/none", error), "");
    EXPECT_NE(error.find("not an executable"), std::string::npos) << error;
    EXPECT_EQ(host::FindFfmpeg(dir, error), "") << "a folder is no command";
    setenv("PATH", savedPath.c_str(), 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
