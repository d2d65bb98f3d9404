// vgashow's outputs against a child process: an output being written is neither visible under
// its name before it is complete nor inherited by a program vgashow starts (the encoders).
// Device nodes, FIFOs, links and full disks are covered as a user meets them by the
// outputs_cli and full_disk scripts.
#include "host/files/output_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The files a child of this process holds open, as `ls -l /proc/PID/fd` lists them.
std::string ChildsOpenFiles() {
    std::FILE* listing = popen("ls -l /proc/$$/fd", "r");
    std::string text;
    char buffer[512];
    while (listing != nullptr && std::fgets(buffer, sizeof buffer, listing) != nullptr)
        text += buffer;
    if (listing != nullptr) pclose(listing);
    return text;
}

TEST(OutputFile, IsHiddenUntilCompleteAndNotInheritedByChildren) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()).lexically_normal() / "output_file_test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string target = (folder / "out.bin").string();
    { std::ofstream(target) << "earlier"; }
    host::OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(target, error)) << error;
    std::fputs("new content", out.stream());
    std::FILE* work = host::OpenWorkFile((folder / "work.s16").string());
    ASSERT_NE(work, nullptr);

    const std::string inherited = ChildsOpenFiles();
    EXPECT_EQ(inherited.find(folder.string()), std::string::npos) << inherited;
    std::fclose(work);

    std::ifstream before(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "earlier");
    ASSERT_TRUE(out.Commit(error)) << error;
    std::ifstream after(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), "new content");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2u) << "the temporary file stayed";
    std::filesystem::remove_all(folder);
}

}  // namespace
