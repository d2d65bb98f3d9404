/*
 * Checks that a byte area begins with a usable Creative Music File and gathers facts about it in
 * one forward pass. ParseCmf reads the fixed header first, because the offsets found there steer
 * the later steps, then tests that the texts and the instrument block fit, and last walks the
 * music block event by event. The walk shares one cursor and one running status, which small
 * lambdas test and advance. The first fault ends it with a message, so the info is complete only
 * when true is returned.
 */
#include "authoring/cmf_file.h"

#include <cstdio>

namespace authoring {

namespace {

constexpr uint32_t kHeaderSizeV11 = 0x28;
constexpr uint32_t kInstrumentRecordSize = 16;

// Little-endian and without a bounds check: the caller must know that at + 1 lies inside.
// ParseCmf's size test against 28h covers the header fields read through it.
uint16_t Word(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

std::string Hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%Xh", v);
    return buffer;
}

}  // namespace

bool ParseCmf(std::span<const uint8_t> d, CmfInfo& info, std::string& error) {
    info = CmfInfo{};
    if (d.size() < kHeaderSizeV11 || d[0] != 'C' || d[1] != 'T' || d[2] != 'M' || d[3] != 'F') {
        error = "no CTMF header";
        return false;
    }
    info.version = Word(d, 4);
    if (info.version != 0x0100 && info.version != 0x0101) {
        error = "unknown CMF version " + Hex(info.version);
        return false;
    }
    info.instrumentOffset = Word(d, 6);
    info.musicOffset = Word(d, 8);
    info.ticksPerQuarter = Word(d, 0x0A);
    info.ticksPerSecond = Word(d, 0x0C);
    for (int i = 0; i < 16; ++i) info.channelInUse[i] = d[0x14 + i];
    info.instrumentCount = info.version == 0x0101 ? Word(d, 0x24) : d[0x24];
    if (info.ticksPerSecond == 0) {
        error = "clock ticks per second is 0";
        return false;
    }
    // An offset of 0 means the text is absent. The texts are not kept, only tested for a
    // terminating zero byte.
    for (int field : {0x0E, 0x10, 0x12}) {
        const uint16_t at = Word(d, field);
        if (at == 0) continue;
        size_t end = at;
        while (end < d.size() && d[end] != 0) ++end;
        if (end >= d.size()) {
            error = "text at " + Hex(at) + " has no end inside the area";
            return false;
        }
    }
    // Widened to 32 bits, since 65535 records of 16 bytes would overflow a 16-bit sum.
    const uint32_t instrumentEnd =
        uint32_t{info.instrumentOffset} + uint32_t{info.instrumentCount} * kInstrumentRecordSize;
    // Version 1.00 has a one-byte count, so its records may start at 26h instead of 28h.
    if (info.instrumentOffset < kHeaderSizeV11 - (info.version == 0x0100 ? 2 : 0) ||
        instrumentEnd > d.size()) {
        error = "instrument block " + Hex(info.instrumentOffset) + " with " +
                std::to_string(info.instrumentCount) + " records lies outside the area";
        return false;
    }
    if (info.musicOffset >= d.size()) {
        error = "music block " + Hex(info.musicOffset) + " lies outside the area";
        return false;
    }

    size_t at = info.musicOffset;
    uint8_t status = 0;
    auto need = [&](size_t n) {
        if (at + n > d.size()) {
            error =
                "music block runs past the end of the area at " + Hex(static_cast<uint32_t>(at));
            return false;
        }
        return true;
    };
    // Seven bits a byte, high part first, the top bit meaning that more follow: 81h 00h gives 1 <<
    // 7 | 0 = 128. Four bytes hold at most 28 bits, so the value cannot overflow.
    auto variable = [&](uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (!need(1)) return false;
            const uint8_t b = d[at++];
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        error = "delta time longer than 4 bytes at " + Hex(static_cast<uint32_t>(at));
        return false;
    };
    for (;;) {
        uint32_t delta = 0;
        if (!variable(delta)) return false;
        info.lengthTicks += delta;
        if (!need(1)) return false;
        uint8_t first = d[at];
        if (first & 0x80) {
            ++at;
            // Events from F0h up leave the running status as it was, so a data byte after them
            // still continues the last channel event.
            if (first < 0xF0) status = first;
        } else if (status == 0) {
            error = "data byte without a running status at " + Hex(static_cast<uint32_t>(at));
            return false;
        } else {
            // The cursor stays put here: the byte just looked at is already the event's first data
            // byte.
            first = status;
        }
        if (first == 0xFF) {
            if (!need(1)) return false;
            const uint8_t type = d[at++];
            uint32_t length = 0;
            if (!variable(length) || !need(length)) return false;
            at += length;
            if (type == 0x2F) {
                // Counted from the start of the area; bytes after it are not examined.
                info.endOffset = static_cast<uint32_t>(at);
                return true;
            }
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            uint32_t length = 0;
            if (!variable(length) || !need(length)) return false;
            at += length;
            continue;
        }
        if (first >= 0xF0) {
            error =
                "unknown system event " + Hex(first) + " at " + Hex(static_cast<uint32_t>(at - 1));
            return false;
        }
        const uint8_t kind = first & 0xF0;
        const int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (!need(dataBytes)) return false;
        for (int i = 0; i < dataBytes; ++i) {
            if (d[at + i] & 0x80) {
                error = "data byte with its top bit set at " + Hex(static_cast<uint32_t>(at + i));
                return false;
            }
        }
        if (kind == 0x90) {
            if (d[at + 1] == 0) {
                ++info.noteOffs9n;
            } else {
                ++info.noteOns;
            }
        } else if (kind == 0x80) {
            ++info.noteOffs8n;
        } else if (kind == 0xC0) {
            if (d[at] > info.highestProgram) info.highestProgram = d[at];
            // Programs count from 0, so one equal to the count is already past the table. This is
            // reported, not refused.
            if (d[at] >= info.instrumentCount) info.usesProgramBeyondTable = true;
        }
        at += dataBytes;
    }
}

}  // namespace authoring
