/*
 * Turns a MIDI song into a complete CMF file in memory. A first walk over the events finds the
 * channels that play melodies and gives drum keys channels of their own; a second moves notes and
 * program changes to the CMF clock and gathers them as Output entries, collecting the instruments
 * they use. The entries are then sorted and written behind header, texts and instruments as delta
 * times and bytes. The header is built after the second walk because its channel flags and
 * instrument count are known only then. On failure the function returns false with the error set,
 * and cmf may hold a partial file.
 */
#include "authoring/cmf_convert.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace authoring {

namespace {

constexpr int kPercussionChannel = 9;
constexpr uint32_t kDefaultMicrosecondsPerQuarter = 500000;
constexpr size_t kHeaderSize = 0x28;
constexpr uint32_t kMaxDelta = 0x0FFFFFFF;  // the most a four-byte variable number holds
// Clock arithmetic on file values is done wide; past this a song is refused (see kMaxDelta).
constexpr uint64_t kFarTick = UINT64_MAX >> 1;
using Wide = unsigned __int128;

// Overwrites two bytes in place, low byte first, so the vector must already reach that far. Bits
// above the sixteenth are lost.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The three sort keys come first. Without rank, a note struck again at the tick where it ends
// could be cut off by the earlier note-off. length is the number of bytes to write, 2 for program
// changes and 3 otherwise.
struct Output {
    uint64_t tick;  // CMF clock
    int rank;       // note-offs first, then other events, then note-ons, at one moment
    uint32_t order;
    uint8_t bytes[3];
    int length;
};

}  // namespace

