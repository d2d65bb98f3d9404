// The BIOS of the emulated PC: video services (INT 10h), keyboard services (INT 16h) and the
// keyboard handler behind IRQ1 (INT 09h), the timer tick behind IRQ0 (INT 08h), and the BIOS
// data area fields these keep current.
#include <algorithm>
#include <cstring>

#include "machine/core/firmware_bus.h"
#include "machine/devices/speaker.h"
#include "machine/devices/vga.h"
#include "machine/firmware/firmware.h"
#include "machine/run/profile.h"
#include "pc/pc_devices.h"
#include "pc/pc_layout.h"

namespace machine {

namespace {

using namespace pc::bda;  // the BIOS data area fields it keeps

// About 18.2 ticks a second for 24 hours, 1,573,040 in all.
constexpr uint32_t kTicksPerDay = 0x1800B0;
constexpr uint16_t kRomFontOffset = 0xA000;  // built-in 8x16 set in the BIOS ROM
constexpr uint16_t kIretStubOffset = 0xFF53;

uint8_t High(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}
uint8_t Low(uint16_t v) {
    return static_cast<uint8_t>(v);
}
// Replaces one half of a register and keeps the other, so a service can return AL or BH without
// disturbing its neighbour.
void SetHigh(uint16_t& r, uint8_t v) {
    r = static_cast<uint16_t>((r & 0x00FF) | v << 8);
}
void SetLow(uint16_t& r, uint8_t v) {
    r = static_cast<uint16_t>((r & 0xFF00) | v);
}

// Scan code set 1 to ASCII, US layout: unshifted and shifted, for make codes 00h-39h.
constexpr char kUnshifted[] =
    "\0\x1b"
    "1234567890-=\b\t"
    "qwertyuiop[]\r\0"
    "asdfghjkl;'`\0\\"
    "zxcvbnm,./\0*\0 ";
// Must stay as long as kUnshifted, position for position: Translate checks the make code against
// that table's length only. The literals are split after the escape code because a hexadecimal
// escape would swallow digits that follow it.
constexpr char kShifted[] =
    "\0\x1b"
    "!@#$%^&*()_+\b\t"
    "QWERTYUIOP{}\r\0"
    "ASDFGHJKL:\"~\0|"
    "ZXCVBNM<>?\0*\0 ";

// Serves the BIOS interrupts. Its working state lives in the BIOS data area in emulated memory,
// not in fields, so programs that read or change those fields see and affect what the services do.
// The registered routines capture this object, which therefore has to live as long as they can be
// called.
class Bios {
  public:
    explicit Bios(FirmwareBus& m) : m_(m) {}

    // Fills the ROM, then the vectors, then the data area, and sets the mode last. The vectors are
    // given the IRET default first, and the real handlers and table pointers then overwrite it;
    // the other order would wipe them out.
    void Install() {
        auto ram = m_.Ram();
        // The ROM: the built-in character set, and an IRET for the vectors nobody serves.
        std::memcpy(&ram[pc::kBiosStart + kRomFontOffset], m_.vga().BuiltinFont(),
                    vga::kCharacterSetBytes);
        ram[pc::kBiosStart + kIretStubOffset] = pc::kInterruptReturn;
        const pc::FarAddress iret{pc::kBiosSegment, kIretStubOffset};
        for (int n = 0; n < 0x20; ++n) m_.SetVector(static_cast<uint8_t>(n), iret);
        // Vectors 1Fh and 43h are pointers to glyph tables, not code, so 1Fh must not keep the
        // IRET address. CharacterGenerator hands both out.
        m_.SetVector(0x1F, pc::FarAddress{0, 0});
        m_.SetVector(0x43, pc::FarAddress{pc::kBiosSegment, kRomFontOffset});

        m_.SetVector(pc::kTimerVector,
                     m_.AddBiosRoutine([this](pc::RegisterBlock& r) { TimerTick(r); }));
        m_.SetVector(pc::kKeyboardVector,
                     m_.AddBiosRoutine([this](pc::RegisterBlock& r) { KeyboardIrq(r); }));
        m_.SetVector(pc::kVideoInterrupt,
                     m_.AddBiosRoutine([this](pc::RegisterBlock& r) { Video(r); }));
        // The word is read at the time of the call, so a program that changes it in the data area
        // gets its own value back.
        m_.SetVector(0x11, m_.AddBiosRoutine([this](pc::RegisterBlock& r) {
            r.ax = m_.BiosDataWord(kEquipment);
        }));
        m_.SetVector(0x12, m_.AddBiosRoutine([this](pc::RegisterBlock& r) {
            r.ax = m_.BiosDataWord(kMemorySizeKb);
        }));
        m_.SetVector(pc::kKeyboardInterrupt,
                     m_.AddBiosRoutine([this](pc::RegisterBlock& r) { Keyboard(r); }));
        m_.SetVector(0x1A, m_.AddBiosRoutine([this](pc::RegisterBlock& r) { TimeOfDay(r); }));

        m_.SetBiosDataWord(kEquipment, 0x0021);  // a diskette drive, 80 x 25 colour display
        m_.SetBiosDataWord(kMemorySizeKb, 640);
        // Equal head and tail pointers mean an empty buffer. The start and end pointers are what
        // NextPointer wraps by.
        m_.SetBiosDataWord(kKeyboardHead, kKeyboardBufferStart);
        m_.SetBiosDataWord(kKeyboardTail, kKeyboardBufferStart);
        m_.SetBiosDataWord(kBufferStartPointer, kKeyboardBufferStart);
        m_.SetBiosDataWord(kBufferEndPointer, kKeyboardBufferEnd);
        SetMode(0x03);
    }

