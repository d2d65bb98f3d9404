#include "host/files/png.h"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "host/files/output_file.h"

namespace host {

namespace {

// libpng reports errors by longjmp; nothing here lives across it. `file` null: the bytes go
// through the write function already set on `png`.
bool Encode(png_structp png, png_infop info, std::FILE* file, int width, int height,
            const uint8_t* rgb, bool fast) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    if (file != nullptr) png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (fast) {
        png_set_compression_level(png, 1);
        png_set_filter(png, 0, PNG_FILTER_SUB);
    }
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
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
        info != nullptr && Encode(png, info, out.stream(), width, height, rgb.data(), fast);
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
        ok = Encode(png, info, nullptr, width, height, rgb.data(), fast);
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
