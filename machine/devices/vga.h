// The VGA as the text mode uses it: CRTC (3D4h/3D5h), attribute controller (3C0h/3C1h), DAC
// (3C6h-3C9h), Input Status 1 (3DAh) with retrace derived from the virtual clock, and the
// character generator RAM that fonts are loaded into.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "machine/core/devices.h"
#include "machine/core/timing.h"
#include "pc/vga_registers.h"

namespace machine {

// The built-in 8x16 character set of the card, 256 glyphs of 16 bytes.
extern const uint8_t kBuiltinFont8x16[4096];

struct DacEntry {
    uint8_t red, green, blue;  // 6-bit intensities
};

// The power-on attribute controller palette of the colour text mode: colour numbers 0-15 reach
// DAC entries 0-5, 14h, 7, 38h-3Fh.
constexpr std::array<uint8_t, 16> kDefaultAttributePalette = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

class Vga final : public IoDevice {
  public:
    static constexpr uint8_t kCrtcRegisters = vga::crtc::kRegisterCount;
    static constexpr uint16_t kInputStatus1Port = vga::kInputStatus1Port;
    static constexpr uint16_t kGlyphBytes = 32;  // character generator cell, of which 16 used
    static constexpr uint32_t kCharacterGeneratorBytes = 8 * 256 * kGlyphBytes;

    explicit Vga(DeviceBus& bus) : bus_(bus) {}

    uint8_t In(uint16_t port) override;
    void Out(uint16_t port, uint8_t value) override;

    // Register state.
    uint8_t Crtc(uint8_t index) const { return crtc_[index % kCrtcRegisters]; }
    void SetCrtc(uint8_t index, uint8_t value);
    uint8_t MaxScanLine() const {
        return vga::crtc::MaxScanLine{crtc_[vga::crtc::kMaxScanLineIndex]}.ScanLine();
    }
    uint8_t PresetRowScan() const {
        return vga::crtc::PresetRowScan{crtc_[vga::crtc::kPresetRowScanIndex]}.RowScan();
    }
    uint8_t CursorStart() const {
        return vga::crtc::CursorStart{crtc_[vga::crtc::kCursorStartIndex]}.ScanLine();
    }
    uint8_t CursorEnd() const {
        return vga::crtc::CursorEnd{crtc_[vga::crtc::kCursorEndIndex]}.ScanLine();
    }
    bool CursorDisabled() const {
        return vga::crtc::CursorStart{crtc_[vga::crtc::kCursorStartIndex]}.Disabled();
    }
    uint16_t StartAddress() const {
        return vga::Word(crtc_[vga::crtc::kStartAddressHigh], crtc_[vga::crtc::kStartAddressLow]);
    }
    uint16_t CursorLocation() const {
        return vga::Word(crtc_[vga::crtc::kCursorLocationHigh],
                         crtc_[vga::crtc::kCursorLocationLow]);
    }

    const DacEntry& Dac(uint8_t index) const { return dac_[index]; }
    void SetDac(uint8_t index, DacEntry entry);
    uint8_t PixelMask() const { return pixelMask_; }
    uint8_t AttributePalette(uint8_t colour) const { return attributePalette_[colour & 15]; }
    bool BlinkEnabled() const { return vga::attribute::ModeControl{attributeMode_}.BlinkEnabled(); }
    bool LineGraphicsEnabled() const {
        return vga::attribute::ModeControl{attributeMode_}.LineGraphicsEnabled();
    }

    // Character generator: glyph rows of `character` in block `block`.
    const uint8_t* Glyph(uint8_t character, uint8_t block = 0) const {
        return &characterGenerator_[(block & 7) * 256 * kGlyphBytes + character * kGlyphBytes];
    }
    void LoadGlyphs(uint8_t block, uint16_t first, uint16_t count, uint8_t bytesPerCharacter,
                    const std::function<uint8_t(uint32_t)>& source);
    void LoadBuiltinFont();
    // The character set of the card's ROM (256 glyphs of 16 bytes), the one a mode set loads.
    const uint8_t* BuiltinFont() const { return builtinFont_; }
    void SetBuiltinFont(const uint8_t* set) { builtinFont_ = set; }
    // Counts the loads into the character generator: equal counts, equal glyphs.
    uint32_t FontVersion() const { return fontVersion_; }

    // Power-on / mode-set states.
    void ResetForTextMode();      // mode 3 registers, default palette, built-in font
    void ResetForGraphicsMode();  // mode 13h registers and its 256-colour palette
    bool GraphicsMode() const { return graphics_; }

    // Status from the virtual clock.
    bool InVerticalRetrace(Dots now) const;
    bool DisplayDisabled(Dots now) const;
    // Input Status 1 as a read at `now` gives it (bit 0 display disabled, bit 3 vertical
    // retrace), and the first moment after `at` at which one of the bits in `mask` may change.
    uint8_t InputStatus1(Dots now) const;
    Dots NextInputStatusChange(Dots at, uint8_t mask) const;

  private:
    void BeforeChange();

    DeviceBus& bus_;
    std::array<uint8_t, kCrtcRegisters> crtc_{};
    uint8_t crtcIndex_ = 0;
    std::array<DacEntry, 256> dac_{};
    uint8_t pixelMask_ = 0xFF;
    uint8_t dacReadIndex_ = 0;
    uint8_t dacWriteIndex_ = 0;
    uint8_t dacReadComponent_ = 0;
    uint8_t dacWriteComponent_ = 0;
    DacEntry dacLatch_{};
    uint8_t dacState_ = vga::kDacStateWriting;  // what the last index write was for
    std::array<uint8_t, 16> attributePalette_ = kDefaultAttributePalette;
    uint8_t attributeMode_ = vga::attribute::kTextModeControl.value;
    uint8_t attributeIndex_ = 0;
    bool attributeFlipFlopData_ = false;
    std::array<uint8_t, kCharacterGeneratorBytes> characterGenerator_{};
    uint32_t fontVersion_ = 0;
    const uint8_t* builtinFont_ = kBuiltinFont8x16;
    uint8_t miscOutput_ = vga::kTextModeMiscOutput.value;
    bool graphics_ = false;
};

// The 64 colours that the DAC holds after a text mode set (entries 0-63; the rest black).
DacEntry DefaultTextDac(uint8_t index);
// The DAC after a mode 13h set.
DacEntry DefaultGraphicsDac(uint8_t index);

}  // namespace machine
