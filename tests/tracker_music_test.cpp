// AdLib tracker music into the show's CMF: tunes of our own in the formats libadplug reads
// (register captures, id's IMF, HSC), played by libadplug into a register log and, converted,
// by the show's FM driver on the emulated PC into another; the two compared by key-ons, their
// instrument registers and the sound itself. Then the conversion's rules on small register logs,
// and files that are no music.
#include <adplug/temuopl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "authoring/cmf_file.h"
#include "authoring/input.h"
#include "authoring/music.h"
#include "authoring/opl_tune.h"
#include "harness.h"
#include "host/cli/tune_tools.h"

namespace {

using authoring::OplTune;
using authoring::OplWrite;

constexpr uint8_t kModulator[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
// F-numbers of C to B as trackers write them in every block.
constexpr uint16_t kFnum[12] = {343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647};

// A register log with delays, written as each format has it.
struct Log {
    struct Item {
        uint16_t reg;
        uint8_t value;
        uint32_t delayAfter;  // in the format's ticks
    };
    std::vector<Item> items;
    Log& W(uint16_t reg, uint8_t value) {
        items.push_back({reg, value, 0});
        return *this;
    }
    Log& Wait(uint32_t ticks) {
        items.back().delayAfter += ticks;
        return *this;
    }
    // `bank` 100h: the OPL3's second.
    void Instrument(int voice, uint8_t modLevel, uint8_t carLevel, uint8_t feedback,
                    uint16_t bank = 0) {
        const uint16_t m = bank + kModulator[voice];
        W(0x20 + m, 0x21).W(0x23 + m, 0x21).W(0x40 + m, modLevel).W(0x43 + m, carLevel);
        W(0x60 + m, 0xF4).W(0x63 + m, 0xF3).W(0x80 + m, 0x34).W(0x83 + m, 0x35);
        W(0xE0 + m, 0x00).W(0xE3 + m, 0x01).W(0xC0 + bank + voice, feedback);
    }
    Log& Key(int voice, int note, bool on, int fnumMove = 0) {
        const int fnum = kFnum[note % 12] + fnumMove;
        W(0xA0 + voice, fnum & 0xFF);
        return W(0xB0 + voice, (on ? 0x20 : 0) | (note / 12 - 1) << 2 | fnum >> 8);
    }
};

// Three voices of chords with a vibrato and a slide, a level change inside a note, and rhythm
// mode with all five drums when `drums`.
Log Song(bool drums, uint32_t tick) {
    Log log;
    log.W(0x01, 0x20);
    log.Instrument(0, 0x1F, 0x05, 0x06);
    log.Instrument(1, 0x22, 0x08, 0x04);
    log.Instrument(2, 0x1F, 0x12, 0x06);
    if (drums) {
        log.Instrument(6, 0x10, 0x03, 0x00);
        for (uint8_t op : {0x11, 0x12, 0x14, 0x15}) {
            log.W(0x20 + op, 0x01).W(0x40 + op, 0x04).W(0x60 + op, 0xF8).W(0x80 + op, 0x66);
            log.W(0xE0 + op, 0x00);
        }
        log.W(0xC7, 0x00).W(0xC8, 0x00);
        log.W(0xA6, 0x57).W(0xB6, 0x09).W(0xA7, 0x81).W(0xB7, 0x09).W(0xA8, 0x41).W(0xB8, 0x0A);
        log.W(0xBD, 0x20);
    }
    const int melody[] = {60, 64, 67, 72, 67, 64, 60, 62, 65, 69, 65, 62, 59, 62, 67, 71};
    for (int bar = 0; bar < 3; ++bar) {
        for (size_t i = 0; i < std::size(melody); ++i) {
            const int n = melody[i] + (bar == 2 ? 12 : 0);
            for (int v = 0; v < 3; ++v) log.Key(v, n - 12 * (v > 0) + (v == 2 ? 7 : 0), true);
            if (drums) {
                static constexpr uint8_t kHits[4] = {0x30, 0x21, 0x2C, 0x23};
                log.W(0xBD, 0x20).W(0xBD, kHits[i % 4]);
            }
            log.Wait(4 * tick);
            // A vibrato on voice 0: up and back by a few F-numbers, within the transpose.
            log.Key(0, n, true, 3).Wait(2 * tick);
            log.Key(0, n, true, -2).Wait(2 * tick);
            log.Key(0, n, true);
            if (i % 4 == 1) log.W(0x43 + kModulator[1], 0x0C);  // a level change inside a note
            if (i % 8 == 3) log.Key(2, n + 7, true, 40);        // a slide past the transpose
            log.Wait(3 * tick);
            for (int v = 0; v < 3; ++v) log.Key(v, n - 12 * (v > 0) + (v == 2 ? 7 : 0), false);
            if (i % 4 == 1) log.W(0x43 + kModulator[1], 0x08);
            log.Wait(tick);
        }
    }
    if (drums) {
        // A note on the OPL3's second bank, whose voice takes one that the first never keys.
        log.W(0x105, 0x01);
        log.Instrument(0, 0x1F, 0x05, 0x06, 0x100);
        log.W(0x1A0, 0x57).W(0x1B0, 0x31).Wait(8 * tick).W(0x1B0, 0x11).W(0x104, 0x01);
    }
    log.Wait(20 * tick);
    return log;
}

// id's IMF at 560 ticks a second: a word of the data's length, records of register, value and
// delay, and a footer.
std::vector<uint8_t> Imf(const Log& log) {
    std::vector<uint8_t> data;
    for (const Log::Item& i : log.items) {
        uint32_t delay = i.delayAfter;
        data.insert(data.end(), {static_cast<uint8_t>(i.reg), i.value,
                                 static_cast<uint8_t>(std::min<uint32_t>(delay, 0xFFFF)),
                                 static_cast<uint8_t>(std::min<uint32_t>(delay, 0xFFFF) >> 8)});
    }
    // Sized at once and copied into: GCC 12 at -O3 takes an insert behind a two-byte vector for
    // a write past its end (-Warray-bounds).
    std::vector<uint8_t> file(2 + data.size());
    file[0] = static_cast<uint8_t>(data.size());
    file[1] = static_cast<uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), file.begin() + 2);
    for (char c : std::string("\x1aTest tune\0vgashow\0\0", 20)) file.push_back(c);
    return file;
}

// A register capture of version 2.0 in milliseconds: codes of a table of registers (bit 7: the
// second chip), values, and delay codes.
std::vector<uint8_t> Dro(const Log& log) {
    std::vector<uint8_t> codemap;
    std::vector<uint8_t> pairs;
    constexpr uint8_t kShort = 0xFE, kLong = 0xFF;
    uint32_t ms = 0;
    for (const Log::Item& i : log.items) {
        const uint8_t reg = static_cast<uint8_t>(i.reg);
        size_t code = std::find(codemap.begin(), codemap.end(), reg) - codemap.begin();
        if (code == codemap.size()) codemap.push_back(reg);
        pairs.push_back(static_cast<uint8_t>(code | (i.reg > 0xFF ? 0x80 : 0)));
        pairs.push_back(i.value);
        for (uint32_t d = i.delayAfter; d > 0;) {
            if (d >= 256) {
                const uint32_t n = std::min<uint32_t>(d / 256, 256);
                pairs.insert(pairs.end(), {kLong, static_cast<uint8_t>(n - 1)});
                d -= n * 256;
            } else {
                pairs.insert(pairs.end(), {kShort, static_cast<uint8_t>(d - 1)});
                d = 0;
            }
        }
        ms += i.delayAfter;
    }
    std::vector<uint8_t> file = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0};
    const auto u32 = [&](uint32_t v) {
        for (int b = 0; b < 4; ++b) file.push_back(static_cast<uint8_t>(v >> (8 * b)));
    };
    u32(static_cast<uint32_t>(pairs.size() / 2));
    u32(ms);
    file.insert(file.end(), {2, 0, 0, kShort, kLong, static_cast<uint8_t>(codemap.size())});
    file.insert(file.end(), codemap.begin(), codemap.end());
    file.insert(file.end(), pairs.begin(), pairs.end());
    return file;
}