bool ConvertMidiToCmf(const MidiSong& song, const std::vector<BankInstrument>& bank,
                      const CmfOptions& options, std::vector<uint8_t>& cmf, CmfReport& report,
                      std::string& error) {
    report = CmfReport{};
    // The bank is indexed without further checks, by program number and by 128 plus the distance
    // from kFirstPercussionKey, so its size is settled first.
    if (bank.size() != kBankSize) {
        error = "instrument bank has " + std::to_string(bank.size()) + " instruments";
        return false;
    }
    if (options.ticksPerSecond == 0) {
        error = "ticks per second must be above 0";
        return false;
    }

    // Which channels carry melodic notes, which drum keys are played.
    bool melodic[16] = {};
    std::vector<int> drumKeys;
    // A program change alone makes a channel melodic, since it is written out and would alter a
    // drum placed there. Drum keys are noted once, in the order they are first struck, and those
    // outside the percussion range are left out.
    for (const MidiEvent& e : song.events) {
        if ((e.status & 0xF0) != 0x90 && (e.status & 0xF0) != 0xC0) continue;
        const int channel = e.status & 0x0F;
        if (channel != kPercussionChannel) {
            melodic[channel] = true;
        } else if ((e.status & 0xF0) == 0x90 && e.data2 > 0 &&
                   std::find(drumKeys.begin(), drumKeys.end(), e.data1) == drumKeys.end() &&
                   e.data1 >= kFirstPercussionKey && e.data1 <= kLastPercussionKey) {
            drumKeys.push_back(e.data1);
        }
    }
    std::map<int, int> drumChannel;  // key -> CMF channel
    {
        // A drum key needs a channel to itself because the instrument is set per channel. Channel
        // 9 is free of melodies and comes first, then 10 to 15, then 8 down to 0; next moves on
        // after a hit, so no channel is given twice.
        const int preference[16] = {9, 10, 11, 12, 13, 14, 15, 8, 7, 6, 5, 4, 3, 2, 1, 0};
        int next = 0;
        for (int key : drumKeys) {
            while (next < 16 && melodic[preference[next]]) ++next;
            if (next == 16) {
                error = "too many channels: no free channel for drum key " + std::to_string(key);
                return false;
            }
            drumChannel[key] = preference[next++];
        }
    }

    // Instrument records in order of first use.
    std::vector<int> records;  // bank index per record
    // Returns the position in records, adding the instrument on first use: programs 40, 0, 40
    // become 0, 1, 0. Program changes in the output carry these numbers, not MIDI's.
    auto recordOf = [&](int bankIndex) {
        auto it = std::find(records.begin(), records.end(), bankIndex);
        if (it != records.end()) return static_cast<int>(it - records.begin());
        records.push_back(bankIndex);
        return static_cast<int>(records.size() - 1);
    };

    std::vector<Output> out;
    uint32_t tempo = kDefaultMicrosecondsPerQuarter;
    bool tempoSeen = false;
    uint32_t firstTempo = kDefaultMicrosecondsPerQuarter;
    uint64_t tempoTick = 0;
    Wide tempoMicroseconds = 0;  // time of tempoTick
    // Adds the time since the last tempo change to the time stored for it, then rounds to the
    // nearest clock tick. With 480 ticks and 500000 microseconds a quarter and 120 clock ticks a
    // second, tick 960 is 1000000 microseconds or clock 120. The tick must not lie before
    // tempoTick, as the unsigned difference would wrap, so events have to arrive in time order.
    auto clockOf = [&](uint64_t tick) {
        const Wide us = tempoMicroseconds + Wide{tick - tempoTick} * tempo / song.ticksPerQuarter;
        const Wide clock = (us * options.ticksPerSecond + 500000) / 1000000;
        return clock > kFarTick ? kFarTick : static_cast<uint64_t>(clock);
    };
    int programOf[16] = {};
    bool channelUsed[16] = {};
    std::map<int, int> sounding;  // (channel << 8 | source note) -> played note
    int nowSounding = 0;
    for (const MidiEvent& e : song.events) {
        if (e.status == 0xFF) {
            if (e.data1 == 0x51 && e.meta.size() == 3) {
                const uint32_t newTempo = e.meta[0] << 16 | e.meta[1] << 8 | e.meta[2];
                if (newTempo == 0) continue;
                // The stretch before the change is added at the old tempo, so this has to come
                // before tempo is replaced. A zero tempo was skipped above; as the first tempo it
                // would make the header code divide by zero.
                tempoMicroseconds += Wide{e.tick - tempoTick} * tempo / song.ticksPerQuarter;
                tempoTick = e.tick;
                tempo = newTempo;
                if (!tempoSeen && e.tick == 0) firstTempo = newTempo;
                tempoSeen = true;
            }
            continue;
        }
        const int kind = e.status & 0xF0;
        const int channel = e.status & 0x0F;
        const uint64_t at = clockOf(e.tick);
        auto emit = [&](int rank, uint8_t status, uint8_t a, uint8_t b, int length) {
            out.push_back(Output{at, rank, e.order, {status, a, b}, length});
        };
        const bool noteOn = kind == 0x90 && e.data2 > 0;
        const bool noteOff = kind == 0x80 || (kind == 0x90 && e.data2 == 0);
        if (kind == 0xC0) {
            if (channel == kPercussionChannel) continue;
            programOf[channel] = e.data1;
            emit(1, static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(recordOf(e.data1)),
                 0, 2);
            channelUsed[channel] = true;
        } else if (noteOn || noteOff) {
            int target = channel;
            const BankInstrument* instrument = nullptr;
            if (channel == kPercussionChannel) {
                auto it = drumChannel.find(e.data1);
                if (it == drumChannel.end()) {
                    ++report.droppedEvents;
                    continue;
                }
                target = it->second;
                instrument = &bank[128 + e.data1 - kFirstPercussionKey];
            } else {
                instrument = &bank[programOf[channel]];
            }
            // Built from the source channel and note, because the played note can differ and the
            // note-off has to name the one that was started.
            const int key = channel << 8 | e.data1;
            if (noteOn) {
                if (sounding.count(key)) {  // a repeated note: end the one still sounding
                    emit(0, static_cast<uint8_t>(0x90 | target),
                         static_cast<uint8_t>(sounding[key]), 0, 3);
                    --nowSounding;
                }
                // The first strike on a drum channel sets its instrument; rank 1 puts that before
                // the note at the same tick.
                if (channel == kPercussionChannel && !channelUsed[target]) {
                    emit(1, static_cast<uint8_t>(0xC0 | target),
                         static_cast<uint8_t>(recordOf(128 + e.data1 - kFirstPercussionKey)), 0, 2);
                }
                if (!channelUsed[target] && channel != kPercussionChannel) {
                    // No program change seen: the channel plays program 0, as General MIDI says.
                    emit(1, static_cast<uint8_t>(0xC0 | target),
                         static_cast<uint8_t>(recordOf(programOf[channel])), 0, 2);
                }
                channelUsed[target] = true;
                // A fixed note ignores the key; otherwise the offset is added and the result kept
                // in MIDI's range, so key 5 with offset -12 plays 0.
                int note =
                    instrument->fixedNote ? instrument->note : e.data1 + instrument->noteOffset;
                note = std::clamp(note, 0, 127);
                sounding[key] = note;
                ++nowSounding;
                report.maxPolyphony = std::max(report.maxPolyphony, nowSounding);
                emit(2, static_cast<uint8_t>(0x90 | target), static_cast<uint8_t>(note), e.data2,
                     3);
            } else {
                auto it = sounding.find(key);
                if (it == sounding.end()) continue;  // an off for a note that is not on
                emit(0, static_cast<uint8_t>(0x90 | target), static_cast<uint8_t>(it->second), 0,
                     3);
                sounding.erase(it);
                --nowSounding;
            }
        } else if (kind == 0xB0 && e.data1 >= 0x66 && e.data1 <= 0x69) {
            emit(1, e.status, e.data1, e.data2, 3);  // the CMF controllers pass through
        } else {
            ++report.droppedEvents;
        }
    }
    // The song ends at the end of its last track, not at its last note: a loop keeps the bar.
    uint64_t end = clockOf(std::max<uint64_t>(song.endTick, tempoTick));
    for (const auto& [key, note] : sounding) {  // notes never ended end with the song
        out.push_back(
            Output{end,
                   0,
                   UINT32_MAX,
                   {static_cast<uint8_t>(0x90 | (key >> 8)), static_cast<uint8_t>(note), 0},
                   3});
    }
    // Keeps the closing delta, end less the last tick, from going below zero.
    for (const Output& o : out) end = std::max(end, o.tick);
    std::stable_sort(out.begin(), out.end(), [](const Output& a, const Output& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.order < b.order;
    });
    // The record numbers were cut to a byte when the entries were made; refusing here keeps a
    // wrapped number out of the file.
    if (records.size() > 128) {
        error = "more than 128 instruments";
        return false;
    }

    // Header, texts, instrument block, music block.
    cmf.assign(kHeaderSize, 0);
    cmf[0] = 'C';
    cmf[1] = 'T';
    cmf[2] = 'M';
    cmf[3] = 'F';
    Put16(cmf, 4, 0x0101);
    const uint32_t ticksPerQuarter =
        static_cast<uint32_t>((uint64_t{firstTempo} * options.ticksPerSecond + 500000) / 1000000);
    Put16(cmf, 0x0A, std::max<uint32_t>(1, ticksPerQuarter));
    Put16(cmf, 0x0C, options.ticksPerSecond);
    const std::string* texts[3] = {&options.title, &options.composer, &options.remarks};
    for (int i = 0; i < 3; ++i) {
        if (texts[i]->empty()) continue;
        Put16(cmf, 0x0E + 2 * i, static_cast<uint32_t>(cmf.size()));
        cmf.insert(cmf.end(), texts[i]->begin(), texts[i]->end());
        cmf.push_back(0);
    }
    for (int c = 0; c < 16; ++c) cmf[0x14 + c] = channelUsed[c] ? 1 : 0;
    Put16(cmf, 0x24, static_cast<uint32_t>(records.size()));
    // Beats a minute, rounded: 500000 gives 120.
    Put16(cmf, 0x26, static_cast<uint32_t>((60000000u + firstTempo / 2) / firstTempo));
    if (options.instrumentBlock != 0) {
        if (cmf.size() > options.instrumentBlock) {
            error = "the texts take " + std::to_string(cmf.size()) +
                    " bytes: more than the instrument block offset allows";
            return false;
        }
        cmf.resize(options.instrumentBlock, 0);
    }
    Put16(cmf, 6, static_cast<uint32_t>(cmf.size()));
    for (int index : records)
        cmf.insert(cmf.end(), bank[index].cmfRecord.begin(), bank[index].cmfRecord.end());
    // The header stores offsets in 16 bits. As cmf has only grown, this one test also covers the
    // text and instrument offsets written before.
    if (cmf.size() > 0xFFFF) {
        error = "CMF header and instruments exceed 64 KB";
        return false;
    }
    Put16(cmf, 8, static_cast<uint32_t>(cmf.size()));
    // A delta time is at most four bytes; a longer silence cannot be written.
    auto tooLong = [&](uint64_t from, uint64_t to) {
        if (to - from <= kMaxDelta) return false;
        char text[200];
        std::snprintf(text, sizeof text,
                      "a silence of %.0f s from %.0f s is longer than a CMF delta time holds "
                      "(%u ticks at %u ticks a second)",
                      static_cast<double>(to - from) / options.ticksPerSecond,
                      static_cast<double>(from) / options.ticksPerSecond, kMaxDelta,
                      unsigned{options.ticksPerSecond});
        error = text;
        return true;
    };
    uint64_t last = 0;
    for (const Output& o : out) {
        if (tooLong(last, o.tick)) return false;
        // Times are written as the distance from the entry before, so the list must be sorted by
        // now.
        AppendVariable(cmf, static_cast<uint32_t>(o.tick - last));
        last = o.tick;
        cmf.insert(cmf.end(), o.bytes, o.bytes + o.length);
    }
    if (tooLong(last, end)) return false;
    AppendVariable(cmf, static_cast<uint32_t>(end - last));
    // These bytes are MIDI's end of track, placed at the song's end by the delta before them.
    cmf.insert(cmf.end(), {0xFF, 0x2F, 0x00});
    report.instruments = static_cast<int>(records.size());
    report.seconds = static_cast<double>(end) / options.ticksPerSecond;
    return true;
}

}  // namespace authoring
