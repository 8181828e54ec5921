// The image loader: real images load as the packer wrote them; truncated,
// foreign and misplaced images are refused with a clear message, on their
// own and through the command line, and never crash the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include <unistd.h>

#include "elf32.h"
#include "image.h"
#include "memory_map.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

// The name carries its own extension, because the tests load both the .elf and the .bin form of
// one program.
std::string images(const std::string& name)
{
    return std::string(IMAGES_DIR) + "/" + name;
}

// Overwrites four bytes in place, lowest byte first, as a little-endian ELF file stores them:
// put32(b, 24, 0x20000100) leaves 00 01 00 20 at offsets 24 to 27. The index is not checked, so b
// must already reach at + 3.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Touches exactly two bytes, so a 16-bit header field can be changed without spilling into the
// next one: the count at 44 leaves the field at 46 as it was.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

// Checks the loader against two independent sources: the size fields read straight from the ELF
// file, and the flat .bin of the same program.
TEST(ImageLoader, PackedImageLoadsItsSegmentAndItsZeroInitialisedSize)
{
    for (const char* name : {"keyirq", "tracer", "talkgrid"}) {
        std::string error;
        auto image = boardsim::load_image_file(images(std::string(name) + ".elf"), error);
        ASSERT_TRUE(image) << name << ": " << error;
        const auto file = harness::read_bytes(images(std::string(name) + ".elf"));
        // Offset 28 of the ELF header holds the file offset of the program headers. Within such a
        // 32-byte entry, 16 is the size in the file and 20 the size in memory. Only the first
        // entry is read, so the check relies on it being the loadable one.
        const std::uint32_t phoff = elf32::read32(file, 28);
        const std::uint32_t filesz = elf32::read32(file, phoff + 16);
        const std::uint32_t memsz = elf32::read32(file, phoff + 20);
        EXPECT_EQ(image->entry, boardsim::RAM_BASE);
        // An assertion that stops the test, because the lines below index chunks[0].
        ASSERT_EQ(image->chunks.size(), 1u) << name;
        EXPECT_EQ(image->chunks[0].addr, boardsim::RAM_BASE);
        // The segment's bytes are the flat form.
        EXPECT_EQ(image->chunks[0].bytes, harness::read_bytes(images(std::string(name) + ".bin"))) << name;
        EXPECT_EQ(image->chunks[0].bytes.size(), filesz);
        // The zero-initialised tail is kept as a count and not as bytes, so bytes.size() plus
        // zero_size gives the segment's full size in memory.
        EXPECT_EQ(image->chunks[0].zero_size, memsz - filesz);

        // The flat form has no header to tell how much zeroed memory follows, so its bytes match
        // the ELF's but its zero_size is 0.
        auto flat = boardsim::load_image_file(images(std::string(name) + ".bin"), error);
        ASSERT_TRUE(flat) << error;
        ASSERT_EQ(flat->chunks.size(), 1u);
        EXPECT_EQ(flat->chunks[0].bytes, image->chunks[0].bytes);
        EXPECT_EQ(flat->chunks[0].zero_size, 0u);
    }
}

