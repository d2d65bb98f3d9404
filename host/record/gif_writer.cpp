#include "host/record/gif_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "host/files/output_file.h"

namespace host {

namespace {

constexpr int kMostCodeBits = 12;
// A delay is 16 bits of 1/100 s; a picture shown longer is stored again (see Take).
constexpr int kMostDelay = 65535;
constexpr size_t kHeaderTableAt = 13;  // the global table follows the screen descriptor
constexpr size_t kTableEntries = 256;

void PutLe16(std::vector<uint8_t>& out, int value) {
    out.push_back(static_cast<uint8_t>(value & 255));
    out.push_back(static_cast<uint8_t>(value >> 8 & 255));
}

void PutColours(std::vector<uint8_t>& out, std::span<const uint32_t> colours, size_t entries) {
    for (size_t e = 0; e < entries; ++e) {
        const uint32_t c = e < colours.size() ? colours[e] : 0;
        out.push_back(static_cast<uint8_t>(c >> 16));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
}

// The bits of a table of `entries` colours as a GIF stores its size: 2^(bits + 1) entries.
int TableSizeBits(size_t entries) {
    int bits = 0;
    while ((size_t{2} << bits) < entries) ++bits;
    return bits;
}

int SquaredDistance(uint32_t a, uint32_t b) {
    const int dr = static_cast<int>(a >> 16) - static_cast<int>(b >> 16);
    const int dg = static_cast<int>((a >> 8) & 255) - static_cast<int>((b >> 8) & 255);
    const int db = static_cast<int>(a & 255) - static_cast<int>(b & 255);
    return dr * dr + dg * dg + db * db;
}

}  // namespace

bool ToPaletted(std::span<const uint8_t> rgb, std::vector<uint8_t>& indices,
                std::vector<uint32_t>& palette) {
    // A frame holds few colours in long runs: the last colour is kept at hand, others are
    // found in a small hash table of the colours seen so far.
    constexpr size_t kSlots = 1024;
    std::array<uint32_t, kSlots> keys;
    std::array<uint8_t, kSlots> values;
    keys.fill(~0u);
    palette.clear();
    const size_t pixels = rgb.size() / 3;
    indices.resize(pixels);
    bool exact = true;
    size_t stored = 0;
    uint32_t lastColour = ~0u;
    uint8_t lastIndex = 0;
    // Runs of the pixel before are passed over as they lie in memory: eight pixels at once
    // that each equal the one before them (24 bytes against the 24 three bytes earlier), else
    // one.
    const uint8_t* at = rgb.data();
    for (size_t i = 0; i < pixels; ++i, at += 3) {
        if (i > 0) {
            if (i + 8 <= pixels && std::memcmp(at, at - 3, 24) == 0) {
                std::memset(&indices[i], lastIndex, 8);
                i += 7;
                at += 21;
                continue;
            }
            if (at[0] == at[-3] && at[1] == at[-2] && at[2] == at[-1]) {
                indices[i] = lastIndex;
                continue;
            }
        }
        const uint32_t colour = uint32_t{at[0]} << 16 | uint32_t{at[1]} << 8 | at[2];
        if (colour != lastColour) {
            size_t slot = (colour * 2654435761u) >> 22 & (kSlots - 1);
            while (keys[slot] != colour && keys[slot] != ~0u) slot = (slot + 1) & (kSlots - 1);
            if (keys[slot] != colour) {
                uint8_t index = 0;
                if (palette.size() < 256) {
                    index = static_cast<uint8_t>(palette.size());
                    palette.push_back(colour);
                } else {
                    exact = false;
                    int best = SquaredDistance(colour, palette[0]);
                    for (size_t e = 1; e < palette.size(); ++e) {
                        const int d = SquaredDistance(colour, palette[e]);
                        if (d < best) {
                            best = d;
                            index = static_cast<uint8_t>(e);
                        }
                    }
                }
                // A full table (more than a thousand colours) takes no more keys; the rest
                // are looked up again each time.
                if (stored + 1 < kSlots) {
                    keys[slot] = colour;
                    values[slot] = index;
                    ++stored;
                }
                lastIndex = index;
            } else {
                lastIndex = values[slot];
            }
            lastColour = colour;
        }
        indices[i] = lastIndex;
    }
    return exact;
}

void AppendGifImageData(std::span<const uint8_t> pixels, int minCodeSize,
                        std::vector<uint8_t>& out) {
    out.push_back(static_cast<uint8_t>(minCodeSize));
    // The codes go least significant bit first straight into sub-blocks, each led by its
    // length.
    size_t lengthAt = out.size();
    out.push_back(0);
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t code, int width) {
        bits |= uint64_t{code} << count;
        count += width;
        while (count >= 8) {
            if (out.size() - lengthAt - 1 == 255) {
                out[lengthAt] = 255;
                lengthAt = out.size();
                out.push_back(0);
            }
            out.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    };

    // The string table as (prefix code, next pixel) -> code, in an open-addressed hash table
    // twice the size of the codes it can hold.
    constexpr int kSlotBits = 13;
    constexpr size_t kSlots = size_t{1} << kSlotBits;
    constexpr uint32_t kFree = ~0u;
    std::vector<uint32_t> keys(kSlots);
    std::vector<uint16_t> codes(kSlots);
    const uint32_t clear = 1u << minCodeSize;
    const uint32_t end = clear + 1;
    uint32_t next = 0;  // the next code this table gives
    // The decoder's table is one entry behind: it adds the entry of a code when it has read
    // the next one (the first code after a clear adds none), and it widens its codes when its
    // next entry reaches 2^width. The codes are written at its width.
    uint32_t decoderNext = 0;
    int width = 0;
    bool first = true;
    auto reset = [&] {
        std::fill(keys.begin(), keys.end(), kFree);
        next = clear + 2;
        decoderNext = clear + 2;
        width = minCodeSize + 1;
        first = true;
    };
    auto emit = [&](uint32_t code) {
        put(code, width);
        if (first) {
            first = false;
            return;
        }
        ++decoderNext;
        if (decoderNext == (1u << width) && width < kMostCodeBits) ++width;
    };

    reset();
    put(clear, width);
    if (!pixels.empty()) {
        uint32_t prefix = pixels[0];
        for (size_t i = 1; i < pixels.size(); ++i) {
            const uint32_t key = prefix << 8 | pixels[i];
            size_t slot = (key * 2654435761u) >> (32 - kSlotBits);
            while (keys[slot] != key && keys[slot] != kFree) slot = (slot + 1) & (kSlots - 1);
            if (keys[slot] == key) {
                prefix = codes[slot];
                continue;
            }
            emit(prefix);
            if (next < (1u << kMostCodeBits) - 1) {
                keys[slot] = key;
                codes[slot] = static_cast<uint16_t>(next++);
            } else {
                // The table is full (as giflib, the last code is left unused): start afresh.
                put(clear, width);
                reset();
            }
            prefix = pixels[i];
        }
        emit(prefix);
    }
    put(end, width);
    if (count > 0) put(0, 8 - count);
    const size_t last = out.size() - lengthAt - 1;
    out[lengthAt] = static_cast<uint8_t>(last);
    if (last > 0) out.push_back(0);  // an empty block ends the data
}

GifWriter::GifWriter(const GifSettings& settings) : settings_(settings) {
    columns_.resize(static_cast<size_t>(settings_.width));
    for (int x = 0; x < settings_.width; ++x) {
        columns_[static_cast<size_t>(x)] =
            (2 * x + 1) * settings_.sourceWidth / (2 * settings_.width);
    }
    rows_.resize(static_cast<size_t>(settings_.height));
    for (int y = 0; y < settings_.height; ++y) {
        rows_[static_cast<size_t>(y)] =
            (2 * y + 1) * settings_.sourceHeight / (2 * settings_.height);
    }
}

GifWriter::~GifWriter() {
    workers_.reset();
    if (file_ != nullptr) std::fclose(file_);
}

void GifWriter::Write(const void* bytes, size_t size) {
    if (writeError_ != 0 || size == 0) return;
    if (std::fwrite(bytes, 1, size, file_) != size) writeError_ = errno ? errno : EIO;
}

std::string GifWriter::Error() const {
    return writeError_ != 0 ? std::strerror(writeError_) : "";
}

bool GifWriter::Open(const std::string& path, std::string& error) {
    errno = 0;
    file_ = OpenWorkFile(path);
    if (file_ == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    std::vector<uint8_t> header = {'G', 'I', 'F', '8', '9', 'a'};
    PutLe16(header, settings_.width);
    PutLe16(header, settings_.height);
    // A global table of 256 entries (8 bits of colour resolution), filled in at the end with
    // the colours the frames brought; background colour 0; square pixels.
    header.insert(header.end(), {0xF7, 0, 0});
    PutColours(header, {}, kTableEntries);
    // NETSCAPE2.0: played in a loop for ever (a loop count of 0).
    header.insert(header.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.',
                                 '0', 3, 1, 0, 0, 0});
    Write(header.data(), header.size());
    if (settings_.threads > 0) {
        workers_ = std::make_unique<OrderedWorkers<Job>>(settings_.threads,
                                                         [this](Job& job) { return Code(job); });
    }
    started_ = true;
    return writeError_ == 0;
}

bool GifWriter::Code(Job& job) {
    const int sw = settings_.sourceWidth;
    const int sh = settings_.sourceHeight;
    const uint8_t* now = job.rgb->data();
    const uint8_t* before = job.previous ? job.previous->data() : nullptr;
    auto pixel = [sw](const uint8_t* frame, int x, int y) {
        return frame +
               (static_cast<size_t>(y) * static_cast<size_t>(sw) + static_cast<size_t>(x)) * 3;
    };
    auto same = [](const uint8_t* a, const uint8_t* b) {
        return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    };

    // The rectangle that changed, in the frame's pixels (all of the first frame).
    int top = 0, bottom = sh - 1, left = 0, right = sw - 1;
    if (before != nullptr) {
        top = -1;
        left = sw;
        right = -1;
        const size_t rowBytes = static_cast<size_t>(sw) * 3;
        for (int y = 0; y < sh; ++y) {
            const uint8_t* a = pixel(now, 0, y);
            const uint8_t* b = pixel(before, 0, y);
            if (std::memcmp(a, b, rowBytes) == 0) continue;
            if (top < 0) top = y;
            bottom = y;
            int l = 0;
            while (l < left && same(a + l * 3, b + l * 3)) ++l;
            left = std::min(left, l);
            int r = sw - 1;
            while (r > right && same(a + r * 3, b + r * 3)) --r;
            right = std::max(right, r);
        }
    }
    // The same rectangle in the picture; a change no pixel of the picture shows is none.
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    auto inPicture = [&] {
        x0 = static_cast<int>(std::lower_bound(columns_.begin(), columns_.end(), left) -
                              columns_.begin());
        x1 = static_cast<int>(std::upper_bound(columns_.begin(), columns_.end(), right) -
                              columns_.begin()) -
             1;
        y0 = static_cast<int>(std::lower_bound(rows_.begin(), rows_.end(), top) - rows_.begin());
        y1 =
            static_cast<int>(std::upper_bound(rows_.begin(), rows_.end(), bottom) - rows_.begin()) -
            1;
        return x0 <= x1 && y0 <= y1;
    };
    bool changed = top >= 0 && inPicture();

    // The rectangle's pixels as colour numbers of its own palette, the unchanged ones marked.
    int rw = 0, rh = 0;
    size_t area = 0;
    std::vector<uint8_t> keep;
    std::vector<uint8_t> numbers;
    std::vector<uint32_t> palette;
    size_t kept = 0;
    bool exact = true;
    auto collect = [&](bool marked) {
        rw = right - left + 1;
        rh = bottom - top + 1;
        area = static_cast<size_t>(rw) * static_cast<size_t>(rh);
        keep.assign(area, 0);
        kept = 0;
        std::vector<uint8_t> colours(area * 3);
        const size_t rowBytes = static_cast<size_t>(rw) * 3;
        for (int y = top, i = 0; y <= bottom; ++y) {
            const uint8_t* a = pixel(now, left, y);
            std::memcpy(&colours[static_cast<size_t>(y - top) * rowBytes], a, rowBytes);
            if (!marked) continue;
            const uint8_t* b = pixel(before, left, y);
            for (int x = 0; x < rw; ++x, ++i) {
                const bool unchanged = same(a + x * 3, b + x * 3);
                keep[static_cast<size_t>(i)] = unchanged ? 1 : 0;
                kept += unchanged ? 1 : 0;
            }
        }
        exact = ToPaletted(colours, numbers, palette);
    };
    if (changed) collect(before != nullptr);

    // In frame order: a frame after one that showed colours not its own (it had more than 256)
    // is drawn whole; the colours go into the global table when they fit.
    std::array<uint8_t, 256> toTable{};
    bool global = true;
    {
        std::unique_lock<std::mutex> lock(tableMutex_);
        turnCv_.wait(lock, [&] { return turn_ == job.index; });
        if (approximatedBefore_ && before != nullptr) {
            top = left = 0;
            bottom = sh - 1;
            right = sw - 1;
            changed = inPicture();
            collect(false);
        }
        if (changed) {
            approximatedBefore_ = !exact;
            size_t missing = 0;
            for (uint32_t c : palette) missing += globalIndex_.count(c) == 0 ? 1 : 0;
            global = global_.size() + missing <= kTableEntries;
            for (size_t e = 0; global && e < palette.size(); ++e) {
                auto [at, added] =
                    globalIndex_.try_emplace(palette[e], static_cast<uint8_t>(global_.size()));
                if (added) global_.push_back(palette[e]);
                toTable[e] = at->second;
            }
        }
        ++turn_;
    }
    turnCv_.notify_all();
    if (!changed) return true;
    if (!exact) ++approximated_;
    // The unchanged pixels may be left transparent. That takes a colour number the frame does
    // not use, and shows them as they are only while the frame's colours are exact.
    const bool tryTransparent =
        settings_.transparency && kept > 0 && palette.size() < kTableEntries;
    Image image;
    image.x = x0;
    image.y = y0;
    image.width = x1 - x0 + 1;
    image.height = y1 - y0 + 1;
    int transparent = 0;
    if (global) {
        std::array<bool, 256> used{};
        for (size_t e = 0; e < palette.size(); ++e) used[toTable[e]] = true;
        while (transparent < 255 && used[static_cast<size_t>(transparent)]) ++transparent;
    } else {
        image.localTable = palette;
        for (size_t e = 0; e < palette.size(); ++e) toTable[e] = static_cast<uint8_t>(e);
        transparent = static_cast<int>(palette.size());
    }
    // The rectangle's colour numbers scaled to the picture, row by row (and with the unchanged
    // ones transparent).
    const size_t iw = static_cast<size_t>(image.width);
    std::vector<uint8_t> picture(iw * static_cast<size_t>(image.height));
    std::vector<uint8_t> hidden(tryTransparent ? picture.size() : 0);
    for (int y = y0; y <= y1; ++y) {
        const size_t rowAt = static_cast<size_t>(y - y0) * iw;
        const int from = rows_[static_cast<size_t>(y)];
        if (y > y0 && rows_[static_cast<size_t>(y - 1)] == from) {
            std::memcpy(&picture[rowAt], &picture[rowAt - iw], iw);
            if (tryTransparent) std::memcpy(&hidden[rowAt], &hidden[rowAt - iw], iw);
            continue;
        }
        const size_t fromAt = static_cast<size_t>(from - top) * static_cast<size_t>(rw);
        for (int x = x0; x <= x1; ++x) {
            const size_t at = fromAt + static_cast<size_t>(columns_[static_cast<size_t>(x)] - left);
            const uint8_t colour = toTable[numbers[at]];
            picture[rowAt + static_cast<size_t>(x - x0)] = colour;
            if (tryTransparent) {
                hidden[rowAt + static_cast<size_t>(x - x0)] =
                    keep[at] ? static_cast<uint8_t>(transparent) : colour;
            }
        }
    }
    int highest = 0;
    for (size_t e = 0; e < palette.size(); ++e) highest = std::max(highest, int{toTable[e]});
    auto codeSize = [](int highest) {
        return std::max(2, static_cast<int>(std::bit_width(static_cast<unsigned>(highest))));
    };
    // Transparency pays where it leaves far fewer runs of one colour: a few changes around
    // unchanged detail, not a picture that moved (where the unchanged pixels are those that
    // happen to match, and storing them keeps the rows alike). On the built-in show this picks
    // the shorter coding of the two for all but a handful of frames, at the cost of one.
    bool useTransparent = false;
    if (tryTransparent) {
        size_t runs = 0, hiddenRuns = 0;
        for (size_t i = 1; i < picture.size(); ++i) {
            runs += picture[i] != picture[i - 1] ? 1 : 0;
            hiddenRuns += hidden[i] != hidden[i - 1] ? 1 : 0;
        }
        useTransparent = runs * 2 >= hiddenRuns * 3;
    }
    if (useTransparent) {
        image.transparent = transparent;
        AppendGifImageData(hidden, codeSize(std::max(highest, transparent)), image.data);
    } else {
        AppendGifImageData(picture, codeSize(highest), image.data);
    }
    job.image = std::move(image);
    return true;
}

void GifWriter::WriteHeld() {
    if (!held_) return;
    const Image& image = *held_;
    std::vector<uint8_t> out;
    out.reserve(image.data.size() + 32 + image.localTable.size() * 3);
    // Graphic control: left in place for the next frame to draw over ("do not dispose"),
    // the delay, the transparent colour.
    out.insert(out.end(),
               {0x21, 0xF9, 4, static_cast<uint8_t>(1 << 2 | (image.transparent >= 0 ? 1 : 0))});
    PutLe16(out, heldDelay_);
    out.push_back(static_cast<uint8_t>(std::max(image.transparent, 0)));
    out.push_back(0);
    out.push_back(0x2C);
    PutLe16(out, image.x);
    PutLe16(out, image.y);
    PutLe16(out, image.width);
    PutLe16(out, image.height);
    if (image.localTable.empty()) {
        out.push_back(0);
    } else {
        const size_t entries = image.localTable.size() + (image.transparent >= 0 ? 1 : 0);
        const int bits = TableSizeBits(entries);
        out.push_back(static_cast<uint8_t>(0x80 | bits));
        PutColours(out, image.localTable, size_t{2} << bits);
    }
    out.insert(out.end(), image.data.begin(), image.data.end());
    Write(out.data(), out.size());
    ++images_;
    held_.reset();
}

void GifWriter::Take(Job& job) {
    if (job.image) {
        WriteHeld();
        held_ = std::move(job.image);
        heldDelay_ = 0;
    }
    for (int left = job.centiseconds; left > 0;) {
        if (heldDelay_ == kMostDelay) {
            // Longer than a delay can say: the picture goes on as an image of one transparent
            // pixel.
            WriteHeld();
            Image more;
            more.width = more.height = 1;
            more.transparent = 0;
            AppendGifImageData(std::array<uint8_t, 1>{0}, 2, more.data);
            held_ = std::move(more);
            heldDelay_ = 0;
        }
        const int step = std::min(left, kMostDelay - heldDelay_);
        heldDelay_ += step;
        left -= step;
    }
}

GifWriter::Frame GifWriter::Copy(std::span<const uint8_t> rgb) {
    // Buffers used again: a new one of 864,000 bytes for every frame costs its pages' faults.
    std::unique_ptr<std::vector<uint8_t>> buffer;
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        if (!pool_.empty()) {
            buffer = std::move(pool_.back());
            pool_.pop_back();
        }
    }
    if (!buffer) buffer = std::make_unique<std::vector<uint8_t>>();
    buffer->assign(rgb.begin(), rgb.end());
    return Frame(buffer.release(), [this](const std::vector<uint8_t>* done) {
        std::lock_guard<std::mutex> lock(poolMutex_);
        pool_.emplace_back(const_cast<std::vector<uint8_t>*>(done));
    });
}

bool GifWriter::Add(std::span<const uint8_t> rgb, int centiseconds) {
    if (writeError_ != 0 || !started_ || codingFailed_) return false;
    Job job;
    job.index = added_++;
    job.centiseconds = centiseconds;
    job.rgb = Copy(rgb);
    job.previous = last_;
    last_ = job.rgb;
    if (workers_) {
        workers_->Add(std::move(job), [this](Job& done) { Take(done); });
    } else if (Code(job)) {
        Take(job);
    } else {
        codingFailed_ = true;
        return false;
    }
    return writeError_ == 0;
}

bool GifWriter::Finish(std::string& error) {
    if (!started_ || file_ == nullptr) {
        error = "the GIF was not started";
        return false;
    }
    if (workers_) {
        workers_->Finish([this](Job& done) { Take(done); });
        cpuSeconds_ = workers_->CpuSeconds();
        workers_.reset();
    }
    started_ = false;
    last_.reset();
    WriteHeld();
    const uint8_t trailer = 0x3B;
    Write(&trailer, 1);
    // The global table, now that every frame has brought its colours.
    std::vector<uint8_t> table;
    PutColours(table, global_, kTableEntries);
    if (writeError_ == 0 && std::fflush(file_) != 0) writeError_ = errno;
    if (writeError_ == 0 && std::fseek(file_, kHeaderTableAt, SEEK_SET) != 0) writeError_ = errno;
    Write(table.data(), table.size());
    if (writeError_ == 0 && std::fflush(file_) != 0) writeError_ = errno;
    if (std::fclose(file_) != 0 && writeError_ == 0) writeError_ = errno;
    file_ = nullptr;
    if (writeError_ != 0) {
        error = std::strerror(writeError_);
        return false;
    }
    return true;
}

}  // namespace host
