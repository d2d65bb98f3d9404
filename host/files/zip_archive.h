// ZIP archives as DOS releases travel, and gzip streams. A ZIP: each file deflated (or stored, when
// deflating does not make it smaller) with its CRC-32, a central directory behind them, no
// encryption, no ZIP64.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

struct ZipEntry {
    std::string name;  // as it goes into the archive: plain ASCII, no folder
    std::span<const uint8_t> bytes;
};

// The archive of `entries`, in their order. Every file carries the same moment, the start of
// 1980 (the earliest a DOS date holds), so that the same files make the same archive.
std::vector<uint8_t> ZipArchive(std::span<const ZipEntry> entries);

// `bytes` as a gzip stream (compressed as much as deflate does).
std::vector<uint8_t> Gzip(std::span<const uint8_t> bytes);

}  // namespace host
