#include "machine/display/scanout_vga.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "machine/core/machine.h"
#include "machine/devices/vga.h"
#include "pc/pc_layout.h"

namespace machine {

namespace {

// The cells the frame has room for.
constexpr uint32_t kFrameColumns = vga::kFrameWidth / vga::kDotsPerCell;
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

// The attribute bytes of four cells read as one little-endian word: the odd bytes.
constexpr uint64_t kAttributeBytes = 0xFF00FF00FF00FF00ull;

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

}  // namespace

VgaScanOut::VgaScanOut(Machine& machine, FrameSink sink)
    : machine_(machine),
      sink_(std::move(sink)),
      frame_(kFrameBytes + kFrameSlack, 0),
      lineCells_(size_t{kMostCellBytes} * vga::kFrameHeight, 0),
      cellLooks_(size_t{kFrameColumns} * vga::kFrameHeight, 0) {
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
    // is complete, and goes out, the moment blanking begins. The state holds still during the
    // call, so the text screen is decoded once for all its lines of one frame, and a character
    // row's cells are compared with text memory once for all its lines.
    std::optional<TextDecoder> screen;
    rowSeen_.valid = false;
    for (;;) {
        if (nextLine_ == kEmitLine) {
            if (LineTime(frameNumber_, kEmitLine) > now) break;
            if (sink_) sink_(frameNumber_, Pixels());
            changedLines_.reset();
            ++frameNumber_;
            nextLine_ = 0;
            screen.reset();  // the blink counters moved on
            continue;
        }
        const Dots frameStart = LineTime(frameNumber_, 0);
        if (LineTime(frameNumber_, nextLine_) >= now) break;
        // The lines of this frame whose scan began before `now`.
        const auto due = static_cast<uint32_t>(
            std::min<Dots>(kEmitLine, (now - frameStart + kDotsPerLine - 1) / kDotsPerLine));
        if (!drawLines_) {
            nextLine_ = due;
            continue;
        }
        for (; nextLine_ < due; ++nextLine_) {
            if (nextLine_ == 0) StartFrame();
            DrawLine(nextLine_, screen);
        }
    }
}

void VgaScanOut::StartFrame() {
    const Vga& vga = machine_.vga();
    frameStart_ = vga.StartAddress();
    row_ = 0;
    rowScan_ = vga.PresetRowScan();
}

// Both on the path of every line: inlined.
[[gnu::always_inline]] inline VgaScanOut::LineKey VgaScanOut::KeyOf(const TextDecoder& screen,
                                                                    uint32_t line,
                                                                    uint32_t rowWord) const {
    // The cursor covers scan lines start..end of the cell at the cursor location.
    uint32_t cursorColumn =
        screen.CursorOn(rowScan_) ? (screen.CursorLocation() - rowWord) & 0xFFFF : ~0u;
    if (cursorColumn >= look_.columns) cursorColumn = ~0u;
    return {lookVersion_, cursorColumn, rowScan_,
            lineBlinks_[line] ? screen.HideMask() : uint8_t{0}};
}

[[gnu::always_inline]] inline bool VgaScanOut::SameAsRowSeen(const TextDecoder& screen,
                                                             uint32_t line) const {
    // Most lines of a row: the cells of the row's line compared before in this catch-up, and
    // the key they were drawn with.
    if (!rowSeen_.valid || lineStamps_[line] != rowSeen_.stamp) return false;
    const uint32_t rowWord = frameStart_ + row_ * screen.RowWords();
    return TextDecoder::CellOffset(rowWord, 0, pc::kTextMemoryBytes) == rowSeen_.first &&
           rowSeen_.cellBytes == look_.columns * 2 &&
           KeyOf(screen, line, rowWord) == lineKeys_[line];
}

void VgaScanOut::DrawLine(uint32_t line, std::optional<TextDecoder>& screen) {
    uint8_t* out = &frame_[static_cast<size_t>(line) * vga::kFrameWidth * 3];
    if (machine_.vga().GraphicsMode()) {
        DrawGraphicsLine(line, out);
        lineKeys_[line].lookVersion = 0;
        borderLines_.reset(line);
        changedLines_.set(line);
        return;
    }
    if (!screen) {
        screen.emplace(machine_.vga(), frameNumber_);
        UpdateLook(*screen);
    }
    if (line >= screen->VisibleLines()) {
        // Past the Vertical Display End the card shows the (black) border, as it does past the
        // Horizontal Display End.
        if (!borderLines_[line]) {
            std::memset(out, 0, size_t{vga::kFrameWidth} * 3);
            borderLines_.set(line);
            lineKeys_[line].lookVersion = 0;  // text drawn here again is drawn whole
            changedLines_.set(line);
        }
    } else {
        borderLines_.reset(line);
        if (!SameAsRowSeen(*screen, line)) DrawTextLine(*screen, line, out);
    }
    bool nextRow = false;
    rowScan_ = screen->NextRowScan(rowScan_, nextRow);
    if (nextRow) ++row_;
}

void VgaScanOut::UpdateLook(const TextDecoder& screen) {
    // The 16 colours, each as 9 pixels of RGB bytes, rebuilt when one changed.
    uint32_t coloursChanged = 0;
    for (uint8_t c = 0; c < 16; ++c) {
        const uint32_t rgb = screen.Colours()[c];
        if (rgb == colourKeys_[c]) continue;
        colourKeys_[c] = rgb;
        ++coloursChanged;
        const uint8_t bytes[3] = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                  static_cast<uint8_t>(rgb)};
        for (uint32_t k = 0; k < sizeof(CellBytes); ++k) colours_[c].bytes[k] = bytes[k % 3];
    }
    const Look look{screen.BackgroundMask(), screen.LineGraphics(),
                    std::min(screen.Columns(), kFrameColumns), machine_.vga().FontVersion()};
    if (coloursChanged != 0 || look != look_ || lookVersion_ == 0) {
        look_ = look;
        ++lookVersion_;
    }
}

