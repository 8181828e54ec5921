// picview on the simulated board: BMP files written by ImageMagick and by
// hand go into a file-store folder as PIC0____BMP, and the record, the
// screen and the whole of the program's memory are checked after the run.
//
// Every run must end in Reset with the same five calls, whatever the file
// holds, and leave the image's code and data, the bytes read into
// bmp_buffer and everything outside the two buffers as they should be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "elf32.h"
#include "tests/harness.h"
#include "tests/linked_image.h"
#include "tests/support/bmp.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t BMP_BUFFER_SIZE = 400000;
constexpr std::uint32_t IMAGE_BUFFER_SIZE = 262000;
const char* const CONVERT = "/usr/bin/convert";

using harness::bmp::Bgr;
using harness::bmp::get32;
using harness::bmp::make_bmp;
using harness::bmp::put32;
using harness::bmp::stride_of;

void run_command(const std::string& command)
{
    const auto c = harness::run_command(command + " 2>&1");
    ASSERT_EQ(c.status, 0) << command << "\n" << c.output;
}

// ImageMagick's own reading of a BMP file: top row first, R G B per pixel.
Bytes decode_with_imagemagick(const fs::path& bmp, const fs::path& work)
{
    const fs::path raw = work / "decoded.rgb";
    run_command(std::string(CONVERT) + " 'bmp:" + bmp.string() + "' -depth 8 'rgb:" + raw.string() + "'");
    return harness::must_read_bytes(raw);
}

std::uint16_t rgb565(unsigned r, unsigned g, unsigned b)
{
    return std::uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
}

// The record of a w x h picture whose colours come from `colour(x, y)`.
Bytes record_of(unsigned w, unsigned h, const std::function<std::uint16_t(unsigned, unsigned)>& colour)
{
    Bytes r{std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8)};
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const std::uint16_t c = colour(x, y);
            r.push_back(std::uint8_t(c >> 8));
            r.push_back(std::uint8_t(c));
        }
    return r;
}

Bytes record_from_rgb(unsigned w, unsigned h, const Bytes& rgb)
{
    return record_of(w, h, [&](unsigned x, unsigned y) {
        const std::size_t at = 3 * (std::size_t(y) * w + x);
        return rgb565(rgb[at], rgb[at + 1], rgb[at + 2]);
    });
}

// A hand-made pattern with every channel different and changing along both
// axes, so that a swapped channel, a skewed row or a shifted pixel shows.
Bgr pattern(unsigned x, unsigned y)
{
    return {std::uint8_t(x * 7 + y * 13 + 1), std::uint8_t((x * 31) ^ (y * 5)), std::uint8_t(x * 3 + y * 57 + 90)};
}

std::uint16_t pattern565(unsigned x, unsigned y)
{
    const Bgr p = pattern(x, y);
    return rgb565(p.r, p.g, p.b);
}

// Where the program keeps its buffers, from the linked image's symbols.
struct Layout {
    std::uint32_t bmp_buffer, image_buffer, file_size;
};

const Layout& layout()
{
    static const Layout l = [] {
        const harness::LinkedImage linked("picview");
        auto address = [&](const char* name) { return linked.address(name); };
        return Layout{address("bmp_buffer"), address("image_buffer"), address("file_size")};
    }();
    return l;
}

const boardsim::ProgramImage& picview_image()
{
    static const boardsim::ProgramImage image = harness::load_program("picview");
    return image;
}

std::span<const std::uint8_t> ram_at(const harness::Run& run, std::uint32_t addr, std::size_t length)
{
    return run.board->memory.ram().subspan(addr - boardsim::RAM_BASE, length);
}

