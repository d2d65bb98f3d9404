// The VGA's picture: the card scans the display out line by line as virtual time passes, and
// each line shows the state it was scanned with (text memory, character generator, CRTC,
// attribute controller, DAC). A frame is 720 x 400 RGB, handed to a sink at the end of the
// visible area of every vertical frame (70.087 Hz).
//
// Most frames of a text screen repeat most lines of the one before, so a text line is drawn
// only when what it shows differs from what the same line showed last time: its cells, the
// glyphs, the colours, the blink and cursor phases where they matter, its place in the
// character row. The lines drawn anew in a frame are told to the sink.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "machine/core/devices.h"
#include "machine/core/scanout.h"
#include "machine/core/timing.h"
#include "machine/display/text_screen.h"
#include "pc/vga_registers.h"

namespace machine {

class Machine;

// A frame as RGB bytes: vga::kFrameWidth x vga::kFrameHeight dots (720 x 400) of three bytes.
constexpr uint32_t kFrameBytes = vga::kFrameWidth * vga::kFrameHeight * 3;

// Frame `frame` (counted from the machine's start, as Machine::Frame() counts) as 720 x 400
// RGB bytes, row by row from the top. The bytes are valid during the call only.
using FrameSink = std::function<void(uint64_t frame, std::span<const uint8_t> rgb)>;

// One cell's scan line as bytes: 9 pixels of R, G, B (27 bytes) and 5 of slack.
struct alignas(16) CellBytes {
    uint8_t bytes[32];
};

class VgaScanOut final : public ScanOut, public TimedDevice {
  public:
    // Attaches to `machine` (as its scan-out and as a timed device) from the next frame on.
    VgaScanOut(Machine& machine, FrameSink sink);
    ~VgaScanOut() override;
    VgaScanOut(const VgaScanOut&) = delete;
    VgaScanOut& operator=(const VgaScanOut&) = delete;

    // Whether the lines are drawn (they are unless told otherwise). A sink that reads only the
    // text screen, such as the terminal's cell view, has no use for them: frames still go out
    // at their moment, with the pixels of the last frame drawn.
    void SetDrawLines(bool draw) { drawLines_ = draw; }

    void CatchUp(Dots now) override;
    Dots NextEventTime() const override;
    void RunUntil(Dots now) override;

    // The frame being drawn (complete once the sink has had it).
    std::span<const uint8_t> Pixels() const { return {frame_.data(), kFrameBytes}; }
    // During the sink's call: the lines of the frame that may differ from the frame before
    // (every line of the first frame). Lines not in it are the same pixels as before.
    const std::bitset<vga::kFrameHeight>& ChangedLines() const { return changedLines_; }

  private:
    static constexpr size_t kFrameSlack = 8;  // the last cell writes a few bytes past its pixels
    static constexpr uint32_t kEmitLine =
        vga::kFrameHeight;  // the frame goes out when blanking starts
    Dots LineTime(uint64_t frame, uint32_t line) const {
        return frame * kDotsPerFrame + Dots{line} * kDotsPerLine;
    }
    void StartFrame();
    void DrawLine(uint32_t line, std::optional<TextDecoder>& screen);
    void UpdateLook(const TextDecoder& screen);
    bool SameAsRowSeen(const TextDecoder& screen, uint32_t line) const;
    void DrawTextLine(const TextDecoder& screen, uint32_t line, uint8_t* out);
    void DrawCells(TextDecoder screen, const uint8_t* cells, uint32_t from, uint32_t to,
                   uint32_t cursorColumn, uint32_t* looks, uint8_t* out);
    std::pair<uint32_t, uint32_t> DifferingLooks(TextDecoder screen, const uint8_t* cells,
                                                 uint32_t columns, uint32_t cursorColumn,
                                                 const uint32_t* looks) const;
    void DrawGraphicsLine(uint32_t line, uint8_t* out);

    Machine& machine_;
    FrameSink sink_;
    std::vector<uint8_t> frame_;
    uint64_t frameNumber_ = 0;
    uint32_t nextLine_ = 0;
    bool drawLines_ = true;  // 0..kEmitLine; kEmitLine = the frame is drawn, waiting to go out
    // Latched at the start of a frame, as the card does.
    uint16_t frameStart_ = 0;
    // Character row and the scan line within it of the line about to be drawn.
    uint32_t row_ = 0;
    uint8_t rowScan_ = 0;
    // The colours of the last text line drawn, as 0xRRGGBB and as cell-wide byte patterns.
    std::array<uint32_t, 16> colourKeys_;
    std::array<CellBytes, 16> colours_{};
    // What all text lines of a catch-up are drawn with besides their cells and their place (the
    // colours, the glyphs, the attribute bits, the width), and a count of its changes, which
    // stands for it in each line's key (0: none yet).
    struct Look {
        uint8_t backgroundMask = 0;
        bool lineGraphics = false;
        uint32_t columns = 0;
        uint32_t fontVersion = 0;
        bool operator==(const Look&) const = default;
    } look_;
    uint32_t lookVersion_ = 0;

    // What each text line of the frame buffer was drawn from, besides its cells.
    struct LineKey {
        uint32_t lookVersion = 0;  // 0: not a text line drawn by this scan-out
        uint32_t cursorColumn = 0;
        uint8_t rowScan = 0;
        uint8_t hideMask = 0;  // only while the line's cells have a blinking attribute
        bool operator==(const LineKey&) const = default;
    };
    LineKey KeyOf(const TextDecoder& screen, uint32_t line, uint32_t rowWord) const;
    bool TakeFromLineBelow(uint32_t line, const LineKey& key, const uint8_t* cells,
                           uint32_t cellBytes, uint8_t* out);
    static constexpr uint32_t kMostCellBytes = vga::kFrameWidth / vga::kDotsPerCell * 2;
    std::array<LineKey, vga::kFrameHeight> lineKeys_{};
    std::array<bool, vga::kFrameHeight> lineBlinks_{};  // a cell of the line has attribute bit 7
    std::vector<uint8_t> lineCells_;                    // kMostCellBytes per line
    // What each cell of a text line shows in the frame buffer, its 9 dots and its two colours
    // (CellLook), valid while the line's key has the current look: kFrameColumns per line. A
    // line whose cells show the same as before in the same look has the same pixels.
    std::vector<uint32_t> cellLooks_;
    // Lines of equal stamps hold equal cells. A stamp is a count of the cells taken from text
    // memory, with the bytes they cover in its low bits (0: none yet).
    static uint64_t StampBytes(uint64_t stamp) { return stamp & 0x1FF; }
    uint64_t NewStamp(uint32_t cellBytes) { return ++stampCount_ << 9 | cellBytes; }
    std::array<uint64_t, vga::kFrameHeight> lineStamps_{};
    // When a line's cells were last found equal to text memory by a compare of their own (the
    // machine's count of text memory changes then), and where they begin in it.
    struct Found {
        uint64_t changes = 0;
        uint32_t first = 0;
    };
    std::array<Found, vga::kFrameHeight> lineFound_{};
    uint64_t stampCount_ = 0;
    // The cells found in text memory for the character row last drawn in this catch-up: where
    // they begin, their bytes, their stamp and whether one blinks.
    struct RowSeen {
        bool valid = false;
        uint32_t first = 0;
        uint32_t cellBytes = 0;
        uint64_t stamp = 0;
        bool blinks = false;
    } rowSeen_;
    std::bitset<vga::kFrameHeight> changedLines_;
    std::bitset<vga::kFrameHeight> borderLines_;  // drawn as border: past the display end
};

}  // namespace machine