namespace {

// Whether a cell of `cells` has attribute bit 7 set (the odd bytes), eight bytes at a time.
bool AnyBlinkBit(const uint8_t* cells, uint32_t cellBytes) {
    uint64_t bits = 0;
    uint32_t at = 0;
    for (; at + 8 <= cellBytes; at += 8) {
        uint64_t word;
        std::memcpy(&word, cells + at, 8);
        bits |= word;
    }
    for (; at < cellBytes; at += 2) bits |= uint64_t{cells[at + 1]} << 8;
    return (bits & 0x8080808080808080ull & kAttributeBytes) != 0;
}

// The cells that differ between `a` and `b` (`cellBytes` bytes of cells): the first, and one
// past the last; equal cells give an empty range. Eight bytes at a time, the lowest address in
// a word's low byte.
static_assert(std::endian::native == std::endian::little);
std::pair<uint32_t, uint32_t> DifferingCells(const uint8_t* a, const uint8_t* b,
                                             uint32_t cellBytes) {
    uint32_t first = cellBytes, last = 0;  // bytes: the first that differs, one past the last
    uint32_t at = 0;
    for (; at + 8 <= cellBytes; at += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        const uint64_t differ = x ^ y;
        if (differ == 0) continue;
        first = std::min<uint32_t>(first, at + std::countr_zero(differ) / 8);
        last = at + 8 - std::countl_zero(differ) / 8;
    }
    for (; at < cellBytes; ++at) {
        if (a[at] == b[at]) continue;
        first = std::min(first, at);
        last = at + 1;
    }
    if (first >= last) return {0, 0};
    return {first / 2, (last + 1) / 2};
}

// What a cell shows on a scan line: its 9 dots (bits 0-8; all of them under the cursor) and
// its foreground and background colours (bits 9-12, 13-16). Its pixels are those and the
// colours' values alone.
inline uint32_t CellLook(const TextDecoder& screen, const uint8_t* glyphRows, uint8_t character,
                         uint8_t attribute, bool cursor) {
    const uint32_t dots =
        cursor ? 0x1FF : screen.GlyphDots(character, glyphRows[character * Vga::kGlyphBytes]);
    return dots | uint32_t{screen.Foreground(attribute)} << 9 |
           uint32_t{screen.Background(attribute)} << 13;
}

}  // namespace

