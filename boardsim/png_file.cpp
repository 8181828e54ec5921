/*
 * Encodes pictures as 8-bit RGB PNG files and decodes PNG files into packed RGB rows. Both writers
 * hand a row-filling callback to one shared routine, which holds a single row at a time and sends
 * libpng's output to an OutputFile that is committed at the end. Reading goes through libpng's
 * simplified API instead, and decodes the whole picture at once. Failures come back as false or an
 * empty optional, with the reason in `error`.
 */
#include "png_file.h"

#include <png.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "output_file.h"

namespace boardsim {

namespace {

void write_bytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<OutputFile*>(png_get_io_ptr(png));
    if (!out->write(std::string_view(reinterpret_cast<const char*>(data), size)))
        png_error(png, "write failed");
}

// Passed because libpng replaces a null flush callback with its own, which would treat the
// OutputFile as a stdio FILE.
void flush_nothing(png_structp) {}

// Writes an RGB picture whose row `y` is put into `row` (width x 3 bytes) by `fill`.
bool write_rows(const std::string& path, int width, int height,
                const std::function<void(int y, std::uint8_t* row)>& fill, std::string& error)
{
    auto out = OutputFile::create(path, error);
    if (!out)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    // Allocated before setjmp, so that a longjmp out of libpng does not skip the vector's
    // construction or destructor.
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    // libpng reports errors by jumping back here, including the png_error raised in write_bytes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // A failed write says why when the file is closed.
        if (out->commit(error))
            error = "cannot encode " + path;
        return false;
    }
    png_set_write_fn(png, &*out, write_bytes, flush_nothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        fill(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out->commit(error);
}

// Larger than any screen of the board by far; a file claiming more is not a picture to compare.
constexpr png_uint_32 MAX_SIDE = 8192;

}  // namespace

bool write_png(const std::string& path, std::span<const std::uint16_t> pixels, int width, int height,
               std::string& error)
{
    return write_rows(
        path, width, height,
        [&](int y, std::uint8_t* row) {
            // `pixels` must hold width x height values without row padding: at width 240, x = 5 of
            // row 2 is pixel 485 and goes to bytes 15 to 17 of the row.
            for (int x = 0; x < width; ++x)
                rgb565_to_rgb888(pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)], row + std::size_t(x) * 3);
        },
        error);
}

bool write_png(const std::string& path, const RgbPicture& picture, std::string& error)
{
    const std::size_t stride = std::size_t(picture.width) * 3;
    return write_rows(
        path, picture.width, picture.height,
        [&](int y, std::uint8_t* row) {
            std::copy_n(picture.rgb.begin() + std::ptrdiff_t(std::size_t(y) * stride), stride, row);
        },
        error);
}

std::optional<RgbPicture> read_png(const std::string& path, std::string& error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    // Checked before the buffer is allocated, which bounds it to 8192 x 8192 x 3 bytes (192 MiB);
    // a side of exactly 8192 passes.
    if (image.width > MAX_SIDE || image.height > MAX_SIDE) {
        error = path + ": a picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " is too large";
        png_image_free(&image);
        return std::nullopt;
    }
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGB;
    RgbPicture picture{int(image.width), int(image.height), std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    const png_color black{0, 0, 0};
    // The stride of 0 means tightly packed rows. On success this call also releases libpng's
    // state, so only the failure paths free it.
    if (!png_image_finish_read(&image, &black, picture.rgb.data(), 0, nullptr)) {
        error = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

}  // namespace boardsim
