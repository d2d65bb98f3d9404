// The FM music driver: function calls, the music block's event stream, voice allocation over
// the OPL2's nine voices (six plus five drums in rhythm mode), and the timer that drives it.
//
// Everything the driver reads comes through far addresses (the instrument table and music
// block stay in the caller's memory), and every offset wraps within its segment, so hostile
// data can make it play nonsense but never read anything but machine memory.
#include "fm_driver.h"

namespace fmdriver {

namespace {

constexpr uint16_t kOplAddressPort = 0x388;
constexpr uint16_t kOplDataPort = 0x389;
constexpr uint16_t kPitCommandPort = 0x43;
constexpr uint16_t kPitChannel0Port = 0x40;
constexpr uint8_t kPitChannel0Square = 0x36;  // channel 0, low then high byte, mode 3
constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint32_t kFullCount = 65536;
constexpr uint32_t kDefaultClockDivisor = 1193180 / 96;  // the format's default 96 ticks/s

constexpr uint8_t kStatusPlaying = 0xFF;
constexpr uint8_t kStatusStopped = 0x00;

constexpr uint8_t kRegisterTest = 0x01;
constexpr uint8_t kWaveSelectEnable = 0x20;
constexpr uint8_t kRegisterRhythm = 0xBD;
constexpr uint8_t kRhythmEnable = 0x20;
constexpr uint8_t kKeyOn = 0x20;

constexpr uint8_t kControllerMarker = 0x66;
constexpr uint8_t kControllerRhythm = 0x67;
constexpr uint8_t kControllerTransposeUp = 0x68;
constexpr uint8_t kControllerTransposeDown = 0x69;
constexpr uint8_t kControllerAllNotesOff = 0x7B;
constexpr uint8_t kMetaEndOfTrack = 0x2F;

// Operator register offsets of the modulator of each voice; the carrier is 3 higher.
constexpr uint8_t kModulatorOffset[kMelodicVoices] = {0x00, 0x01, 0x02, 0x08, 0x09,
                                                      0x0A, 0x10, 0x11, 0x12};

// Rhythm mode: each drum's voice (for its pitch), its operators and its BDh key bit. The
// bass drum uses both operators of voice 6; the others one operator each.
struct Drum {
    uint8_t voice;
    uint8_t firstOperator;
    uint8_t secondOperator;  // 0xFF: one operator
    uint8_t keyBit;
};
constexpr Drum kDrum[kDrums] = {
    {6, 0x10, 0x13, 0x10},  // bass drum
    {7, 0x14, 0xFF, 0x08},  // snare drum: voice 7 carrier
    {8, 0x12, 0xFF, 0x04},  // tom-tom: voice 8 modulator
    {8, 0x15, 0xFF, 0x02},  // top cymbal: voice 8 carrier
    {7, 0x11, 0xFF, 0x01},  // hi-hat: voice 7 modulator
};

// F-numbers of C4 to C5 at block 4: fnum = f * 2^16 / 49716.
constexpr uint16_t kOctaveFnum[13] = {345, 365, 387, 410, 435, 460, 488,
                                      517, 547, 580, 615, 651, 690};

// A plain organ-like patch for channels whose program names no instrument of the table.
constexpr uint8_t kBuiltinPatch[kInstrumentBytes] = {0x21, 0x21, 0x18, 0x00, 0xF3, 0xF3,
                                                     0x35, 0x35, 0x00, 0x00, 0x06};

void WriteOpl(uint8_t reg, uint8_t value) {
    pc::WritePort(kOplAddressPort, reg);
    pc::WritePort(kOplDataPort, value);
}

void ProgramTimer(FmDriver& d, uint32_t divisor) {
    d.timerDivisor = divisor;
    pc::WritePort(kPitCommandPort, kPitChannel0Square);
    pc::WritePort(kPitChannel0Port, static_cast<uint8_t>(divisor));
    pc::WritePort(kPitChannel0Port, static_cast<uint8_t>(divisor >> 8));  // 65536 is 00 00
}

void WriteStatus(FmDriver& d, uint8_t value) {
    if (d.haveStatusAddress) pc::WriteByte(d.statusAddress, value);
}

uint8_t NextByte(FmDriver& d) {
    const uint8_t value = pc::ReadByte(d.position);
    d.position.offset = static_cast<uint16_t>(d.position.offset + 1);
    return value;
}

uint32_t NextNumber(FmDriver& d) {
    uint32_t value = 0;
    for (uint8_t i = 0; i < kMaxNumberBytes; ++i) {
        const uint8_t byte = NextByte(d);
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

void Skip(FmDriver& d, uint32_t count) {
    d.position.offset = static_cast<uint16_t>(d.position.offset + count);
}

// Byte `index` of the instrument record that a voice or drum plays.
uint8_t InstrumentByte(const FmDriver& d, uint16_t instrument, uint8_t index) {
    if (instrument >= d.instrumentCount) return kBuiltinPatch[index];
    const uint16_t offset =
        static_cast<uint16_t>(d.instrumentTable.offset + instrument * kInstrumentBytes + index);
    return pc::ReadByte(pc::FarAddress{d.instrumentTable.segment, offset});
}

// The five operator registers from the record's bytes first, first + 2, ... (modulator:
// even bytes, carrier: odd bytes).
void LoadOperator(const FmDriver& d, uint16_t instrument, uint8_t op, uint8_t first) {
    static constexpr uint8_t kBase[5] = {0x20, 0x40, 0x60, 0x80, 0xE0};
    for (uint8_t i = 0; i < 5; ++i) {
        WriteOpl(static_cast<uint8_t>(kBase[i] + op),
                 InstrumentByte(d, instrument, static_cast<uint8_t>(first + 2 * i)));
    }
}

void LoadVoice(FmDriver& d, uint8_t voice, uint16_t instrument) {
    const uint8_t op = kModulatorOffset[voice];
    LoadOperator(d, instrument, op, 0);
    LoadOperator(d, instrument, static_cast<uint8_t>(op + 3), 1);
    WriteOpl(static_cast<uint8_t>(0xC0 + voice), InstrumentByte(d, instrument, 10));
    d.voices[voice].instrument = instrument;
}

int32_t PitchOf(const FmDriver& d, uint8_t channel, uint8_t note) {
    const ChannelState& c = d.channels[channel];
    return static_cast<int32_t>(note) * 128 + static_cast<int32_t>(d.transpose) * 128 +
           c.transpose + c.bend;
}

void WriteFrequency(FmDriver& d, uint8_t voice, uint16_t blockAndFnum, uint8_t keyOn) {
    d.voices[voice].blockAndFnumHigh = static_cast<uint8_t>(blockAndFnum >> 8);
    WriteOpl(static_cast<uint8_t>(0xA0 + voice), static_cast<uint8_t>(blockAndFnum));
    WriteOpl(static_cast<uint8_t>(0xB0 + voice),
             static_cast<uint8_t>((blockAndFnum >> 8) | (keyOn ? kKeyOn : 0)));
}

void KeyOff(FmDriver& d, uint8_t voice) {
    VoiceState& v = d.voices[voice];
    v.sounding = 0;
    v.lastUsed = d.age++;
    WriteOpl(static_cast<uint8_t>(0xB0 + voice), v.blockAndFnumHigh);
}

uint8_t MelodicVoices(const FmDriver& d) {
    return d.rhythmMode ? kRhythmMelodicVoices : kMelodicVoices;
}

bool IsDrum(const FmDriver& d, uint8_t channel) {
    return d.rhythmMode && channel >= kFirstDrumChannel;
}

void WriteRhythm(FmDriver& d) {
    WriteOpl(kRegisterRhythm, d.rhythmRegister);
}

// A free voice, preferring one that last played this channel's instrument; else the voice
// that has sounded longest.
uint8_t ChooseVoice(const FmDriver& d, uint8_t channel) {
    const uint16_t instrument = d.channels[channel].program;
    const uint8_t count = MelodicVoices(d);
    int best = -1;
    int bestScore = -1;
    for (uint8_t i = 0; i < count; ++i) {
        const VoiceState& v = d.voices[i];
        // Older stamps score higher; free voices beat sounding ones; a loaded instrument wins
        // among free voices.
        const int idle = static_cast<uint16_t>(d.age - v.lastUsed);
        const int score = (v.sounding ? 0 : 0x20000) +
                          (!v.sounding && v.instrument == instrument ? 0x10000 : 0) + idle;
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

void DrumOn(FmDriver& d, uint8_t channel, uint8_t note) {
    const uint8_t index = static_cast<uint8_t>(channel - kFirstDrumChannel);
    const Drum& drum = kDrum[index];
    const uint16_t instrument = d.channels[channel].program;
    if (d.drumInstrument[index] != instrument) {
        LoadOperator(d, instrument, drum.firstOperator, 0);
        if (drum.secondOperator != 0xFF) {
            LoadOperator(d, instrument, drum.secondOperator, 1);
            WriteOpl(static_cast<uint8_t>(0xC0 + drum.voice), InstrumentByte(d, instrument, 10));
        }
        d.drumInstrument[index] = instrument;
    }
    WriteFrequency(d, drum.voice, BlockAndFnumFor(PitchOf(d, channel, note)), 0);
    d.rhythmRegister = static_cast<uint8_t>(d.rhythmRegister & ~drum.keyBit);
    WriteRhythm(d);
    d.rhythmRegister = static_cast<uint8_t>(d.rhythmRegister | drum.keyBit);
    WriteRhythm(d);
}

void DrumOff(FmDriver& d, uint8_t channel) {
    const Drum& drum = kDrum[channel - kFirstDrumChannel];
    if ((d.rhythmRegister & drum.keyBit) == 0) return;
    d.rhythmRegister = static_cast<uint8_t>(d.rhythmRegister & ~drum.keyBit);
    WriteRhythm(d);
}

void NoteOff(FmDriver& d, uint8_t channel, uint8_t note) {
    if (IsDrum(d, channel)) {
        DrumOff(d, channel);
        return;
    }
    for (uint8_t i = 0; i < MelodicVoices(d); ++i) {
        const VoiceState& v = d.voices[i];
        if (v.sounding && v.channel == channel && v.note == note) KeyOff(d, i);
    }
}

void NoteOn(FmDriver& d, uint8_t channel, uint8_t note) {
    if (IsDrum(d, channel)) {
        DrumOn(d, channel, note);
        return;
    }
    uint8_t voice = 0xFF;
    for (uint8_t i = 0; i < MelodicVoices(d); ++i) {
        const VoiceState& v = d.voices[i];
        if (v.sounding && v.channel == channel && v.note == note) voice = i;  // struck again
    }
    if (voice == 0xFF) voice = ChooseVoice(d, channel);
    VoiceState& v = d.voices[voice];
    if (v.sounding) KeyOff(d, voice);
    const uint16_t instrument = d.channels[channel].program;
    if (v.instrument != instrument) LoadVoice(d, voice, instrument);
    v.channel = channel;
    v.note = note;
    v.sounding = 1;
    v.lastUsed = d.age++;
    WriteFrequency(d, voice, BlockAndFnumFor(PitchOf(d, channel, note)), 1);
}

// The channel's pitch changed (bend or transpose): sounding voices follow.
void Retune(FmDriver& d, uint8_t channel) {
    for (uint8_t i = 0; i < MelodicVoices(d); ++i) {
        const VoiceState& v = d.voices[i];
        if (v.sounding && v.channel == channel) {
            WriteFrequency(d, i, BlockAndFnumFor(PitchOf(d, channel, v.note)), 1);
        }
    }
}

void AllNotesOff(FmDriver& d) {
    for (uint8_t i = 0; i < kMelodicVoices; ++i) {
        if (d.voices[i].sounding) KeyOff(d, i);
    }
    d.rhythmRegister = static_cast<uint8_t>(d.rhythmRegister & ~0x1F);
    WriteRhythm(d);
}

void SetRhythmMode(FmDriver& d, uint8_t on) {
    if (on && !d.rhythmMode) {
        for (uint8_t i = kRhythmMelodicVoices; i < kMelodicVoices; ++i) {
            if (d.voices[i].sounding) KeyOff(d, i);
            d.voices[i].instrument = kNotLoaded;  // the drums overwrite their operators
        }
    }
    if (!on && d.rhythmMode) {
        for (uint16_t& instrument : d.drumInstrument) instrument = kNotLoaded;
    }
    d.rhythmMode = on ? 1 : 0;
    d.rhythmRegister = on ? kRhythmEnable : 0;
    WriteRhythm(d);
}

void Controller(FmDriver& d, uint8_t channel, uint8_t number, uint8_t value) {
    switch (number) {
        case kControllerMarker:
            // A marker of 0 would read as "stopped" while the music still plays.
            if (value != 0) WriteStatus(d, value);
            break;
        case kControllerRhythm:
            SetRhythmMode(d, value);
            break;
        case kControllerTransposeUp:
            d.channels[channel].transpose = static_cast<int16_t>(value);
            Retune(d, channel);
            break;
        case kControllerTransposeDown:
            d.channels[channel].transpose = static_cast<int16_t>(-static_cast<int16_t>(value));
            Retune(d, channel);
            break;
        case kControllerAllNotesOff:
            for (uint8_t i = 0; i < MelodicVoices(d); ++i) {
                if (d.voices[i].sounding && d.voices[i].channel == channel) KeyOff(d, i);
            }
            if (IsDrum(d, channel)) DrumOff(d, channel);
            break;
        default:
            break;
    }
}

void ProgramChange(FmDriver& d, uint8_t channel, uint8_t program) {
    // A number past the table keeps the channel's instrument.
    if (program < d.instrumentCount) d.channels[channel].program = program;
}

void ResetChannels(FmDriver& d) {
    for (ChannelState& c : d.channels) {
        c.program = d.instrumentCount > 0 ? 0 : kNoInstrument;
        c.transpose = 0;
        c.bend = 0;
    }
}

void StopPlaying(FmDriver& d) {
    if (!d.playing) return;
    AllNotesOff(d);
    if (d.rhythmMode) SetRhythmMode(d, 0);
    d.playing = 0;
    d.paused = 0;
    ProgramTimer(d, d.systemDivisor);
    WriteStatus(d, kStatusStopped);
}

void ProcessEvent(FmDriver& d) {
    uint8_t status = NextByte(d);
    uint8_t first = 0;
    if (status < 0x80) {
        if (d.runningStatus < 0x80) return;  // a data byte with no status: skipped
        first = status;
        status = d.runningStatus;
    } else if (status < 0xF0) {
        d.runningStatus = status;
        first = NextByte(d);
    }
    const uint8_t channel = status & 0x0F;
    switch (status >> 4) {
        case 0x8: {
            (void)NextByte(d);
            NoteOff(d, channel, first & 0x7F);
            break;
        }
        case 0x9: {
            const uint8_t velocity = NextByte(d);
            if (velocity == 0) {
                NoteOff(d, channel, first & 0x7F);
            } else {
                NoteOn(d, channel, first & 0x7F);
            }
            break;
        }
        case 0xA:
            (void)NextByte(d);
            break;
        case 0xB:
            Controller(d, channel, first & 0x7F, NextByte(d) & 0x7F);
            break;
        case 0xC:
            ProgramChange(d, channel, first & 0x7F);
            break;
        case 0xD:
            break;
        case 0xE: {
            const uint16_t value =
                static_cast<uint16_t>((first & 0x7F) | (NextByte(d) & 0x7F) << 7);
            // A range of two semitones either way: 8192 steps per 256/128 semitone.
            d.channels[channel].bend =
                static_cast<int16_t>((static_cast<int32_t>(value) - 8192) / 32);
            Retune(d, channel);
            break;
        }
        default:
            if (status == 0xFF) {
                const uint8_t type = NextByte(d);
                const uint32_t length = NextNumber(d);
                if (type == kMetaEndOfTrack) {
                    StopPlaying(d);
                    return;
                }
                Skip(d, length);
            } else if (status == 0xF0 || status == 0xF7) {
                Skip(d, NextNumber(d));
            } else if (status == 0xF2) {
                Skip(d, 2);
            } else if (status == 0xF1 || status == 0xF3) {
                Skip(d, 1);
            }
            break;
    }
}

void PlayTick(FmDriver& d) {
    for (uint16_t events = 0; d.wait == 0; ++events) {
        if (events == kMaxEventsPerTick) return;  // go on at the next tick
        ProcessEvent(d);
        if (!d.playing) return;
        d.wait = NextNumber(d);
    }
    --d.wait;
}

void ResetChip() {
    for (uint16_t reg = 0x01; reg <= 0xF5; ++reg) WriteOpl(static_cast<uint8_t>(reg), 0);
    WriteOpl(kRegisterTest, kWaveSelectEnable);
}

void ResetVoices(FmDriver& d) {
    for (VoiceState& v : d.voices) v = VoiceState{0, 0, 0, kNotLoaded, 0, 0};
    for (uint16_t& instrument : d.drumInstrument) instrument = kNotLoaded;
    d.rhythmMode = 0;
    d.rhythmRegister = 0;
}

uint32_t DivisorFrom(uint16_t value) {
    return value == 0 ? kFullCount : value;
}

}  // namespace

uint16_t BlockAndFnumFor(int32_t pitch) {
    if (pitch < 0) pitch = 0;
    if (pitch > 127 * 128) pitch = 127 * 128;
    const uint16_t semitone = static_cast<uint16_t>(pitch >> 7);
    const uint16_t fraction = static_cast<uint16_t>(pitch & 127);
    const uint8_t index = static_cast<uint8_t>(semitone % 12);
    int16_t block = static_cast<int16_t>(semitone / 12) - 1;  // MIDI 60-71 is block 4
    uint16_t fnum = static_cast<uint16_t>(
        kOctaveFnum[index] + ((kOctaveFnum[index + 1] - kOctaveFnum[index]) * fraction >> 7));
    while (block < 0) {
        fnum = static_cast<uint16_t>(fnum >> 1);
        ++block;
    }
    while (block > 7) {
        fnum = static_cast<uint16_t>(fnum << 1);
        --block;
    }
    if (fnum > 1023) fnum = 1023;
    return static_cast<uint16_t>(block << 10 | fnum);
}

void InitFmDriver(FmDriver& d) {
    d = FmDriver{};
    d.clockDivisor = kDefaultClockDivisor;
    d.systemDivisor = kFullCount;
    d.timerDivisor = kFullCount;
    ResetVoices(d);
    ResetChannels(d);
}

void HandleDriverCall(FmDriver& d, pc::RegisterBlock& r) {
    uint16_t result = 0;
    switch (r.bx) {
        case kGetVersion:
            result = kVersion;
            break;
        case kSetStatusAddress:
            d.statusAddress = pc::FarAddress{r.dx, r.ax};
            d.haveStatusAddress = 1;
            break;
        case kSetInstrumentTable:
            d.instrumentTable = pc::FarAddress{r.dx, r.ax};
            d.instrumentCount = r.cx;
            for (VoiceState& v : d.voices) v.instrument = kNotLoaded;  // the records may differ
            for (uint16_t& instrument : d.drumInstrument) instrument = kNotLoaded;
            break;
        case kSetSystemClock:
            d.systemDivisor = DivisorFrom(r.ax);
            if (!d.playing) ProgramTimer(d, d.systemDivisor);
            break;
        case kSetClockDivisor:
            d.clockDivisor = DivisorFrom(r.ax);
            if (d.playing) ProgramTimer(d, d.clockDivisor);
            break;
        case kSetTranspose: {
            int16_t semitones = static_cast<int16_t>(r.ax);
            if (semitones > 127) semitones = 127;
            if (semitones < -127) semitones = -127;
            d.transpose = semitones;
            break;
        }
        case kPlayMusic:
            StopPlaying(d);
            d.position = pc::FarAddress{r.dx, r.ax};
            d.runningStatus = 0;
            d.paused = 0;
            ResetChannels(d);
            d.wait = NextNumber(d);
            d.playing = 1;
            WriteStatus(d, kStatusPlaying);
            ProgramTimer(d, d.clockDivisor);
            break;
        case kStopMusic:
            result = d.playing ? 0 : 1;
            StopPlaying(d);
            break;
        case kResetDriver: {
            StopPlaying(d);
            const uint32_t system = d.systemDivisor;
            InitFmDriver(d);
            d.systemDivisor = system;
            d.timerDivisor = system;
            ResetChip();
            break;
        }
        case kPauseMusic:
            if (d.playing && !d.paused) {
                d.paused = 1;
                AllNotesOff(d);
            } else {
                result = 1;
            }
            break;
        case kResumeMusic:
            if (d.playing && d.paused) {
                d.paused = 0;
            } else {
                result = 1;
            }
            break;
        default:
            result = 0xFFFF;
            break;
    }
    r.ax = result;
}

bool HandleTimerTick(FmDriver& d) {
    if (d.playing && !d.paused) PlayTick(d);
    // The system clock keeps its own pace: its handler runs once for every systemDivisor PIT
    // ticks that have passed, whatever rate the music's timer runs at.
    d.chainCount += d.timerDivisor;
    if (d.chainCount >= d.systemDivisor) {
        d.chainCount -= d.systemDivisor;
        return true;
    }
    pc::WritePort(kPicCommandPort, kEndOfInterrupt);
    return false;
}

}  // namespace fmdriver