  private:
    // --- Video. ---

    uint16_t TextSegment() const {
        return m_.BiosDataByte(kVideoMode) == 7 ? pc::kMonoTextSegment : pc::kTextSegment;
    }
    // Only the low byte of the column count is read; SetMode writes the byte above it as 0.
    uint8_t Columns() const { return m_.BiosDataByte(kColumns); }
    // The field holds the number of the last row, not the number of rows: 24 on a 25-row screen.
    uint8_t LastRow() const { return m_.BiosDataByte(kRows); }
    uint8_t ActivePage() const { return m_.BiosDataByte(kActivePage); }
    // Linear address of a page: the segment times 16, plus the page number times the page size now
    // in the data area. A mode set or a font recalculation changes that size and so moves every
    // page but page 0.
    uint32_t PageBase(uint8_t page) const {
        return TextSegment() * 16u + static_cast<uint32_t>(page) * m_.BiosDataWord(kPageSize);
    }
    // A cell is two bytes, the character and then its attribute. In 80 columns, column 5 of row 1
    // lies (80 + 5) * 2 = 170 bytes into its page.
    uint32_t CellAddress(uint8_t page, uint8_t column, uint8_t row) const {
        return PageBase(page) + (static_cast<uint32_t>(row) * Columns() + column) * 2;
    }

    void Cost(Dots dots) { m_.Advance(dots); }
    // Charges the base service time plus two video memory accesses for each cell, one per byte.
    void CostCells(uint32_t cells) {
        Cost(m_.Profile().biosService + cells * 2 * m_.Profile().videoMemoryAccess);
    }

    // Copies the active page's stored cursor position to the card. The card counts in words, so
    // the page start in bytes is halved: with a page start of 1000h, column 5 of row 1 in 80
    // columns becomes 800h + 85. The page start and active page must be up to date before the
    // call.
    void UpdateCrtcCursor() {
        const uint8_t page = ActivePage();
        const uint8_t column = m_.BiosDataByte(kCursorPositions + page * 2);
        const uint8_t row = m_.BiosDataByte(kCursorPositions + page * 2 + 1);
        const uint16_t location =
            static_cast<uint16_t>(m_.BiosDataWord(kPageStart) / 2 + row * Columns() + column);
        m_.vga().SetCrtc(vga::crtc::kCursorLocationHigh, High(location));
        m_.vga().SetCrtc(vga::crtc::kCursorLocationLow, Low(location));
    }

    // Each page keeps its own position, the column byte first and then the row. The card's cursor
    // moves only if the page is the active one; another page's position waits until that page is
    // selected.
    void SetCursorPosition(uint8_t page, uint8_t column, uint8_t row) {
        m_.SetBiosDataByte(kCursorPositions + (page & 7) * 2, column);
        m_.SetBiosDataByte(kCursorPositions + (page & 7) * 2 + 1, row);
        if ((page & 7) == ActivePage()) UpdateCrtcCursor();
    }

