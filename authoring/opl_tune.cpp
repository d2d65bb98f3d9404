#include "authoring/opl_tune.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "authoring/text.h"
#include "fmdriver/fm_pitch.h"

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
    enum Kind { kNoteOff, kRhythm, kTranspose, kNoteOn } kind;
    int channel;
    int value;         // note, rhythm on/off, transpose in 1/64 semitone
    int slot = 0;      // note-on: which voice or drum
    Registers key{};   // note-on: its registers, the scaled level's loudness bits cleared
    int loudness = 0;  // note-on: 63 - the logged level
    int record = 0;    // settled later
    int velocity = 0;
};

struct Slot {
    bool on = false;
    int channel = 0;
    int note = 0;    // the CMF note sounding
    int offset = 0;  // its transpose in 1/64 semitone
    uint64_t since = 0;
};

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

TuneTools tuneTools;

// The tick rate: the slowest that the header can say (19-32767 a second) on whose ticks the
// tune's moments fall, within a twentieth of a tick on average. Tried: the fastest rate the
// player asked for and its multiples, and the clocks trackers and register captures count in;
// failing all, the one nearest to the moments.
double TickRate(const OplTune& tune) {
    std::vector<double> moments;
    for (const OplWrite& w : tune.writes) {
        if (moments.empty() || moments.back() != w.seconds) moments.push_back(w.seconds);
        if (moments.size() >= 20000) break;
    }
    std::vector<double> candidates;
    const double refresh = tune.refreshHz > 0 ? std::min(tune.refreshHz, 30000.0) : 70;
    for (int k = 1; k <= 16; ++k) candidates.push_back(std::round(refresh * k));
    for (double clock : {50.0, 60.0, 70.0, 100.0, 140.0, 182.0, 280.0, 560.0, 700.0, 1000.0})
        candidates.push_back(clock);
    std::sort(candidates.begin(), candidates.end());
    double best = 0, bestError = 1e9;
    for (double rate : candidates) {
        if (rate < kSlowestRate || rate > kFastestRate) continue;
        double error = 0;
        for (double t : moments) error += std::abs(t * rate - std::round(t * rate));
        error = moments.empty() ? 0 : error / static_cast<double>(moments.size());
        if (error < 0.05) return rate;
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
    const auto tickOf = [&](double seconds) {
        return static_cast<uint64_t>(std::llround(std::max(seconds, 0.0) * rate));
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
    int channelOffset[16] = {};
    bool rhythm = false;

    // A note for `slot` from the registers as they stand, after any transpose it needs.
    const auto noteOn = [&](int slot, uint64_t tick, int phase) {
        const int voice = VoiceOfSlot(slot);
        bool exact = false;
        const int32_t pitch = NearestPitch(FrequencyOf(r, voice), exact);
        if (!exact) ++report.pitchesApproximated;
        const int note = std::clamp((pitch + 32) >> 6, 0, 127);
        const int offset = std::clamp(pitch - note * 64, -32, 31);
        Slot& s = slots[slot];
        s = Slot{true, ChannelOf(slot), note, offset, tick};
        if (channelOffset[s.channel] != offset) {
            channelOffset[s.channel] = offset;
            add({tick, phase, 0, Event::kTranspose, s.channel, offset});
        }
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

    size_t i = 0;
    while (i < tune.writes.size()) {
        const double seconds = tune.writes[i].seconds;
        const uint64_t tick = tickOf(seconds);
        // The writes of one moment: the key changes of each slot in turn, in order.
        std::vector<std::pair<int, bool>> changes;
        const bool rhythmBefore = rhythm;
        for (; i < tune.writes.size() && tune.writes[i].seconds == seconds; ++i) {
            const OplWrite& w = tune.writes[i];
            if (w.reg > 0xFF) {
                ++report.secondBankWrites;
                continue;
            }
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
                noteOff(slot, tick, last ? 0 : 3);
            }
        }
        // Pitch moves of the notes that sound on.
        for (int slot = 0; slot < kSlots; ++slot) {
            Slot& s = slots[slot];
            if (!s.on || changed[slot]) continue;
            bool exact = false;
            const int32_t pitch = NearestPitch(FrequencyOf(r, VoiceOfSlot(slot)), exact);
            const int32_t now = s.note * 64 + s.offset;
            if (pitch == now) continue;
            const int offset = pitch - s.note * 64;
            if (offset >= -32 && offset <= 31 && slot < kVoices) {
                s.offset = offset;
                channelOffset[s.channel] = offset;
                add({tick, 2, 0, Event::kTranspose, s.channel, offset});
                ++report.transposes;
            } else if (slot < kVoices) {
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
                // 1/64 semitone d: 68h with 4d up; 69h with -4d - 3 down (its floor quarter).
                const bool up = e.value >= 0;
                const auto value = static_cast<uint8_t>(up ? 4 * e.value : -4 * e.value - 3);
                emit(e.tick, {static_cast<uint8_t>(0xB0 | channel),
                              static_cast<uint8_t>(up ? 0x68 : 0x69), value});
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
    const std::vector<KeyOn> a = KeyOnsOf(original);
    const std::vector<KeyOn> b = KeyOnsOf(played);
    f.keyOns = static_cast<int>(a.size());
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
