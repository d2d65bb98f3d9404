// vgashow's own GIF writer, read back by decoders that are not ours (ffmpeg's and
// ImageMagick's): every frame must come back pixel for pixel, shown for as long as it was
// given, whatever the LZW coder, the changed rectangles and the colour tables made of it.
#include "host/record/gif_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

using Rgb = std::vector<uint8_t>;

struct Shown {
    std::string rgb;   // the whole picture, as RGB bytes
    int centiseconds;  // how long it stays
    bool operator==(const Shown& other) const = default;
};

bool Has(const char* command) {
    return std::system(("command -v " + std::string(command) + " >/dev/null 2>&1").c_str()) == 0;
}

// Pictures one after another, each shown `durations[i]` (1/100 s); consecutive equal pictures
// are one (a GIF may store a long delay as several images).
std::vector<Shown> Timeline(const std::string& pictures, const std::vector<int>& durations,
                            size_t pictureBytes) {
    std::vector<Shown> shown;
    for (size_t i = 0; i < durations.size() && (i + 1) * pictureBytes <= pictures.size(); ++i) {
        std::string rgb = pictures.substr(i * pictureBytes, pictureBytes);
        if (!shown.empty() && shown.back().rgb == rgb) {
            shown.back().centiseconds += durations[i];
        } else {
            shown.push_back({std::move(rgb), durations[i]});
        }
    }
    return shown;
}

std::vector<int> Numbers(const std::string& lines) {
    std::vector<int> numbers;
    size_t at = 0;
    while (at < lines.size()) {
        const size_t end = lines.find('\n', at);
        const std::string line = lines.substr(at, end == std::string::npos ? end : end - at);
        if (!line.empty()) numbers.push_back(std::atoi(line.c_str()));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return numbers;
}

std::vector<Shown> DecodedByFfmpeg(const std::string& file, int width, int height) {
    const std::vector<int> durations = Numbers(testing_support::CommandOutput(
        "ffprobe -v error -select_streams v:0 -show_entries packet=duration -of csv=p=0 '" + file +
        "'"));
    const std::string pictures = testing_support::CommandOutput(
        "ffmpeg -v error -i '" + file + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    EXPECT_EQ(pictures.size(), durations.size() * size_t(width) * size_t(height) * 3)
        << "ffmpeg decoded other pictures than it has delays";
    return Timeline(pictures, durations, size_t(width) * size_t(height) * 3);
}

std::vector<Shown> DecodedByImageMagick(const std::string& file, int width, int height) {
    const std::vector<int> durations =
        Numbers(testing_support::CommandOutput("identify -format '%T\\n' '" + file + "'"));
    const std::string pictures = testing_support::CommandOutput(
        "convert '" + file + "' -coalesce -depth 8 rgb:- 2>/dev/null");
    EXPECT_EQ(pictures.size(), durations.size() * size_t(width) * size_t(height) * 3)
        << "ImageMagick decoded other pictures than it has delays";
    return Timeline(pictures, durations, size_t(width) * size_t(height) * 3);
}

// What a GIF of these frames must show: each frame scaled to width x height by the nearest
// pixel, for its own time.
std::vector<Shown> Expected(const std::vector<Rgb>& frames, const std::vector<int>& durations,
                            int sourceWidth, int sourceHeight, int width, int height) {
    std::string pictures;
    for (const Rgb& frame : frames) {
        for (int y = 0; y < height; ++y) {
            const int from = (2 * y + 1) * sourceHeight / (2 * height);
            for (int x = 0; x < width; ++x) {
                const int column = (2 * x + 1) * sourceWidth / (2 * width);
                const uint8_t* p =
                    &frame[(size_t(from) * size_t(sourceWidth) + size_t(column)) * 3];
                pictures.append(reinterpret_cast<const char*>(p), 3);
            }
        }
    }
    return Timeline(pictures, durations, size_t(width) * size_t(height) * 3);
}

// Where two timelines first part: for a readable failure instead of megabytes of bytes.
std::string FirstDifference(const std::vector<Shown>& got, const std::vector<Shown>& want,
                            int width) {
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (got[i].centiseconds != want[i].centiseconds) {
            return "picture " + std::to_string(i) + " shown " +
                   std::to_string(got[i].centiseconds) + "/100 s, not " +
                   std::to_string(want[i].centiseconds);
        }
        if (got[i].rgb != want[i].rgb) {
            size_t at = 0;
            while (at < got[i].rgb.size() && at < want[i].rgb.size() &&
                   got[i].rgb[at] == want[i].rgb[at]) {
                ++at;
            }
            const size_t pixel = at / 3;
            return "picture " + std::to_string(i) + " differs at x " +
                   std::to_string(pixel % size_t(width)) + ", y " +
                   std::to_string(pixel / size_t(width));
        }
    }
    return std::to_string(got.size()) + " pictures, not " + std::to_string(want.size());
}

class GifWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Has("ffmpeg") || !Has("ffprobe")) GTEST_SKIP() << "no ffmpeg to decode with";
        const char* tmp = std::getenv("TEST_TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp/") + "gif-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Writes `frames` (sourceWidth x sourceHeight) as a GIF of width x height and checks that
    // both decoders show exactly them; returns the file's name.
    std::string WriteAndCheck(const std::string& name, const std::vector<Rgb>& frames,
                              const std::vector<int>& durations, host::GifSettings settings) {
        const std::string file = dir_ + "/" + name + ".gif";
        host::GifWriter writer(settings);
        std::string error;
        EXPECT_TRUE(writer.Open(file, error)) << error;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(writer.Add(frames[i], durations[i]));
        }
        EXPECT_TRUE(writer.Finish(error)) << error;
        images_ = writer.Images();
        approximated_ = writer.ApproximatedFrames();
        const std::vector<Shown> want =
            Expected(frames, durations, settings.sourceWidth, settings.sourceHeight, settings.width,
                     settings.height);
        const std::vector<Shown> byFfmpeg = DecodedByFfmpeg(file, settings.width, settings.height);
        EXPECT_TRUE(byFfmpeg == want)
            << "ffmpeg: " << FirstDifference(byFfmpeg, want, settings.width);
        if (Has("identify") && Has("convert")) {
            const std::vector<Shown> byMagick =
                DecodedByImageMagick(file, settings.width, settings.height);
            EXPECT_TRUE(byMagick == want)
                << "ImageMagick: " << FirstDifference(byMagick, want, settings.width);
        }
        return file;
    }

    std::string dir_;
    uint64_t images_ = 0;
    uint64_t approximated_ = 0;
};