// An HSC tune: 128 instruments of 12 bytes, 51 orders, one pattern of 64 rows of 9 channels
// (note, effect): three instruments set on row 0, then notes every other row and pauses.
std::vector<uint8_t> Hsc() {
    std::vector<uint8_t> file(128 * 12 + 51 + 64 * 9 * 2, 0);
    const uint8_t instruments[3][12] = {
        {0x21, 0x21, 0x05, 0x1F, 0xF3, 0xF4, 0x35, 0x34, 0x06, 0x01, 0x00, 0x00},
        {0x01, 0x22, 0x08, 0x22, 0xF2, 0xF5, 0x24, 0x44, 0x04, 0x00, 0x00, 0x00},
        {0x31, 0x21, 0x12, 0x1F, 0xA3, 0xF4, 0x15, 0x34, 0x0A, 0x00, 0x02, 0x00},
    };
    for (int i = 0; i < 3; ++i) std::copy_n(instruments[i], 12, file.begin() + 12 * i);
    uint8_t* orders = &file[128 * 12];
    std::fill_n(orders, 51, 0xFF);
    orders[0] = 0;
    uint8_t* pattern = orders + 51;
    const auto cell = [&](int row, int channel, uint8_t note, uint8_t effect) {
        pattern[(row * 9 + channel) * 2] = note;
        pattern[(row * 9 + channel) * 2 + 1] = effect;
    };
    for (int c = 0; c < 3; ++c) cell(0, c, 0x80, static_cast<uint8_t>(c));
    const int melody[] = {48, 52, 55, 60, 55, 52, 50, 53, 57, 62, 57, 53, 47, 50, 55, 59};
    for (int row = 1; row < 64; ++row) {
        if (row % 2 == 0) continue;
        const int n = melody[(row / 2) % 16];
        for (int c = 0; c < 3; ++c) {
            const bool pause = row % 8 == 7 && c == 1;
            cell(row, c, pause ? 0x7F : static_cast<uint8_t>(n + 1 + 4 * c), 0);
        }
    }
    return file;
}

// A Reality ADlib Tracker tune of version 1.0: its signature, version, speed 6 (50 ticks a
// second), three instruments of 11 bytes, one order, the pattern offsets and one pattern of
// lines (line number, then channel, note and octave, instrument and effect, and the effect's
// parameter where there is one).
struct RadCell {
    int channel;
    int note;  // 0: none; 15: key-off; else counted as MIDI notes (48: C4)
    int instrument = 0;
    int effect = 0;
    int parameter = 0;
};

std::vector<uint8_t> RadTune(const std::map<int, std::vector<RadCell>>& lines) {
    std::vector<uint8_t> file;
    for (char c : std::string("RAD by REALiTY!!")) file.push_back(static_cast<uint8_t>(c));
    file.insert(file.end(), {0x10, 0x06});
    const uint8_t instruments[3][11] = {
        {0x21, 0x21, 0x05, 0x1F, 0xF3, 0xF4, 0x35, 0x34, 0x06, 0x01, 0x00},
        {0x01, 0x22, 0x08, 0x22, 0xF2, 0xF5, 0x24, 0x44, 0x04, 0x00, 0x00},
        {0x31, 0x21, 0x12, 0x1F, 0xA3, 0xF4, 0x15, 0x34, 0x0A, 0x00, 0x02},
    };
    for (int i = 0; i < 3; ++i) {
        file.push_back(static_cast<uint8_t>(i + 1));
        file.insert(file.end(), instruments[i], instruments[i] + 11);
    }
    file.push_back(0);
    file.insert(file.end(), {1, 0});  // one order: pattern 0
    const size_t offsets = file.size();
    file.resize(offsets + 64, 0);
    const size_t pattern = file.size();
    file[offsets] = static_cast<uint8_t>(pattern);
    file[offsets + 1] = static_cast<uint8_t>(pattern >> 8);
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        const bool last = std::next(line) == lines.end();
        file.push_back(static_cast<uint8_t>(line->first | (last ? 0x80 : 0)));
        for (size_t k = 0; k < line->second.size(); ++k) {
            const RadCell& c = line->second[k];
            file.push_back(
                static_cast<uint8_t>(c.channel | (k + 1 == line->second.size() ? 0x80 : 0)));
            // RAD counts C# as note 1 and C as 12 of the octave below.
            const int octave = (c.note - 1) / 12, index = (c.note - 1) % 12 + 1;
            file.push_back(c.note == 0 || c.note == 15
                               ? static_cast<uint8_t>(c.note)
                               : static_cast<uint8_t>((octave & 7) << 4 | index));
            file.push_back(static_cast<uint8_t>(c.instrument << 4 | c.effect));
            if (c.effect != 0) file.push_back(static_cast<uint8_t>(c.parameter));
        }
    }
    return file;
}

// Three voices of chords every other line, with key-offs; the instruments are given on the first
// line only, so that libadplug's player moves the sounding notes to the next ones (legato).
std::vector<uint8_t> Rad() {
    std::map<int, std::vector<RadCell>> lines;
    const int melody[] = {0, 4, 7, 12, 7, 4, 2, 5, 9, 14, 9, 5, -1, 2, 7, 11};
    for (int line = 0; line < 64; line += 2) {
        const int n = 12 * 4 + melody[(line / 2) % 16];
        for (int c = 0; c < 3; ++c) {
            const int note = n - 12 * (c == 1) + 7 * (c == 2);
            const bool off = c == 1 && line % 8 == 6;
            lines[line].push_back({c, off ? 15 : note, line == 0 ? c + 1 : 0});
        }
    }
    return RadTune(lines);
}