bool all_zero(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Runs picview with `file` stored as PIC0____BMP and checks everything that
// must hold on every run, whatever the file: the five calls, Reset without a
// fault, the image's code and data unchanged, bmp_buffer holding the file's
// first bytes (at most the buffer's size) and zeros after them, file_size
// holding what File_Open returned, and no byte changed beyond the program's
// zero-initialised data. Returns the run; *image_buffer gets that buffer's bytes.
std::unique_ptr<harness::Run> run_picview(const Bytes& file, Bytes* image_buffer = nullptr)
{
    const harness::ScratchFolder dir("picview");
    EXPECT_TRUE(harness::write_bytes(dir.path() / "PIC0____BMP", file));
    auto run = harness::run_image("picview", 10'000'000, {}, dir.path().string());
    const Layout& l = layout();

    EXPECT_EQ(run->result.outcome, boardsim::Outcome::Reset) << run->result.message;
    const auto& calls = run->calls();
    EXPECT_EQ(calls.size(), 5u);
    if (calls.size() == 5) {
        EXPECT_EQ(calls[0].name, "File_Open");
        EXPECT_EQ(calls[0].text, "PIC0____BMP");
        EXPECT_EQ(calls[0].result, file.size());
        EXPECT_EQ(calls[1].name, "File_Read");
        EXPECT_EQ(calls[1].args,
                  (std::vector<std::uint32_t>{l.bmp_buffer, std::min<std::uint32_t>(std::uint32_t(file.size()),
                                                                                    BMP_BUFFER_SIZE)}));
        EXPECT_EQ(calls[2].name, "Put_Image");
        EXPECT_EQ(calls[2].args, (std::vector<std::uint32_t>{0, 0, l.image_buffer}));
        EXPECT_EQ(calls[3].name, "Delay");
        EXPECT_EQ(calls[3].args, std::vector<std::uint32_t>{3000});
        EXPECT_EQ(calls[4].name, "Reset");
    }

    const auto& image = picview_image();
    EXPECT_EQ(image.chunks.size(), 1u) << "picview is one loaded segment";
    std::uint32_t zi_start = 0, zi_end = 0;
    for (const auto& chunk : image.chunks) {
        auto now = ram_at(*run, chunk.addr, chunk.bytes.size());
        EXPECT_TRUE(std::equal(now.begin(), now.end(), chunk.bytes.begin()))
            << "the image's own bytes at " << std::hex << chunk.addr << " changed";
        zi_start = chunk.addr + std::uint32_t(chunk.bytes.size());
        zi_end = zi_start + chunk.zero_size;
    }

    const std::size_t read = std::min<std::size_t>(file.size(), BMP_BUFFER_SIZE);
    auto bmp = ram_at(*run, l.bmp_buffer, BMP_BUFFER_SIZE);
    EXPECT_TRUE(std::equal(bmp.begin(), bmp.begin() + std::ptrdiff_t(read), file.begin()))
        << "bmp_buffer does not hold the file's bytes";
    EXPECT_TRUE(all_zero(bmp.subspan(read))) << "bmp_buffer changed after the file's bytes";
    auto size_word = ram_at(*run, l.file_size, 4);
    EXPECT_EQ(get32(Bytes(size_word.begin(), size_word.end()), 0), file.size());

    // Every other byte of the zero-initialised data, and the memory after
    // it (the stack lies far above), is still zero: a write past either
    // buffer lands there or in the other buffer.
    for (std::uint32_t at = zi_start; at < zi_end; ++at) {
        const bool ours = (at >= l.bmp_buffer && at < l.bmp_buffer + BMP_BUFFER_SIZE) ||
                          (at >= l.image_buffer && at < l.image_buffer + IMAGE_BUFFER_SIZE) ||
                          (at >= l.file_size && at < l.file_size + 4);
        if (!ours && ram_at(*run, at, 1)[0] != 0) {
            ADD_FAILURE() << "zero-initialised byte at " << std::hex << at << " changed";
            break;
        }
    }
    EXPECT_TRUE(all_zero(ram_at(*run, zi_end, 4u << 20))) << "memory beyond the program's data changed";

    if (image_buffer) {
        auto record = ram_at(*run, l.image_buffer, IMAGE_BUFFER_SIZE);
        image_buffer->assign(record.begin(), record.end());
    }
    return run;
}

// image_buffer holds exactly `record`, then zeros to its end.
void expect_record(const Bytes& image_buffer, const Bytes& record)
{
    ASSERT_EQ(image_buffer.size(), IMAGE_BUFFER_SIZE);
    ASSERT_LE(record.size(), image_buffer.size());
    for (std::size_t i = 0; i < record.size(); ++i)
        ASSERT_EQ(image_buffer[i], record[i]) << "record byte " << i;
    EXPECT_TRUE(all_zero(std::span(image_buffer).subspan(record.size()))) << "bytes after the record";
}

// The screen shows the record at the origin and is black everywhere else.
void expect_screen(const harness::Run& run, const Bytes& record)
{
    const unsigned w = record[0] | record[1] << 8, h = record[2] | record[3] << 8;
    int wrong = 0;
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 480; ++x) {
            std::uint16_t want = 0;
            if (unsigned(x) < w && unsigned(y) < h) {
                const std::size_t at = 4 + 2 * (std::size_t(y) * w + unsigned(x));
                want = std::uint16_t(record[at] << 8 | record[at + 1]);
            }
            const std::uint16_t got = run.board->lcd.pixel(x, y);
            if (got != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", wanted " << want;
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ";
}

void expect_empty_record(const harness::Run& run, const Bytes& image_buffer)
{
    EXPECT_TRUE(all_zero(image_buffer)) << "image_buffer is not the empty record";
    expect_screen(run, Bytes{0, 0, 0, 0});
}

}  // namespace

namespace {

// A 24-bit picture of random colours written by ImageMagick in `format`
// (BMP3: the 40-byte information header; BMP: its 124-byte successor).
Bytes imagemagick_bmp(const fs::path& work, unsigned w, unsigned h, const std::string& format, int seed)
{
    const fs::path out = work / "picture.bmp";
    run_command(std::string(CONVERT) + " -seed " + std::to_string(seed) + " -size " + std::to_string(w) + "x" +
                std::to_string(h) + " 'xc:rgb(120,60,200)' +noise Random -type TrueColor '" + format +
                ":" + out.string() + "'");
    return harness::must_read_bytes(out);
}

fs::path sample_path()
{
    return fs::path(SOURCE_DIR) / "programs" / "picview" / "files" / "PIC0____BMP";
}

}  // namespace

TEST(PicviewSample, IsAFullScreenBottomUpFileWithNothingAfterItsPixels)
{
    const Bytes f = harness::must_read_bytes(sample_path());
    ASSERT_EQ(f.size(), 391734u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(get32(f, 2), 391734u);  // stated size: the true length
    EXPECT_EQ(get32(f, 10), 54u);     // pixels right after the two headers
    EXPECT_EQ(get32(f, 14), 40u);
    EXPECT_EQ(get32(f, 18), 480u);
    EXPECT_EQ(get32(f, 22), 272u);  // positive: bottom row first
    EXPECT_EQ(f[26] | f[27] << 8, 1);
    EXPECT_EQ(f[28] | f[29] << 8, 24);
    EXPECT_EQ(get32(f, 30), 0u);  // uncompressed
    EXPECT_EQ(54u + 272u * 1440u, f.size()) << "the pixel array is not the end of the file";
}

TEST(PicviewSample, FillsTheScreenAsImageMagickReadsIt)
{
    const harness::ScratchFolder work("picview");
    const Bytes rgb = decode_with_imagemagick(sample_path(), work.path());
    ASSERT_EQ(rgb.size(), 480u * 272u * 3u);
    const Bytes want = record_from_rgb(480, 272, rgb);
    Bytes image_buffer;
    auto run = run_picview(harness::must_read_bytes(sample_path()), &image_buffer);
    expect_record(image_buffer, want);
    expect_screen(*run, want);
}

TEST(Picview, ImageMagickPicturesShowPixelForPixel)
{
    struct Case {
        unsigned w, h;
        const char* format;
    };
    // Widths with 1, 2, 3 and 0 pad bytes a row, a single row, full height
    // and the full screen; then the longer information header.
    const Case cases[] = {
        {1, 7, "BMP3"},   {2, 5, "BMP3"}, {3, 3, "BMP3"},   {4, 2, "BMP3"},   {5, 9, "BMP3"},
        {101, 13, "BMP3"}, {333, 1, "BMP3"}, {7, 272, "BMP3"}, {480, 272, "BMP3"}, {5, 4, "BMP"},
        {480, 272, "BMP"},
    };
    int seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.w) + " x " + std::to_string(c.h));
        const harness::ScratchFolder work("picview");
        const Bytes bmp = imagemagick_bmp(work.path(), c.w, c.h, c.format, seed++);
        ASSERT_EQ(bmp[28], 24) << "ImageMagick did not write a 24-bit file";
        const Bytes rgb = decode_with_imagemagick(work.path() / "picture.bmp", work.path());
        ASSERT_EQ(rgb.size(), std::size_t(c.w) * c.h * 3);
        const Bytes want = record_from_rgb(c.w, c.h, rgb);
        Bytes image_buffer;
        auto run = run_picview(bmp, &image_buffer);
        expect_record(image_buffer, want);
        expect_screen(*run, want);
    }
}

