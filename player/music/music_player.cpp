// FM music driver client. Every driver call goes through the one register block fmRegisters;
// fields that a call does not set keep what the previous call returned.
#include "music/music_player.h"

#include "display/console.h"
#include "pc/fm_driver_calls.h"
#include "pc/pc_devices.h"
#include "storage.h"

namespace player {

namespace {

using enum pc::FmDriverFunction;

constexpr uint16_t kSignatureOffsets[2] = {pc::kFmDriverSignatureOffset,
                                           pc::kFmDriverAlternateSignatureOffset};
constexpr uint16_t kDefaultTicksPerSecond = 96;  // the CMF default clock rate

// The offsets count from the start of the segment, not of the file: a file at offset 0010h whose
// header says 0028h gives 0038h. InitMusicPlayer sets statusAddress; LoadMusicHeader sets the
// rest.
struct MusicState {
    pc::FarAddress statusAddress;
    uint16_t musicSegment;
    uint16_t musicOffset;
    uint16_t instrumentOffset;
    uint16_t musicBlockOffset;
    uint16_t instrumentCount;
    uint16_t clockDivisor;
};

PLAYER_STORAGE MusicState music;

// DOS function 35h returns the handler's address in ES:BX.
pc::FarAddress ReadInterruptVector(uint8_t number) {
    pc::RegisterBlock r{};
    r.ax = static_cast<uint16_t>(0x3500 | number);
    pc::CallInterrupt(pc::kDosInterrupt, r);
    return pc::FarAddress{r.es, r.bx};
}

bool SignatureAt(pc::FarAddress address) {
    for (uint8_t i = 0; i < sizeof pc::kFmDriverSignature; ++i) {
        const pc::FarAddress at{address.segment, static_cast<uint16_t>(address.offset + i)};
        if (pc::ReadByte(at) != pc::kFmDriverSignature[i]) return false;
    }
    return true;
}

// Reads a little-endian word of the file header byte by byte: 60h followed by 00h gives 96. It
// relies on musicSegment and musicOffset being set already.
uint16_t ReadWord(uint16_t offset) {
    const pc::FarAddress low{music.musicSegment, static_cast<uint16_t>(music.musicOffset + offset)};
    const pc::FarAddress high{music.musicSegment,
                              static_cast<uint16_t>(music.musicOffset + offset + 1)};
    return static_cast<uint16_t>(pc::ReadByte(low) | (pc::ReadByte(high) << 8));
}

// The function number travels in BX; the caller puts the other arguments into fmRegisters
// beforehand.
void CallFmDriver(uint16_t function) {
    fmRegisters.bx = function;
    pc::CallInterrupt(fmInterrupt, fmRegisters);
}

// The driver gets 5 ms after the reset before the address of musicStatus is passed to it in DX:AX.
void ResetFmDriver() {
    CallFmDriver(kResetDriver);
    PauseMs(5);
    fmRegisters.dx = music.statusAddress.segment;
    fmRegisters.ax = music.statusAddress.offset;
    CallFmDriver(kSetStatusAddress);
}

void SetInstruments() {
    fmRegisters.cx = music.instrumentCount;
    fmRegisters.dx = music.musicSegment;
    fmRegisters.ax = music.instrumentOffset;
    CallFmDriver(kSetInstrumentTable);
}

void SetClockRate() {
    fmRegisters.ax = music.clockDivisor;
    CallFmDriver(kSetClockDivisor);
}

// The segment and offset are stored first because ReadWord reads through them. The instrument
// table and clock rate go to the driver here, before PlayMusic starts the music block.
void LoadMusicHeader(pc::FarAddress musicFile) {
    music.musicSegment = musicFile.segment;
    music.musicOffset = musicFile.offset;
    music.instrumentOffset = static_cast<uint16_t>(music.musicOffset + ReadWord(0x06));
    music.musicBlockOffset = static_cast<uint16_t>(music.musicOffset + ReadWord(0x08));
    music.instrumentCount = ReadWord(0x24);
    music.clockDivisor = ClockDivisorFor(ReadWord(0x0C));
    SetInstruments();
    SetClockRate();
}

void PlayMusic() {
    fmRegisters.dx = music.musicSegment;
    fmRegisters.ax = music.musicBlockOffset;
    CallFmDriver(kPlayMusic);
}

}  // namespace

PLAYER_STORAGE pc::RegisterBlock fmRegisters;
PLAYER_STORAGE uint8_t fmInterrupt;
PLAYER_STORAGE volatile uint8_t musicStatus;

uint16_t ClockDivisorFor(uint16_t ticksPerSecond) {
    // A rate of 0 would divide by zero, and rates below 19 give a quotient wider than the
    // 16-bit divisor: 0 plays at the format's default rate, 1 to 18 at the slowest divisor.
    if (ticksPerSecond == 0) ticksPerSecond = kDefaultTicksPerSecond;
    // At 96 ticks per second the timer's input of about 1.19 MHz gives 12428. At 18 the quotient
    // is about 66287, which no longer fits 16 bits and becomes FFFFh.
    const uint32_t divisor = pc::kPitInputHz / ticksPerSecond;
    return divisor > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(divisor);
}

// Has to run before StartMusic, which hands statusAddress to the driver.
void InitMusicPlayer() {
    fmInterrupt = pc::kFirstFmDriverVector;
    music.statusAddress = pc::AddressOf(const_cast<const uint8_t*>(&musicStatus), 1);
}

// Tries both signature offsets behind the entry point of each vector in the range. The search
// doesn't stop at a match, so the highest matching vector ends up in fmInterrupt. With no match
// fmInterrupt keeps its earlier value, so the result has to be checked before any driver call.
bool FindFmDriver() {
    bool found = false;
    // The 16-bit counter can step past FFh, where a byte would wrap to 0 and the loop could run
    // on.
    for (uint16_t vector = pc::kFirstFmDriverVector; vector <= pc::kLastFmDriverVector; ++vector) {
        const pc::FarAddress entry = ReadInterruptVector(static_cast<uint8_t>(vector));
        for (uint16_t offset : kSignatureOffsets) {
            if (SignatureAt(
                    pc::FarAddress{entry.segment, static_cast<uint16_t>(entry.offset + offset)})) {
                found = true;
                fmInterrupt = static_cast<uint8_t>(vector);
            }
        }
    }
    return found;
}

// The reset comes first, so the instruments and clock rate from the header are set on a freshly
// reset driver.
void StartMusic(pc::FarAddress musicFile) {
    ResetFmDriver();
    LoadMusicHeader(musicFile);
    PlayMusic();
}

void StopMusic() {
    CallFmDriver(kStopMusic);
}

}  // namespace player