    // Takes the start line in the high byte and the end line in the low byte. It reads the cell
    // height from the data area, so that field must be set first.
    void ApplyCursorShape(uint16_t shape) {
        uint8_t start = High(shape), end = Low(shape);
        if ((start & 0x60) == 0x20) {  // bit 5: no cursor
            m_.vga().SetCrtc(vga::crtc::kCursorStartIndex, start);
            m_.vga().SetCrtc(vga::crtc::kCursorEndIndex, end);
            return;
        }
        start &= 0x1F;
        end &= 0x1F;
        const uint8_t height = m_.BiosDataByte(kCharacterHeight);
        if (start < 8 && end < 8 && height > 8) {
            // Lines given for the 8-line cell of the colour adapter, scaled to the cell.
            if (end >= start && end - start <= 1 && end >= 6) {
                // One- and two-line cursors at the bottom keep their thickness instead of being
                // stretched: in a 16-line cell, 6-7 becomes 13-14 and 7-7 becomes 14-14.
                start = static_cast<uint8_t>(height - 3 - (end - start - 1));
                end = static_cast<uint8_t>(height - 2);
            } else {
                // Other shapes grow in proportion. The end is scaled as the line after it, less
                // one, so a full block 0-7 becomes 0-15 in a 16-line cell and not 0-14.
                start = static_cast<uint8_t>(start * height / 8);
                end = static_cast<uint8_t>((end + 1) * height / 8 - 1);
            }
        }
        m_.vga().SetCrtc(vga::crtc::kCursorStartIndex, start);
        m_.vga().SetCrtc(vga::crtc::kCursorEndIndex, end);
    }

    // Bit 7 of the request asks for display memory to be kept, so 83h is mode 3 without clearing.
    void SetMode(uint8_t requested) {
        const bool keepMemory = (requested & 0x80) != 0;
        const uint8_t mode = requested & 0x7F;
        const bool text = mode <= 3 || mode == 7;
        const bool graphics13 = mode == 0x13;
        // Leaves before any time is charged or any state changed, so the current mode stays in
        // force.
        if (!text && !graphics13 && mode != 0x12 && mode != 0x0D && mode != 0x0E && mode != 0x10) {
            return;  // modes this adapter model does not offer
        }
        Cost(m_.Profile().modeSet);
        // Comes before the card is reset and before memory is written directly through Ram().
        m_.BeforeDisplayChange();
        auto ram = m_.Ram();
        if (text) {
            m_.vga().ResetForTextMode();
            const uint8_t columns = mode <= 1 ? 40 : 80;
            m_.SetBiosDataByte(kColumns, columns);
            m_.SetBiosDataByte(kColumns + 1, 0);
            // The sizes are rounded up from the cells: 40 x 25 x 2 = 2000 bytes to 2048, and 80 x
            // 25 x 2 = 4000 bytes to 4096.
            m_.SetBiosDataWord(kPageSize, columns == 40 ? 0x0800 : 0x1000);
            m_.SetBiosDataByte(kRows, 24);
            m_.SetBiosDataWord(kCharacterHeight, 16);
            m_.SetBiosDataWord(kCrtcBase,
                               mode == 7 ? vga::kMonoCrtcIndexPort : vga::kCrtcIndexPort);
            m_.SetBiosDataByte(kModeControl, 0x29);
            if (!keepMemory) {
                const uint32_t base = mode == 7 ? pc::kMonoTextMemoryStart : pc::kTextMemoryStart;
                // Clears the whole of text memory, not just the first page, to spaces with
                // attribute 07h.
                for (uint32_t i = 0; i < pc::kTextMemoryBytes; i += 2) {
                    ram[base + i] = 0x20;
                    ram[base + i + 1] = 0x07;
                }
            }
        } else {
            m_.vga().ResetForGraphicsMode();
            m_.SetBiosDataByte(kColumns, mode == 0x13 ? 40 : 80);
            m_.SetBiosDataByte(kColumns + 1, 0);
            m_.SetBiosDataWord(kPageSize, mode == 0x13 ? 0xFA00 : 0x9600);
            // Mode 12h has 480 lines, so its 16-line characters make 30 rows, the last being 29.
            m_.SetBiosDataByte(kRows, mode == 0x12 ? 29 : 24);
            m_.SetBiosDataWord(kCharacterHeight, mode == 0x12 ? 16 : 8);
            m_.SetBiosDataWord(kCrtcBase, vga::kCrtcIndexPort);
            if (!keepMemory) {
                std::fill(ram.begin() + pc::kGraphicsMemoryStart,
                          ram.begin() + pc::kGraphicsMemoryStart + 0x10000, uint8_t{0});
            }
        }
        m_.SetBiosDataByte(kVideoMode, mode);
        // Bit 7 records whether memory was kept, and function 0Fh merges it into the mode it
        // reports. The other bits are preserved.
        m_.SetBiosDataByte(
            kVideoControl,
            static_cast<uint8_t>((m_.BiosDataByte(kVideoControl) & 0x7F) | (requested & 0x80)));
        m_.SetBiosDataWord(kPageStart, 0);
        m_.SetBiosDataByte(kActivePage, 0);
        for (int i = 0; i < 16; ++i)
            m_.SetBiosDataByte(static_cast<uint16_t>(kCursorPositions + i), 0);
        m_.SetBiosDataWord(kCursorType, 0x0607);
        // These two calls come last because they read the cell height, columns, active page, page
        // start and positions set above.
        ApplyCursorShape(0x0607);
        UpdateCrtcCursor();
    }