// A Scream Tracker 3 module with two AdLib instruments on AdLib channels L1-L3: its header
// (speed 6, tempo 125: 50 ticks a second), the orders, the instruments' and the pattern's
// paragraphs, and one packed pattern: notes with instrument and volume every other row, cuts.
std::vector<uint8_t> S3m() {
    std::vector<uint8_t> file(0x110, 0);
    std::copy_n("AdLib song", 10, file.begin());
    file[0x1C] = 0x1A;
    file[0x1D] = 16;
    file[0x20] = 2;  // orders
    file[0x22] = 2;  // instruments
    file[0x24] = 1;  // patterns
    file[0x28] = 0x20;
    file[0x29] = 0x13;
    file[0x2A] = 2;
    std::copy_n("SCRM", 4, file.begin() + 0x2C);
    file[0x30] = 64, file[0x31] = 6, file[0x32] = 125, file[0x33] = 0xB0;
    for (int c = 0; c < 32; ++c) file[0x40 + c] = c < 3 ? static_cast<uint8_t>(16 + c) : 0xFF;
    file[0x60] = 0, file[0x61] = 0xFF;     // pattern 0, then the end
    file[0x62] = 0x07, file[0x64] = 0x0C;  // instruments at 70h and C0h
    file[0x66] = 0x11;                     // the pattern at 110h
    const uint8_t registers[2][12] = {
        {0x21, 0x21, 0x1F, 0x05, 0xF4, 0xF3, 0x34, 0x35, 0x00, 0x01, 0x06, 0x00},
        {0x22, 0x01, 0x22, 0x08, 0xF5, 0xF2, 0x44, 0x24, 0x00, 0x00, 0x04, 0x00},
    };
    for (int i = 0; i < 2; ++i) {
        uint8_t* in = &file[i == 0 ? 0x70 : 0xC0];
        in[0] = 2;  // AdLib melody
        std::copy_n(registers[i], 12, in + 16);
        in[28] = 63;
        in[32] = 0xAB, in[33] = 0x20;  // C-4 at 8363 Hz
        std::copy_n("SCRI", 4, in + 76);
    }
    std::vector<uint8_t> pattern = {0, 0};
    const int melody[] = {0, 4, 7, 12, 7, 4, 2, 5, 9, 14, 9, 5, -1, 2, 7, 11};
    for (int row = 0; row < 64; ++row) {
        if (row % 2 == 0) {
            const int n = 48 + melody[(row / 2) % 16];
            for (int c = 0; c < 3; ++c) {
                const int note = n - 12 * (c == 1) + 7 * (c == 2);
                if (c == 1 && row % 8 == 6) {
                    pattern.insert(pattern.end(), {static_cast<uint8_t>(c | 32), 254, 0});
                    continue;
                }
                pattern.insert(pattern.end(),
                               {static_cast<uint8_t>(c | 32 | 64),
                                static_cast<uint8_t>((note / 12) << 4 | note % 12),
                                static_cast<uint8_t>(1 + c % 2), static_cast<uint8_t>(48 + c * 5)});
            }
        }
        pattern.push_back(0);
    }
    pattern[0] = static_cast<uint8_t>(pattern.size());
    pattern[1] = static_cast<uint8_t>(pattern.size() >> 8);
    file.insert(file.end(), pattern.begin(), pattern.end());
    return file;
}

