#include "authoring/opl_tune.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "authoring/text.h"
#include "fmdriver/fm_pitch.h"
#include "pc/pc_devices.h"

namespace authoring {

namespace {

constexpr int kVoices = 9;
constexpr int kDrums = 5;
constexpr int kSlots = kVoices + kDrums;  // melodic voices 0-8, then the drums
constexpr int kFirstDrumChannel = 11;
constexpr int kPrograms = 128;
constexpr uint8_t kRhythmBit = 0x20;
constexpr uint16_t kSlowestRate = 19;  // the show's header: 19-32767 ticks a second
constexpr uint16_t kFastestRate = 32767;
constexpr uint32_t kMaxDelta = 0x0FFFFFFF;
constexpr double kTimerClock = pc::kPitInputHz;  // counted down by the driver's divisor

// Operator offsets of each voice's modulator; the carrier is 3 higher.
constexpr uint8_t kModulator[kVoices] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

// The drums in the order of CMF channels 11-15: their BDh bit, the voice whose pitch they take,
// their operators (the bass drum both of voice 6; the others one each).
struct Drum {
    uint8_t bit;
    uint8_t voice;
    uint8_t op;
    bool twoOperators;
};
constexpr Drum kDrum[kDrums] = {
    {0x10, 6, 0x10, true},   // bass drum
    {0x08, 7, 0x14, false},  // snare drum
    {0x04, 8, 0x12, false},  // tom-tom
    {0x02, 8, 0x15, false},  // top cymbal
    {0x01, 7, 0x11, false},  // hi-hat
};

// The instrument record's registers as they stand: 20h, 40h, 60h, 80h, E0h of modulator and
// carrier in turn, then C0h (a one-operator drum: its operator's in the modulator's bytes).
using Registers = std::array<uint8_t, 11>;

Registers RegistersOf(const uint8_t* r, int slot) {
    Registers out{};
    static constexpr uint8_t kBase[5] = {0x20, 0x40, 0x60, 0x80, 0xE0};
    if (slot < kVoices || kDrum[slot - kVoices].twoOperators) {
        const int voice = slot < kVoices ? slot : 6;
        const uint8_t op = kModulator[voice];
        for (int i = 0; i < 5; ++i) {
            out[2 * i] = r[kBase[i] + op];
            out[2 * i + 1] = r[kBase[i] + op + 3];
        }
        out[10] = r[0xC0 + voice];
    } else {
        const Drum& d = kDrum[slot - kVoices];
        for (int i = 0; i < 5; ++i) out[2 * i] = r[kBase[i] + d.op];
        out[10] = r[0xC0 + d.voice];
    }
    // Without wave select enabled (register 01h bit 5) an OPL2 plays every operator as a sine
    // whatever E0h holds; the show's driver enables it, so the sine is written out.
    if (!(r[0x01] & 0x20)) out[8] = out[9] = 0;
    return out;
}

// Which record byte holds the level the driver scales by velocity.
int ScaledByte(int slot) {
    return slot < kVoices || kDrum[slot - kVoices].twoOperators ? 3 : 2;
}

int VoiceOfSlot(int slot) {
    return slot < kVoices ? slot : kDrum[slot - kVoices].voice;
}

// The frequency as one number: F-number times 2 to the block.
uint32_t FrequencyOf(const uint8_t* r, int voice) {
    const uint32_t fnum = r[0xA0 + voice] | (r[0xB0 + voice] & 3u) << 8;
    return fnum << ((r[0xB0 + voice] >> 2) & 7);
}

uint32_t FrequencyOfPitch(int32_t pitch) {
    const uint16_t bf = fmdriver::BlockAndFnumOfPitch(pitch);
    return static_cast<uint32_t>(bf & 0x3FF) << (bf >> 10);
}

// The driver's pitch nearest to `frequency` (the lower of two as near), and whether it is that
// frequency exactly.
int32_t NearestPitch(uint32_t frequency, bool& exact) {
    int32_t lo = 0, hi = fmdriver::kHighestPitch;
    while (lo < hi) {  // the first pitch at or above the frequency; the table only rises
        const int32_t mid = (lo + hi) / 2;
        if (FrequencyOfPitch(mid) < frequency) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    int32_t best = lo;
    if (lo > 0) {
        const double above = std::log(std::max<uint32_t>(FrequencyOfPitch(lo), 1));
        const double below = std::log(std::max<uint32_t>(FrequencyOfPitch(lo - 1), 1));
        const double f = std::log(std::max<uint32_t>(frequency, 1));
        if (f - below <= above - f) best = lo - 1;
    }
    exact = FrequencyOfPitch(best) == frequency;
    return best;
}

// The driver's velocity scaling of a record level's loudness x (63 - level).
int Scaled(int x, int velocity) {
    return x * (velocity + 128) >> 8;
}

int BestVelocity(int x, int target) {
    int best = 127;
    for (int v = 127; v >= 1; --v) {
        if (std::abs(Scaled(x, v) - target) < std::abs(Scaled(x, best) - target)) best = v;
    }
    return best;
}

// One event of the CMF, before instruments and velocities are settled.
struct Event {
    uint64_t tick;
    int phase;  // at one tick: note-offs, rhythm mode, notes (program, transpose, note-on), blips
    uint32_t order;
    enum Kind { kNoteOff, kRhythm, kTranspose, kBend, kNoteOn } kind;
    int channel;
    int value;         // note, rhythm on/off, transpose or bend in 1/256 semitone
    int slot = 0;      // note-on: which voice or drum
    Registers key{};   // note-on: its registers, the scaled level's loudness bits cleared
    int loudness = 0;  // note-on: 63 - the logged level
    int record = 0;    // settled later
    int velocity = 0;
};

struct Slot {
    bool on = false;
    int channel = 0;
    int note = 0;  // the CMF note sounding
    uint64_t since = 0;
};

// What the driver adds to a channel's notes, in 1/256 semitone: the transpose (68h up by its
// value, 69h down) and the pitch wheel (two semitones either way, in steps of 16 of its 14-bit
// value). The pitch takes their sum's floor quarter, in 1/64 semitone.
constexpr int kMaxTranspose = 127;
constexpr int kLowestBend = -512, kHighestBend = 511;

struct ChannelPitch {
    int transpose = 0;
    int bend = 0;
};

int FloorQuarter(int v) {
    return v >= 0 ? v / 4 : -((3 - v) / 4);
}

// The value nearest to 0 in [lo, lo + 3] (the sums whose floor quarter is one step), if it lies
// within [lowest, highest].
bool Nearest(int lo, int lowest, int highest, int& value) {
    const int hi = lo + 3;
    value = lo > 0 ? lo : hi < 0 ? hi : 0;
    return value >= lowest && value <= highest;
}

int ChannelOf(int slot) {
    return slot < kVoices ? slot : kFirstDrumChannel + slot - kVoices;
}

// The slot whose registers `reg` belongs to (-1: none), in rhythm mode or not.
int SlotOfRegister(uint16_t reg, bool rhythm) {
    int voice = -1, op = -1;
    if (reg >= 0xC0 && reg <= 0xC8) {
        voice = reg - 0xC0;
    } else if ((reg >= 0x20 && reg <= 0x95) || (reg >= 0xE0 && reg <= 0xF5)) {
        op = reg & 0x1F;
        for (int v = 0; v < kVoices; ++v) {
            if (op == kModulator[v] || op == kModulator[v] + 3) voice = v;
        }
    }
    if (voice < 0) return -1;
    if (!rhythm || voice < 6) return voice;
    for (int d = 0; d < kDrums; ++d) {
        const Drum& drum = kDrum[d];
        if (op < 0 && drum.voice == voice) return kVoices + d;
        if (op == drum.op || (drum.twoOperators && op == drum.op + 3)) return kVoices + d;
    }
    return -1;
}

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutNumber(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[5];
    int n = 0;
    bytes[n++] = value & 0x7F;
    while ((value >>= 7) != 0) bytes[n++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
    while (n > 0) out.push_back(bytes[--n]);
}

struct KeyOn {
    double seconds;
    int kind;  // 0 melodic, 1-5 a drum
    uint32_t frequency;
    Registers registers;
};

// Writes less than this apart are one moment: a player's call, or a driver's tick (whose
// writes take some 40 us each).
constexpr double kMoment = 0.0005;

// The key-ons of a log, each with its frequency and registers as they stand at the end of its
// moment (a player may set the level just after the key).
std::vector<KeyOn> KeyOnsOf(const std::vector<OplWrite>& writes) {
    std::vector<KeyOn> out;
    uint8_t r[256] = {};
    std::vector<std::pair<size_t, int>> pending;  // key-ons of this moment: index, slot
    const auto settle = [&] {
        for (const auto& [index, slot] : pending) {
            out[index].frequency = FrequencyOf(r, VoiceOfSlot(slot));
            out[index].registers = RegistersOf(r, slot);
        }
        pending.clear();
    };
    double last = -1;
    for (const OplWrite& w : writes) {
        if (w.reg > 0xFF) continue;
        if (w.seconds - last >= kMoment) settle();
        last = w.seconds;
        const uint8_t before = r[w.reg];
        r[w.reg] = w.value;
        if (w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20) && !(before & 0x20)) {
            pending.emplace_back(out.size(), w.reg - 0xB0);
            out.push_back({w.seconds, 0, 0, {}});
        } else if (w.reg == 0xBD && (w.value & kRhythmBit)) {
            for (int d = 0; d < kDrums; ++d) {
                const uint8_t bit = kDrum[d].bit;
                if ((w.value & bit) && !((before & kRhythmBit) && (before & bit))) {
                    pending.emplace_back(out.size(), kVoices + d);
                    out.push_back({w.seconds, 1 + d, 0, {}});
                }
            }
        }
    }
    settle();
    return out;
}

// The voice whose registers `reg` (of one bank) belongs to, and whether it is an operator's;
// -1: a register of the whole chip.
int VoiceOfRegister(uint8_t reg, int& op) {
    op = -1;
    if ((reg >= 0xA0 && reg <= 0xA8) || (reg >= 0xB0 && reg <= 0xB8) ||
        (reg >= 0xC0 && reg <= 0xC8)) {
        return reg & 0x0F;
    }
    if ((reg >= 0x20 && reg <= 0x95) || (reg >= 0xE0 && reg <= 0xF5)) {
        const int offset = reg & 0x1F;
        for (int v = 0; v < kVoices; ++v) {
            if (offset == kModulator[v] || offset == kModulator[v] + 3) {
                op = offset - kModulator[v];
                return v;
            }
        }
    }
    return -1;
}

struct FirstBank {
    std::vector<OplWrite> writes;
    int voicesMoved = 0;  // second-bank voices played on voices of the first
    int writesLeft = 0;   // second-bank writes that sound and could not be moved
    int keyOnsLeft = 0;   // of those, key-ons
};

// The tune as the OPL2 plays it. An OPL3 tune's second bank holds nine voices more (libadplug's
// RAD player puts the nine channels of a version 1 tune on voices 3-8 of both banks): those that
// are keyed take, in the order they are first keyed, the first bank's voices that never are (not
// 6-8 where the drums are played), and the writes of voices that are never keyed, which make no
// sound, are left out. A second-bank voice that finds no free voice is left out and counted, and
// so are four-operator connections. Register C0h keeps the OPL2's feedback and connection (the
// OPL3's output bits go), E0h the OPL2's four waveforms; the OPL3's mode enables the waveforms
// as register 01h's bit 5 does.
FirstBank OnFirstBank(const std::vector<OplWrite>& writes) {
    FirstBank out;
    bool keyed[2][kVoices] = {};
    std::vector<int> secondKeyed;
    bool drums = false;
    for (const OplWrite& w : writes) {
        const int bank = w.reg >> 8 & 1;
        const uint8_t reg = static_cast<uint8_t>(w.reg);
        if (reg >= 0xB0 && reg <= 0xB8 && (w.value & 0x20) && !keyed[bank][reg - 0xB0]) {
            keyed[bank][reg - 0xB0] = true;
            if (bank == 1) secondKeyed.push_back(reg - 0xB0);
        }
        if (bank == 0 && reg == 0xBD && (w.value & kRhythmBit)) drums = true;
    }
    // Where each voice of each bank plays: -1 nowhere.
    int target[2][kVoices];
    for (int v = 0; v < kVoices; ++v) {
        target[0][v] = keyed[0][v] || (drums && v >= 6) || secondKeyed.empty() ? v : -1;
        target[1][v] = -1;
    }
    int free = 0;
    for (int v : secondKeyed) {
        while (free < kVoices && (keyed[0][free] || (drums && free >= 6))) ++free;
        if (free == kVoices) break;
        target[1][v] = free++;
        ++out.voicesMoved;
    }
    bool opl3 = false;
    uint8_t test = 0;
    uint8_t key[2][kVoices] = {};
    out.writes.reserve(writes.size());
    for (const OplWrite& w : writes) {
        const int bank = w.reg >> 8 & 1;
        uint8_t reg = static_cast<uint8_t>(w.reg);
        uint8_t value = w.value;
        int op = -1;
        const int voice = VoiceOfRegister(reg, op);
        if (voice >= 0) {
            const int to = target[bank][voice];
            if (reg >= 0xB0 && reg <= 0xB8) {
                if ((value & 0x20) && !(key[bank][voice] & 0x20) && to < 0 && bank == 1) {
                    ++out.keyOnsLeft;
                }
                key[bank][voice] = value;
            }
            if (to < 0) {
                if (bank == 1 && keyed[1][voice]) ++out.writesLeft;
                continue;
            }
            if (op >= 0) {
                reg = static_cast<uint8_t>((reg & 0xE0) + kModulator[to] + op);
            } else {
                reg = static_cast<uint8_t>((reg & 0xF0) + to);
            }
            if ((reg & 0xF0) == 0xC0) value &= 0x0F;
            if ((reg & 0xE0) == 0xE0) value &= 0x03;
        } else if (bank == 1) {
            if (reg == 0x05) {
                opl3 = value & 1;
                reg = 0x01;
                value = static_cast<uint8_t>(test | (opl3 ? 0x20 : 0));
            } else {
                if (reg == 0x04 && value != 0) ++out.writesLeft;
                continue;
            }
        } else if (reg == 0x01) {
            test = value;
            if (opl3) value |= 0x20;
        }
        out.writes.push_back({w.seconds, reg, value});
    }
    return out;
}

TuneTools tuneTools;

// The tick rate: the slowest that the header can say (19-32767 a second) on whose ticks the
// tune's moments fall, within a twentieth of a tick on average (the fewer ticks, the less the
// driver's writes of one tick run into the next). Tried: every rate up to 2000 a second, and the
// fastest rate the player asked for and its multiples; failing all, the one nearest to the
// moments.
double TickRate(const OplTune& tune) {
    std::vector<double> moments;
    for (const OplWrite& w : tune.writes) {
        if (moments.empty() || moments.back() != w.seconds) moments.push_back(w.seconds);
        if (moments.size() >= 20000) break;
    }
    if (moments.empty()) return 70;
    std::vector<double> candidates;
    for (int rate = kSlowestRate; rate <= 2000; ++rate) candidates.push_back(rate);
    const double refresh = tune.refreshHz > 0 ? std::min(tune.refreshHz, 30000.0) : 70;
    for (int k = 1; k <= 16; ++k) candidates.push_back(std::round(refresh * k));
    std::sort(candidates.begin(), candidates.end());
    const double allowed = 0.05 * static_cast<double>(moments.size());
    double best = 0, bestError = 1e300;
    for (double rate : candidates) {
        if (rate < kSlowestRate || rate > kFastestRate) continue;
        double error = 0;
        for (double t : moments) {
            error += std::abs(t * rate - std::round(t * rate));
            if (error >= allowed && error >= bestError) break;
        }
        if (error < allowed) return rate;
        if (error < bestError) bestError = error, best = rate;
    }
    return best > 0 ? best : 70;
}

}  // namespace

void SetTuneTools(const TuneTools& tools) {
    tuneTools = tools;
}

const TuneTools& GetTuneTools() {
    return tuneTools;
}

bool ConvertOplToCmf(const OplTune& tune, std::vector<uint8_t>& cmf, OplConversion& report,
                     std::string& error) {
    report = OplConversion{};
    cmf.clear();
    const double rate = TickRate(tune);
    report.ticksPerSecond = static_cast<uint16_t>(rate);
    // The driver's clock runs at the timer's rate for the divisor the header's rate gives (1000
    // a second is 1000.15, 2 ms ahead after 13 s): the ticks are counted at that rate.
    const double clockRate = kTimerClock / std::floor(kTimerClock / rate);
    const auto tickOf = [&](double seconds) {
        return static_cast<uint64_t>(std::llround(std::max(seconds, 0.0) * clockRate));
    };

    std::vector<Event> events;
    uint32_t order = 0;
    const auto add = [&](Event e) {
        e.order = order++;
        events.push_back(e);
    };
    uint8_t r[256] = {};
    Slot slots[kSlots];
    uint64_t keyedAt[kSlots] = {};  // the tick each slot was last keyed on in the registers
    ChannelPitch channelPitch[16];
    bool rhythm = false;

    // Puts `channel` `steps` 1/64 semitone off its notes: with the transpose alone where it
    // reaches; inside a note (`inside`) with the pitch wheel, or both, as far as they reach (some
    // two and a half semitones); at a note-on with the wheel back at its centre. False when out
    // of reach.
    const auto setPitch = [&](int channel, int steps, uint64_t tick, int phase, bool inside) {
        ChannelPitch& c = channelPitch[channel];
        if (FloorQuarter(c.transpose + c.bend) == steps) return true;
        const auto transpose = [&](int value) {
            if (value == c.transpose) return;
            c.transpose = value;
            add({tick, phase, 0, Event::kTranspose, channel, value});
        };
        const auto bend = [&](int value) {
            if (value == c.bend) return;
            c.bend = value;
            add({tick, phase, 0, Event::kBend, channel, value});
        };
        int t = 0, b = 0;
        if (Nearest(4 * steps - c.bend, -kMaxTranspose, kMaxTranspose, t)) {
            transpose(t);
            return true;
        }
        if (!inside) {
            bend(0);
            if (!Nearest(4 * steps, -kMaxTranspose, kMaxTranspose, t)) return false;
            transpose(t);
            return true;
        }
        if (Nearest(4 * steps - c.transpose, kLowestBend, kHighestBend, b)) {
            bend(b);
            ++report.bends;
            return true;
        }
        b = std::clamp(4 * steps, kLowestBend, kHighestBend);
        if (!Nearest(4 * steps - b, -kMaxTranspose, kMaxTranspose, t)) return false;
        bend(b);
        transpose(t);
        ++report.bends;
        return true;
    };

    // A note for `slot` from the registers as they stand, after any transpose it needs.
    const auto noteOn = [&](int slot, uint64_t tick, int phase) {
        const int voice = VoiceOfSlot(slot);
        bool exact = false;
        const int32_t pitch = NearestPitch(FrequencyOf(r, voice), exact);
        if (!exact) ++report.pitchesApproximated;
        const int note = std::clamp((pitch + 32) >> 6, 0, 127);
        const int offset = std::clamp(pitch - note * 64, -32, 31);
        Slot& s = slots[slot];
        s = Slot{true, ChannelOf(slot), note, tick};
        setPitch(s.channel, offset, tick, phase, false);
        Event e{tick, phase, 0, Event::kNoteOn, s.channel, note};
        e.slot = slot;
        e.key = RegistersOf(r, slot);
        const int level = ScaledByte(slot);
        e.loudness = 63 - (e.key[level] & 0x3F);
        e.key[level] &= 0xC0;
        add(e);
        ++report.notes;
    };
    const auto noteOff = [&](int slot, uint64_t tick, int phase) {
        Slot& s = slots[slot];
        if (!s.on) return;
        s.on = false;
        add({tick, phase, 0, Event::kNoteOff, s.channel, s.note});
    };

    const FirstBank first = OnFirstBank(tune.writes);
    const std::vector<OplWrite>& writes = first.writes;
    report.secondBankVoices = first.voicesMoved;
    report.secondBankWrites = first.writesLeft;
    size_t i = 0;
    while (i < writes.size()) {
        const double seconds = writes[i].seconds;
        const uint64_t tick = tickOf(seconds);
        // The writes of one moment: the key changes of each slot in turn, in order.
        std::vector<std::pair<int, bool>> changes;
        const bool rhythmBefore = rhythm;
        for (; i < writes.size() && writes[i].seconds == seconds; ++i) {
            const OplWrite& w = writes[i];
            const uint8_t before = r[w.reg];
            r[w.reg] = w.value;
            if (before == w.value) continue;
            if (w.reg >= 0xB0 && w.reg <= 0xB8) {
                if ((before ^ w.value) & 0x20) {
                    changes.emplace_back(w.reg - 0xB0, w.value & 0x20);
                    if (w.value & 0x20) keyedAt[w.reg - 0xB0] = tick;
                }
            } else if (w.reg == 0xBD) {
                rhythm = w.value & kRhythmBit;
                for (int d = 0; d < kDrums; ++d) {
                    const bool was = (before & kRhythmBit) && (before & kDrum[d].bit);
                    const bool is = rhythm && (w.value & kDrum[d].bit);
                    if (was != is) changes.emplace_back(kVoices + d, is);
                    if (is && !was) keyedAt[kVoices + d] = tick;
                }
            } else if (w.reg < 0xA0 || w.reg > 0xA8) {
                // Inside a note: the slot keyed in the registers since a moment before.
                const int slot = SlotOfRegister(w.reg, rhythm);
                const bool keyed =
                    slot >= 0 && (slot < kVoices ? (r[0xB0 + slot] & 0x20) != 0
                                                 : rhythm && (r[0xBD] & kDrum[slot - kVoices].bit));
                if (keyed && slots[slot].on && keyedAt[slot] < tick) {
                    const uint16_t base = w.reg & 0xE0;
                    if (base == 0x40) {
                        ++report.levelChanges;
                    } else if (base == 0xE0 || base == 0xC0) {
                        ++report.waveFeedbackChanges;
                    } else {
                        ++report.otherChanges;
                    }
                }
            }
        }
        // Rhythm mode switched: the drums take voices 6-8, or give them back.
        if (rhythm != rhythmBefore) {
            for (int slot = 0; slot < kSlots; ++slot) {
                if (slot >= 6 && (slot < kVoices) == rhythm) noteOff(slot, tick, 0);
            }
            add({tick, 1, 0, Event::kRhythm, 0, rhythm ? 1 : 0});
        }
        // Key changes: the last of each slot's in this moment stands; one on after an off is a
        // new note, one off after an on a note of no length.
        bool changed[kSlots] = {};
        for (size_t k = 0; k < changes.size(); ++k) {
            const auto [slot, on] = changes[k];
            bool last = true;
            for (size_t later = k + 1; later < changes.size(); ++later) {
                if (changes[later].first == slot) last = false;
            }
            changed[slot] = true;
            if (slot >= 6 && slot < kVoices && rhythm) {
                if (on) ++report.notesOutsideRhythm;
                continue;
            }
            if (on) {
                if (slots[slot].on) noteOff(slot, tick, 0);
                noteOn(slot, tick, 2);
                if (!last) noteOff(slot, tick, 3);
            } else if (slots[slot].on) {
                // Before the notes of this moment: an off and then an on is the note let go and
                // struck anew (an on and then an off is let go above, after its note-on).
                noteOff(slot, tick, 0);
            }
        }
        // Pitch moves of the notes that sound on: the channel's transpose and wheel retune the
        // note as far as they reach; past that, a new note.
        for (int slot = 0; slot < kVoices; ++slot) {
            Slot& s = slots[slot];
            if (!s.on || changed[slot]) continue;
            bool exact = false;
            const int32_t pitch = NearestPitch(FrequencyOf(r, slot), exact);
            const ChannelPitch& c = channelPitch[s.channel];
            if (pitch == s.note * 64 + FloorQuarter(c.transpose + c.bend)) continue;
            const int transposes = static_cast<int>(events.size());
            if (setPitch(s.channel, pitch - s.note * 64, tick, 2, true)) {
                if (static_cast<int>(events.size()) > transposes) ++report.transposes;
            } else {
                noteOff(slot, tick, 0);
                noteOn(slot, tick, 2);
                --report.notes;
                ++report.retriggered;
            }
        }
    }
    if (report.notes == 0) {
        error = "the tune plays no notes on the OPL2";
        return false;
    }

    // Instruments: the register sets, each with the levels its notes sound at. A record's level
    // reaches, through velocities 1-127, the loudnesses from about half its own to one below;
    // the fewest records that cover every level are made, loudest first.
    // A set is its registers and which byte holds the scaled level (the carrier's, 3, or a
    // one-operator drum's, 2).
    using Set = std::pair<Registers, int>;
    std::map<Set, std::vector<int>> loudnesses;
    for (const Event& e : events) {
        if (e.kind == Event::kNoteOn) loudnesses[{e.key, ScaledByte(e.slot)}].push_back(e.loudness);
    }
    struct Record {
        Registers bytes;
        int loudness;  // 63 - its scaled level
        int uses = 0;
    };
    std::vector<Record> records;
    std::vector<int> scaledByteOf;
    std::map<std::pair<Set, int>, int> recordOf;  // (set, a note's loudness) -> record
    for (auto& [set, list] : loudnesses) {
        std::sort(list.begin(), list.end(), std::greater<>());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        for (size_t k = 0; k < list.size();) {
            const int x = std::min(63, list[k] + 1);
            const int index = static_cast<int>(records.size());
            records.push_back({set.first, x});
            scaledByteOf.push_back(set.second);
            const int lowest = Scaled(x, 1);
            for (; k < list.size() && list[k] >= lowest; ++k) recordOf[{set, list[k]}] = index;
        }
    }
    for (Event& e : events) {
        if (e.kind != Event::kNoteOn) continue;
        e.record = recordOf[{{e.key, ScaledByte(e.slot)}, e.loudness}];
        ++records[e.record].uses;
    }
    // More sets than programs: the most used keep theirs; the others play the nearest kept one.
    std::vector<int> program(records.size());
    if (records.size() > kPrograms) {
        std::vector<int> byUse(records.size());
        for (size_t k = 0; k < byUse.size(); ++k) byUse[k] = static_cast<int>(k);
        std::stable_sort(byUse.begin(), byUse.end(),
                         [&](int a, int b) { return records[a].uses > records[b].uses; });
        std::vector<int> kept(byUse.begin(), byUse.begin() + kPrograms);
        std::vector<bool> isKept(records.size());
        for (int k = 0; k < kPrograms; ++k) {
            isKept[kept[k]] = true;
            program[kept[k]] = k;
        }
        for (size_t k = 0; k < records.size(); ++k) {
            if (isKept[k]) continue;
            int best = 0, bestDistance = INT32_MAX;
            for (int p = 0; p < kPrograms; ++p) {
                int distance = std::abs(records[kept[p]].loudness - records[k].loudness);
                for (int b = 0; b < 11; ++b) {
                    distance += records[kept[p]].bytes[b] != records[k].bytes[b] ? 16 : 0;
                }
                if (distance < bestDistance) bestDistance = distance, best = p;
            }
            program[k] = best;
            report.instrumentsMerged += records[k].uses;
        }
        std::vector<Record> keptRecords;
        std::vector<int> keptByte;
        for (int k = 0; k < kPrograms; ++k) {
            keptRecords.push_back(records[kept[k]]);
            keptByte.push_back(scaledByteOf[kept[k]]);
        }
        records = keptRecords;
        scaledByteOf = keptByte;
    } else {
        for (size_t k = 0; k < records.size(); ++k) program[k] = static_cast<int>(k);
    }
    for (Event& e : events) {
        if (e.kind != Event::kNoteOn) continue;
        e.record = program[e.record];
        const int x = records[e.record].loudness;
        e.velocity = BestVelocity(x, e.loudness);
        if (Scaled(x, e.velocity) != e.loudness) ++report.levelsApproximated;
    }
    report.instruments = static_cast<int>(records.size());

    // The file: header, instruments, then the events in time order with running status.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return std::tie(a.tick, a.phase, a.order) < std::tie(b.tick, b.phase, b.order);
    });
    constexpr size_t kHeader = 0x28;
    const size_t musicOffset = kHeader + 16 * records.size();
    cmf.assign(musicOffset, 0);
    std::copy_n("CTMF", 4, cmf.begin());
    Put16(cmf, 0x04, 0x0101);
    Put16(cmf, 0x06, kHeader);
    Put16(cmf, 0x08, static_cast<uint32_t>(musicOffset));
    Put16(cmf, 0x0A, report.ticksPerSecond);  // a quarter note: one second
    Put16(cmf, 0x0C, report.ticksPerSecond);
    Put16(cmf, 0x24, static_cast<uint32_t>(records.size()));
    Put16(cmf, 0x26, 60);
    for (size_t k = 0; k < records.size(); ++k) {
        Registers bytes = records[k].bytes;
        const int at = scaledByteOf[k];
        bytes[at] = static_cast<uint8_t>((bytes[at] & 0xC0) | (63 - records[k].loudness));
        std::copy(bytes.begin(), bytes.end(), cmf.begin() + kHeader + 16 * k);
    }
    bool channelUsed[16] = {};
    int channelProgram[16];
    std::fill(std::begin(channelProgram), std::end(channelProgram), 0);
    uint64_t at = 0;
    uint8_t running = 0;
    const auto emit = [&](uint64_t tick, std::initializer_list<uint8_t> bytes) {
        PutNumber(cmf, static_cast<uint32_t>(std::min<uint64_t>(tick - at, kMaxDelta)));
        at = tick;
        auto b = bytes.begin();
        if (*b == running) ++b;
        running = *bytes.begin();
        cmf.insert(cmf.end(), b, bytes.end());
    };
    for (const Event& e : events) {
        const auto channel = static_cast<uint8_t>(e.channel);
        channelUsed[channel] = true;
        switch (e.kind) {
            case Event::kNoteOff:
                emit(e.tick,
                     {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(e.value), 0});
                break;
            case Event::kRhythm:
                emit(e.tick, {0xB0, 0x67, static_cast<uint8_t>(e.value)});
                break;
            case Event::kTranspose: {
                const bool up = e.value >= 0;
                emit(e.tick,
                     {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(up ? 0x68 : 0x69),
                      static_cast<uint8_t>(up ? e.value : -e.value)});
                break;
            }
            case Event::kBend: {
                const auto value = static_cast<uint16_t>(8192 + 16 * e.value);
                emit(e.tick,
                     {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(value & 0x7F),
                      static_cast<uint8_t>(value >> 7)});
                break;
            }
            case Event::kNoteOn:
                if (channelProgram[channel] != e.record) {
                    channelProgram[channel] = e.record;
                    emit(e.tick,
                         {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(e.record)});
                }
                emit(e.tick, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(e.value),
                              static_cast<uint8_t>(e.velocity)});
                break;
        }
    }
    for (int c = 0; c < 16; ++c) cmf[0x14 + c] = channelUsed[c] ? 1 : 0;
    running = 0;
    emit(std::max(at, tickOf(tune.seconds)), {0xFF, 0x2F, 0x00});
    return true;
}