    // Scrolls the window from CH, CL to DH, DL of the active page by AL rows and fills the rows it
    // uncovers with spaces in attribute BH. The lower right corner is clipped to the screen, and a
    // window left empty by that is ignored.
    void ScrollWindow(pc::RegisterBlock& r, bool up) {
        const uint8_t lines = Low(r.ax);
        const uint8_t fill = High(r.bx);
        const uint8_t lastColumn = static_cast<uint8_t>(Columns() - 1);
        const uint8_t top = High(r.cx), left = Low(r.cx);
        const uint8_t bottom = std::min(High(r.dx), LastRow());
        const uint8_t right = std::min(Low(r.dx), lastColumn);
        if (top > bottom || left > right) return;
        const int height = bottom - top + 1;
        const int width = right - left + 1;
        // Zero lines, or more than the window has, clears it: with the shift equal to the height,
        // no row has a source inside the window.
        const int shift = (lines == 0 || lines > height) ? height : lines;
        const uint8_t page = ActivePage();
        m_.BeforeDisplayChange();
        auto ram = m_.Ram();
        for (int k = 0; k < height; ++k) {
            // Works from the edge the text moves towards, so each source row is read before it is
            // overwritten. Scrolling up by 1 copies row 1 to row 0, then row 2 to row 1, and
            // blanks the bottom row at the end.
            const int row = up ? top + k : bottom - k;
            const int source = up ? row + shift : row - shift;
            const bool fromWindow = up ? source <= bottom : source >= top;
            for (int column = left; column <= right; ++column) {
                const uint32_t to =
                    CellAddress(page, static_cast<uint8_t>(column), static_cast<uint8_t>(row));
                if (fromWindow) {
                    const uint32_t from = CellAddress(page, static_cast<uint8_t>(column),
                                                      static_cast<uint8_t>(source));
                    ram[to] = ram[from];
                    ram[to + 1] = ram[from + 1];
                } else {
                    ram[to] = 0x20;
                    ram[to + 1] = fill;
                }
            }
        }
        // The BIOS moves the rows from the top down, faster than the beam scans them, so the
        // display never shows a half-moved window: the move lands at once, its time follows.
        CostCells(static_cast<uint32_t>(height * width));
    }

    // Writes to the active page. Column and row are worked on as local copies and stored once at
    // the end, so the card's cursor is updated only once per character.
    void Teletype(uint8_t character) {
        const uint8_t page = ActivePage();
        uint8_t column = m_.BiosDataByte(kCursorPositions + page * 2);
        uint8_t row = m_.BiosDataByte(kCursorPositions + page * 2 + 1);
        // Moves down a row or, on the last one, scrolls the whole screen up and leaves the row
        // number alone. CX stays 0, so the window begins at the top left corner.
        auto lineFeed = [&] {
            if (row < LastRow()) {
                ++row;
                return;
            }
            pc::RegisterBlock scroll{};
            scroll.ax = 0x0601;
            // The new bottom row takes the attribute of the cell at the current position. After a
            // wrap the column is already 0, so that is the row's first cell.
            scroll.bx = static_cast<uint16_t>(m_.Peek(CellAddress(page, column, row) + 1) << 8);
            scroll.dx = static_cast<uint16_t>(LastRow() << 8 | (Columns() - 1));
            ScrollWindow(scroll, true);
        };
        switch (character) {
            case 0x07:
                // The bell leaves the cursor where it was, hence the return past the final update.
                m_.speaker().Ring(m_.Now());
                return;
            case 0x08:
                // Backspace only moves the cursor. It erases nothing and stops at column 0 instead
                // of going up a row.
                if (column > 0) --column;
                break;
            case 0x0A:
                lineFeed();
                break;
            case 0x0D:
                column = 0;
                break;
            default:
                // Only the character byte is written; the cell keeps its attribute.
                m_.Poke(CellAddress(page, column, row), character);
                if (++column >= Columns()) {
                    column = 0;
                    lineFeed();
                }
        }
        SetCursorPosition(page, column, row);
    }