void Put16(std::vector<uint8_t>& file, size_t at, uint16_t value) {
    file[at] = static_cast<uint8_t>(value);
    file[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Append16(std::vector<uint8_t>& file, uint16_t value) {
    file.push_back(static_cast<uint8_t>(value));
    file.push_back(static_cast<uint8_t>(value >> 8));
}

// An EdLib tune, packed, of version 4 at 70 calls a second: its header (signature, version,
// speed, one subsong, names, then the offsets of the track pointers, the pattern table, the
// instruments, the text and the special effects), the track pointers of channels 0-2 with their
// volumes, and for each channel its speed (80h steps a row: 20h, a row every four calls), an
// order list (its pattern, then a jump back to the start) and a pattern of words: effects (Ch
// instrument, 7h vibrato, 9h level, Dh slide up) before the notes they go with, notes (octave
// times 12 plus the note, the rows held after it in the high byte; 80h a rest). Instruments of
// 16 bytes: the registers (carrier 60h, 80h, 40h, 20h, E0h, modulator 60h, 80h, 40h, 20h, E0h,
// C0h), a fine tune, and the call before a row and the value at which the carrier's 80h
// register is set for a hard restart.
std::vector<uint8_t> D00() {
    // The header's 119 bytes, then the track pointers: nine pointers, nine volumes, five spare
    // bytes (made at once: GCC's -O3 mistakes a resize of this vector for a read past its end).
    const size_t tracks = 119;
    std::vector<uint8_t> file(tracks + 32, 0);
    std::copy_n("JCH\x26\x02\x66", 6, file.begin());
    file[7] = 4;   // version
    file[8] = 70;  // calls a second
    file[9] = 1;   // subsongs
    std::copy_n("vgashow test", 12, file.begin() + 11);
    Put16(file, 107, static_cast<uint16_t>(tracks));
    const size_t instruments = file.size();
    Put16(file, 111, static_cast<uint16_t>(instruments));
    const uint8_t registers[3][16] = {
        {0xF3, 0x35, 0x05, 0x21, 0x01, 0xF4, 0x34, 0x1F, 0x21, 0x00, 0x06, 0, 0x60, 0x0F},
        {0xF5, 0x44, 0x08, 0x22, 0x00, 0xF2, 0x24, 0x22, 0x01, 0x00, 0x04, 2, 0, 0},
        {0xF4, 0x34, 0x12, 0x21, 0x00, 0xA3, 0x15, 0x1F, 0x31, 0x02, 0x0A, 0, 0, 0},
    };
    for (const auto& r : registers) file.insert(file.end(), r, r + 16);
    const size_t table = file.size();
    Put16(file, 109, static_cast<uint16_t>(table));
    file.resize(table + 6, 0);
    const int melody[] = {0, 4, 7, 12, 7, 4, 2, 5, 9, 14, 9, 5, -1, 2, 7, 11};
    for (int c = 0; c < 3; ++c) {
        Put16(file, tracks + 2 * c, static_cast<uint16_t>(file.size()));
        for (uint16_t w : {uint16_t{0x20}, static_cast<uint16_t>(c), uint16_t{0xFFFF}, uint16_t{0}})
            Append16(file, w);
    }
    for (int c = 0; c < 3; ++c) {
        Put16(file, table + 2 * c, static_cast<uint16_t>(file.size()));
        Append16(file, static_cast<uint16_t>(0xC000 | c));
        for (int i = 0; i < 32; ++i) {
            const int note = 48 + melody[i % 16] - 12 * (c == 1) + 7 * (c == 2) + 12 * (i >= 16);
            if (c == 0 && i % 4 == 1) Append16(file, 0x7000 | 4 << 8 | 2);  // vibrato
            if (c == 1 && i % 8 == 2) Append16(file, 0x9000 | 12);          // a quieter note
            if (c == 1 && i % 8 == 3) Append16(file, 0x9000);
            if (c == 2 && i % 8 == 5) Append16(file, 0xD000 | 3);  // slide up
            Append16(file, static_cast<uint16_t>(1 << 8 | (c == 1 && i % 8 == 7 ? 0x80 : note)));
        }
        Append16(file, 0xFFFF);
    }
    const size_t text = file.size();
    for (char ch : std::string("vgashow test\0", 13)) file.push_back(static_cast<uint8_t>(ch));
    Put16(file, 113, static_cast<uint16_t>(text));
    Put16(file, 115, static_cast<uint16_t>(text));  // no special effects are used
    Put16(file, 117, static_cast<uint16_t>(file.size()));
    return file;
}

// An AdLib Tracker 2 module of version 4, unpacked: the signature, a checksum that is not
// checked, the version, one pattern, the lengths of five blocks; block 0 (the song's and
// author's names and 250 instruments' as counted strings of 33 bytes, 250 instruments of 13
// bytes: the modulator's and carrier's 20h, 40h, 60h, 80h, E0h in turn, C0h, BDh and a fine
// tune, the order list, the timer's rate (50 a second) and the speed, 6 calls a row); then the
// pattern, 64 rows of 9 channels of note (1: C in block 0; FFh: key-off), instrument, command
// (1: slide up, 5: tone portamento, 7: vibrato) and its parameter.
std::vector<uint8_t> A2m() {
    constexpr size_t kBlock0 = 2 * 43 + 250 * 33 + 250 * 13 + 128 + 2;
    constexpr size_t kPattern = 64 * 9 * 4;
    std::vector<uint8_t> block(kBlock0, 0);
    const uint8_t registers[3][13] = {
        {0x21, 0x21, 0x1F, 0x05, 0xF4, 0xF3, 0x34, 0x35, 0x00, 0x01, 0x06, 0, 0},
        {0x01, 0x22, 0x22, 0x08, 0xF2, 0xF5, 0x24, 0x44, 0x00, 0x00, 0x04, 0, 3},
        {0x31, 0x21, 0x1F, 0x12, 0xA3, 0xF4, 0x15, 0x34, 0x02, 0x00, 0x0A, 0, 0},
    };
    const size_t instruments = 2 * 43 + 250 * 33;
    for (int i = 0; i < 3; ++i) std::copy_n(registers[i], 13, block.begin() + instruments + 13 * i);
    uint8_t* order = &block[instruments + 250 * 13];
    order[0] = 0;
    order[1] = 0x80;  // back to order 0: the end
    order[128] = 50;
    order[129] = 6;
    std::vector<uint8_t> pattern(kPattern, 0);
    const auto cell = [&](int row, int channel, int note, int instrument, int command,
                          int parameter) {
        uint8_t* at = &pattern[(row * 9 + channel) * 4];
        at[0] = static_cast<uint8_t>(note);
        at[1] = static_cast<uint8_t>(instrument);
        at[2] = static_cast<uint8_t>(command);
        at[3] = static_cast<uint8_t>(parameter);
    };
    const int melody[] = {0, 4, 7, 12, 7, 4, 2, 5, 9, 14, 9, 5, -1, 2, 7, 11};
    for (int row = 0; row < 64; row += 2) {
        const int n = 49 + melody[(row / 2) % 16];
        for (int c = 0; c < 3; ++c) {
            const int note = n - 12 * (c == 1) + 7 * (c == 2);
            if (c == 1 && row % 8 == 6) {
                cell(row, c, 0xFF, 0, 0, 0);
            } else if (c == 2 && row % 8 == 4) {
                cell(row, c, note, 0, 5, 0x20);  // slide to the note from the one sounding
            } else {
                cell(row, c, note, c + 1, 0, 0);
            }
        }
        if (row % 8 == 2) cell(row + 1, 0, 0, 0, 7, 0x42);   // vibrato in the note's second row
        if (row % 16 == 8) cell(row + 1, 1, 0, 0, 1, 0x04);  // a slide up
    }
    std::vector<uint8_t> file;
    for (char c : std::string("_A2module_")) file.push_back(static_cast<uint8_t>(c));
    file.insert(file.end(), {0, 0, 0, 0, 4, 1});
    Append16(file, static_cast<uint16_t>(kBlock0));
    Append16(file, static_cast<uint16_t>(kPattern));
    for (int i = 0; i < 3; ++i) Append16(file, 0);
    file.insert(file.end(), block.begin(), block.end());
    file.insert(file.end(), pattern.begin(), pattern.end());
    return file;
}

std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const char* dir = std::getenv("TEST_TMPDIR");
    const std::string path = std::string(dir ? dir : "/tmp/") + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

constexpr int kRate = 22050;

// The writes rendered by libadplug's MAME-derived OPL2, from `from` seconds.
std::vector<int16_t> Render(const std::vector<OplWrite>& writes, double from, double seconds) {
    CTemuopl opl(kRate, true, false);
    opl.init();
    std::vector<int16_t> out(static_cast<size_t>(seconds * kRate));
    size_t at = 0;
    for (const OplWrite& w : writes) {
        const auto sample = static_cast<size_t>(std::max(0.0, (w.seconds - from) * kRate));
        if (sample > at && at < out.size()) {
            const size_t to = std::min(sample, out.size());
            opl.update(&out[at], static_cast<int>(to - at));
            at = to;
        }
        if (w.reg < 0x100) opl.write(w.reg, w.value);
    }
    if (at < out.size()) opl.update(&out[at], static_cast<int>(out.size() - at));
    return out;
}

// The samples' correlation, window by window of 93 ms, each at the lag within 5 ms that fits
// best (the driver's clock is the PIT's, a little off the tune's, and its ticks fall between the
// tune's moments), weighted by the windows' loudness.
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    constexpr int kWindow = 2048, kLag = kRate / 200;
    double sum = 0, weight = 0;
    for (size_t start = kLag; start + kWindow + kLag < std::min(a.size(), b.size());
         start += kWindow) {
        double best = -1, energy = 0;
        for (int lag = -kLag; lag <= kLag; ++lag) {
            double saa = 0, sbb = 0, sab = 0;
            for (size_t i = start; i < start + kWindow; ++i) {
                const double x = a[i], y = b[i + lag];
                saa += x * x, sbb += y * y, sab += x * y;
            }
            if (saa > 0 && sbb > 0) best = std::max(best, sab / std::sqrt(saa * sbb));
            energy = saa;
        }
        if (energy <= 0) continue;
        sum += std::max(best, 0.0) * std::sqrt(energy);
        weight += std::sqrt(energy);
    }
    return weight > 0 ? sum / weight : 0;
}

// The correlation of the two renders' magnitude spectra, window by window of 93 ms (Hann),
// weighted by the windows' loudness: what the ear takes in of the notes and their timbres,
// whatever the phases in which the voices start (the driver's writes take 40 us each, so that
// the voices of a chord start a fraction of a millisecond apart, which moves the sum of their
// waves but not what sounds).
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(length));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> u = 1;
            for (size_t k = 0; k < length / 2; ++k, u *= w) {
                const std::complex<double> x = a[i + k], y = a[i + k + length / 2] * u;
                a[i + k] = x + y;
                a[i + k + length / 2] = x - y;
            }
        }
    }
}

double SpectraCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    constexpr size_t kWindow = 2048;
    double sum = 0, weight = 0;
    std::vector<std::complex<double>> x(kWindow), y(kWindow);
    for (size_t start = 0; start + kWindow <= std::min(a.size(), b.size()); start += kWindow) {
        double energy = 0;
        for (size_t i = 0; i < kWindow; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / kWindow);
            x[i] = hann * a[start + i];
            y[i] = hann * b[start + i];
            energy += double(a[start + i]) * a[start + i];
        }
        Fft(x);
        Fft(y);
        double sxy = 0, sxx = 0, syy = 0;
        for (size_t k = 1; k < kWindow / 2; ++k) {
            const double p = std::abs(x[k]), q = std::abs(y[k]);
            sxy += p * q, sxx += p * p, syy += q * q;
        }
        if (sxx <= 0 || syy <= 0) continue;
        sum += sxy / std::sqrt(sxx * syy) * std::sqrt(energy);
        weight += std::sqrt(energy);
    }
    return weight > 0 ? sum / weight : 0;
}

// The correlation of the two loudness envelopes, in steps of 10 ms.
double EnvelopeCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    constexpr size_t kStep = kRate / 100;
    std::vector<double> x, y;
    for (size_t at = 0; at + kStep <= std::min(a.size(), b.size()); at += kStep) {
        double sa = 0, sb = 0;
        for (size_t i = at; i < at + kStep; ++i)
            sa += double(a[i]) * a[i], sb += double(b[i]) * b[i];
        x.push_back(std::sqrt(sa / kStep));
        y.push_back(std::sqrt(sb / kStep));
    }
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
    mx /= x.size(), my /= y.size();
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
}