TEST(Picview, ColoursAreReducedByDroppingLowBits)
{
    struct Case {
        Bgr in;
        std::uint8_t high, low;
    };
    const Case cases[] = {
        {{0xFF, 0xFF, 0xFF}, 0xFF, 0xFF}, {{0x00, 0x00, 0xFF}, 0xF8, 0x00}, {{0xFF, 0x00, 0x00}, 0x00, 0x1F},
        {{0x00, 0xFF, 0x00}, 0x07, 0xE0}, {{0x07, 0x03, 0x07}, 0x00, 0x00}, {{0x08, 0x04, 0x08}, 0x08, 0x21},
        // Just below the next step in every channel: no rounding up.
        {{0xF7, 0xFB, 0xF7}, 0xF7, 0xDE},
    };
    const unsigned n = std::size(cases);
    Bytes want{std::uint8_t(n), 0, 1, 0};
    for (const Case& c : cases)
        want.insert(want.end(), {c.high, c.low});
    Bytes image_buffer;
    auto run = run_picview(make_bmp(n, 1, [&](unsigned x, unsigned) { return cases[x].in; }), &image_buffer);
    expect_record(image_buffer, want);
    expect_screen(*run, want);
}

TEST(Picview, FilesOfOtherDepthsLeaveTheEmptyRecord)
{
    struct Case {
        const char* args;
        int bits;
    };
    const Case cases[] = {
        {"+noise Random -colors 200 -type Palette BMP3", 8},
        {"+noise Random -alpha set -channel A -evaluate set 50% +channel -type TrueColorAlpha BMP", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const harness::ScratchFolder work("picview");
        const fs::path out = work.path() / "picture.bmp";
        run_command(std::string(CONVERT) + " -seed 5 -size 16x16 'xc:rgb(120,60,200)' " + c.args + ":" +
                    out.string());
        const Bytes bmp = harness::must_read_bytes(out);
        ASSERT_EQ(bmp[28], c.bits) << "ImageMagick wrote another depth";
        Bytes image_buffer;
        auto run = run_picview(bmp, &image_buffer);
        expect_empty_record(*run, image_buffer);
    }
}

TEST(Picview, OnlyTheNamedHeaderBytesCount)
{
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        unsigned w, h;  // what the record says
    };
    const Case cases[] = {
        {"width field 65536 + 5, height field 3 x 65536 + 4",
         [](Bytes& f) {
             put32(f, 18, 65536 + 5);
             put32(f, 22, 3 * 65536 + 4);
         },
         5, 4},
        {"width field 65536: no columns", [](Bytes& f) { put32(f, 18, 65536); }, 0, 4},
        {"every other header byte is junk",
         [](Bytes& f) {
             for (std::size_t i = 0; i < 54; ++i)
                 if (i != 2 && i != 3 && i != 4 && i != 18 && i != 19 && i != 22 && i != 23 && i != 28)
                     f[i] = 0xEE;
         },
         5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bmp = make_bmp(5, 4, pattern);
        c.edit(bmp);
        const Bytes want = record_of(c.w, c.h, pattern565);
        Bytes image_buffer;
        auto run = run_picview(bmp, &image_buffer);
        expect_record(image_buffer, want);
        expect_screen(*run, want);
    }
}

TEST(Picview, TheStatedSizePlacesTheRows)
{
    const Bgr extra{0x10, 0x20, 0x30};
    const std::uint16_t extra565 = rgb565(extra.r, extra.g, extra.b);
    struct Case {
        const char* what;
        unsigned w;
        Bytes tail;
        std::int32_t size_change;  // added to the stated size
        std::function<std::uint16_t(unsigned, unsigned)> shown;
    };
    const unsigned W = 8, H = 5;  // 24-byte rows: no pad bytes
    const Case cases[] = {
        {"a row of white after the pixels", W, Bytes(3 * W, 0xFF), 0,
         [](unsigned x, unsigned y) { return y == 0 ? std::uint16_t(0xFFFF) : pattern565(x, y - 1); }},
        {"one pixel after the pixels", W, Bytes{extra.b, extra.g, extra.r}, 0,
         [&](unsigned x, unsigned y) {
             return x + 1 < W ? pattern565(x + 1, y) : y == 0 ? extra565 : pattern565(0, y - 1);
         }},
        {"bytes after the pixels that the stated size leaves out", 5, Bytes(1000, 0xFF), -1000, pattern565},
        {"a stated size one row past the end of the file", W, Bytes{}, 3 * W,
         [](unsigned x, unsigned y) { return y == 0 ? std::uint16_t(0) : pattern565(x, y - 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bmp = make_bmp(c.w, H, pattern, c.tail);
        put32(bmp, 2, std::uint32_t(std::int64_t(bmp.size()) + c.size_change));
        const Bytes want = record_of(c.w, H, c.shown);
        Bytes image_buffer;
        auto run = run_picview(bmp, &image_buffer);
        expect_record(image_buffer, want);
        expect_screen(*run, want);
    }
}

namespace {

// A picture whose pixel array ends the file at `length` bytes, with filler
// between the headers and the pixels; the header states the true length.
Bytes bmp_of_length(unsigned w, unsigned h, std::size_t length)
{
    Bytes f = make_bmp(w, h, pattern);
    const std::size_t filler = length - f.size();
    f.insert(f.begin() + 54, filler, 0x5A);
    put32(f, 2, std::uint32_t(f.size()));
    put32(f, 10, std::uint32_t(54 + filler));
    return f;
}

}  // namespace

TEST(Picview, PicturesUpToTheBuffersConvert)
{
    struct Case {
        const char* what;
        Bytes file;
        unsigned w, h;
    };
    Bytes after_the_buffer = make_bmp(480, 272, pattern);
    after_the_buffer.insert(after_the_buffer.end(), 1 << 20, 0xFF);
    put32(after_the_buffer, 2, 391734);
    const Case cases[] = {
        // 4 + 2 x 130998 bytes: the record fills image_buffer.
        {"130998 pixels", make_bmp(42, 3119, pattern), 42, 3119},
        {"a 400000-byte file", bmp_of_length(100, 50, BMP_BUFFER_SIZE), 100, 50},
        {"a file 1 MiB longer than its stated size", after_the_buffer, 480, 272},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes want = record_of(c.w, c.h, pattern565);
        Bytes image_buffer;
        auto run = run_picview(c.file, &image_buffer);
        expect_record(image_buffer, want);
        expect_screen(*run, want);
    }
}

TEST(Picview, HeadersBeyondTheBuffersGiveTheEmptyRecord)
{
    auto edited = [](Bytes f, const std::function<void(Bytes&)>& edit) {
        edit(f);
        return f;
    };
    // Stored top row first, as a negative height says.
    auto top_down = [](unsigned w, unsigned h) {
        Bytes f = make_bmp(w, h, [h](unsigned x, unsigned y) { return pattern(x, h - 1 - y); });
        put32(f, 22, std::uint32_t(-std::int32_t(h)));
        return f;
    };
    Bytes honest_oversize = make_bmp(480, 272, pattern, Bytes(20000, 0xFF));
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"131000 pixels", make_bmp(40, 3275, pattern)},
        {"a 400001-byte file", bmp_of_length(100, 50, BMP_BUFFER_SIZE + 1)},
        {"a 411734-byte file that says so", honest_oversize},
        {"a top-down full screen", top_down(480, 272)},
        // 65533 rows of one pixel fit the record but not the file.
        {"a top-down column", top_down(1, 3)},
        {"width and height 65535", edited(make_bmp(5, 4, pattern), [](Bytes& f) {
             put32(f, 18, 65535);
             put32(f, 22, 65535);
         })},
        {"a stated size one byte short of the rows",
         edited(make_bmp(5, 4, pattern), [](Bytes& f) { put32(f, 2, 4 * 16 - 1); })},
        {"a stated size of 0", edited(make_bmp(5, 4, pattern), [](Bytes& f) { put32(f, 2, 0); })},
        {"a stated size past the buffer", edited(make_bmp(5, 4, pattern), [](Bytes& f) { put32(f, 2, 0xFFFFFF); })},
        {"an empty file", Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image_buffer;
        auto run = run_picview(c.file, &image_buffer);
        expect_empty_record(*run, image_buffer);
    }
}