    // Loads CX characters from ES:BP, beginning with character DX, into the block in BL, with BH
    // bytes for each. A height of 0 is ignored, which also keeps it from being a divisor in
    // Recalculate.
    void LoadUserFont(const pc::RegisterBlock& r, bool recalculate) {
        const uint8_t bytesPerCharacter = High(r.bx);
        if (bytesPerCharacter == 0) return;
        Cost(m_.Profile().fontLoad);
        const uint16_t segment = r.es, offset = r.bp;
        m_.vga().LoadGlyphs(Low(r.bx), r.dx, r.cx, bytesPerCharacter, [&](uint32_t i) {
            // The offset is cut to 16 bits, so a table that runs past the end of its segment
            // continues at the segment's start.
            return m_.Peek(pc::FarAddress{segment, static_cast<uint16_t>(offset + i)});
        });
        if (recalculate) Recalculate(bytesPerCharacter);
    }

    // After a font load with recalculation: rows, cell height and cursor follow the font.
    void Recalculate(uint8_t height) {
        // The maximum scan line is a 5-bit field, so a cell has at most 32 lines.
        if (height > 32) height = 32;
        const uint8_t rows = static_cast<uint8_t>(vga::kFrameHeight / height);
        m_.SetBiosDataByte(kRows, static_cast<uint8_t>(rows - 1));
        m_.SetBiosDataWord(kCharacterHeight, height);
        // Here the page is exactly as large as its cells, without the rounding SetMode uses: 50
        // rows of 80 columns take 8000 bytes.
        m_.SetBiosDataWord(kPageSize, static_cast<uint16_t>(rows * Columns() * 2));
        using namespace vga::crtc;
        Vga& card = m_.vga();
        // Read, changed and written back so that the register's other fields survive.
        MaxScanLine maxScanLine{card.Crtc(kMaxScanLineIndex)};
        maxScanLine.SetScanLine(static_cast<uint8_t>(height - 1));
        card.SetCrtc(kMaxScanLineIndex, maxScanLine.value);
        // Only the low eight bits are written. The two higher bits stay as the mode left them, so
        // the last line must stay in the same 256-line range.
        card.SetCrtc(kVerticalDisplayEnd, static_cast<uint8_t>(rows * height - 1));
        // Puts a two-line cursor just above the bottom line, 13-14 for a height of 16. The tests
        // keep very low cells from wrapping below 0.
        card.SetCrtc(kCursorStartIndex, static_cast<uint8_t>(height > 3 ? height - 3 : 0));
        card.SetCrtc(kCursorEndIndex, static_cast<uint8_t>(height > 2 ? height - 2 : 0));
    }

