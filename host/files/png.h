// PNG files of emulated frames, written through libpng.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

// Writes `rgb` (width x height x 3 bytes, rows from the top) to `path`. `fast` trades size for
// speed (every-frame dumps, a lossless recording's frames): a frame of at most 256 colours is
// then written with a palette, at the fewest bits a pixel. False with `error` set when the file
// cannot be written; a failed write leaves no file under `path`.
bool WritePng(const std::string& path, int width, int height, std::span<const uint8_t> rgb,
              std::string& error, bool fast = false);

// Encodes `rgb` (width x height x 3 bytes, rows from the top) as a PNG into `out` (replacing
// what it held); `fast` as for WritePng. False when libpng fails.
bool EncodePng(int width, int height, std::span<const uint8_t> rgb, std::vector<uint8_t>& out,
               bool fast = false);

// Reads an RGB PNG (for tests and comparisons). False with `error` set.
bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb,
             std::string& error);

}  // namespace host