double FirstKeyOn(const std::vector<OplWrite>& writes) {
    for (const OplWrite& w : writes) {
        if ((w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20)) ||
            (w.reg == 0xBD && (w.value & 0x3F) > 0x20))
            return w.seconds;
    }
    return 0;
}

// The sound: the tune as libadplug plays it and the show as the driver plays it, each from its
// first key-on, for 20 s at most: the samples' correlation, their loudness's and their
// spectra's. Printed with the key-on figures.
struct SoundFigures {
    double samples = 0, loudness = 0, spectra = 0;
};

SoundFigures Sound(const std::vector<uint8_t>& file, const std::string& path,
                   const authoring::Music& music, double seconds) {
    OplTune tune;
    std::string error;
    std::vector<OplWrite> played;
    if (!authoring::GetTuneTools().record(file, path, seconds, tune, error) ||
        !authoring::GetTuneTools().play(music.cmf, tune.seconds, played)) {
        ADD_FAILURE() << path << ": " << error;
        return {};
    }
    const double length = std::min(tune.seconds, 20.0);
    const auto theirs = Render(tune.writes, FirstKeyOn(tune.writes), length);
    const auto ours = Render(played, FirstKeyOn(played), length);
    const SoundFigures figures{Correlation(theirs, ours), EnvelopeCorrelation(theirs, ours),
                               SpectraCorrelation(theirs, ours)};
    const authoring::OplFidelity& f = music.fidelity;
    const authoring::OplConversion& c = music.conversion;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::printf(
        "%s: %s; %d key-ons, %.1f %% matched, %.1f %% of %d registers; samples' correlation "
        "%.3f, their loudness's %.3f, their spectra's %.3f; %d ticks a second, %d instruments, "
        "%d moves followed (%d "
        "with the wheel), %d new notes; left out: %d level changes, %d second-bank writes\n",
        name.c_str(), music.format.c_str(), f.keyOns,
        100.0 * f.keyOnsMatched / std::max(f.keyOns, 1),
        100.0 * f.registersMatched / std::max(f.registers, 1), f.registers, figures.samples,
        figures.loudness, figures.spectra, c.ticksPerSecond, c.instruments, c.transposes, c.bends,
        c.retriggered, c.levelChanges, c.secondBankWrites);
    return figures;
}

// Each format: read as `make --music` does, converted, played by the driver; at least 95 % of
// the key-ons and of their instrument registers as the tune has them.
TEST(TrackerMusic, EachFormatPlaysAsTheTuneDoes) {
    host::InstallTuneTools();
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* format;
        bool drums;
        int keyOns;          // at least
        double correlation;  // of the samples, at least
        double spectra;      // of their spectra, at least
    };
    const Case cases[] = {
        {"song.imf", Imf(Song(false, 560 / 28)), "IMF File Format", false, 100, 0.95, 0.98},
        {"song.dro", Dro(Song(true, 1000 / 28)), "DOSBox Raw OPL v2.0", true, 150, 0.88, 0.96},
        {"song.hsc", Hsc(), "HSC Adlib Composer / HSC-Tracker", false, 80, 0.93, 0.98},
        // libadplug's RAD player moves a sounding voice to its next note without keying it
        // anew (legato), on voices 3-5 of an OPL3: three key-ons, and the CMF strikes a new
        // note wherever the step is past the reach of the transpose and the pitch wheel.
        {"song.rad", Rad(), "Reality ADlib Tracker (version 1)", false, 3, 0.75, 0.88},
        {"song.s3m", S3m(), "Scream Tracker 3.20", false, 80, 0.95, 0.98},
        {"song.d00", D00(), "EdLib packed (version 4)", false, 80, 0.85, 0.96},
        {"song.a2m", A2m(), "AdLib Tracker 2", false, 80, 0.9, 0.97},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.name, c.file);
        authoring::Music music;
        std::string error;
        authoring::MusicOptions options;
        options.name = path;
        ASSERT_TRUE(authoring::ReadMusic(c.file, {}, music, error, options)) << c.name << error;
        EXPECT_EQ(music.format, std::string(c.format) + ", converted to CMF") << c.name;
        ASSERT_TRUE(music.haveFidelity) << c.name;
        const authoring::OplFidelity& f = music.fidelity;
        EXPECT_GE(f.keyOns, c.keyOns) << c.name;
        EXPECT_GE(f.keyOnsMatched, f.keyOns * 95 / 100) << c.name;
        EXPECT_GE(f.registersMatched, f.registers * 95 / 100) << c.name;
        authoring::CmfInfo info;
        EXPECT_TRUE(authoring::ParseCmf(music.cmf, info, error)) << c.name << error;
        const SoundFigures sound = Sound(c.file, path, music, options.seconds);
        // The driver's writes take 40 us each, so that its voices start up to a millisecond
        // apart, where the recorder's are at one moment: the waves' phases differ that much,
        // and so does the loudness of voices that sound together; their spectra do not.
        EXPECT_GT(sound.samples, c.correlation) << c.name;
        EXPECT_GT(sound.loudness, 0.7) << c.name;
        EXPECT_GT(sound.spectra, c.spectra) << c.name;
        if (c.drums) {
            EXPECT_EQ(music.conversion.secondBankVoices, 1) << c.name;
            EXPECT_EQ(music.conversion.secondBankWrites, 1) << c.name;  // the four operators
            EXPECT_GT(music.conversion.levelChanges, 0) << c.name;
        }
    }
}

// Tunes that no one here wrote, where a folder of them is given (VGASHOW_TRACKER_TUNES; Debian's
// archive holds none under a licence that lets them be carried here): each file that is tracker
// music, played for its own length (a minute of one that does not end), measured as the tunes
// above. Skipped without the folder.
TEST(TrackerMusic, TunesFromAFolder) {
    const char* folder = std::getenv("VGASHOW_TRACKER_TUNES");
    if (folder == nullptr || *folder == '\0') {
        GTEST_SKIP() << "no folder of tunes given (VGASHOW_TRACKER_TUNES)";
    }
    host::InstallTuneTools();
    int measured = 0;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
        if (!entry.is_regular_file() || entry.file_size() > authoring::kMusicInput.maxBytes) {
            continue;
        }
        const std::string path = entry.path().string();
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        authoring::Music music;
        std::string error;
        authoring::MusicOptions options;
        options.name = path;
        bool read = authoring::ReadMusic(file, {}, music, error, options);
        if (!read && error.find("does not come to an end") != std::string::npos) {
            options.seconds = 60;
            read = authoring::ReadMusic(file, {}, music, error, options);
        }
        if (!read || !music.fromTracker || !music.haveFidelity) {
            std::printf("%s: %s\n", path.c_str(), read ? "not tracker music" : error.c_str());
            continue;
        }
        ++measured;
        Sound(file, path, music, options.seconds);
        const authoring::OplFidelity& f = music.fidelity;
        EXPECT_GE(f.keyOnsMatched, f.keyOns * 95 / 100) << path;
        EXPECT_GE(f.registersMatched, f.registers * 95 / 100) << path;
    }
    EXPECT_FALSE(failed) << folder << ": " << failed.message();
    EXPECT_GT(measured, 0) << "no tracker music in " << folder;
}