void VgaScanOut::DrawTextLine(const TextDecoder& screen, uint32_t line, uint8_t* out) {
    const uint32_t rowWord = frameStart_ + row_ * screen.RowWords();
    const uint32_t columns = look_.columns;
    const Machine& machine = machine_;
    const std::span<const uint8_t> text = machine.TextMemory();
    const uint8_t* const memory = text.data();
    const uint32_t memoryBytes = static_cast<uint32_t>(text.size());

    // The line's cells, gathered from text memory (a row may wrap at its end). When they and
    // all else the line is drawn from are as they were when it was last drawn, its pixels are
    // still in the frame buffer. Text memory is compared once for the lines of a character row
    // in one catch-up: the row's other lines hold the same cells when they carry the same
    // stamp.
    uint8_t* const cells = &lineCells_[size_t{line} * kMostCellBytes];
    const uint32_t first = TextDecoder::CellOffset(rowWord, 0, memoryBytes);
    const uint32_t cellBytes = columns * 2;
    const uint32_t before = std::min(cellBytes, memoryBytes - first);
    uint64_t& stamp = lineStamps_[line];
    const bool rowSeen =
        rowSeen_.valid && rowSeen_.first == first && rowSeen_.cellBytes == cellBytes;
    bool cellsSame;
    if (rowSeen) {
        cellsSame = stamp == rowSeen_.stamp;
    } else {
        // The cells need no compare when none of their memory changed since they were found
        // equal to it.
        const uint64_t changed = std::max(machine.TextLastChange(first, before),
                                          machine.TextLastChange(0, cellBytes - before));
        Found& found = lineFound_[line];
        cellsSame =
            (StampBytes(stamp) == cellBytes && found.first == first && found.changes >= changed) ||
            (std::memcmp(cells, memory + first, before) == 0 &&
             std::memcmp(cells + before, memory, cellBytes - before) == 0);
        found = {machine.TextChanges(), first};
    }
    // Of a line whose cells changed, and nothing else, only the cells that differ are drawn.
    uint32_t from = 0, to = 0;
    if (!cellsSame) {
        uint8_t fresh[kMostCellBytes];
        std::memcpy(fresh, memory + first, before);
        std::memcpy(fresh + before, memory, cellBytes - before);
        std::tie(from, to) = DifferingCells(cells, fresh, cellBytes);
        std::memcpy(cells, fresh, cellBytes);
    }
    if (rowSeen) {
        if (!cellsSame) {
            stamp = rowSeen_.stamp;
            lineBlinks_[line] = rowSeen_.blinks;
            lineFound_[line] = {machine.TextChanges(), first};  // what the cells were found with
        }
    } else {
        // A stamp stands for the cells it was given with, over the width they had then.
        if (!cellsSame || StampBytes(stamp) != cellBytes) {
            stamp = NewStamp(cellBytes);
            lineBlinks_[line] = AnyBlinkBit(cells, cellBytes);
        }
        rowSeen_ = {true, first, cellBytes, stamp, lineBlinks_[line]};
    }
    const LineKey key = KeyOf(screen, line, rowWord);
    const uint32_t cursorColumn = key.cursorColumn;
    uint32_t* const looks = &cellLooks_[size_t{line} * kFrameColumns];
    if (key == lineKeys_[line]) {
        if (from == to) return;
    } else if (TakeFromLineBelow(line, key, cells, cellBytes, out)) {
        return;
    } else if (key.lookVersion == lineKeys_[line].lookVersion) {
        // In the same look, a new scan line of the row, cursor or blink phase changes the pixels
        // of the cells whose dots or colours it changes, often none (a blank row scrolled by a
        // line looks the same): only those are drawn.
        lineKeys_[line] = key;
        std::tie(from, to) = DifferingLooks(screen, cells, columns, cursorColumn, looks);
        if (from == to) return;
    } else {
        lineKeys_[line] = key;
        from = 0;
        to = columns;
    }
    changedLines_.set(line);
    DrawCells(screen, cells, from, to, cursorColumn, looks, out);
    // A display end short of the frame leaves the rest of the line to the (black) border.
    if (columns < kFrameColumns && to == columns) {
        std::memset(out + columns * 3 * vga::kDotsPerCell, 0,
                    (kFrameColumns - columns) * 3 * vga::kDotsPerCell);
    }
}