    // Dispatches on AH and returns results by changing the register block in place; an unknown
    // function leaves it unchanged.
    void Video(pc::RegisterBlock& r) {
        Cost(m_.Profile().biosService);
        // Cut to the eight pages for which there are stored cursor positions.
        const uint8_t page = static_cast<uint8_t>(High(r.bx) & 7);
        switch (High(r.ax)) {
            case 0x00:
                SetMode(Low(r.ax));
                break;
            case 0x01:
                m_.SetBiosDataWord(kCursorType, r.cx);
                ApplyCursorShape(r.cx);
                break;
            case 0x02:
                SetCursorPosition(page, Low(r.dx), High(r.dx));
                break;
            case 0x03:
                r.dx = static_cast<uint16_t>(m_.BiosDataByte(kCursorPositions + page * 2 + 1) << 8 |
                                             m_.BiosDataByte(kCursorPositions + page * 2));
                r.cx = m_.BiosDataWord(kCursorType);
                break;
            case 0x05: {
                // The page start is stored in bytes but the card's start address counts words:
                // page 2 with a size of 1000h starts at 2000h, so the card gets 1000h. The cursor
                // is updated last because its location is worked out from the new page start.
                const uint8_t newPage = Low(r.ax) & 7;
                m_.SetBiosDataByte(kActivePage, newPage);
                const uint16_t start = static_cast<uint16_t>(newPage * m_.BiosDataWord(kPageSize));
                m_.SetBiosDataWord(kPageStart, start);
                m_.vga().SetCrtc(vga::crtc::kStartAddressHigh, High(start / 2));
                m_.vga().SetCrtc(vga::crtc::kStartAddressLow, Low(start / 2));
                UpdateCrtcCursor();
                break;
            }
            case 0x06:
            case 0x07:
                ScrollWindow(r, High(r.ax) == 0x06);
                break;
            case 0x08: {
                const uint32_t at = CellAddress(page, m_.BiosDataByte(kCursorPositions + page * 2),
                                                m_.BiosDataByte(kCursorPositions + page * 2 + 1));
                // The attribute goes to AH and the character to AL.
                r.ax = static_cast<uint16_t>(m_.Peek(at + 1) << 8 | m_.Peek(at));
                break;
            }
            case 0x09:
            case 0x0A: {
                const uint8_t column = m_.BiosDataByte(kCursorPositions + page * 2);
                const uint8_t row = m_.BiosDataByte(kCursorPositions + page * 2 + 1);
                const uint32_t first = CellAddress(page, column, row);
                const uint32_t end = PageBase(page) + m_.BiosDataWord(kPageSize);
                CostCells(r.cx);
                // The run may continue over the following rows but stops at the end of the page,
                // so a large count cannot spill into the next one. The stored cursor does not
                // move.
                for (uint32_t i = 0; i < r.cx && first + i * 2 < end; ++i) {
                    m_.Poke(first + i * 2, Low(r.ax));
                    // Function 0Ah leaves the attributes already there.
                    if (High(r.ax) == 0x09) m_.Poke(first + i * 2 + 1, Low(r.bx));
                }
                break;
            }
            case 0x0E:
                Teletype(Low(r.ax));
                break;
            case 0x0F:
                r.ax = static_cast<uint16_t>(Columns() << 8 | m_.BiosDataByte(kVideoMode) |
                                             (m_.BiosDataByte(kVideoControl) & 0x80));
                SetHigh(r.bx, ActivePage());
                break;
            case 0x11:
                CharacterGenerator(r);
                break;
            case 0x12:
                if (Low(r.bx) == 0x10) r.bx = 0x0003;  // colour, 256 KiB
                break;
            case 0x1A:
                if (Low(r.ax) == 0x00) {
                    // AL set to the function number tells the caller that the function is
                    // supported.
                    SetLow(r.ax, 0x1A);
                    r.bx = 0x0008;  // VGA with colour display
                }
                break;
            default:
                break;
        }
    }

    // The subfunctions from 10h do the same loads as 00h and 04h and then fit rows, page size and
    // cursor to the new height.
    void CharacterGenerator(pc::RegisterBlock& r) {
        switch (Low(r.ax)) {
            case 0x00:
            case 0x10:
                LoadUserFont(r, Low(r.ax) == 0x10);
                break;
            case 0x04:
            case 0x14:
                Cost(m_.Profile().fontLoad);
                m_.vga().LoadGlyphs(Low(r.bx), 0, 256, 16,
                                    [this](uint32_t i) { return m_.vga().BuiltinFont()[i]; });
                if (Low(r.ax) == 0x14) Recalculate(16);
                break;
            case 0x30: {
                pc::FarAddress table{0, 0};
                // 00h and 01h follow the vectors as they are now, so a program that has replaced a
                // table gets its own address. Other values of BH give the built-in set.
                switch (High(r.bx)) {
                    case 0x00:
                        table = m_.Vector(0x1F);
                        break;
                    case 0x01:
                        table = m_.Vector(0x43);
                        break;
                    default:
                        table = pc::FarAddress{pc::kBiosSegment, kRomFontOffset};
                        break;
                }
                r.es = table.segment;
                r.bp = table.offset;
                r.cx = m_.BiosDataWord(kCharacterHeight);
                SetLow(r.dx, m_.BiosDataByte(kRows));
                break;
            }
            default:
                break;
        }
    }

    // --- Keyboard. ---

    bool BufferEmpty() const {
        return m_.BiosDataWord(kKeyboardHead) == m_.BiosDataWord(kKeyboardTail);
    }

    // Pointers are offsets in the data area and move by one 2-byte key. The limits are read from
    // the data area, so a buffer that a program has moved elsewhere still wraps correctly.
    uint16_t NextPointer(uint16_t pointer) const {
        pointer = static_cast<uint16_t>(pointer + 2);
        return pointer >= m_.BiosDataWord(kBufferEndPointer) ? m_.BiosDataWord(kBufferStartPointer)
                                                             : pointer;
    }

