/*
 * Builds ZIP archives and gzip streams in memory, with one deflate helper behind both. ZipArchive
 * appends each member's local header, name and data to a single buffer and remembers its fields,
 * then writes the central directory from them and last the end record that points back to it.
 * Sizes and offsets are taken from the buffer's length as it grows, so the order of the appends is
 * part of the format.
 */
#include "host/files/zip_archive.h"

#include <zlib.h>

namespace host {

namespace {

// A DOS date packs the day in bits 0-4, the month in bits 5-8 and the years since 1980 above them,
// so month 1 and day 1 of year 0 give 33.
constexpr uint16_t kDosDate1980 = 1 << 5 | 1;  // 1 January 1980
constexpr uint16_t kDosTimeMidnight = 0;
constexpr uint16_t kVersionNeeded = 20;  // 2.0: deflate
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

// Low byte first, as ZIP stores its numbers, whatever the host's byte order.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Raw deflate (no zlib header) as a ZIP member holds it, or with the gzip header and trailer
// (`windowBits` 16 + MAX_WBITS); empty when zlib fails.
std::vector<uint8_t> Deflate(std::span<const uint8_t> in, int windowBits = -MAX_WBITS) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives the most that this stream can need, so the single deflate call with
    // Z_FINISH has room to end; any status other than Z_STREAM_END counts as a failure.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) return {};
    return out;
}

// What the central directory repeats about a member after its data has been written; `offset` is
// where its local header starts in the archive.
struct Member {
    uint16_t method;
    uint32_t crc, packedSize, size, offset;
};

}  // namespace

std::vector<uint8_t> ZipArchive(std::span<const ZipEntry> entries) {
    std::vector<uint8_t> out;
    std::vector<Member> members;
    for (const ZipEntry& e : entries) {
        std::vector<uint8_t> packed = Deflate(e.bytes);
        // Also the fallback when zlib fails. An empty file deflates to 2 bytes, which is not less
        // than 0, so it is stored.
        const bool deflated = !packed.empty() && packed.size() < e.bytes.size();
        const std::span<const uint8_t> data = deflated ? std::span<const uint8_t>(packed) : e.bytes;
        // The CRC is that of the unpacked bytes under either method. The offset is read before the
        // header is appended: the first member is at 0, and with a 5-letter name and 100 bytes of
        // data the next is at 30 + 5 + 100 = 135.
        const Member m{
            deflated ? kDeflated : kStored,
            static_cast<uint32_t>(crc32(0, e.bytes.data(), static_cast<uInt>(e.bytes.size()))),
            static_cast<uint32_t>(data.size()), static_cast<uint32_t>(e.bytes.size()),
            static_cast<uint32_t>(out.size())};
        Put32(out, 0x04034B50);  // local file header
        Put16(out, kVersionNeeded);
        Put16(out, 0);  // flags
        Put16(out, m.method);
        Put16(out, kDosTimeMidnight);
        Put16(out, kDosDate1980);
        Put32(out, m.crc);
        Put32(out, m.packedSize);
        Put32(out, m.size);
        Put16(out, static_cast<uint32_t>(e.name.size()));
        Put16(out, 0);  // extra field
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), data.begin(), data.end());
        members.push_back(m);
    }
    const uint32_t directory = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        const Member& m = members[i];
        Put32(out, 0x02014B50);      // central directory entry
        Put16(out, kVersionNeeded);  // made by: MS-DOS, 2.0
        Put16(out, kVersionNeeded);
        Put16(out, 0);
        Put16(out, m.method);
        Put16(out, kDosTimeMidnight);
        Put16(out, kDosDate1980);
        Put32(out, m.crc);
        Put32(out, m.packedSize);
        Put32(out, m.size);
        Put16(out, static_cast<uint32_t>(e.name.size()));
        Put16(out, 0);     // extra field
        Put16(out, 0);     // comment
        Put16(out, 0);     // disk
        Put16(out, 0);     // internal attributes
        Put32(out, 0x20);  // DOS attributes: archive
        Put32(out, m.offset);
        out.insert(out.end(), e.name.begin(), e.name.end());
    }
    // Taken before the end record is appended, which must not count as part of the directory.
    const uint32_t directorySize = static_cast<uint32_t>(out.size()) - directory;
    Put32(out, 0x06054B50);  // end of central directory
    Put16(out, 0);
    Put16(out, 0);
    // The entries on this disk, then those in the whole archive: the same number, as there is one
    // disk.
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, directorySize);
    Put32(out, directory);
    Put16(out, 0);  // comment
    return out;
}

std::vector<uint8_t> Gzip(std::span<const uint8_t> bytes) {
    return Deflate(bytes, 16 + MAX_WBITS);
}

}  // namespace host
