#include "machine/scanout_vga.h"

#include <cstring>

#include "machine/machine.h"
#include "machine/vga.h"

namespace machine {

namespace {

constexpr uint32_t kTextColumns = 80;
constexpr uint32_t kTextMemoryMask = Machine::kTextMemoryBytes - 1;  // the 32 KiB window wraps
constexpr uint8_t kRowScanMask = 0x1F;  // the row scan counter is 5 bits
constexpr uint8_t kLineGraphicsFirst = 0xC0;
constexpr uint8_t kLineGraphicsLast = 0xDF;
constexpr uint32_t kGraphicsWidth = 320;
constexpr uint32_t kGraphicsHeight = 200;

inline void PutPixel(uint8_t* out, uint32_t rgb) {
    out[0] = static_cast<uint8_t>(rgb >> 16);
    out[1] = static_cast<uint8_t>(rgb >> 8);
    out[2] = static_cast<uint8_t>(rgb);
}

// For each 9-dot pattern (leftmost dot in bit 8), FFh in the bytes of the lit pixels.
constexpr std::array<CellBytes, 512> MakeDotMasks() {
    std::array<CellBytes, 512> masks{};
    for (uint32_t dots = 0; dots < 512; ++dots) {
        for (uint32_t k = 0; k < 27; ++k)
            masks[dots].bytes[k] = (dots >> (8 - k / 3)) & 1 ? 0xFF : 0;
    }
    return masks;
}
constexpr std::array<CellBytes, 512> kDotMasks = MakeDotMasks();

using Bytes16 = uint8_t __attribute__((vector_size(16)));

// Writes the cell's 27 bytes (and 5 bytes of slack that the next cell, the next line or the
// frame buffer's spare end takes): foreground where the mask is set, background elsewhere.
inline void BlendCell(uint8_t* out, const CellBytes& mask, const CellBytes& fg,
                      const CellBytes& bg) {
    for (int half = 0; half < 2; ++half) {
        Bytes16 m, f, b;
        std::memcpy(&m, mask.bytes + 16 * half, 16);
        std::memcpy(&f, fg.bytes + 16 * half, 16);
        std::memcpy(&b, bg.bytes + 16 * half, 16);
        const Bytes16 blended = (f & m) | (b & ~m);
        std::memcpy(out + 16 * half, &blended, 16);
    }
}

inline uint32_t Rgb(const DacEntry& e) {
    return uint32_t{DacToRgb8(e.red)} << 16 | uint32_t{DacToRgb8(e.green)} << 8 | DacToRgb8(e.blue);
}

}  // namespace

VgaScanOut::VgaScanOut(Machine& machine, FrameSink sink)
    : machine_(machine), sink_(std::move(sink)), frame_(kFrameBytes + kFrameSlack, 0) {
    colourKeys_.fill(~0u);  // no colour built yet
    const Dots now = machine_.Now();
    frameNumber_ = now / kDotsPerFrame + (now % kDotsPerFrame != 0 ? 1 : 0);
    nextLine_ = 0;
    machine_.AttachScanOut(this);
    machine_.AddTimedDevice(this);
}

VgaScanOut::~VgaScanOut() {
    machine_.RemoveTimedDevice(this);
    if (machine_.scanOut() == this) machine_.AttachScanOut(nullptr);
}

Dots VgaScanOut::NextEventTime() const {
    return LineTime(frameNumber_, kEmitLine);
}

void VgaScanOut::RunUntil(Dots now) {
    CatchUp(now);
}

void VgaScanOut::CatchUp(Dots now) {
    // Every line whose scan began before `now` shows the state that held until now; the frame
    // is complete, and goes out, the moment blanking begins.
    for (;;) {
        const Dots at = LineTime(frameNumber_, nextLine_);
        if (nextLine_ == kEmitLine ? at > now : at >= now) break;
        if (nextLine_ == kEmitLine) {
            if (sink_) sink_(frameNumber_, Pixels());
            ++frameNumber_;
            nextLine_ = 0;
            continue;
        }
        if (nextLine_ == 0) StartFrame();
        DrawLine(nextLine_++);
    }
}

void VgaScanOut::StartFrame() {
    const Vga& vga = machine_.vga();
    frameStart_ = vga.StartAddress();
    row_ = 0;
    rowScan_ = vga.PresetRowScan();
}

void VgaScanOut::DrawLine(uint32_t line) {
    uint8_t* out = &frame_[static_cast<size_t>(line) * kFrameWidth * 3];
    if (machine_.vga().GraphicsMode()) {
        DrawGraphicsLine(line, out);
        return;
    }
    DrawTextLine(out);
    // The row scan counter runs up to the maximum scan line, then the next row begins. A preset
    // beyond the cell height counts on to 31 and wraps to 0 first, as the 5-bit counter does.
    if (rowScan_ == machine_.vga().MaxScanLine()) {
        rowScan_ = 0;
        ++row_;
    } else {
        rowScan_ = static_cast<uint8_t>((rowScan_ + 1) & kRowScanMask);
    }
}

void VgaScanOut::DrawTextLine(uint8_t* out) {
    const Vga& vga = machine_.vga();
    // The 16 colours of this line, each as 9 pixels of RGB bytes, rebuilt when one changed.
    for (uint8_t c = 0; c < 16; ++c) {
        const DacEntry& e =
            vga.Dac(static_cast<uint8_t>(vga.AttributePalette(c) & vga.PixelMask()));
        const uint32_t rgb = Rgb(e);
        if (rgb == colourKeys_[c]) continue;
        colourKeys_[c] = rgb;
        const uint8_t bytes[3] = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                  static_cast<uint8_t>(rgb)};
        for (uint32_t k = 0; k < sizeof(CellBytes); ++k) colours_[c].bytes[k] = bytes[k % 3];
    }
    const std::array<CellBytes, 16>& colours = colours_;
    const bool blink = vga.BlinkEnabled();
    const bool blinkHidden = blink && (frameNumber_ / kBlinkHalfPeriodFrames) % 2 == 1;
    const bool lineGraphics = vga.LineGraphicsEnabled();