int FirstKeyedVoice(const std::vector<OplWrite>& writes) {
    for (const OplWrite& w : writes) {
        if (w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20)) return w.reg - 0xB0;
    }
    return -1;
}

// A voice's key and frequency (F-number times 2 to the block) after each write of a log.
struct VoiceTimeline {
    std::vector<std::tuple<double, bool, uint32_t>> states;
    int keyOns = 0;
    VoiceTimeline(const std::vector<OplWrite>& writes, int voice) {
        uint8_t a = 0, b = 0;
        for (const OplWrite& w : writes) {
            if (w.reg != 0xA0 + voice && w.reg != 0xB0 + voice) continue;
            if (w.reg == 0xB0 + voice && (w.value & 0x20) && !(b & 0x20)) ++keyOns;
            (w.reg == 0xA0 + voice ? a : b) = w.value;
            const uint32_t fnum = a | (b & 3u) << 8;
            states.emplace_back(w.seconds, (b & 0x20) != 0, fnum << ((b >> 2) & 7));
        }
    }
    // The state at `seconds`: key down, and the frequency.
    std::pair<bool, uint32_t> At(double seconds) const {
        std::pair<bool, uint32_t> now{false, 0};
        for (const auto& [t, key, frequency] : states) {
            if (t > seconds) break;
            now = {key, frequency};
        }
        return now;
    }
};

// libadplug's RAD player retunes a sounding note without keying it anew: a note given without an
// instrument (legato), and the portamento. The show's driver follows with the channel's
// transpose and pitch wheel, some two and a half semitones either way, and strikes a new note
// only past their reach: from tick to tick the driver's voice sounds the tune's frequency.
TEST(TrackerMusic, SlidesRetuneTheSoundingNote) {
    host::InstallTuneTools();
    std::map<int, std::vector<RadCell>> lines;
    lines[0] = {{0, 48, 1}};  // C4 struck
    lines[4] = {{0, 50}};     // D4 without an instrument: two semitones up, legato
    lines[8] = {{0, 57}};     // A4: seven more
    for (int line = 12; line < 28; ++line) lines[line] = {{0, 0, 0, 1, 4}};  // portamento up
    lines[28] = {{0, 15}};
    const std::vector<uint8_t> file = RadTune(lines);
    const std::string path = Write("slides.rad", file);
    authoring::Music music;
    std::string error;
    authoring::MusicOptions options;
    options.name = path;
    ASSERT_TRUE(authoring::ReadMusic(file, {}, music, error, options)) << error;
    OplTune tune;
    ASSERT_TRUE(authoring::GetTuneTools().record(file, path, 0, tune, error)) << error;
    std::vector<OplWrite> played;
    ASSERT_TRUE(authoring::GetTuneTools().play(music.cmf, tune.seconds, played));
    // libadplug's RAD player plays channel 0 on voice 3 (the second of an OPL3's pair); the
    // driver takes the first voice free.
    const VoiceTimeline theirs(tune.writes, FirstKeyedVoice(tune.writes)),
        ours(played, FirstKeyedVoice(played));
    const double tick = 1.0 / music.conversion.ticksPerSecond;
    const double start = FirstKeyOn(tune.writes), ourStart = FirstKeyOn(played);
    int compared = 0, differing = 0;
    double worstCents = 0;
    for (double t = tick / 2; t < tune.seconds - start; t += tick) {
        const auto [key, frequency] = theirs.At(start + t);
        if (!key) continue;
        const auto [ourKey, ourFrequency] = ours.At(ourStart + t);
        ++compared;
        const double cents = ourKey && ourFrequency > 0
                                 ? std::abs(1200 * std::log2(double(ourFrequency) / frequency))
                                 : 1e9;
        worstCents = std::max(worstCents, cents);
        if (cents > 3) ++differing;
    }
    std::printf(
        "slides.rad: %d ticks compared, %d differ, the worst by %.1f cents; %d moves "
        "followed, %d with the wheel, %d new notes\n",
        compared, differing, worstCents, music.conversion.transposes, music.conversion.bends,
        music.conversion.retriggered);
    EXPECT_GT(compared, 100);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(theirs.keyOns, 1);
    EXPECT_EQ(ours.keyOns, 1 + music.conversion.retriggered);
    EXPECT_GT(music.conversion.bends, 0);
    // The step of seven semitones, and some five steps of the slide's eleven semitones; with the
    // transpose alone, a new note every semitone.
    EXPECT_GE(music.conversion.retriggered, 1);
    EXPECT_LE(music.conversion.retriggered, 8);
    // make says so.
    EXPECT_NE(std::find(music.warnings.begin(), music.warnings.end(),
                        std::to_string(music.conversion.retriggered) +
                            " pitch moves inside notes past the reach of the transpose and the "
                            "pitch wheel (two and a half semitones), struck as new notes"),
              music.warnings.end());
}

// The CMF's events as "tick: bytes" (running status written out), and its instrument records.
struct Decoded {
    std::vector<std::string> events;
    std::vector<std::vector<uint8_t>> records;
};

Decoded Decode(const std::vector<uint8_t>& cmf) {
    Decoded d;
    const auto word = [&](size_t at) { return cmf[at] | cmf[at + 1] << 8; };
    for (int i = 0; i < word(0x24); ++i) {
        const auto* r = &cmf[word(0x06) + 16 * i];
        d.records.emplace_back(r, r + 11);
    }
    size_t at = word(0x08);
    uint64_t tick = 0;
    uint8_t status = 0;
    while (at < cmf.size()) {
        uint32_t delta = 0;
        do delta = delta << 7 | (cmf[at] & 0x7F);
        while (cmf[at++] & 0x80);
        tick += delta;
        if (cmf[at] & 0x80) status = cmf[at++];
        const int length = status == 0xFF ? 2 : (status & 0xF0) == 0xC0 ? 1 : 2;
        char item[32];
        std::snprintf(item, sizeof item, "%llu: %02X %02X", static_cast<unsigned long long>(tick),
                      status, cmf[at]);
        std::string e = item;
        if (length == 2) {
            std::snprintf(item, sizeof item, " %02X", cmf[at + 1]);
            e += item;
        }
        at += length;
        d.events.push_back(e);
        if (status == 0xFF) break;
    }
    return d;
}

