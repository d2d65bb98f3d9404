// The vgashow command's sound as a user gets it: --wav of a headless run of the built-in show,
// silent without the driver, and a clear error for a file that cannot be written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The parts of a WAV file the tests check. ReadWav fills it from the file that RunVgashow had the
// command write, and Rms then turns the samples into one loudness figure.
struct Wav {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    std::vector<int16_t> samples;
};

// Accepts only the plain layout of a 44-byte header with the samples right behind it. Both sizes
// must agree with the file: 100 bytes of samples need 136 at offset 4 and 144 bytes in all, so a
// cut-off file or an extra chunk gives false.
bool ReadWav(const std::string& path, Wav& wav) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF") return false;
    const auto u32 = [&](size_t at) {
        // The top byte is widened before its shift, since 24 places could push it into the sign
        // bit of an int.
        return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
    };
    const auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
    wav.channels = u16(22);
    wav.rate = u32(24);
    wav.bits = u16(34);
    const uint32_t bytes = u32(40);
    if (u32(4) != 36 + bytes || b.size() != 44 + bytes) return false;
    for (size_t at = 44; at + 1 < b.size(); at += 2)
        wav.samples.push_back(static_cast<int16_t>(u16(at)));
    return true;
}

// Sums in double because two full-scale squares already overflow an int. No samples gives 0, the
// same as silence, so callers check the count separately.
double Rms(const std::vector<int16_t>& s) {
    double sum = 0;
    for (int16_t v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

int RunVgashow(const std::string& arguments, const std::string& errors = "/dev/null") {
    const std::string command =
        std::string(VGASHOW_BINARY) + " --headless --quiet " + arguments + " 2>" + errors;
    const int status = std::system(command.c_str());
    // A command ended by a signal gives -1, which no exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MusicCli, WavOfAHeadlessRun) {
    struct Case {
        const char* name;
        const char* flags;
        bool sound;
    };
    const Case cases[] = {
        {"built-in show", "", true},
        {"fast core", "--opl fast", true},
        {"driver at 8Fh", "--fm-interrupt 0x8F", true},
        {"no driver", "--no-fm-driver", false},
    };
    for (const Case& c : cases) {
        const std::string path = testing::TempDir() + "/music_cli.wav";
        // Every case writes the same path, so a file left by the case before could otherwise pass
        // for this one's.
        std::remove(path.c_str());
        ASSERT_EQ(RunVgashow(std::string("--press-enter-at 3 --wav ") + path + " " + c.flags), 0)
            << c.name;
        Wav wav;
        ASSERT_TRUE(ReadWav(path, wav)) << c.name;
        EXPECT_EQ(wav.rate, 49716u);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.bits, 16);
        // Two channels for three seconds make 298296 samples; the recording must outlast the
        // moment Enter is pressed.
        EXPECT_GT(wav.samples.size(), 2u * 49716 * 3) << c.name;
        if (c.sound) {
            EXPECT_GT(Rms(wav.samples), 100) << c.name;
        } else {
            // Exactly 0 holds only if every sample is 0.
            EXPECT_EQ(Rms(wav.samples), 0) << c.name;
        }
    }
}

TEST(MusicCli, UnwritableWavIsAnError) {
    const std::string errors = testing::TempDir() + "/music_cli_unwritable.err";
    EXPECT_EQ(RunVgashow("--press-enter-at 1 --wav /nonexistent-dir/x.wav", errors), 2);
    std::ifstream err(errors);
    const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("cannot write WAV file '/nonexistent-dir/x.wav'"), std::string::npos)
        << text;
}

}  // namespace