    // The cursor covers scan lines start..end of the cell at the cursor location.
    const uint8_t cursorStart = vga.CursorStart() & kRowScanMask;
    const bool cursorOnLine =
        !vga.CursorDisabled() && (frameNumber_ / kCursorHalfPeriodFrames) % 2 == 0 &&
        cursorStart <= vga.CursorEnd() && rowScan_ >= cursorStart && rowScan_ <= vga.CursorEnd();

    const uint32_t stride = vga.Crtc(0x13) * 2u;  // Offset register: words of a row / 2
    const uint32_t rowWord = frameStart_ + row_ * stride;
    const uint32_t cursorColumn = cursorOnLine ? (vga.CursorLocation() - rowWord) & 0xFFFF : ~0u;
    // Loop invariants in locals: the stores below may alias anything they could reach.
    const uint8_t* const memory = machine_.TextMemory().data();
    const uint8_t* const glyphRows = vga.Glyph(0) + rowScan_;
    const uint8_t backgroundMask = blink ? 7 : 15;
    const uint8_t hideMask = blinkHidden ? 0x80 : 0;
    for (uint32_t column = 0; column < kTextColumns; ++column) {
        const uint32_t at = ((rowWord + column) * 2) & kTextMemoryMask;
        const uint8_t character = memory[at];
        const uint8_t attribute = memory[at + 1];  // `at` is even: never past the end
        const uint8_t bg = (attribute >> 4) & backgroundMask;
        const uint8_t fg = (attribute & hideMask) != 0 ? bg : attribute & 15;

        uint32_t dots = uint32_t{glyphRows[character * Vga::kGlyphBytes]}
                        << 1;  // leftmost in bit 8
        if (lineGraphics && character >= kLineGraphicsFirst && character <= kLineGraphicsLast) {
            dots |= (dots >> 1) & 1;
        }
        if (column == cursorColumn) dots = 0x1FF;
        BlendCell(out, kDotMasks[dots], colours[fg], colours[bg]);
        out += 3 * kDotsPerCell;
    }
}

void VgaScanOut::DrawGraphicsLine(uint32_t line, uint8_t* out) {
    // Mode 13h: 320 x 200 pixels of one byte from A0000h, each line scanned twice, stretched over
    // the 720 dots of the frame as a monitor stretches the narrower mode.
    const Vga& vga = machine_.vga();
    std::array<uint32_t, 256> colours;
    for (int i = 0; i < 256; ++i)
        colours[i] = Rgb(vga.Dac(static_cast<uint8_t>(i & vga.PixelMask())));
    const std::span<const uint8_t> ram = machine_.Ram();
    const uint32_t row = line / 2;
    const uint8_t* pixels =
        &ram[Machine::kGraphicsMemoryStart + (row % kGraphicsHeight) * kGraphicsWidth];
    for (uint32_t x = 0; x < kFrameWidth; ++x, out += 3)
        PutPixel(out, colours[pixels[x * kGraphicsWidth / kFrameWidth]]);
}

}  // namespace machine
