// Reader and checker for Creative Music Files: the header, the instrument block and the
// music block walked event by event up to the end-of-track event, every read bounds-checked.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace authoring {

struct CmfInfo {
    uint16_t version = 0;
    uint16_t instrumentOffset = 0;
    uint16_t musicOffset = 0;
    uint16_t ticksPerQuarter = 0;
    uint16_t ticksPerSecond = 0;
    uint16_t instrumentCount = 0;
    uint8_t channelInUse[16] = {};
    uint32_t endOffset = 0;    // one past the FF 2F 00 that ends the music block
    uint64_t lengthTicks = 0;  // sum of all delta times
    uint32_t noteOns = 0;      // 9n with velocity > 0
    uint32_t noteOffs8n = 0;   // 8n events (some players misread them)
    uint32_t noteOffs9n = 0;   // 9n with velocity 0
    uint32_t highestProgram = 0;
    bool usesProgramBeyondTable = false;
};

// Parses a CMF that begins at data[0] and must end inside `data`. Returns false with `error`
// naming the fault and its offset.
bool ParseCmf(std::span<const uint8_t> data, CmfInfo& info, std::string& error);

}  // namespace authoring
