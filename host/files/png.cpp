#include "host/files/png.h"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "host/files/output_file.h"
#include "host/record/gif_writer.h"

namespace host {

namespace {

// A frame in the fast setting as colour numbers when it holds at most 256 colours (a text
// mode's frames hold 16 or fewer): packed to the fewest bits a pixel that hold them (4 for 16
// colours), a sixth of the RGB bytes for zlib to go through, with no row filter. With the
// built-in show's frames that costs 0.86 ms a frame against 2.12 ms for RGB with each row
// filtered against its left, at a third of the size (4.0 KB against 11.8 KB), both at zlib's
// fastest level. A frame of more colours is written as RGB, filtered so.
struct Paletted {
    bool use = false;
    int depth = 8;
    std::vector<png_color> colours;
    std::vector<uint8_t> rows;  // packed, rows from the top
    size_t rowBytes = 0;
};

const Paletted kRgb;  // the RGB bytes as they are

// The rows of `rgb` as colour numbers, in buffers kept by each thread from frame to frame (a
// new buffer a frame is new pages of memory, each faulted in).
const Paletted& ToPalettedRows(int width, int height, const uint8_t* rgb) {
    thread_local Paletted p;
    thread_local std::vector<uint8_t> indices;
    thread_local std::vector<uint32_t> palette;
    p.use = false;
    p.colours.clear();
    const size_t pixels = static_cast<size_t>(width) * height;
    if (!ToPaletted({rgb, pixels * 3}, indices, palette)) return p;
    p.use = true;
    p.depth = palette.size() <= 2 ? 1 : palette.size() <= 4 ? 2 : palette.size() <= 16 ? 4 : 8;
    for (const uint32_t c : palette) {
        p.colours.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8),
                             static_cast<png_byte>(c)});
    }
    if (p.depth == 8) {
        p.rows.assign(indices.begin(), indices.end());
        p.rowBytes = static_cast<size_t>(width);
        return p;
    }
    // Pixels packed from the most significant bits of each byte, a row's last byte padded
    // with zero bits; each depth with its own shifts.
    const int perByte = 8 / p.depth;
    p.rowBytes = (static_cast<size_t>(width) + perByte - 1) / perByte;
    p.rows.resize(p.rowBytes * static_cast<size_t>(height));
    auto pack = [&]<int kDepth>() {
        constexpr int kPerByte = 8 / kDepth;
        for (int y = 0; y < height; ++y) {
            const uint8_t* from = &indices[static_cast<size_t>(y) * width];
            uint8_t* to = &p.rows[static_cast<size_t>(y) * p.rowBytes];
            const int whole = width / kPerByte;
            for (int i = 0; i < whole; ++i, from += kPerByte) {
                unsigned byte = 0;
                for (int k = 0; k < kPerByte; ++k) byte = byte << kDepth | from[k];
                to[i] = static_cast<uint8_t>(byte);
            }
            if (const int rest = width - whole * kPerByte; rest > 0) {
                unsigned byte = 0;
                for (int k = 0; k < kPerByte; ++k) byte = byte << kDepth | (k < rest ? from[k] : 0);
                to[whole] = static_cast<uint8_t>(byte);
            }
        }
    };
    if (p.depth == 4) {
        pack.operator()<4>();
    } else if (p.depth == 2) {
        pack.operator()<2>();
    } else {
        pack.operator()<1>();
    }
    return p;
}

// libpng reports errors by longjmp; nothing here lives across it. `file` null: the bytes go
// through the write function already set on `png`.
bool Encode(png_structp png, png_infop info, std::FILE* file, int width, int height,
            const uint8_t* rgb, const Paletted& paletted, bool fast) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    if (file != nullptr) png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 paletted.use ? paletted.depth : 8,
                 paletted.use ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (paletted.use) {
        png_set_PLTE(png, info, paletted.colours.data(), static_cast<int>(paletted.colours.size()));
        png_set_compression_level(png, 1);
        png_set_filter(png, 0, PNG_FILTER_NONE);
    } else if (fast) {
        png_set_compression_level(png, 1);
        png_set_filter(png, 0, PNG_FILTER_SUB);
    }
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, paletted.use ? &paletted.rows[static_cast<size_t>(y) * paletted.rowBytes]
                                        : rgb + static_cast<size_t>(y) * width * 3);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, std::span<const uint8_t> rgb,
              std::string& error, bool fast) {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height * 3) {
        error = "internal: a frame of the wrong size for '" + path + "'";
        return false;
    }
    OutputFile out;
    if (!out.Open(path, error)) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const bool ok =
        info != nullptr && Encode(png, info, out.stream(), width, height, rgb.data(),
                                  fast ? ToPalettedRows(width, height, rgb.data()) : kRgb, fast);
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    if (!ok && std::ferror(out.stream()) == 0) {  // a failed write is told by Commit
        error = "cannot write '" + path + "': the PNG could not be encoded";
        return false;
    }
    return out.Commit(error);
}

bool EncodePng(int width, int height, std::span<const uint8_t> rgb, std::vector<uint8_t>& out,
               bool fast) {
    out.clear();
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height * 3) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    if (ok) {
        png_set_write_fn(
            png, &out,
            [](png_structp p, png_bytep bytes, png_size_t size) {
                auto* to = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
                to->insert(to->end(), bytes, bytes + size);
            },
            [](png_structp) {});
        ok = Encode(png, info, nullptr, width, height, rgb.data(),
                    fast ? ToPalettedRows(width, height, rgb.data()) : kRgb, fast);
    }
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    return ok;
}

bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb,
             std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        error = "cannot read '" + path + "': " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        error = "cannot read '" + path + "': " + image.message;
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

}  // namespace host
