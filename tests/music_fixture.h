// Small Creative Music Files of our own for the music tests and benchmarks: a builder for the
// header, instrument block and event stream, and a few instrument records.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace music_fixture {

using Instrument = std::array<uint8_t, 16>;

// A pure sine: the modulator silent, the carrier sustaining at full level.
constexpr Instrument kSine = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x00, 0x0F, 0x00, 0x00, 0x00};
// A brighter patch with a quick decay, easy to tell from kSine in the registers.
constexpr Instrument kPluck = {0x02, 0x01, 0x1A, 0x04, 0xF5, 0xF6, 0x33, 0x44, 0x01, 0x00, 0x0A};

struct Cmf {
    std::vector<Instrument> instruments;
    uint16_t ticksPerSecond = 96;
    uint16_t instrumentOffset = 0x28;  // the block follows the header unless moved
    std::vector<uint8_t> music;

    // A delta time as a variable-length number, then the event's bytes.
    Cmf& Event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
        uint8_t number[5];
        int n = 0;
        number[n++] = static_cast<uint8_t>(delta & 0x7F);
        while ((delta >>= 7) != 0) number[n++] = static_cast<uint8_t>(0x80 | (delta & 0x7F));
        while (n > 0) music.push_back(number[--n]);
        music.insert(music.end(), bytes);
        return *this;
    }
    Cmf& End(uint32_t delta) { return Event(delta, {0xFF, 0x2F, 0x00}); }

    uint16_t MusicOffset() const {
        return static_cast<uint16_t>(instrumentOffset + 16 * instruments.size());
    }

    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> file(MusicOffset(), 0);
        const auto word = [&](size_t at, uint16_t value) {
            file[at] = static_cast<uint8_t>(value);
            file[at + 1] = static_cast<uint8_t>(value >> 8);
        };
        file[0] = 'C';
        file[1] = 'T';
        file[2] = 'M';
        file[3] = 'F';
        word(0x04, 0x0101);
        word(0x06, instrumentOffset);
        word(0x08, MusicOffset());
        word(0x0A, 48);
        word(0x0C, ticksPerSecond);
        for (int channel = 0; channel < 16; ++channel) file[0x14 + channel] = 1;
        word(0x24, static_cast<uint16_t>(instruments.size()));
        word(0x26, 120);
        for (size_t i = 0; i < instruments.size(); ++i) {
            for (int b = 0; b < 16; ++b) file[instrumentOffset + 16 * i + b] = instruments[i][b];
        }
        file.insert(file.end(), music.begin(), music.end());
        return file;
    }
};

// A busy piece for nine voices: chords of nine notes changing every eighth of a second,
// `bars` times over, on two alternating instruments.
inline Cmf BusyNineVoices(int bars) {
    Cmf cmf;
    cmf.instruments = {kSine, kPluck};
    for (int channel = 0; channel < 9; ++channel) {
        cmf.Event(0, {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(channel & 1)});
    }
    for (int bar = 0; bar < bars; ++bar) {
        for (int step = 0; step < 8; ++step) {
            for (int channel = 0; channel < 9; ++channel) {
                const auto note = static_cast<uint8_t>(48 + channel * 4 + (bar + step) % 5);
                cmf.Event(0, {static_cast<uint8_t>(0x90 | channel), note, 0x60});
            }
            for (int channel = 0; channel < 9; ++channel) {
                const auto note = static_cast<uint8_t>(48 + channel * 4 + (bar + step) % 5);
                cmf.Event(channel == 0 ? 12 : 0, {static_cast<uint8_t>(0x90 | channel), note, 0});
            }
        }
    }
    cmf.End(0);
    return cmf;
}

}  // namespace music_fixture
