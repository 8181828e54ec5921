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
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = fs::path(SOURCE_DIR) / "tests/fixtures/packer";
const fs::path image_script = fs::path(SOURCE_DIR) / "runtime/image.ld";

// Assembles and links a fixture with the board's cross toolchain.
std::vector<std::uint8_t> link(const std::string& source, const fs::path& script = image_script)
{
    // The linked file lives in a scratch folder named after its source, so its bytes are read into
    // the returned vector while the folder object is still in scope.
    const harness::ScratchFolder dir("packer_" + source);
    const fs::path out = dir / "linked.elf";
    // No startup code or library is linked in, so the sizes the tests expect come from the fixture
    // and the linker script alone. Standard error joins the output so that a failed build shows
    // the tool's message.
    const auto c =
        harness::run_command("arm-none-eabi-gcc -marm -mcpu=arm920t -nostdlib -Wl,--no-warn-rwx-segments -T " +
                             harness::quoted(script) + " " + harness::quoted(fixtures / source) + " -o " +
                             harness::quoted(out) + " 2>&1");
    // A fatal assertion cannot be used in a function that returns a value. A failed build is
    // recorded here and gives an empty vector, which callers must check before packing.
    EXPECT_EQ(c.status, 0) << c.output;
    return c.status == 0 ? harness::read_bytes(out) : std::vector<std::uint8_t>{};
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
    // The flat image holds the 16 read-only bytes and then the 4 read-write bytes. The 64
    // zero-initialised bytes take no room in it, and the read-write word starts at offset 16.
    ASSERT_EQ(image->flat.size(), 20u);
    EXPECT_EQ(elf32::read32(image->flat, 16), 0x12345678u);

    auto elf = elf32::File::parse(image->elf, error);
    ASSERT_TRUE(elf) << error;
    // In memory the segment also covers the zero-initialised data: 16 + 4 + 64 = 84 bytes, against
    // 16 + 4 = 20 in the file.
    EXPECT_EQ(elf->segments()[0].memsz, 84u);
    EXPECT_EQ(elf->segments()[0].filesz, 20u);
    const auto* note = elf->section(".note");
    ASSERT_TRUE(note);
    const auto desc = elf->contents(*note).subspan(12 + 12);  // header and padded owner name
    EXPECT_EQ(elf32::read32(desc, 0), 16u);
    EXPECT_EQ(elf32::read32(desc, 4), 4u);
    EXPECT_EQ(elf32::read32(desc, 8), 64u);
    const auto comment = elf->contents(*elf->section(".comment"));
    // The text is 16 characters and its NUL makes 17. The s suffix keeps that embedded NUL in the
    // expected string, so the terminator is compared too.
    EXPECT_EQ(std::string(comment.begin(), comment.begin() + 17), "board image good\0"s.substr(0, 17));
}

struct Refusal {
    const char* source;
    const char* script;  // nullptr: the board's own linker script
    const char* message;
};

// Parameters carry only names and the expected text. Linking happens in the test body, so a
// fixture that fails to build fails its own case.
class PackerRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(PackerRefuses, NamesWhatItCannotRepresent)
{
    const auto& p = GetParam();
    const auto linked = p.script ? link(p.source, fixtures / p.script) : link(p.source);
    ASSERT_FALSE(linked.empty());
    std::string error;
    // The message is matched as a substring, so each case pins the reason for the refusal and not
    // just the refusal.
    EXPECT_FALSE(imgpack::pack(linked, "bad", error));
    EXPECT_NE(error.find(p.message), std::string::npos) << error;
}

// The gap.ld case reuses the source that packs under the board's script, so only the layout can
// cause its refusal.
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
    // Byte 16 is the low byte of the little-endian e_type field. Changing it from 2 (ET_EXEC) to 1
    // leaves the rest of a file that packs as it was, so the file type alone is tested.
    linked[16] = 1;  // ET_REL
    EXPECT_FALSE(imgpack::pack(linked, "rel", error));
    EXPECT_NE(error.find("not a linked executable"), std::string::npos) << error;

    linked.resize(60);
    EXPECT_FALSE(imgpack::pack(linked, "cut", error));
}

}  // namespace
