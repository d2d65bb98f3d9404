// vgashow's outputs against a child process: an output being written is neither visible under
// its name before it is complete nor inherited by a program vgashow starts (the encoders).
// Device nodes, FIFOs, links and full disks are covered as a user meets them by the
// outputs_cli and full_disk scripts.
#include "host/files/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/files/stop_signals.h"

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

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder of the test's own.
fs::path Folder(const std::string& name) {
    const fs::path folder = fs::path(testing::TempDir()).lexically_normal() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The names in a folder, hidden ones too.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A process number no process has: that of a child that has ended.
pid_t DeadProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST(OutputFiles, AreAllPutInPlaceOrNone) {
    const fs::path folder = Folder("output_files_all_or_none");
    Put(folder / "a.show", "old a");
    const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
    std::string error;
    // The second cannot be put in place (its name became a folder): the first is taken back.
    host::OutputFile a, b;
    ASSERT_TRUE(a.Open((folder / "a.show").string(), error)) << error;
    ASSERT_TRUE(b.Open((folder / "b.show").string(), error)) << error;
    for (host::OutputFile* f : {&a, &b}) std::fwrite(bytes.data(), 1, bytes.size(), f->stream());
    fs::create_directory(folder / "b.show");
    Put(folder / "b.show" / "inside", "");
    host::OutputFile* both[] = {&a, &b};
    EXPECT_FALSE(host::CommitOutputs(both, error));
    EXPECT_NE(error.find("b.show"), std::string::npos) << error;
    EXPECT_EQ(Contents(folder / "a.show"), "old a");
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.show", "b.show"}));
    // One that cannot be opened: nothing is written.
    const host::OutputBytes missing[] = {{(folder / "a.show").string(), bytes},
                                         {(folder / "missing" / "c.show").string(), bytes}};
    EXPECT_FALSE(host::WriteOutputFiles(missing, error));
    EXPECT_EQ(Contents(folder / "a.show"), "old a");
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.show", "b.show"}));
    // Both writable: both new.
    fs::remove_all(folder / "b.show");
    const host::OutputBytes fine[] = {{(folder / "a.show").string(), bytes},
                                      {(folder / "b.show").string(), bytes}};
    ASSERT_TRUE(host::WriteOutputFiles(fine, error)) << error;
    EXPECT_EQ(Contents(folder / "a.show"), "new");
    EXPECT_EQ(Contents(folder / "b.show"), "new");
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.show", "b.show"}));
    fs::remove_all(folder);
}

TEST(OutputFiles, AReplacedFileKeepsItsModeOwnerAndNames) {
    const fs::path folder = Folder("output_files_replaced");
    const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
    std::string error;
    // A private file stays private; one of another user stays theirs where we may say so.
    Put(folder / "private", "old");
    ASSERT_EQ(::chmod((folder / "private").c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((folder / "private").c_str(), 1234, 4321), 0);
    }
    ASSERT_TRUE(host::WriteOutputFile((folder / "private").string(), bytes, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat((folder / "private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    EXPECT_EQ(Contents(folder / "private"), "new");
    // Two names of one file: both show the new one.
    Put(folder / "one", "old");
    fs::create_hard_link(folder / "one", folder / "two");
    ASSERT_TRUE(host::WriteOutputFile((folder / "one").string(), bytes, error)) << error;
    EXPECT_EQ(Contents(folder / "two"), "new");
    EXPECT_EQ(fs::hard_link_count(folder / "one"), 2u);
    // A link into another folder: its target is replaced, there; a link that names no file
    // yet makes it.
    fs::create_directory(folder / "elsewhere");
    Put(folder / "elsewhere" / "target", "old");
    fs::create_symlink("elsewhere/target", folder / "link");
    fs::create_symlink("elsewhere/new", folder / "dangling");
    for (const char* link : {"link", "dangling"})
        ASSERT_TRUE(host::WriteOutputFile((folder / link).string(), bytes, error)) << error;
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_TRUE(fs::is_symlink(folder / "dangling"));
    EXPECT_EQ(Contents(folder / "elsewhere" / "target"), "new");
    EXPECT_EQ(Contents(folder / "elsewhere" / "new"), "new");
    EXPECT_EQ(Names(folder / "elsewhere"), (std::vector<std::string>{"new", "target"}));
    EXPECT_EQ(Names(folder),
              (std::vector<std::string>{"dangling", "elsewhere", "link", "one", "private", "two"}));
    fs::remove_all(folder);
}

TEST(OutputFiles, LongNamesAndWhatDeadProcessesLeft) {
    const fs::path folder = Folder("output_files_leftovers");
    const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
    std::string error;
    // The longest names a file system takes: the temporary's name is cut, not the target's.
    const std::string longest = std::string(251, 'n') + ".EXE";
    ASSERT_TRUE(host::WriteOutputFile((folder / longest).string(), bytes, error)) << error;
    EXPECT_EQ(Contents(folder / longest), "new");
    const std::string work = host::WorkFolderPattern((folder / longest).string());
    EXPECT_LE(fs::path(work).filename().string().size(), 255u) << work;
    // What a killed run left beside a target, a temporary and a work folder, goes with the
    // next that writes it; what a running one writes, or another target's, stays.
    const std::string dead = std::to_string(DeadProcess());
    const std::string alive = std::to_string(::getppid());
    const std::vector<std::string> stale = {
        ".out.mp4.vgashow-" + dead + "-0", ".out.mp4.vgashow-" + dead + "-Ab3dEf",
        "." + longest.substr(0, 255 - 12 - dead.size()) + ".vgashow-" + dead + "-0"};
    const std::vector<std::string> kept = {".out.mp4.vgashow-" + alive + "-0",
                                           ".other.mp4.vgashow-" + dead + "-0", ".out.mp4.keep"};
    Put(folder / stale[0], "partial");
    fs::create_directory(folder / stale[1]);
    Put(folder / stale[1] / "output", "partial");
    Put(folder / stale[2], "partial");
    for (const std::string& name : kept) Put(folder / name, "");
    ASSERT_TRUE(host::WriteOutputFile((folder / "out.mp4").string(), bytes, error)) << error;
    host::RemoveStaleLeftovers((folder / longest).string());
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
    // A folder swept whole (--frames, before it writes its many files without a sweep each):
    // the dead process's leftovers of every target go, the running one's and other files stay.
    host::RemoveStaleLeftoversIn(folder.string());
    EXPECT_FALSE(fs::exists(folder / kept[1])) << kept[1];
    EXPECT_TRUE(fs::exists(folder / kept[0])) << kept[0];
    EXPECT_TRUE(fs::exists(folder / kept[2])) << kept[2];
    fs::remove_all(folder);
}

// A signal while files are only being written stops at once: the temporary goes, the file it
// was to replace stays, and the exit tells the signal. A signal ignored as the process started
// (nohup) stays ignored.
TEST(StopSignalsDeathTest, WritingStopsAtOnceAndIgnoredSignalsStayIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = Folder("stop_signals_writing");
    Put(folder / "out.show", "old");
    auto writeAndStop = [&](std::vector<int> signals) {
        signal(SIGHUP, SIG_IGN);
        host::OutputFile out;
        std::string error;
        if (!out.Open((folder / "out.show").string(), error)) _exit(1);
        std::fputs("partial", out.stream());
        std::fflush(out.stream());
        const host::StopSignals stop(host::StopSignals::Mode::kAtOnce);
        for (int s : signals) {
            kill(getpid(), s);
            usleep(100000);
        }
        _exit(0);
    };
    EXPECT_EXIT(writeAndStop({SIGTERM}), testing::ExitedWithCode(128 + SIGTERM),
                "terminated \\(SIGTERM\\): stopped, nothing written");
    EXPECT_EXIT(writeAndStop({SIGHUP, SIGINT}), testing::ExitedWithCode(128 + SIGINT),
                "interrupted \\(Ctrl-C\\)");
    EXPECT_EQ(Contents(folder / "out.show"), "old");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"out.show"});
    fs::remove_all(folder);
}

}  // namespace