// The conversion's rules on register logs of a few writes, on moments a tenth of a second apart:
// 20 ticks a second, the slowest rate on whose ticks they fall.
TEST(TrackerMusic, ConversionRules) {
    struct Case {
        const char* name;
        std::vector<OplWrite> writes;
        std::vector<std::string> events;
        std::vector<uint8_t> firstRecord;  // empty: not checked
    };
    // The sine-like instrument of voice 0 with carrier level 5, then C4 keyed on.
    std::vector<OplWrite> c4 = {{0, 0x20, 0x21}, {0, 0x23, 0x21}, {0, 0x40, 0x10}, {0, 0x43, 0x05},
                                {0, 0x60, 0xF4}, {0, 0x63, 0xF4}, {0, 0x80, 0x33}, {0, 0x83, 0x34},
                                {0, 0xC0, 0x06}, {0, 0xA0, 0x57}, {0, 0xB0, 0x31}};
    const auto with = [&](std::vector<OplWrite> more) {
        std::vector<OplWrite> all = c4;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        // The record's carrier level one below the logged 5, and velocity 127 scales it back.
        {"a note",
         with({{0.5, 0xB0, 0x11}}),
         {"0: 90 3C 7F", "10: 90 3C 00", "20: FF 2F 00"},
         {0x21, 0x21, 0x10, 0x04, 0xF4, 0xF4, 0x33, 0x34, 0x00, 0x00, 0x06}},
        // F-number 346 is 9/64 above C4: 68h 36 retunes the note. 330 (660 in the block below,
        // 43/64 below C4) is past the transpose's half semitone: the pitch wheel takes it (E0h,
        // 169/256 down). 432 is E4 (1/64 below the driver's), past the wheel's two semitones and
        // the transpose: a new note, the wheel back at its centre.
        {"vibrato, a slide within the wheel's reach, a step past it",
         with({{0.1, 0xA0, 0x5A},
               {0.2, 0xA0, 0x57},
               {0.3, 0xA0, 0x4A},
               {0.4, 0xA0, 0xB0},
               {0.5, 0xB0, 0x11}}),
         {"0: 90 3C 7F", "2: B0 68 24", "4: B0 68 00", "6: E0 70 2A", "8: 90 3C 00", "8: E0 00 40",
          "8: B0 69 01", "8: 90 40 7F", "10: 90 40 00", "20: FF 2F 00"},
         {}},
        // Rhythm mode on, the bass drum struck on voice 6's pitch (C2) on channel 11 and let go;
        // C4 on channel 0 goes on sounding. The records are in the order of their registers: the
        // drum's first, so channel 0 changes to program 1.
        {"rhythm mode and the bass drum",
         with({{0.1, 0xBD, 0x20},
               {0.1, 0xA6, 0x57},
               {0.1, 0xB6, 0x09},
               {0.2, 0xBD, 0x30},
               {0.3, 0xBD, 0x20}}),
         {"0: C0 01", "0: 90 3C 7F", "2: B0 67 01", "4: 9B 24 7F", "6: 9B 24 00", "20: FF 2F 00"},
         {}},
        // The same note on voice 0 of the OPL3's second bank: it takes voice 1, the first that
        // the first bank never keys, and so channel 1; the OPL3's mode on, written to register
        // 105h, is no sound of its own.
        {"a voice of the OPL3's second bank",
         with([&] {
             std::vector<OplWrite> w = {{0.1, 0x105, 0x01}};
             for (const OplWrite& x : c4) {
                 w.push_back({x.seconds + 0.2, static_cast<uint16_t>(x.reg | 0x100), x.value});
             }
             w.push_back({0.5, 0x1B0, 0x11});
             return w;
         }()),
         {"0: 90 3C 7F", "4: 91 3C 7F", "10: 91 3C 00", "20: FF 2F 00"},
         {}},
    };
    for (const Case& c : cases) {
        OplTune tune;
        tune.writes = c.writes;
        tune.seconds = 1;
        tune.refreshHz = 100;
        std::vector<uint8_t> cmf;
        authoring::OplConversion report;
        std::string error;
        ASSERT_TRUE(authoring::ConvertOplToCmf(tune, cmf, report, error)) << c.name << error;
        EXPECT_EQ(report.ticksPerSecond, 20) << c.name;
        const Decoded d = Decode(cmf);
        EXPECT_EQ(d.events, c.events) << c.name;
        if (!c.firstRecord.empty()) {
            EXPECT_EQ(d.records.at(0), c.firstRecord) << c.name;
        }
    }

    // One set of registers at two levels: one record, the velocities giving each level back
    // through the driver's scaling; a level change inside a note and the OPL3's second bank
    // are counted.
    OplTune tune;
    tune.writes = with({{0.2, 0x43, 0x0A},
                        {0.4, 0xB0, 0x11},
                        {0.5, 0x43, 0x14},
                        {0.5, 0xB0, 0x31},
                        {0.8, 0xB0, 0x11}});
    tune.seconds = 1;
    tune.refreshHz = 100;
    std::vector<uint8_t> cmf;
    authoring::OplConversion report;
    std::string error;
    ASSERT_TRUE(authoring::ConvertOplToCmf(tune, cmf, report, error)) << error;
    const Decoded d = Decode(cmf);
    ASSERT_EQ(d.records.size(), 1u);
    EXPECT_EQ(report.levelChanges, 1);
    EXPECT_EQ(report.levelsApproximated, 0);
    std::vector<int> levels;
    for (const std::string& e : d.events) {
        unsigned tick, status, note, velocity;
        if (std::sscanf(e.c_str(), "%u: %X %X %X", &tick, &status, &note, &velocity) == 4 &&
            status == 0x90 && velocity > 0) {
            const int x = 63 - (d.records[0][3] & 0x3F);
            levels.push_back(63 - (x * (static_cast<int>(velocity) + 128) >> 8));
        }
    }
    EXPECT_EQ(levels, (std::vector<int>{0x05, 0x14}));

    // Ten voices keyed, the tenth on the second bank: no voice is free for it, and its key-on is
    // counted as one the show does not play.
    tune.writes.clear();
    for (int v = 0; v < 9; ++v) {
        tune.writes.push_back({0, static_cast<uint16_t>(0xA0 + v), 0x57});
        tune.writes.push_back({0, static_cast<uint16_t>(0xB0 + v), 0x31});
    }
    tune.writes.push_back({0.2, 0x1A0, 0x57});
    tune.writes.push_back({0.2, 0x1B0, 0x31});
    ASSERT_TRUE(authoring::ConvertOplToCmf(tune, cmf, report, error)) << error;
    EXPECT_EQ(report.notes, 9);
    EXPECT_EQ(report.secondBankVoices, 0);
    EXPECT_EQ(report.secondBankWrites, 2);
    const authoring::OplFidelity f = authoring::CompareKeyOns(tune.writes, tune.writes, 0.01);
    EXPECT_EQ(f.keyOns, 10);
    EXPECT_EQ(f.keyOnsMatched, 9);

    // No key-on at all: refused.
    tune.writes = {{0, 0x20, 0x21}, {0.5, 0xA0, 0x57}};
    EXPECT_FALSE(authoring::ConvertOplToCmf(tune, cmf, report, error));
    EXPECT_EQ(error, "the tune plays no notes on the OPL2");
}

// Files that are no tracker music: one line that says why, and exit code 2 from make.
TEST(TrackerMusic, FilesThatAreNoMusicAreRefused) {
    host::InstallTuneTools();
    std::vector<uint8_t> s3m(0x70 + 16 * 5, 0);  // an S3M with one sampled instrument only
    std::copy_n("sampled", 7, s3m.begin());
    s3m[0x1C] = 0x1A;
    s3m[0x1D] = 16;
    s3m[0x20] = 1;  // one order
    s3m[0x22] = 1;  // one instrument
    std::copy_n("SCRM", 4, s3m.begin() + 0x2C);
    s3m[0x60] = 0;     // the order
    s3m[0x61] = 0x07;  // the instrument at 70h
    s3m[0x70] = 1;     // a sample
    std::vector<uint8_t> hsc = Hsc();
    hsc.resize(2000);
    std::vector<uint8_t> imf = Imf(Song(false, 20));
    imf.resize(imf.size() / 2);
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* error;
    };
    const Case cases[] = {
        {"sampled.s3m", s3m, "an S3M without AdLib instruments"},
        {"cut.hsc", hsc, "not a music format"},
        {"cut.imf", imf, "not a music format"},
        {"notes.txt", text, "not a music format"},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.name, c.file);
        authoring::Music music;
        std::string error;
        authoring::MusicOptions options;
        options.name = path;
        EXPECT_FALSE(authoring::ReadMusic(c.file, {}, music, error, options)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        const std::string out = Write("make.err", {});
        const std::string command = std::string(VGASHOW_BINARY) + " make --music " + path + " -o " +
                                    path + ".show 2>" + out + " >/dev/null";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.name;
        std::ifstream in(out);
        std::string line, rest;
        std::getline(in, line);
        EXPECT_NE(line.find(c.error), std::string::npos) << c.name << ": " << line;
        EXPECT_FALSE(std::getline(in, rest)) << c.name << ": more than one line";
    }
}