bool VgaScanOut::TakeFromLineBelow(uint32_t line, const LineKey& key, const uint8_t* cells,
                                   uint32_t cellBytes, uint8_t* out) {
    // The line below has not been drawn yet in this frame: its pixels are still those of its
    // cells and key. A screen scrolled up by a scan line shows on each line what the line below
    // showed the frame before, the same cells at the same scan line of the row in the same look:
    // those pixels are copied, not drawn.
    const uint32_t below = line + 1;
    if (below >= vga::kFrameHeight || borderLines_[below] || lineKeys_[below] != key) return false;
    const uint8_t* const belowCells = &lineCells_[size_t{below} * kMostCellBytes];
    if (std::memcmp(belowCells, cells, cellBytes) != 0) return false;
    uint32_t* const looks = &cellLooks_[size_t{line} * kFrameColumns];
    const uint32_t* const belowLooks = &cellLooks_[size_t{below} * kFrameColumns];
    const size_t lookBytes = size_t{cellBytes / 2} * sizeof(uint32_t);
    // Where the line already shows those looks in this look (a blank row risen by a line), its
    // pixels are the same.
    const bool same = lineKeys_[line].lookVersion == key.lookVersion &&
                      std::memcmp(looks, belowLooks, lookBytes) == 0;
    lineKeys_[line] = key;
    if (same) return true;
    constexpr size_t kLineBytes = size_t{vga::kFrameWidth} * 3;
    std::memcpy(out, out + kLineBytes, kLineBytes);
    std::memcpy(looks, belowLooks, lookBytes);
    changedLines_.set(line);
    return true;
}

// `screen` by value: a local the stores below cannot reach, so its fields stay in registers.
// The cells [from, to) of those before, whose looks differ from `looks` (empty: none).
std::pair<uint32_t, uint32_t> VgaScanOut::DifferingLooks(TextDecoder screen, const uint8_t* cells,
                                                         uint32_t columns, uint32_t cursorColumn,
                                                         const uint32_t* looks) const {
    const uint8_t* const glyphRows = machine_.vga().Glyph(0) + rowScan_;
    uint32_t from = columns, to = 0;
    // A cell like the one before it looks like it (a blank row is one cell repeated), but for
    // the cursor's cell and the one after it.
    uint32_t previous = ~0u;  // no cell: cells are 16 bits
    uint32_t look = 0;
    for (uint32_t column = 0; column < columns; ++column) {
        const uint32_t cell = uint32_t{cells[2 * column]} | uint32_t{cells[2 * column + 1]} << 8;
        if (cell != previous || column == cursorColumn) {
            const bool cursor = column == cursorColumn;
            look = CellLook(screen, glyphRows, cells[2 * column], cells[2 * column + 1], cursor);
            previous = cursor ? ~0u : cell;
        }
        if (look == looks[column]) continue;
        from = std::min(from, column);
        to = column + 1;
    }
    if (from >= to) return {0, 0};
    return {from, to};
}

void VgaScanOut::DrawCells(TextDecoder screen, const uint8_t* cells, uint32_t from, uint32_t to,
                           uint32_t cursorColumn, uint32_t* looks, uint8_t* out) {
    // The last cell writes a few bytes of slack into the cell after it (or the next line),
    // which may not be drawn again: they are kept.
    uint8_t after[sizeof(CellBytes) - 3 * vga::kDotsPerCell];
    uint8_t* const end = out + to * 3 * vga::kDotsPerCell;
    std::memcpy(after, end, sizeof after);
    // Loop invariants in locals: the stores below may alias anything they could reach.
    const std::array<CellBytes, 16>& colours = colours_;
    const uint8_t* const glyphRows = machine_.vga().Glyph(0) + rowScan_;
    out += from * 3 * vga::kDotsPerCell;
    for (uint32_t column = from; column < to; ++column) {
        const uint32_t look = CellLook(screen, glyphRows, cells[2 * column], cells[2 * column + 1],
                                       column == cursorColumn);
        looks[column] = look;
        BlendCell(out, kDotMasks[look & 0x1FF], colours[(look >> 9) & 15], colours[look >> 13]);
        out += 3 * vga::kDotsPerCell;
    }
    std::memcpy(end, after, sizeof after);
}

void VgaScanOut::DrawGraphicsLine(uint32_t line, uint8_t* out) {
    // Mode 13h: 320 x 200 pixels of one byte from A0000h, each line scanned twice, stretched over
    // the 720 dots of the frame as a monitor stretches the narrower mode.
    const Vga& vga = machine_.vga();
    std::array<uint32_t, 256> colours;
    for (int i = 0; i < 256; ++i)
        colours[i] = DacRgb(vga.Dac(static_cast<uint8_t>(i & vga.PixelMask())));
    const std::span<const uint8_t> ram = std::as_const(machine_).Ram();
    const uint32_t row = line / 2;
    const uint8_t* pixels =
        &ram[pc::kGraphicsMemoryStart + (row % kGraphicsHeight) * kGraphicsWidth];
    for (uint32_t x = 0; x < vga::kFrameWidth; ++x, out += 3)
        PutPixel(out, colours[pixels[x * kGraphicsWidth / vga::kFrameWidth]]);
}

}  // namespace machine