host::GifSettings Sized(int sourceWidth, int sourceHeight, int width, int height, int threads = 4) {
    host::GifSettings s;
    s.threads = threads;
    s.sourceWidth = sourceWidth;
    s.sourceHeight = sourceHeight;
    s.width = width;
    s.height = height;
    return s;
}

// A frame whose every pixel is one of `colours` colours, at random: no run and few repeated
// strings, so the coder goes through every code width and fills its table again and again.
Rgb Noise(int width, int height, int colours, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, colours - 1);
    Rgb rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        const int c = pick(random);
        rgb[i] = static_cast<uint8_t>(c);
        rgb[i + 1] = static_cast<uint8_t>(255 - c);
        rgb[i + 2] = static_cast<uint8_t>(c * 7 + seed);
    }
    return rgb;
}

Rgb Filled(int width, int height, uint32_t colour) {
    Rgb rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = static_cast<uint8_t>(colour >> 16);
        rgb[i + 1] = static_cast<uint8_t>(colour >> 8);
        rgb[i + 2] = static_cast<uint8_t>(colour);
    }
    return rgb;
}

void Put(Rgb& rgb, int width, int x, int y, uint32_t colour) {
    uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    p[0] = static_cast<uint8_t>(colour >> 16);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour);
}

TEST_F(GifWriterTest, NoiseOfEveryColourCountAcrossTheCodeWidths) {
    // The colour counts around each power of two give each minimum code size and the widths
    // after it; a frame of noise 160 x 120 fills the 4096 codes several times, so the clear
    // code and the widths after it are crossed too.
    for (int colours : {1, 2, 3, 4, 5, 8, 9, 16, 17, 64, 65, 128, 129, 255, 256}) {
        SCOPED_TRACE(std::to_string(colours) + " colours");
        const std::vector<Rgb> frames = {Noise(160, 120, colours, 1), Noise(160, 120, colours, 2)};
        WriteAndCheck("noise" + std::to_string(colours), frames, {2, 2}, Sized(160, 120, 160, 120));
        EXPECT_EQ(approximated_, 0u);
    }
}