    // Appends a key with the scan code in the high byte and the character in the low byte. One
    // slot stays unused so that a full buffer can be told from an empty one: 16 slots hold 15
    // keys. When full, the new key is dropped and the old ones are kept.
    bool StoreKey(uint16_t key) {
        const uint16_t tail = m_.BiosDataWord(kKeyboardTail);
        const uint16_t next = NextPointer(tail);
        if (next == m_.BiosDataWord(kKeyboardHead)) return false;  // full: the BIOS beeps
        m_.SetBiosDataWord(tail, key);
        m_.SetBiosDataWord(kKeyboardTail, next);
        return true;
    }

    // Functions 00h and 10h wait in steps of a millisecond of emulated time until there is a key,
    // then remove it. The wait ends only when something else, such as KeyboardIrq, moves the tail.
    void Keyboard(pc::RegisterBlock& r) {
        Cost(m_.Profile().biosService);
        switch (High(r.ax)) {
            case 0x00:
            case 0x10:
                while (BufferEmpty()) m_.IdleUntil(m_.Now() + MicrosecondsToDots(1000));
                {
                    // Read after the wait, since Ctrl-Break can reset the pointers in the
                    // meantime.
                    const uint16_t head = m_.BiosDataWord(kKeyboardHead);
                    r.ax = m_.BiosDataWord(head);
                    m_.SetBiosDataWord(kKeyboardHead, NextPointer(head));
                }
                break;
            case 0x01:
            case 0x11:
                // Reports through the zero flag and copies the key without moving the head, so the
                // next read still gets it.
                if (BufferEmpty()) {
                    r.flags |= pc::kZeroFlag;
                } else {
                    r.flags &= static_cast<uint16_t>(~pc::kZeroFlag);
                    r.ax = m_.BiosDataWord(m_.BiosDataWord(kKeyboardHead));
                }
                break;
            case 0x02:
            case 0x12:
                SetLow(r.ax, m_.BiosDataByte(kShiftFlags));
                break;
            case 0x05:
                SetLow(r.ax, StoreKey(r.cx) ? 0 : 1);
                break;
            default:
                break;
        }
    }

    // Handles one byte from the keyboard per interrupt. A prefix byte is only remembered in bit 1
    // of the status field, because the code it belongs to arrives with a later interrupt. Each way
    // out signals the end of the interrupt; without that the controller would hold back further
    // keys.
    void KeyboardIrq(pc::RegisterBlock&) {
        const uint8_t code = m_.ReadPort(pc::kKeyboardDataPort);
        uint8_t status3 = m_.BiosDataByte(kKeyboardStatus3);
        if (code == 0xE0 || code == 0xE1) {
            m_.SetBiosDataByte(kKeyboardStatus3, static_cast<uint8_t>(status3 | 0x02));
            m_.WritePort(pc::kPicCommandPort, pc::kEndOfInterrupt);
            return;
        }
        const bool extended = (status3 & 0x02) != 0;
        // The prefix applies to one code only, so it is cleared as soon as it has been read.
        m_.SetBiosDataByte(kKeyboardStatus3, static_cast<uint8_t>(status3 & ~0x02));
        const bool release = (code & 0x80) != 0;
        const uint8_t make = code & 0x7F;
        uint8_t shift = m_.BiosDataByte(kShiftFlags);
        // Sets the bit on a press and clears it on a release: 2Ah sets bit 1, AAh clears it.
        auto setShift = [&](uint8_t bit) {
            shift =
                release ? static_cast<uint8_t>(shift & ~bit) : static_cast<uint8_t>(shift | bit);
        };
        switch (make) {
            case 0x2A:
                // Keyboards send E0 2A around some extended keys as an artificial shift; taking it
                // for a real one would change the shift state.
                if (!extended) setShift(0x02);
                break;
            case 0x36:
                setShift(0x01);
                break;
            case 0x1D:
                setShift(0x04);
                break;
            case 0x38:
                setShift(0x08);
                break;
            case 0x3A:
                // A lock key toggles on the press alone; toggling on the release too would undo
                // it.
                if (!release) shift ^= 0x40;
                break;
            case 0x45:
                if (!release && !extended) shift ^= 0x20;
                break;
            default:
                if (!release) Translate(make, extended, shift);
                break;
        }
        m_.SetBiosDataByte(kShiftFlags, shift);
        m_.WritePort(pc::kPicCommandPort, pc::kEndOfInterrupt);
    }

