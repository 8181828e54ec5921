// The image packer on small linked fixtures: a good one packs, and input the
// image form cannot represent is refused with the section named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "elf32.h"
#include "pack.h"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = fs::path(SOURCE_DIR) / "tests/fixtures/packer";
const fs::path image_script = fs::path(SOURCE_DIR) / "runtime/image.ld";

// Assembles and links a fixture with the board's cross toolchain.
std::vector<std::uint8_t> link(const std::string& source, const fs::path& script = image_script)
{
    // Named by process: the sanitizer build's tests run at the same time.
    const fs::path out = fs::temp_directory_path() / ("packer_" + std::to_string(getpid()) + "_" + source + ".elf");
    const std::string cmd = "arm-none-eabi-gcc -marm -mcpu=arm920t -nostdlib -Wl,--no-warn-rwx-segments -T " +
                            script.string() + " " + (fixtures / source).string() + " -o " +
                            out.string();
    const bool linked = std::system(cmd.c_str()) == 0;
    std::vector<std::uint8_t> bytes;
    if (linked) {
        std::ifstream in(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove(out);
    return bytes;
}

TEST(Packer, PacksAGoodImage)
{
    const auto linked = link("good.S");
    ASSERT_FALSE(linked.empty());
    std::string error;
    auto image = imgpack::pack(linked, "good", error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->ro_size, 16u);  // three instructions and the literal
    EXPECT_EQ(image->rw_size, 4u);
    EXPECT_EQ(image->zi_size, 64u);
    ASSERT_EQ(image->flat.size(), 20u);
    EXPECT_EQ(elf32::read32(image->flat, 16), 0x12345678u);

    auto elf = elf32::File::parse(image->elf, error);
    ASSERT_TRUE(elf) << error;
    EXPECT_EQ(elf->segments()[0].memsz, 84u);
    EXPECT_EQ(elf->segments()[0].filesz, 20u);
    const auto* note = elf->section(".note");
    ASSERT_TRUE(note);
    const auto desc = elf->contents(*note).subspan(12 + 12);  // header and padded owner name
    EXPECT_EQ(elf32::read32(desc, 0), 16u);
    EXPECT_EQ(elf32::read32(desc, 4), 4u);
    EXPECT_EQ(elf32::read32(desc, 8), 64u);
    const auto comment = elf->contents(*elf->section(".comment"));
    EXPECT_EQ(std::string(comment.begin(), comment.begin() + 17), "board image good\0"s.substr(0, 17));
}

struct Refusal {
    const char* source;
    const char* script;  // nullptr: the board's own linker script
    const char* message;
};

class PackerRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(PackerRefuses, NamesWhatItCannotRepresent)
{
    const auto& p = GetParam();
    const auto linked = p.script ? link(p.source, fixtures / p.script) : link(p.source);
    ASSERT_FALSE(linked.empty());
    std::string error;
    EXPECT_FALSE(imgpack::pack(linked, "bad", error));
    EXPECT_NE(error.find(p.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PackerRefuses,
    ::testing::Values(Refusal{"extra_section.S", nullptr, "section .mystuff is allocated"},
                      Refusal{"thumb.S", nullptr, "Thumb"},
                      Refusal{"good.S", "gap.ld", "section ER_RW does not start where"},
                      Refusal{"short_ro.S", "unpadded.ld", "section ER_RO is not 4-aligned"}));

TEST(Packer, RefusesWhatIsNotALinkedArmExecutable)
{
    std::string error;
    const std::vector<std::uint8_t> junk(100, 0x41);
    EXPECT_FALSE(imgpack::pack(junk, "junk", error));
    EXPECT_NE(error.find("not an ELF"), std::string::npos) << error;

    auto linked = link("good.S");
    ASSERT_FALSE(linked.empty());
    linked[16] = 1;  // ET_REL
    EXPECT_FALSE(imgpack::pack(linked, "rel", error));
    EXPECT_NE(error.find("not a linked executable"), std::string::npos) << error;

    linked.resize(60);
    EXPECT_FALSE(imgpack::pack(linked, "cut", error));
}

}  // namespace