OplFidelity CompareKeyOns(const std::vector<OplWrite>& original,
                          const std::vector<OplWrite>& played, double windowSeconds) {
    OplFidelity f;
    const FirstBank first = OnFirstBank(original);
    const std::vector<KeyOn> a = KeyOnsOf(first.writes);
    const std::vector<KeyOn> b = KeyOnsOf(played);
    f.keyOns = static_cast<int>(a.size()) + first.keyOnsLeft;
    if (a.empty() || b.empty()) return f;
    const double startA = a.front().seconds, startB = b.front().seconds;
    // The other log's key-ons by kind and frequency, in time order, each matched once.
    std::map<std::pair<int, uint32_t>, std::vector<std::pair<double, const KeyOn*>>> pool;
    for (const KeyOn& k : b) pool[{k.kind, k.frequency}].push_back({k.seconds - startB, &k});
    std::map<std::pair<int, uint32_t>, size_t> next;
    for (const KeyOn& k : a) {
        const auto found = pool.find({k.kind, k.frequency});
        if (found == pool.end()) continue;
        const double t = k.seconds - startA;
        auto& list = found->second;
        size_t& from = next[found->first];
        while (from < list.size() && list[from].first < t - windowSeconds) ++from;
        if (from == list.size() || list[from].first > t + windowSeconds) continue;
        const KeyOn& m = *list[from].second;
        ++from;
        ++f.keyOnsMatched;
        const int count = k.kind == 0 || k.kind == 1 ? 11 : 6;  // one operator: 5 and C0h
        for (int i = 0; i < 11; ++i) {
            if (count == 6 && i % 2 == 1 && i != 10) continue;
            ++f.registers;
            if (k.registers[i] == m.registers[i]) ++f.registersMatched;
        }
    }
    return f;
}

std::string FidelityText(const OplFidelity& f) {
    const auto percent = [](int part, int whole) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f %%", whole == 0 ? 0.0 : 100.0 * part / whole);
        return std::string(buffer);
    };
    return percent(f.keyOnsMatched, f.keyOns) + " of " + Thousands(f.keyOns) + " key-ons, " +
           percent(f.registersMatched, f.registers) + " of their instrument registers";
}

}  // namespace authoring