    // Turns a pressed key into a buffer entry. The Ctrl-Break test comes before the extended keys
    // so that it catches code 46h with or without the prefix.
    void Translate(uint8_t make, bool extended, uint8_t shift) {
        const bool ctrl = (shift & 0x04) != 0;
        const bool alt = (shift & 0x08) != 0;
        const bool shifted = (shift & 0x03) != 0;
        if (ctrl && make == 0x46) {  // Ctrl-Break (Scroll Lock, or Pause with E0)
            // Discards the keys typed ahead before the break handler runs. The zero key stored
            // afterwards lets a program waiting for a key go on.
            m_.SetBiosDataWord(kKeyboardHead, m_.BiosDataWord(kBufferStartPointer));
            m_.SetBiosDataWord(kKeyboardTail, m_.BiosDataWord(kBufferStartPointer));
            m_.SetBiosDataByte(kBreakFlag, 0x80);
            pc::RegisterBlock r{};
            m_.CallInterrupt(pc::kCtrlBreakVector, r);
            StoreKey(0x0000);
            return;
        }
        if (make == 0x46) {
            m_.SetBiosDataByte(kShiftFlags, shift ^ 0x10);
            return;
        }
        // Extended keys ignore the shift state. Enter and the slash of the keypad keep their
        // character under scan code E0h; the others carry E0h as the character, so the up arrow,
        // 48h, is stored as 48E0h.
        if (extended) {
            if (make == 0x1C) {
                StoreKey(0xE00D);
            } else if (make == 0x35) {
                StoreKey(0xE02F);
            } else {
                StoreKey(static_cast<uint16_t>(make << 8 | 0xE0));
            }
            return;
        }
        uint8_t ascii = 0;
        // The array size includes the closing null, hence the minus one. Codes beyond the table
        // keep character 0, so F1, 3Bh, is stored as 3B00h.
        if (make < sizeof kUnshifted - 1) {
            ascii = static_cast<uint8_t>(shifted ? kShifted[make] : kUnshifted[make]);
            // Setting bit 5 folds upper case to lower case, so a single range test covers both.
            const bool letter = (ascii | 0x20) >= 'a' && (ascii | 0x20) <= 'z';
            if (letter && (shift & 0x40)) ascii ^= 0x20;  // Caps Lock
            // Letters become 1 to 26 whatever their case: Ctrl-C is 63h - 61h + 1 = 3, stored as
            // 2E03h. Alt is tested last and so wins over Ctrl, leaving just the scan code.
            if (ctrl && letter) ascii = static_cast<uint8_t>((ascii | 0x20) - 'a' + 1);
            if (alt) ascii = 0;
        }
        StoreKey(static_cast<uint16_t>(make << 8 | ascii));
    }

    // --- Timer. ---

    void TimerTick(pc::RegisterBlock&) {
        uint32_t ticks = static_cast<uint32_t>(m_.BiosDataWord(kTickCount)) |
                         static_cast<uint32_t>(m_.BiosDataWord(kTickCount + 2)) << 16;
        if (++ticks >= kTicksPerDay) {
            ticks = 0;
            m_.SetBiosDataByte(kMidnight, 1);
        }
        m_.SetBiosDataWord(kTickCount, static_cast<uint16_t>(ticks));
        m_.SetBiosDataWord(kTickCount + 2, static_cast<uint16_t>(ticks >> 16));
        // The user's tick handler gets a scratch register block, and the end of interrupt is sent
        // only after it returns, so another timer interrupt is held back while it runs.
        pc::RegisterBlock r{};
        m_.CallInterrupt(pc::kUserTickVector, r);
        m_.WritePort(pc::kPicCommandPort, pc::kEndOfInterrupt);
    }

    // Reading the time also clears the midnight flag, so a day's change is reported to just one
    // caller, in AL. Functions other than 00h return with the carry flag set.
    void TimeOfDay(pc::RegisterBlock& r) {
        if (High(r.ax) == 0x00) {
            r.cx = m_.BiosDataWord(kTickCount + 2);
            r.dx = m_.BiosDataWord(kTickCount);
            SetLow(r.ax, m_.BiosDataByte(kMidnight));
            m_.SetBiosDataByte(kMidnight, 0);
        } else {
            r.flags |= pc::kCarryFlag;
        }
    }

    // Held by reference, so the bus must outlive this object.
    FirmwareBus& m_;
};

}  // namespace

// The bus takes shared ownership of the object, which keeps it alive for the routines that Install
// registered with a bare pointer to it.
void InstallBios(FirmwareBus& bus) {
    auto bios = std::make_shared<Bios>(bus);
    bios->Install();
    bus.Own(std::move(bios));
}

}  // namespace machine
