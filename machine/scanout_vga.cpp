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

inline uint32_t Rgb(const DacEntry& e) {
    return uint32_t{DacToRgb8(e.red)} << 16 | uint32_t{DacToRgb8(e.green)} << 8 | DacToRgb8(e.blue);
}

}  // namespace

VgaScanOut::VgaScanOut(Machine& machine, FrameSink sink)
    : machine_(machine), sink_(std::move(sink)), frame_(kFrameBytes, 0) {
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
            if (sink_) sink_(frameNumber_, frame_);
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

void VgaScanOut::LoadColours(std::array<uint32_t, 16>& colours) const {
    const Vga& vga = machine_.vga();
    for (uint8_t c = 0; c < 16; ++c) {
        colours[c] = Rgb(vga.Dac(static_cast<uint8_t>(vga.AttributePalette(c) & vga.PixelMask())));
    }
}

void VgaScanOut::DrawTextLine(uint8_t* out) {
    const Vga& vga = machine_.vga();
    std::array<uint32_t, 16> colours;
    LoadColours(colours);
    const std::span<const uint8_t> text = machine_.TextMemory();
    const bool blink = vga.BlinkEnabled();
    const bool blinkHidden = blink && (frameNumber_ / kBlinkHalfPeriodFrames) % 2 == 1;
    const bool lineGraphics = vga.LineGraphicsEnabled();

    // The cursor covers scan lines start..end of the cell at the cursor location.
    const uint8_t cursorStart = vga.CursorStart() & kRowScanMask;
    const bool cursorOnLine =
        !vga.CursorDisabled() && (frameNumber_ / kCursorHalfPeriodFrames) % 2 == 0 &&
        cursorStart <= vga.CursorEnd() && rowScan_ >= cursorStart && rowScan_ <= vga.CursorEnd();
    const uint32_t cursorWord = vga.CursorLocation();

    const uint32_t stride = vga.Crtc(0x13) * 2u;  // Offset register: words of a row / 2
    const uint32_t rowWord = frameStart_ + row_ * stride;
    for (uint32_t column = 0; column < kTextColumns; ++column) {
        const uint32_t word = rowWord + column;
        const uint32_t at = (word * 2) & kTextMemoryMask;
        const uint8_t character = text[at];
        const uint8_t attribute = text[(at + 1) & kTextMemoryMask];
        const uint32_t bg = colours[blink ? (attribute >> 4) & 7 : attribute >> 4];
        uint32_t fg = colours[attribute & 15];
        if (blinkHidden && (attribute & 0x80) != 0) fg = bg;

        uint32_t dots = vga.Glyph(character)[rowScan_] << 1;  // 9 dots, the leftmost in bit 8
        if (lineGraphics && character >= kLineGraphicsFirst && character <= kLineGraphicsLast) {
            dots |= (dots >> 1) & 1;
        }
        if (cursorOnLine && ((word ^ cursorWord) & 0xFFFF) == 0) dots = 0x1FF;
        for (int bit = kDotsPerCell - 1; bit >= 0; --bit, out += 3)
            PutPixel(out, (dots >> bit) & 1 ? fg : bg);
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