TEST_F(GifWriterTest, OneColourAndLongRuns) {
    // One colour: the smallest code size (2) and strings that grow by a pixel each code, up to
    // a table that fills inside one run of a million pixels.
    const std::vector<Rgb> frames = {Filled(1000, 1000, 0x123456), Filled(1000, 1000, 0xFEDCBA),
                                     Filled(1000, 1000, 0xFEDCBA)};
    WriteAndCheck("flat", frames, {3, 5, 7}, Sized(1000, 1000, 1000, 1000));
    EXPECT_EQ(images_, 2u) << "an unchanged frame only lengthens the one before";
}

TEST_F(GifWriterTest, ChangedRectanglesAtEveryEdgeAndScaled) {
    // Changes at the corners, along whole edges and alone in the middle, each a frame of its
    // own, in the frame's own size and scaled as recordings are (400 lines to 540, and twice
    // 720 x 400 at 4:3).
    constexpr int kWidth = 72, kHeight = 40;
    std::vector<Rgb> frames = {Noise(kWidth, kHeight, 16, 3)};
    auto next = [&](auto change) {
        Rgb rgb = frames.back();
        change(rgb);
        frames.push_back(rgb);
    };
    next([&](Rgb& f) { Put(f, kWidth, 0, 0, 0xFF0000); });
    next([&](Rgb& f) { Put(f, kWidth, kWidth - 1, kHeight - 1, 0x00FF00); });
    next([&](Rgb& f) { Put(f, kWidth, kWidth - 1, 0, 0x0000FF); });
    next([&](Rgb& f) { Put(f, kWidth, 0, kHeight - 1, 0xFFFF00); });
    next([&](Rgb& f) {
        for (int y = 0; y < kHeight; ++y) Put(f, kWidth, kWidth - 1, y, 0x00FFFF);
    });
    next([&](Rgb& f) {
        for (int x = 0; x < kWidth; ++x) Put(f, kWidth, x, kHeight - 1, 0xFF00FF);
    });
    next([&](Rgb& f) { Put(f, kWidth, 31, 17, 0xFFFFFF); });
    next([&](Rgb& f) {  // two changes far apart: one rectangle holding unchanged detail
        Put(f, kWidth, 1, 1, 0x101010);
        Put(f, kWidth, kWidth - 2, kHeight - 2, 0x202020);
    });
    next([&](Rgb& f) { f = Noise(kWidth, kHeight, 16, 4); });
    const std::vector<int> durations(frames.size(), 2);
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{kWidth, kHeight}, Size{kWidth, 54}, Size{2 * kWidth, 108}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        WriteAndCheck("edges" + std::to_string(size.height), frames, durations,
                      Sized(kWidth, kHeight, size.width, size.height));
        EXPECT_EQ(images_, frames.size());
    }
}

TEST_F(GifWriterTest, ColoursThatChangeBetweenFrames) {
    // Frames that bring new colours, 600 in all: the global table fills, later frames bring
    // their own tables, and earlier colours come back.
    constexpr int kWidth = 48, kHeight = 30;
    std::vector<Rgb> frames;
    for (int k = 0; k < 40; ++k) {
        Rgb rgb = Noise(kWidth, kHeight, 15, 10 + unsigned(k % 3));
        for (int x = 0; x < 15; ++x) {
            for (int y = 0; y < kHeight; y += 2) {
                Put(rgb, kWidth, x, y, 0x010203u * uint32_t(k) + uint32_t(x) * 0x100u);
            }
        }
        frames.push_back(rgb);
    }
    frames.push_back(frames[0]);
    frames.push_back(Filled(kWidth, kHeight, 0));
    for (bool transparency : {true, false}) {
        SCOPED_TRACE(transparency ? "transparency" : "no transparency");
        host::GifSettings s = Sized(kWidth, kHeight, kWidth, kHeight);
        s.transparency = transparency;
        const std::string name = std::string("palettes") + (transparency ? "1" : "0");
        const std::string threaded =
            WriteAndCheck(name, frames, std::vector<int>(frames.size(), 4), s);
        // Coded on the caller's thread (a host without threads), the file is the same.
        s.threads = 0;
        const std::string unthreaded =
            WriteAndCheck(name + "-unthreaded", frames, std::vector<int>(frames.size(), 4), s);
        std::ifstream a(threaded, std::ios::binary), b(unthreaded, std::ios::binary);
        EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                               std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>()))
            << "the GIF coded without threads differs";
    }
}