// An AdLib Tracker 1.0 song, whose instruments are a file of their own beside it: the song's
// 1000 rows of 9 channels (a note's name, its octave, a spare byte; an empty cell lets the note
// go), and the instruments' file of 9 instruments of two operators, 13 words each (tremolo,
// vibrato, sustaining, key scaling, multiplier less one, key scale level, level, attack, decay,
// release, sustain, feedback, waveform).
std::vector<uint8_t> AdtrackSong() {
    std::vector<uint8_t> song(36000, 0);
    const char* const names[] = {"C-", "E-", "G-", "C-", "G-", "E-", "D-", "F-"};
    for (int row = 0; row < 32; ++row) {
        for (int c = 0; c < 2; ++c) {
            uint8_t* cell = &song[(row * 9 + c) * 4];
            if (row % 4 == 3) continue;  // let go
            std::copy_n(names[(row / 4 + 2 * c) % 8], 2, cell);
            cell[2] = static_cast<uint8_t>(4 - c);
        }
    }
    return song;
}

std::vector<uint8_t> AdtrackInstruments() {
    std::vector<uint8_t> file;
    for (int i = 0; i < 9; ++i) {
        for (int op = 0; op < 2; ++op) {
            const int words[13] = {0, 0, 1, 0, 0, 0, op == 1 ? 2 : 20, 15, 3, 5, 4, 3, 0};
            for (int w : words) Append16(file, static_cast<uint16_t>(w));
        }
    }
    return file;
}

// A tune whose player takes a second file from beside it (the instruments): it is read from the
// tune's own folder only, its name in any case, a plain file of a bounded size; without it, one
// line names the file that is missing and where it was looked for.
TEST(TrackerMusic, SecondFileFromTheTunesOwnFolder) {
    host::InstallTuneTools();
    const char* tmp = std::getenv("TEST_TMPDIR");
    const std::string root = std::string(tmp ? tmp : "/tmp") + "/second-file";
    const std::string folder = root + "/tune", other = root + "/other";
    std::system(("rm -rf " + root + " && mkdir -p " + folder + " " + other).c_str());
    const std::vector<uint8_t> song = AdtrackSong();
    const auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    };
    const std::string path = folder + "/song.sng";
    write(path, song);
    const auto read = [&](authoring::Music& music, std::string& error) {
        authoring::MusicOptions options;
        options.name = path;
        options.seconds = 4;
        return authoring::ReadMusic(song, {}, music, error, options);
    };
    authoring::Music music;
    std::string error;
    // None beside it (one in another folder is not looked at).
    write(other + "/song.ins", AdtrackInstruments());
    EXPECT_FALSE(read(music, error));
    EXPECT_EQ(error,
              "the tune's player needs song.ins beside it, in " + folder + ", and there is none");
    // A link to a file elsewhere is not taken.
    ASSERT_EQ(symlink((other + "/song.ins").c_str(), (folder + "/song.ins").c_str()), 0);
    EXPECT_FALSE(read(music, error));
    EXPECT_NE(error.find("song.ins is not a plain file"), std::string::npos) << error;
    std::remove((folder + "/song.ins").c_str());
    // Beside it, in capitals as DOS wrote it: the song plays.
    write(folder + "/SONG.INS", AdtrackInstruments());
    ASSERT_TRUE(read(music, error)) << error;
    EXPECT_EQ(music.format, "Adlib Tracker 1.0, converted to CMF");
    ASSERT_TRUE(music.haveFidelity);
    EXPECT_GE(music.fidelity.keyOns, 10);
    EXPECT_EQ(music.fidelity.keyOnsMatched, music.fidelity.keyOns);
    // make says the same in one line, with exit code 2, when the file is missing.
    std::remove((folder + "/SONG.INS").c_str());
    const std::string out =
        testing_support::CommandOutput(std::string(VGASHOW_BINARY) + " make --music " + path +
                                       " -o " + root + "/x.show 2>&1; echo $?");
    EXPECT_EQ(out, "vgashow make: " + path + ": the tune's player needs song.ins beside it, in " +
                       folder + ", and there is none\n2\n");
}

// What make says of a tune: its format, length, size, tick rate and how much of it the show's
// driver plays as the tune does; the show it writes carries the CMF.
TEST(TrackerMusic, MakeSaysHowMuchOfTheTuneTheShowKeeps) {
    const std::string path = Write("summary.s3m", S3m());
    const std::string show = path + ".show";
    const std::string out = testing_support::CommandOutput(
        std::string(VGASHOW_BINARY) + " make --music " + path + " -o " + show + " 2>&1");
    EXPECT_NE(out.find("music: " + path + " (Scream Tracker 3.20, converted to CMF): 7.7 s, "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" of 30,000 bytes, 25 ticks a second; the show's driver plays 100.0 % of "
                       "91 key-ons, 100.0 % of their instrument registers as the tune does\n"),
              std::string::npos)
        << out;
    std::ifstream in(show, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 8101u + 4);
    EXPECT_EQ(std::string(bytes.begin() + 8101, bytes.begin() + 8105), "CTMF");
}

// --music-seconds cuts a tune or plays it on past its end (the player loops it); a tune made
// longer than the music area holds is refused with its size and the option to make it fit.
TEST(TrackerMusic, MusicSecondsCutsAndLoops) {
    host::InstallTuneTools();
    const std::vector<uint8_t> hsc = Hsc();
    const std::string path = Write("length.hsc", hsc);
    const auto read = [&](double seconds, authoring::Music& music, std::string& error) {
        authoring::MusicOptions options;
        options.name = path;
        options.seconds = seconds;
        return authoring::ReadMusic(hsc, {}, music, error, options);
    };
    authoring::Music own, cut, looped, tooLong;
    std::string error;
    ASSERT_TRUE(read(0, own, error)) << error;
    ASSERT_TRUE(read(2, cut, error)) << error;
    ASSERT_TRUE(read(3 * own.seconds, looped, error)) << error;
    EXPECT_NEAR(cut.seconds, 2, 0.1);
    EXPECT_NEAR(looped.seconds, 3 * own.seconds, 0.1);
    EXPECT_LT(cut.info.noteOns, own.info.noteOns);
    EXPECT_GT(looped.info.noteOns, 2 * own.info.noteOns);
    EXPECT_FALSE(read(3600, tooLong, error));
    EXPECT_NE(error.find("bytes; the show's music area holds 30,000"), std::string::npos) << error;
    EXPECT_NE(error.find("--music-seconds"), std::string::npos) << error;
}

}  // namespace
