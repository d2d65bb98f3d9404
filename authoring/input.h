// The files a show is made of come from anyone, so every kind has a bound on its size that no
// real file of the kind reaches, and a file past it is refused with its size instead of being
// taken into memory. The bound holds wherever the bytes come from: ReadInput reads a path up
// to it, and each reader checks the bytes it is handed (CheckInputSize), so that bytes already
// in memory (a web page's) meet the same bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace authoring {

struct InputKind {
    const char* what;   // "picture", as messages name one
    const char* whats;  // "pictures", as they name all
    size_t maxBytes;
};

// ANSI art reaches a few hundred kilobytes, the longest pieces and binary text of 10,000 rows a
// few megabytes.
inline constexpr InputKind kPictureInput{"picture", "pictures", size_t{16} << 20};
// The largest bitmap fonts (a 32-line font of all of Unicode's basic plane, in BDF) reach some
// tens of megabytes; a compressed font is bound by what it inflates to as well.
inline constexpr InputKind kFontInput{"font", "fonts", size_t{64} << 20};
// Music must become at most 30,000 bytes of CMF: a standard MIDI file of a megabyte holds some
// hundred thousand events, several times what fits, and AdLib tracker music is smaller still.
inline constexpr InputKind kMusicInput{"music file", "music files", size_t{1} << 20};
// An instrument bank is a GENMIDI lump or a game's WAD that holds one (28 MB for the largest
// the distributions carry).
inline constexpr InputKind kBankInput{"instrument bank", "instrument banks", size_t{64} << 20};
// The closing line holds at most 255 characters.
inline constexpr InputKind kClosingInput{"closing line file", "closing line files",
                                         size_t{64} << 10};
// The text sources of the built-in show (picture layers, glyphs, the score).
inline constexpr InputKind kSourceInput{"source file", "source files", size_t{4} << 20};

// "16 MiB (16,777,216 bytes)" for messages.
std::string DescribeBound(const InputKind& kind);

// Reads the file at `path` whole, refusing one larger than the kind's bound (its size named).
// Any readable file is taken: a regular file, a pipe, a FIFO or a device. A FIFO is opened
// without waiting for a writer, so one that nothing writes to is refused at once. False with
// `error` ("cannot open 'PATH': why", "'PATH' has N bytes; pictures have at most ...").
bool ReadInput(const std::string& path, const InputKind& kind, std::vector<uint8_t>& bytes,
               std::string& error);
bool ReadInput(const std::string& path, const InputKind& kind, std::string& text,
               std::string& error);

// False with `error` ("the picture has N bytes; ...") when `size` bytes exceed the kind's bound.
bool CheckInputSize(size_t size, const InputKind& kind, std::string& error);
inline bool CheckInputSize(std::span<const uint8_t> bytes, const InputKind& kind,
                           std::string& error) {
    return CheckInputSize(bytes.size(), kind, error);
}

}  // namespace authoring