TEST_F(GifWriterTest, FramesOfMoreThan256ColoursShowTheNearestOfTheFirst) {
    // 300 colours in a frame: the first 256 (in reading order) are kept, the others shown as
    // the nearest of them. The next frame, of fewer colours, is exact again, also where its
    // pixels are those of the frame before.
    constexpr int kWidth = 300, kHeight = 2;
    Rgb many(size_t(kWidth) * kHeight * 3);
    Rgb shown = many;
    for (int x = 0; x < kWidth; ++x) {
        for (int y = 0; y < kHeight; ++y) {
            const uint32_t red = uint32_t(x < 256 ? x : 255) << 16;
            Put(many, kWidth, x, y, red | uint32_t(x < 256 ? 0 : x - 256) << 8);
            Put(shown, kWidth, x, y, red);
        }
    }
    Rgb fewer = many;
    for (int x = 0; x < 100; ++x) {
        for (int y = 0; y < kHeight; ++y) Put(fewer, kWidth, x, y, 0);
    }
    const Rgb after = Noise(kWidth, kHeight, 7, 5);
    const std::string file = dir_ + "/many.gif";
    host::GifWriter writer(Sized(kWidth, kHeight, kWidth, kHeight));
    std::string error;
    ASSERT_TRUE(writer.Open(file, error)) << error;
    for (const Rgb& frame : {many, fewer, after}) ASSERT_TRUE(writer.Add(frame, 2));
    ASSERT_TRUE(writer.Finish(error)) << error;
    EXPECT_EQ(writer.ApproximatedFrames(), 1u);
    const std::vector<Shown> want =
        Expected({shown, fewer, after}, {2, 2, 2}, kWidth, kHeight, kWidth, kHeight);
    const std::vector<Shown> got = DecodedByFfmpeg(file, kWidth, kHeight);
    EXPECT_TRUE(got == want) << FirstDifference(got, want, kWidth);
}

TEST_F(GifWriterTest, DelaysLongerThanAGifHoldsAndTheFileAroundThem) {
    // 16 bits of 1/100 s hold 655.35 s: a picture shown longer goes on in further images.
    const std::vector<Rgb> frames = {Noise(8, 8, 4, 6), Noise(8, 8, 4, 6), Noise(8, 8, 4, 7)};
    const std::string file = WriteAndCheck("long", frames, {40000, 40000, 2}, Sized(8, 8, 8, 8, 1));
    EXPECT_EQ(images_, 3u);
    // The file as a player reads it: GIF89a, a loop for ever, the trailer at the end.
    const std::string bytes = testing_support::CommandOutput("cat '" + file + "'");
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
    EXPECT_NE(bytes.find(std::string("NETSCAPE2.0\x03\x01\x00\x00\x00", 16)), std::string::npos);
    EXPECT_EQ(bytes.back(), ';');
}

TEST_F(GifWriterTest, UnchangedDetailAroundSmallChangesCostsLittle) {
    // Noise that stays while two pixels far apart change: the rectangle spans the frame, and
    // its unchanged pixels are left transparent instead of coded again each frame.
    constexpr int kSide = 200;
    std::vector<Rgb> frames = {Noise(kSide, kSide, 16, 8)};
    for (int k = 1; k < 20; ++k) {
        Rgb rgb = frames.back();
        Put(rgb, kSide, k, 0, 0xFFFFFF * uint32_t(k % 2));
        Put(rgb, kSide, kSide - 1 - k, kSide - 1, 0xFFFFFF * uint32_t(k % 2));
        frames.push_back(rgb);
    }
    const std::string file = WriteAndCheck("sparse", frames, std::vector<int>(frames.size(), 2),
                                           Sized(kSide, kSide, kSide, kSide));
    const std::string first =
        WriteAndCheck("first", {frames[0]}, {2}, Sized(kSide, kSide, kSide, kSide));
    EXPECT_LT(fs::file_size(file), fs::file_size(first) * 3 / 2)
        << "19 frames of two changed pixels should cost next to nothing, not the noise again";
}

TEST(GifWriter, AnUnwritableFileIsReported) {
    host::GifWriter writer(Sized(4, 4, 4, 4));
    std::string error;
    EXPECT_FALSE(writer.Open("/nonexistent/folder/out.gif", error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
