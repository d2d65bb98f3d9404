// The FM music driver: function calls, the music block's event stream, voice allocation over
// the OPL2's nine voices (six plus five drums in rhythm mode), and the timer that drives it.
//
// Everything the driver reads comes through far addresses (the instrument table and music
// block stay in the caller's memory), and every offset wraps within its segment, so hostile
// data can make it play nonsense but never read anything but machine memory.
#include "fm_driver.h"

#include "pc/pc_devices.h"

namespace fmdriver {

namespace {

// A real OPL2 needs 3.3 us after an index write and 23 us after a data write before it takes
// the next one; reading the status port that many times (about 1 us each on the ISA bus)
// is the delay that works whatever the processor's speed.
constexpr uint8_t kReadsAfterIndex = 6;
constexpr uint8_t kReadsAfterData = 35;
constexpr uint32_t kFullCount = 65536;
constexpr uint32_t kDefaultClockDivisor = pc::kPitInputHz / 96;  // the format's default 96 ticks/s

constexpr uint8_t kStatusPlaying = 0xFF;
constexpr uint8_t kStatusStopped = 0x00;

constexpr uint8_t kRegisterTest = 0x01;
constexpr uint8_t kWaveSelectEnable = 0x20;
constexpr uint8_t kRegisterKeyboardSplit = 0x08;
constexpr uint8_t kRegisterRhythm = 0xBD;
// Deep tremolo and deep vibrato stay on whatever the rhythm mode.
constexpr uint8_t kDeepTremoloVibrato = 0xC0;
constexpr uint8_t kRhythmEnable = 0x20;
constexpr uint8_t kDrumBits = 0x1F;
constexpr uint8_t kKeyOn = 0x20;
// The end of the music writes this sustain level 1 / release 3 to voice 0's carrier, six
// times over, as the card's own driver does.
constexpr uint8_t kEndRegister = 0x83;
constexpr uint8_t kEndValue = 0x13;
constexpr uint8_t kEndWrites = 6;

constexpr uint8_t kControllerMarker = 0x66;
constexpr uint8_t kControllerRhythm = 0x67;
constexpr uint8_t kControllerTransposeUp = 0x68;
constexpr uint8_t kControllerTransposeDown = 0x69;
constexpr uint8_t kControllerAllNotesOff = 0x7B;
constexpr uint8_t kMetaEndOfTrack = 0x2F;

// Operator register offsets of the modulator of each voice; the carrier is 3 higher.
constexpr uint8_t kModulatorOffset[kMelodicVoices] = {0x00, 0x01, 0x02, 0x08, 0x09,
                                                      0x0A, 0x10, 0x11, 0x12};
constexpr uint8_t kCarrier = 3;

// Rhythm mode: each drum's voice (for its pitch), its operators and its BDh key bit. The
// bass drum uses both operators of voice 6 and sounds through the carrier; the others have
// one operator each, loaded from the record's modulator bytes.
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

// Record bytes of the operator registers: modulator at the even index, carrier one above.
constexpr uint8_t kRecordCharacter = 0;  // 20h
constexpr uint8_t kRecordLevel = 2;      // 40h
constexpr uint8_t kRecordEnvelope = 4;   // 60h
constexpr uint8_t kRecordSustain = 6;    // 80h
constexpr uint8_t kRecordWave = 8;       // E0h
constexpr uint8_t kRecordConnection = 10;

// The patch that every voice gets at reset, and that channels play when the table names no
// instrument: a soft, sustained tone.
constexpr uint8_t kDefaultPatch[kInstrumentBytes] = {0x01, 0x11, 0x4F, 0x00, 0xF1, 0xF2,
                                                     0x53, 0x74, 0x00, 0x00, 0x00};

void ProgramTimer(FmDriver& d, uint32_t divisor) {
    d.timerDivisor = divisor;
    pc::WritePort(pc::kPitCommandPort, pc::kPitChannel0SquareWave);
    pc::WritePort(pc::kPitChannel0Port, static_cast<uint8_t>(divisor));
    pc::WritePort(pc::kPitChannel0Port, static_cast<uint8_t>(divisor >> 8));  // 65536 is 00 00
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
    if (instrument >= d.instrumentCount) return kDefaultPatch[index];
    const uint16_t offset =
        static_cast<uint16_t>(d.instrumentTable.offset + instrument * kInstrumentBytes + index);
    return pc::ReadByte(pc::FarAddress{d.instrumentTable.segment, offset});
}

// Register `base` of operator `op` from byte `index` of the record.
void WriteFromRecord(const FmDriver& d, uint16_t instrument, uint8_t base, uint8_t op,
                     uint8_t index) {
    WriteOplRegister(static_cast<uint8_t>(base + op), InstrumentByte(d, instrument, index));
}

// The five operator registers from the record's bytes first, first + 2, ... (modulator:
// even bytes, carrier: odd bytes), as the reset writes them.
void LoadOperator(const FmDriver& d, uint16_t instrument, uint8_t op, uint8_t first) {
    static constexpr uint8_t kBase[5] = {0x20, 0x40, 0x60, 0x80, 0xE0};
    for (uint8_t i = 0; i < 5; ++i) {
        WriteFromRecord(d, instrument, kBase[i], op, static_cast<uint8_t>(first + 2 * i));
    }
}

// Both operators of a voice, register by register, modulator before carrier; the carrier's
// level is left to the key-on, which writes it scaled by the note's velocity.
void LoadOperatorPair(const FmDriver& d, uint16_t instrument, uint8_t modulator) {
    const uint8_t carrier = static_cast<uint8_t>(modulator + kCarrier);
    WriteFromRecord(d, instrument, 0x20, modulator, kRecordCharacter);
    WriteFromRecord(d, instrument, 0x20, carrier, kRecordCharacter + 1);
    WriteFromRecord(d, instrument, 0x40, modulator, kRecordLevel);
    WriteFromRecord(d, instrument, 0x60, modulator, kRecordEnvelope);
    WriteFromRecord(d, instrument, 0x60, carrier, kRecordEnvelope + 1);
    WriteFromRecord(d, instrument, 0x80, modulator, kRecordSustain);
    WriteFromRecord(d, instrument, 0x80, carrier, kRecordSustain + 1);
    WriteFromRecord(d, instrument, 0xE0, modulator, kRecordWave);
    WriteFromRecord(d, instrument, 0xE0, carrier, kRecordWave + 1);
}

void LoadVoice(FmDriver& d, uint8_t voice, uint16_t instrument) {
    LoadOperatorPair(d, instrument, kModulatorOffset[voice]);
    WriteFromRecord(d, instrument, 0xC0, voice, kRecordConnection);
    d.voices[voice].instrument = instrument;
}

// The operator's level scaled by the note's velocity, written before its key-on: what the
// instrument's level leaves of the 63 steps of loudness is kept in the ratio (velocity + 128)
// / 256, so 127 keeps the level within a step and 1 keeps half of that loudness.
void WriteLevel(const FmDriver& d, uint16_t instrument, uint8_t op, uint8_t recordByte,
                uint8_t velocity) {
    const uint8_t level = InstrumentByte(d, instrument, recordByte);
    const uint16_t loudness = static_cast<uint16_t>(63 - (level & 0x3F));
    const uint8_t scaled = static_cast<uint8_t>(63 - (loudness * (velocity + 128u) >> 8));
    WriteOplRegister(static_cast<uint8_t>(0x40 + op),
                     static_cast<uint8_t>((level & 0xC0) | scaled));
}

// The channel's transpose and pitch wheel add up to one offset in 1/256 semitone.
uint16_t FrequencyOf(const FmDriver& d, uint8_t channel, uint8_t note) {
    const ChannelState& c = d.channels[channel];
    return BlockAndFnumFor(static_cast<int32_t>(note) + d.transpose,
                           static_cast<int32_t>(c.transpose) + c.bend);
}

void WriteFrequency(FmDriver& d, uint8_t voice, uint16_t blockAndFnum, uint8_t keyOn) {
    d.voices[voice].blockAndFnum = blockAndFnum;
    WriteOplRegister(static_cast<uint8_t>(0xA0 + voice), static_cast<uint8_t>(blockAndFnum));
    WriteOplRegister(static_cast<uint8_t>(0xB0 + voice),
                     static_cast<uint8_t>((blockAndFnum >> 8) | (keyOn ? kKeyOn : 0)));
}

void KeyOff(FmDriver& d, uint8_t voice) {
    VoiceState& v = d.voices[voice];
    v.sounding = 0;
    v.lastUsed = d.age++;
    WriteFrequency(d, voice, v.blockAndFnum, 0);
}

uint8_t MelodicVoices(const FmDriver& d) {
    return d.rhythmMode ? kRhythmMelodicVoices : kMelodicVoices;
}

bool IsDrum(const FmDriver& d, uint8_t channel) {
    return d.rhythmMode && channel >= kFirstDrumChannel;
}

void WriteRhythm(FmDriver& d) {
    WriteOplRegister(kRegisterRhythm, d.rhythmRegister);
}

// The voice for a new note, the first that applies: the lowest free voice that this channel
// claims; the lowest free voice that no channel claims (not played since the reset, or given
// up by a program change); the lowest free voice; else the voice that has sounded longest.
uint8_t ChooseVoice(const FmDriver& d, uint8_t channel) {
    const uint8_t count = MelodicVoices(d);
    for (uint8_t i = 0; i < count; ++i) {
        if (!d.voices[i].sounding && d.voices[i].claim == channel) return i;
    }
    for (uint8_t i = 0; i < count; ++i) {
        if (!d.voices[i].sounding && d.voices[i].claim == kNoChannel) return i;
    }
    for (uint8_t i = 0; i < count; ++i) {
        if (!d.voices[i].sounding) return i;
    }
    uint8_t oldest = 0;
    for (uint8_t i = 1; i < count; ++i) {
        if (static_cast<uint16_t>(d.age - d.voices[i].lastUsed) >
            static_cast<uint16_t>(d.age - d.voices[oldest].lastUsed)) {
            oldest = i;
        }
    }
    return oldest;
}

// The bass drum loads like a melodic voice; a drum of one operator takes the record's
// modulator bytes but its level (written scaled at each hit), then the record's
// feedback/connection byte into its voice's C0h register.
void LoadDrum(FmDriver& d, uint8_t index, uint16_t instrument) {
    const Drum& drum = kDrum[index];
    const uint8_t op = drum.firstOperator;
    if (drum.secondOperator != 0xFF) {
        LoadOperatorPair(d, instrument, op);
    } else {
        WriteFromRecord(d, instrument, 0x20, op, kRecordCharacter);
        WriteFromRecord(d, instrument, 0x60, op, kRecordEnvelope);
        WriteFromRecord(d, instrument, 0x80, op, kRecordSustain);
        WriteFromRecord(d, instrument, 0xE0, op, kRecordWave);
    }
    WriteFromRecord(d, instrument, 0xC0, drum.voice, kRecordConnection);
    d.drumInstrument[index] = instrument;
}

void DrumOn(FmDriver& d, uint8_t channel, uint8_t note, uint8_t velocity) {
    const uint8_t index = static_cast<uint8_t>(channel - kFirstDrumChannel);
    const Drum& drum = kDrum[index];
    const uint16_t instrument = d.channels[channel].program;
    if (d.drumInstrument[index] != instrument) LoadDrum(d, index, instrument);
    if (drum.secondOperator != 0xFF) {
        WriteLevel(d, instrument, drum.secondOperator, kRecordLevel + 1, velocity);
    } else {
        WriteLevel(d, instrument, drum.firstOperator, kRecordLevel, velocity);
    }
    WriteFrequency(d, drum.voice, FrequencyOf(d, channel, note), 0);
    d.rhythmRegister = static_cast<uint8_t>(d.rhythmRegister | drum.keyBit);
    WriteRhythm(d);
}

// Written whether or not the drum's bit was set.
void DrumOff(FmDriver& d, uint8_t channel) {
    const Drum& drum = kDrum[channel - kFirstDrumChannel];
    d.rhythmRegister = static_cast<uint8_t>(d.rhythmRegister & ~drum.keyBit);
    WriteRhythm(d);
}

// A key struck twice sounds on two voices; its note-off ends the lower-numbered one.
void NoteOff(FmDriver& d, uint8_t channel, uint8_t note) {
    if (IsDrum(d, channel)) {
        DrumOff(d, channel);
        return;
    }
    for (uint8_t i = 0; i < MelodicVoices(d); ++i) {
        const VoiceState& v = d.voices[i];
        if (v.sounding && v.channel == channel && v.note == note) {
            KeyOff(d, i);
            return;
        }
    }
}

void NoteOn(FmDriver& d, uint8_t channel, uint8_t note, uint8_t velocity) {
    if (IsDrum(d, channel)) {
        DrumOn(d, channel, note, velocity);
        return;
    }
    const uint8_t voice = ChooseVoice(d, channel);
    VoiceState& v = d.voices[voice];
    if (v.sounding) KeyOff(d, voice);
    const uint16_t instrument = d.channels[channel].program;
    // A voice taken from another channel (or from none) is loaded even when it holds the
    // same instrument already.
    if (v.claim != channel || v.instrument != instrument) LoadVoice(d, voice, instrument);
    v.channel = channel;
    v.note = note;
    v.sounding = 1;
    v.claim = channel;
    v.lastUsed = d.age++;
    WriteLevel(d, instrument, static_cast<uint8_t>(kModulatorOffset[voice] + kCarrier),
               kRecordLevel + 1, velocity);
    WriteFrequency(d, voice, FrequencyOf(d, channel, note), 1);
}

// The channel's pitch changed (bend or transpose): sounding voices follow.
void Retune(FmDriver& d, uint8_t channel) {
    for (uint8_t i = 0; i < MelodicVoices(d); ++i) {
        const VoiceState& v = d.voices[i];
        if (v.sounding && v.channel == channel) {
            WriteFrequency(d, i, FrequencyOf(d, channel, v.note), 1);
        }
    }
}

void DrumsOff(FmDriver& d) {
    if ((d.rhythmRegister & kDrumBits) == 0) return;
    d.rhythmRegister = static_cast<uint8_t>(d.rhythmRegister & ~kDrumBits);
    WriteRhythm(d);
}

void AllNotesOff(FmDriver& d) {
    for (uint8_t i = 0; i < kMelodicVoices; ++i) {
        if (d.voices[i].sounding) KeyOff(d, i);
    }
    DrumsOff(d);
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
    d.rhythmRegister = static_cast<uint8_t>(kDeepTremoloVibrato | (on ? kRhythmEnable : 0));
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

// The channel gives up its claim on the voices it played: they may hold another instrument
// from now on. A drum's instrument is loaded into its operators at once.
void ProgramChange(FmDriver& d, uint8_t channel, uint8_t program) {
    // A number past the table keeps the channel's instrument.
    if (program < d.instrumentCount) d.channels[channel].program = program;
    for (VoiceState& v : d.voices) {
        if (v.claim == channel) v.claim = kNoChannel;
    }
    if (IsDrum(d, channel)) {
        const uint8_t index = static_cast<uint8_t>(channel - kFirstDrumChannel);
        if (d.drumInstrument[index] != d.channels[channel].program) {
            LoadDrum(d, index, d.channels[channel].program);
        }
    }
}

void ResetChannels(FmDriver& d) {
    for (ChannelState& c : d.channels) {
        c.program = d.instrumentCount > 0 ? 0 : kNoInstrument;
        c.transpose = 0;
        c.bend = 0;
    }
}

// The music ends: voice 0's carrier given sustain 1 and release 3 (six times, as the card's
// driver writes it), the drums' bits cleared in BDh (written whatever they were), then every
// note that still sounds let go. Rhythm mode stays as the music left it. Voice 0 no longer
// holds its instrument as the record has it, so its next note loads it again.
void StopPlaying(FmDriver& d) {
    if (!d.playing) return;
    for (uint8_t i = 0; i < kEndWrites; ++i) WriteOplRegister(kEndRegister, kEndValue);
    d.voices[0].instrument = kNotLoaded;
    d.rhythmRegister = static_cast<uint8_t>(d.rhythmRegister & ~kDrumBits);
    WriteRhythm(d);
    for (uint8_t i = 0; i < kMelodicVoices; ++i) {
        if (d.voices[i].sounding) KeyOff(d, i);
    }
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
            const uint8_t velocity = NextByte(d) & 0x7F;
            if (velocity == 0) {
                NoteOff(d, channel, first & 0x7F);
            } else {
                NoteOn(d, channel, first & 0x7F, velocity);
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
            // Two semitones either way: 8192 steps for 512 of the driver's 1/256 steps.
            d.channels[channel].bend =
                static_cast<int16_t>((static_cast<int32_t>(value) - 8192) / 16);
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

// The chip's reset: wave select on, no keyboard split, deep tremolo and vibrato, and every
// voice given the default patch and keyed off.
void ResetChip(FmDriver& d) {
    WriteOplRegister(kRegisterTest, kWaveSelectEnable);
    WriteOplRegister(kRegisterKeyboardSplit, 0);
    WriteOplRegister(kRegisterRhythm, d.rhythmRegister);
    for (uint8_t voice = 0; voice < kMelodicVoices; ++voice) {
        LoadOperator(d, kNoInstrument, kModulatorOffset[voice], 0);
        LoadOperator(d, kNoInstrument, static_cast<uint8_t>(kModulatorOffset[voice] + kCarrier), 1);
        d.voices[voice].instrument = kNoInstrument;
        WriteOplRegister(static_cast<uint8_t>(0xB0 + voice), 0);
    }
}

void ResetVoices(FmDriver& d) {
    for (VoiceState& v : d.voices) v = VoiceState{0, 0, 0, kNoChannel, kNotLoaded, 0, 0};
    for (uint16_t& instrument : d.drumInstrument) instrument = kNotLoaded;
    d.rhythmMode = 0;
    d.rhythmRegister = kDeepTremoloVibrato;
}

uint32_t DivisorFrom(uint16_t value) {
    if (value == 0) return kFullCount;
    return value < kFastestDivisor ? kFastestDivisor : value;
}

}  // namespace

void WriteOplRegister(uint8_t reg, uint8_t value) {
    pc::WritePort(pc::kOplAddressPort, reg);
    pc::ReadPortTimes(pc::kOplAddressPort, kReadsAfterIndex);
    pc::WritePort(pc::kOplDataPort, value);
    pc::ReadPortTimes(pc::kOplAddressPort, kReadsAfterData);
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
            ResetChip(d);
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
    pc::WritePort(pc::kPicCommandPort, pc::kEndOfInterrupt);
    return false;
}

}  // namespace fmdriver
