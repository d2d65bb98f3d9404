/*
 * Turns frames scanned out by the machine into PNG files. Start works out which frame each
 * screenshot needs and hooks OnFrame to the scan-out; OnFrame writes due screenshots at once and
 * feeds the encoder, whose output WriteFrames names from the queue numbers_. Finish must follow
 * the run, since it drains the encoder and reports the failure kept in error_. Once error_ is set,
 * no more numbered frames are encoded or written, though screenshots are still tried.
 */
#include "host/headless/frontend_headless.h"

#include <cstdio>
#include <filesystem>

#include "host/files/output_file.h"
#include "host/files/png.h"
#include "pc/vga_registers.h"

namespace host {

// The division drops the remainder, so a moment inside a frame picks that frame: 2.5 frames' worth
// of dots gives 2, counting from 0.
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
            error = "cannot make the frames folder '" + framesDir_ +
                    "': " + (ec ? ec.message() : std::string("a file of that name is there"));
            return false;
        }
    }
    // With no pictures wanted scanOut_ stays null, so Active() is false and Finish has nothing to
    // report.
    if (screenshots_.empty() && framesDir_.empty()) return true;
    if (!framesDir_.empty()) {
        // What a run stopped before left among the frames goes once, not at each of them.
        RemoveStaleLeftoversIn(framesDir_);
        // The fast setting, as for a lossless recording's frames.
        encoder_ =
            std::make_unique<PngFrameEncoder>(UsableCores(), vga::kFrameWidth, vga::kFrameHeight);
    }
    scanOut_ = std::make_unique<machine::VgaScanOut>(
        machine, [this](uint64_t frame, std::span<const uint8_t> rgb) { OnFrame(frame, rgb); });
    return true;
}

void HeadlessImages::OnFrame(uint64_t frame, std::span<const uint8_t> rgb) {
    std::string error;
    for (Pending& shot : screenshots_) {
        if (shot.done || shot.frame != frame) continue;
        shot.done = true;
        // WritePng stands first in the condition so that each due screenshot is tried even after
        // an earlier failure.
        if (!WritePng(shot.file, vga::kFrameWidth, vga::kFrameHeight, rgb, error) &&
            error_.empty()) {
            error_ = error;
        }
    }
    if (encoder_ && error_.empty()) {
        // Queued before Add because a frame may come out of the encoder in a later call; the front
        // of numbers_ belongs to the next one out.
        numbers_.push_back(frame);
        const bool encoded = encoder_->Add(rgb, encoded_, &scanOut_->ChangedLines());
        WriteFrames();  // those encoded before a failure
        if (!encoded) NoteEncoderFailure();
    }
}

void HeadlessImages::WriteFrames() {
    for (size_t i = 0; i < encoded_.frames.size() && error_.empty(); ++i) {
        char name[32];
        // Six digits are the least width: frame 7 becomes frame-000007.png, and even a 20-digit
        // number makes 30 characters, which fit with the terminator.
        std::snprintf(name, sizeof name, "frame-%06llu.png",
                      static_cast<unsigned long long>(numbers_.front()));
        numbers_.pop_front();
        const std::string path = (std::filesystem::path(framesDir_) / name).string();
        std::string error;
        const std::span<const uint8_t> png = encoded_.FrameBytes(i);
        if (WriteOutputFile(path, png, error, false)) {
            ++framesWritten_;
        } else {
            // Frames are written one by one, in order: those before the failure are complete
            // and stay.
            error_ = error + "; the " + std::to_string(framesWritten_) +
                     " frames before it stay in '" + framesDir_ + "'";
        }
    }
    encoded_.Clear();
}

void HeadlessImages::NoteEncoderFailure() {
    if (!error_.empty()) return;
    error_ = "a frame could not be encoded as PNG; the " + std::to_string(framesWritten_) +
             " frames before it stay in '" + framesDir_ + "'";
}

bool HeadlessImages::Finish(std::string& error) {
    if (encoder_ && error_.empty()) {
        const bool encoded = encoder_->Finish(encoded_);
        WriteFrames();
        // Comes after WriteFrames so that framesWritten_ counts the last frames and a write error
        // takes precedence.
        if (!encoded) NoteEncoderFailure();
    }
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
