/*
 * Converts between standard MIDI files and lists of events at absolute ticks. ReadMidi walks the
 * chunks, turns each track's delta times into ticks and merges all tracks into one list sorted by
 * tick, with `order` settling ties. WriteMidi goes the other way, one track per list, turning
 * ticks back into deltas. End-of-track events are not kept as events: reading uses them for the
 * song's length, and writing adds one to each track.
 */
#include "authoring/midi_file.h"

#include <algorithm>

#include "authoring/input.h"

namespace authoring {

// Writes a variable-length quantity: groups of seven bits, highest first, with bit 7 set on all
// but the last. The groups are collected lowest first and then written in reverse: 300 gives 0x2C,
// then 0x82, and comes out as 82 2C. Zero gives one 00 byte. Five bytes hold any 32-bit value, but
// ReadMidi takes at most four, so up to 0x0FFFFFFF.
void AppendVariable(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[5];
    int n = 0;
    bytes[n++] = value & 0x7F;
    while ((value >>= 7) != 0) bytes[n++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
    while (n > 0) out.push_back(bytes[--n]);
}

namespace {

// Reads `n` bytes, at most 4, highest first. The caller must have checked that they lie inside
// `d`.
uint32_t Big(std::span<const uint8_t> d, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | d[at + i];
    return v;
}

void AppendBig(std::vector<uint8_t>& out, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// The song is reset first and filled as the tracks are read, so after a failure it may hold some
// of the events and must not be used.
bool ReadMidi(std::span<const uint8_t> d, MidiSong& song, std::string& error) {
    song = MidiSong{};
    if (!CheckInputSize(d, kMusicInput, error)) return false;
    if (d.size() < 14 || Big(d, 0, 4) != 0x4D546864u || Big(d, 4, 4) < 6) {
        error = "not a standard MIDI file (no MThd)";
        return false;
    }
    const uint32_t headerLength = Big(d, 4, 4);
    const uint16_t format = static_cast<uint16_t>(Big(d, 8, 2));
    const uint16_t trackCount = static_cast<uint16_t>(Big(d, 10, 2));
    const uint16_t division = static_cast<uint16_t>(Big(d, 12, 2));
    if (format > 1) {
        error = "MIDI format " + std::to_string(format) + " is not supported (only 0 and 1)";
        return false;
    }
    // Bit 15 marks a division in SMPTE frames, not ticks per quarter note.
    if (division & 0x8000 || division == 0) {
        error = "SMPTE or zero time division is not supported";
        return false;
    }
    song.ticksPerQuarter = division;
    // Starts after the header by its stated length, so a header longer than 6 bytes is skipped
    // whole.
    size_t at = 8 + size_t{headerLength};
    // Counts on across the tracks, so events at the same tick in different tracks keep the order
    // of the file.
    uint32_t order = 0;
    for (uint16_t track = 0; track < trackCount; ++track) {
        if (at + 8 > d.size()) {
            error = "MIDI file ends before track " + std::to_string(track + 1);
            return false;
        }
        const uint32_t id = Big(d, at, 4);
        const uint32_t length = Big(d, at + 4, 4);
        at += 8;
        // The check above keeps `at` within the data, so the subtraction cannot wrap; adding
        // `length` to `at` is then in range too.
        if (length > d.size() - at) {
            error = "MIDI chunk runs past the end of the file";
            return false;
        }
        const size_t end = at + length;
        if (id != 0x4D54726Bu) {  // not MTrk: skip unknown chunks
            at = end;
            // An unknown chunk does not count as a track. At track 0 this wraps to 65,535 and the
            // loop's increment brings it back to 0. The loop still ends, as each pass moves at
            // least 8 bytes on.
            --track;
            continue;
        }
        // Time and running status start afresh in each track, since the tracks play side by side.
        uint64_t tick = 0;
        uint8_t status = 0;
        bool ended = false;
        while (at < end && !ended) {
            uint32_t delta = 0;
            int n = 0;
            for (;;) {
                // A quantity may take four bytes, 28 bits in all; a fifth is refused. 82 2C reads
                // as 2 * 128 + 44 = 300.
                if (at >= end || n == 4) {
                    error = "bad delta time in track " + std::to_string(track + 1);
                    return false;
                }
                const uint8_t b = d[at++];
                delta = delta << 7 | (b & 0x7F);
                ++n;
                if ((b & 0x80) == 0) break;
            }
            tick += delta;
            if (at >= end) break;
            uint8_t first = d[at];
            // Bit 7 tells a status byte from data. Without it the last status holds and `at` stays
            // put, because this byte is the first data byte: after 90 3C 40, the bytes 00 3E 40
            // are a delta of 0 and another 90 event.
            if (first & 0x80) {
                ++at;
            } else if (status == 0) {
                error = "running status without a status in track " + std::to_string(track + 1);
                return false;
            } else {
                first = status;
            }
            MidiEvent e;
            e.tick = tick;
            e.order = order++;
            // Meta events have a type byte before their length; sysex events (F0, F7) go straight
            // to the length, and their contents are skipped without being stored.
            if (first == 0xFF || first == 0xF0 || first == 0xF7) {
                uint8_t type = 0;
                if (first == 0xFF) {
                    if (at >= end) break;
                    type = d[at++];
                }
                uint32_t len = 0;
                for (int i = 0;; ++i) {
                    if (at >= end || i == 4) {
                        error = "bad event length in track " + std::to_string(track + 1);
                        return false;
                    }
                    const uint8_t b = d[at++];
                    len = len << 7 | (b & 0x7F);
                    if ((b & 0x80) == 0) break;
                }
                if (len > end - at) {
                    error = "event runs past its track " + std::to_string(track + 1);
                    return false;
                }
                if (first == 0xFF) {
                    e.status = 0xFF;
                    e.data1 = type;
                    e.meta.assign(d.begin() + at, d.begin() + at + len);
                    // End of track stops the loop even if the chunk has bytes left; its tick still
                    // counts towards the song's end.
                    if (type == 0x2F) ended = true;
                    song.endTick = std::max(song.endTick, tick);
                    if (type != 0x2F) song.events.push_back(std::move(e));
                }
                at += len;
                status = 0;  // running status is cancelled by meta and sysex events
                continue;
            }
            if (first >= 0xF0) {
                error = "unknown system event in track " + std::to_string(track + 1);
                return false;
            }
            status = first;
            // Program change (Cn) and channel pressure (Dn) carry one data byte, the other channel
            // messages two.
            const int dataBytes = ((first & 0xF0) == 0xC0 || (first & 0xF0) == 0xD0) ? 1 : 2;
            if (at + dataBytes > end) {
                error = "track " + std::to_string(track + 1) + " ends inside an event";
                return false;
            }
            e.status = first;
            e.data1 = d[at] & 0x7F;
            e.data2 = dataBytes == 2 ? d[at + 1] & 0x7F : 0;
            at += dataBytes;
            song.events.push_back(std::move(e));
        }
        // Covers a track that ends without an end-of-track event, including one with a last delta
        // and nothing after it.
        song.endTick = std::max(song.endTick, tick);
        at = end;
    }
    // Brings the tracks, read one after another, into a single timeline.
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) {
                         return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
                     });
    return true;
}

std::vector<uint8_t> WriteMidi(uint16_t ticksPerQuarter,
                               const std::vector<std::vector<MidiEvent>>& tracks) {
    std::vector<uint8_t> out;
    AppendBig(out, 0x4D546864u, 4);
    AppendBig(out, 6, 4);
    AppendBig(out, 1, 2);
    AppendBig(out, static_cast<uint32_t>(tracks.size()), 2);
    AppendBig(out, ticksPerQuarter, 2);
    // Each track is copied so that sorting it leaves the caller's list alone.
    for (std::vector<MidiEvent> events : tracks) {
        std::stable_sort(events.begin(), events.end(), [](const MidiEvent& a, const MidiEvent& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        std::vector<uint8_t> body;
        uint64_t last = 0;
        for (const MidiEvent& e : events) {
            // Sorting has made the ticks ascend, so the difference cannot go below zero. Events at
            // ticks 0, 96 and 96 get deltas 0, 96 and 0.
            AppendVariable(body, static_cast<uint32_t>(e.tick - last));
            last = e.tick;
            // The status is written for every event, without running status, so each can be read
            // by itself.
            body.push_back(e.status);
            if (e.status == 0xFF) {
                body.push_back(e.data1);
                AppendVariable(body, static_cast<uint32_t>(e.meta.size()));
                body.insert(body.end(), e.meta.begin(), e.meta.end());
            } else {
                body.push_back(e.data1);
                const uint8_t kind = e.status & 0xF0;
                if (kind != 0xC0 && kind != 0xD0) body.push_back(e.data2);
            }
        }
        // Delta 0, then the end-of-track meta event with length 0. The body is finished before the
        // chunk header is written because the header needs its length.
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        AppendBig(out, 0x4D54726Bu, 4);
        AppendBig(out, static_cast<uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

}  // namespace authoring
