#include "host/headless/frontend_headless.h"

#include <cstdio>
#include <filesystem>

#include "host/files/png.h"

namespace host {

uint64_t FrameAt(double seconds) {
    return machine::SecondsToDots(seconds) / machine::kDotsPerFrame;
}

bool HeadlessImages::Start(machine::Machine& machine, const Options& options, std::string& error) {
    for (const Screenshot& shot : options.screenshots) {
        screenshots_.push_back({FrameAt(shot.seconds), shot.seconds, shot.file});
    }
    framesDir_ = options.framesDir;
    if (!framesDir_.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(framesDir_, ec);
        if (ec || !std::filesystem::is_directory(framesDir_)) {
            error = "cannot make the frames folder '" + framesDir_ + "'";
            return false;
        }
    }
    if (screenshots_.empty() && framesDir_.empty()) return true;
    scanOut_ = std::make_unique<machine::VgaScanOut>(
        machine, [this](uint64_t frame, std::span<const uint8_t> rgb) { OnFrame(frame, rgb); });
    return true;
}

void HeadlessImages::OnFrame(uint64_t frame, std::span<const uint8_t> rgb) {
    std::string error;
    for (Pending& shot : screenshots_) {
        if (shot.done || shot.frame != frame) continue;
        shot.done = true;
        if (!WritePng(shot.file, machine::kFrameWidth, machine::kFrameHeight, rgb, error) &&
            error_.empty()) {
            error_ = error;
        }
    }
    if (!framesDir_.empty() && error_.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06llu.png",
                      static_cast<unsigned long long>(frame));
        const std::string path = (std::filesystem::path(framesDir_) / name).string();
        if (WritePng(path, machine::kFrameWidth, machine::kFrameHeight, rgb, error, true)) {
            ++framesWritten_;
        } else {
            // Frames are written one by one: those before the failure are complete and stay.
            error_ = error + "; the " + std::to_string(framesWritten_) +
                     " frames before it stay in '" + framesDir_ + "'";
        }
    }
}

bool HeadlessImages::Finish(std::string& error) {
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    for (const Pending& shot : screenshots_) {
        if (!shot.done) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "no screenshot '%s': the run ended before %.3f seconds",
                          shot.file.c_str(), shot.seconds);
            error = text;
            return false;
        }
    }
    return true;
}

}  // namespace host