// Each case spoils one thing in a good image and expects the message for that thing, so the order
// of the loader's checks matters where an edit could trip more than one.
TEST(ImageLoader, DamagedOrForeignImagesAreRefusedWithTheReason)
{
    const auto good = harness::read_bytes(images("keyirq.elf"));
    // Makes sure the resize calls below shorten the image. On a file under 60 bytes, resize(60)
    // would pad it with zeros instead of cutting it.
    ASSERT_GT(good.size(), 200u);
    const std::size_t ph = elf32::read32(good, 28);
    using Edit = std::function<void(std::vector<std::uint8_t>&)>;
    struct Case {
        const char* what;
        Edit edit;
        // The start of the expected message, not necessarily the whole of it.
        const char* message;
    };
    // Header offsets used here: 4 is the class, 5 the byte order, 16 the file type, 18 the
    // machine, 24 the entry, 32 the section table, 42 and 44 the size and number of program
    // headers. From ph: 0 is the type, 4 the file offset, 8 the address, 20 the memory size. A
    // memory size of 0x3FF0001 ends at 0x23FF0001, one byte too far; 0xFFFFFFFF would end at
    // 0x1FFFFFFF in 32-bit arithmetic and seem to fit.
    const Case cases[] = {
        {"only the magic", [](auto& b) { b.resize(4); }, "file too short for an ELF header"},
        {"cut inside the header", [](auto& b) { b.resize(51); }, "file too short for an ELF header"},
        {"cut after the header", [](auto& b) { b.resize(60); }, "program header table outside the file (truncated image?)"},
        {"cut before the tables", [&](auto& b) { b.resize(ph + 8); }, "program header table outside the file (truncated image?)"},
        {"64-bit", [](auto& b) { b[4] = 2; }, "not a 32-bit little-endian ELF file"},
        {"big-endian", [](auto& b) { b[5] = 2; }, "not a 32-bit little-endian ELF file"},
        {"x86", [](auto& b) { put16(b, 18, 3); }, "not an ARM ELF file"},
        {"relocatable object", [](auto& b) { put16(b, 16, 1); }, "ELF file is not an executable"},
        {"entry elsewhere", [](auto& b) { put32(b, 24, 0x20000100); }, "entry 0x20000100 is not the image base 0x20000000"},
        {"program headers of another size", [](auto& b) { put16(b, 42, 56); }, "program header table outside the file"},
        {"a million program headers", [](auto& b) { put16(b, 44, 0xFFFF); }, "program header table outside the file"},
        {"no loadable segment", [&](auto& b) { put32(b, ph, 0); }, "ELF file has no loadable segment"},
        {"segment bytes past the end", [&](auto& b) { put32(b, ph + 4, 0xFFFFFF00); }, "segment runs past the end of the file (truncated image?)"},
        {"file size above memory size", [&](auto& b) { put32(b, ph + 20, 4); }, "segment's file size exceeds its memory size"},
        {"segment below RAM", [&](auto& b) { put32(b, ph + 8, 0x1FFFFFFC); }, "segment at 0x1ffffffc of 0xcbc bytes lies outside the program's RAM (0x20000000-0x23feffff)"},
        {"segment in the frame buffer", [&](auto& b) { put32(b, ph + 8, 0x3F600000); }, "segment at 0x3f600000"},
        {"zero data over the interrupt stack", [&](auto& b) { put32(b, ph + 20, 0x3FF0001); }, "segment at 0x20000000 of 0x3ff0001 bytes lies outside"},
        {"memory size wrapping the address space", [&](auto& b) { put32(b, ph + 20, 0xFFFFFFFF); }, "segment at 0x20000000 of 0xffffffff bytes lies outside"},
        {"section table outside the file", [](auto& b) { put32(b, 32, 0x7FFFFFF0); }, "section header table outside the file (truncated image?)"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that edits do not pile up.
        auto bytes = good;
        c.edit(bytes);
        std::string error;
        EXPECT_FALSE(boardsim::parse_image(bytes, error)) << c.what;
        // rfind with position 0 matches only at the start of the string, which makes this a prefix
        // test.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.what << "\n  gave: " << error;
    }
}

// A real image whose program headers are replaced by `count` loadable
// segments at the RAM base, each filling `memsz` bytes with zeros.
std::vector<std::uint8_t> with_segments(std::vector<std::uint8_t> b, std::size_t count, std::uint32_t memsz)
{
    // The new table goes after the old end of the file, so no existing byte moves and the other
    // offsets in the header stay valid.
    const std::size_t table = b.size();
    put32(b, 28, std::uint32_t(table));
    put16(b, 44, std::uint16_t(count));
    // Must come before the writes below, since put32 does not grow the vector. The whole table
    // really is in the file, even for 65535 entries (2097120 bytes), so a refusal cannot be blamed
    // on truncation.
    b.resize(table + 32 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = table + 32 * i;
        // In order: type 1 (loadable), file offset, virtual and physical address, file size,
        // memory size, flags (read and write), alignment. A file size of 0 means that no segment
        // can run past the end of the file.
        const std::uint32_t fields[8] = {1, 0, boardsim::RAM_BASE, boardsim::RAM_BASE, 0, memsz, 6, 4};
        for (std::size_t f = 0; f < 8; ++f)
            put32(b, at + 4 * f, fields[f]);
    }
    return b;
}

// Every segment starts at the RAM base and fits there alone, so the refusals come from the limits
// on the number of segments and on the sum of their sizes. Overlapping segments still add up.
TEST(ImageLoader, SegmentsAreHeldInNumberAndInWhatTheyFillInAll)
{
    const auto good = harness::read_bytes(images("keyirq.elf"));
    // 0x3FF0000 bytes. Two halves fill it exactly; one byte more in each half brings the sum to
    // two bytes over.
    const std::uint32_t ram = boardsim::STACK_TOP - boardsim::RAM_BASE;
    struct Case {
        const char* what;
        std::size_t count;
        std::uint32_t memsz;
        const char* message;  // nullptr: loads
    };
    const Case cases[] = {
        {"as many segments as allowed", boardsim::MAX_SEGMENTS, 4096, nullptr},
        {"one segment more", boardsim::MAX_SEGMENTS + 1, 4096, "more than 64 loadable segments"},
        {"65535 segments", 0xFFFF, 0, "more than 64 loadable segments"},
        {"filling the RAM exactly", 2, ram / 2, nullptr},
        {"filling one byte more", 2, ram / 2 + 1, "segments fill more than the program's RAM"},
        {"each filling most of the RAM", 40, ram - 4096, "segments fill more than the program's RAM"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto image = boardsim::parse_image(with_segments(good, c.count, c.memsz), error);
        if (!c.message) {
            ASSERT_TRUE(image) << c.what << ": " << error;
            // Overlapping segments without file bytes are neither merged nor dropped.
            EXPECT_EQ(image->chunks.size(), c.count) << c.what;
            continue;
        }
        EXPECT_FALSE(image) << c.what;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.what << "\n  gave: " << error;
    }
}

TEST(ImageLoader, FlatImagesMustHoldSomethingAndFitTheProgramsRam)
{
    std::string error;
    EXPECT_FALSE(boardsim::parse_image({}, error));
    EXPECT_EQ(error, "empty image");
    // The largest flat image that fits, 67043328 bytes. Being all zeros, it does not start with
    // the ELF magic.
    std::vector<std::uint8_t> fits(boardsim::STACK_TOP - boardsim::RAM_BASE, 0);
    EXPECT_TRUE(boardsim::parse_image(fits, error)) << error;
    fits.push_back(0);
    EXPECT_FALSE(boardsim::parse_image(fits, error));
    EXPECT_EQ(error, "flat image of 67043329 bytes does not fit the program's RAM (0x20000000-0x23feffff)");
}

// Every cut of a real image and every byte of its headers flipped: each
// parse ends with an image or a message (the sanitizers catch a read out of
// bounds), and an accepted image always lies in RAM.
TEST(ImageLoader, EveryTruncationAndHeaderByteFlipEndsCleanly)
{
    const auto good = harness::read_bytes(images("tracer.elf"));
    // Allows both endings, since a changed byte need not matter to the loader. What it forbids is
    // a refusal without a message or a chunk outside RAM.
    auto check = [](const std::vector<std::uint8_t>& bytes, const std::string& what) {
        std::string error;
        auto image = boardsim::parse_image(bytes, error);
        if (!image) {
            EXPECT_FALSE(error.empty()) << what;
            return;
        }
        for (const auto& c : image->chunks) {
            EXPECT_GE(c.addr, boardsim::RAM_BASE) << what;
            // Summed in 64 bits so that a wrap cannot hide: 0x20000000 + 0xFFFFFFFF gives
            // 0x11FFFFFFF here, but 0x1FFFFFFF in 32 bits.
            EXPECT_LE(std::uint64_t(c.addr) + c.bytes.size() + c.zero_size, boardsim::STACK_TOP) << what;
        }
    };
    // Runs from the empty file up to one byte short of the whole.
    for (std::size_t n = 0; n < good.size(); ++n)
        check({good.begin(), good.begin() + std::ptrdiff_t(n)}, "cut at " + std::to_string(n));
    const std::size_t ph = elf32::read32(good, 28);
    std::vector<std::size_t> header_bytes;
    // The ELF header is 52 bytes and one program header 32, which makes 84 positions with three
    // flips each.
    for (std::size_t i = 0; i < 52; ++i)
        header_bytes.push_back(i);
    for (std::size_t i = ph; i < ph + 32; ++i)
        header_bytes.push_back(i);
    // The masks change the lowest bit, the highest bit and all bits. None is zero, so each parse
    // sees a byte that differs from the original.
    for (std::size_t at : header_bytes)
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            auto bytes = good;
            bytes[at] ^= flip;
            check(bytes, "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
        }
}

TEST(ImageLoader, AFileThatCannotBeReadIsNamedOnceWithTheReason)
{
    const harness::ScratchFolder scratch("unreadable");
    const std::string dir = scratch.string();
    const std::string file = dir + "/keyirq.elf";
    std::filesystem::copy_file(images("keyirq.elf"), file);
    // The links name each other with relative targets, so they resolve within the scratch folder
    // and never reach a file.
    std::filesystem::create_symlink("loop_b.elf", dir + "/loop_a.elf");
    std::filesystem::create_symlink("loop_a.elf", dir + "/loop_b.elf");
    const std::string locked = dir + "/locked.elf";
    std::filesystem::copy_file(file, locked);
    // Done after the copy, which needs to write the file.
    std::filesystem::permissions(locked, std::filesystem::perms::none);

    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"a folder", IMAGES_DIR, "is a folder, not an image file"},
        {"a folder, with a slash", dir + "/", "is a folder, not an image file"},
        {"missing", dir + "/nope.elf", "no such file"},
        {"in a missing folder", dir + "/nowhere/nope.elf", "no such file"},
        {"under a file", file + "/x.elf", "cannot read: Not a directory"},
        {"a loop of links", dir + "/loop_a.elf", "cannot read: Too many levels of symbolic links"},
    };
    // Root reads a file whatever its mode, so only another user can see this
    // case; its message comes from the same errno path as the two above.
    if (::geteuid() != 0)
        cases.push_back({"no permission", locked, "cannot read: Permission denied"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(boardsim::load_image_file(c.path, error));
        // The loader's own message leaves the path out. The command line puts it in front, so
        // comparing its whole output below shows that the path appears once.
        EXPECT_EQ(error, c.reason);
        const auto e = harness::run_boardsim({"run", c.path}, scratch);
        EXPECT_EQ(e.status, 2) << e.err;
        EXPECT_EQ(e.err, "boardsim: " + c.path + ": " + c.reason + "\n");
        EXPECT_EQ(e.out, "");
    }
}

TEST(ImageLoader, CommandLineReportsABadImageAndExitsWithStatus2)
{
    const auto good = harness::read_bytes(images("keyirq.elf"));
    const harness::ScratchFolder dir("cut_keyirq");
    const std::string path = (dir / "cut_keyirq.elf").string();
    // 100 bytes keep the whole 52-byte ELF header but not all of the program header table, so the
    // failure comes from the table.
    ASSERT_TRUE(harness::write_bytes(path, std::span(good).first(100)));
    const auto e = harness::run_boardsim({"run", path}, dir);
    EXPECT_EQ(e.status, 2) << e.err;
    EXPECT_NE(e.err.find("boardsim: " + path + ": program header table outside the file (truncated image?)"),
              std::string::npos)
        << e.err;
}

}  // namespace
