// Every board image, checked field by field: one loadable segment at file
// offset 0x34 holding ER_RO then ER_RW for 0x20000000, ER_ZI only in the
// memory size, the note and comment sections and the header tables after
// the segment, no symbol table; the flat form equal to the segment's bytes;
// the entry form of each program; ARM code only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "elf32.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> all_images()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(IMAGES_DIR)) {
        const std::string file = entry.path().filename().string();
        if (file.ends_with(".elf") && !file.ends_with(".debug.elf"))
            names.push_back(file.substr(0, file.size() - 4));
    }
    std::sort(names.begin(), names.end());
    return names;
}

constexpr std::uint32_t BASE = 0x20000000;

struct Layout {
    bool start_first;
    bool has_rw;
};

// How each program of the suite is laid out.
const std::map<std::string, Layout> programs = {
    {"salute", {false, false}},  {"fontbox", {false, true}}, {"bigtype", {false, true}},
    {"picview", {false, true}},  {"scroller", {false, true}}, {"talkgrid", {true, true}},
    {"slider", {true, false}},   {"keyirq", {true, false}},  {"tracer", {true, true}},
};

class ImageLayout : public ::testing::TestWithParam<std::string> {};

TEST_P(ImageLayout, IsExactlyTheBoardsImageForm)
{
    const std::string name = GetParam();
    const auto bytes = harness::read_bytes(fs::path(IMAGES_DIR) / (name + ".elf"));
    std::string error;
    auto elf = elf32::File::parse(bytes, error);
    ASSERT_TRUE(elf) << error;

    // ELF header.
    const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(ident, ident + 16, bytes.begin()));
    const auto& h = elf->header();
    EXPECT_EQ(h.type, elf32::ET_EXEC);
    EXPECT_EQ(h.machine, elf32::EM_ARM);
    EXPECT_EQ(h.entry, BASE);
    ASSERT_EQ(h.phnum, 1);

    // The one segment.
    const auto& seg = elf->segments()[0];
    EXPECT_EQ(seg.type, elf32::PT_LOAD);
    EXPECT_EQ(seg.offset, 0x34u);
    EXPECT_EQ(seg.vaddr, BASE);
    EXPECT_EQ(seg.paddr, BASE);
    EXPECT_EQ(seg.flags, elf32::PF_R | elf32::PF_W | elf32::PF_X);
    EXPECT_EQ(seg.align, 4u);

    // Sections: null, ER_RO, [ER_RW], ER_ZI, .note, .comment, .shstrtab.
    std::vector<std::string> names;
    for (const auto& s : elf->sections())
        names.push_back(s.name);
    const auto* ro = elf->section("ER_RO");
    const auto* rw = elf->section("ER_RW");
    const auto* zi = elf->section("ER_ZI");
    ASSERT_TRUE(ro && zi);
    std::vector<std::string> expected = {"", "ER_RO"};
    if (rw)
        expected.push_back("ER_RW");
    for (const char* n : {"ER_ZI", ".note", ".comment", ".shstrtab"})
        expected.push_back(n);
    EXPECT_EQ(names, expected);
    for (const auto& s : elf->sections())
        EXPECT_NE(s.type, elf32::SHT_SYMTAB) << "images carry no symbol table";

    EXPECT_EQ(ro->type, elf32::SHT_PROGBITS);
    EXPECT_EQ(ro->flags, elf32::SHF_ALLOC | elf32::SHF_EXECINSTR);
    EXPECT_EQ(ro->addr, BASE);
    EXPECT_EQ(ro->offset, 0x34u);
    std::uint32_t end = BASE + ro->size, file_end = 0x34 + ro->size;
    if (rw) {
        EXPECT_EQ(rw->type, elf32::SHT_PROGBITS);
        EXPECT_EQ(rw->flags, elf32::SHF_ALLOC | elf32::SHF_WRITE);
        EXPECT_EQ(rw->addr, end);
        EXPECT_EQ(rw->offset, file_end);
        end += rw->size;
        file_end += rw->size;
    }
    EXPECT_EQ(zi->type, elf32::SHT_NOBITS);
    EXPECT_EQ(zi->flags, elf32::SHF_ALLOC | elf32::SHF_WRITE);
    EXPECT_EQ(zi->addr, end);
    for (const auto* s : {ro, rw, zi})
        if (s)
            EXPECT_EQ(s->addr % 4, 0u) << s->name;

    EXPECT_EQ(seg.filesz, ro->size + (rw ? rw->size : 0));
    EXPECT_EQ(seg.memsz, seg.filesz + zi->size);

    // Everything not loaded comes after the segment's bytes, the header
    // tables last.
    for (const auto& s : elf->sections())
        if (s.type != elf32::SHT_NULL && !(s.flags & elf32::SHF_ALLOC)) {
            EXPECT_GE(s.offset, file_end) << s.name;
            EXPECT_LE(s.offset + s.size, h.phoff) << s.name;
        }
    EXPECT_EQ(elf->section(".note")->type, elf32::SHT_NOTE);
    EXPECT_EQ(h.shoff, h.phoff + 32);
    EXPECT_EQ(bytes.size(), h.shoff + 40u * h.shnum);

    // The flat form is the segment's bytes, which are the linked regions.
    const auto flat = harness::read_bytes(fs::path(IMAGES_DIR) / (name + ".bin"));
    ASSERT_EQ(flat.size(), seg.filesz);
    EXPECT_TRUE(std::equal(flat.begin(), flat.end(), bytes.begin() + 0x34));

    const auto debug_bytes = harness::read_bytes(fs::path(IMAGES_DIR) / (name + ".debug.elf"));
    auto debug = elf32::File::parse(debug_bytes, error);
    ASSERT_TRUE(debug) << error;
    const auto linked_ro = debug->contents(*debug->section("ER_RO"));
    EXPECT_TRUE(std::equal(linked_ro.begin(), linked_ro.end(), flat.begin()));

    // ARM state only: no Thumb mapping symbol, no Thumb function address.
    const auto symbols = debug->symbols();
    ASSERT_FALSE(symbols.empty());
    for (const auto& s : symbols) {
        EXPECT_FALSE(s.name == "$t" || s.name.starts_with("$t.")) << "Thumb code at " << s.value;
        if (s.type == elf32::STT_FUNC)
            EXPECT_EQ(s.value & 3, 0u) << s.name;
    }

    // The entry: Main itself, or the start module's branch to Main.
    const auto* main = debug->find_symbol(symbols, "Main");
    ASSERT_TRUE(main);
    const std::uint32_t first = elf32::read32(flat, 0);
    if (auto it = programs.find(name); it != programs.end()) {
        EXPECT_EQ(bool(rw), it->second.has_rw) << "ER_RW presence";
        if (it->second.start_first) {
            const std::uint32_t branch = 0xEA000000 | (((main->value - BASE - 8) >> 2) & 0xFFFFFF);
            EXPECT_EQ(first, branch) << "first word must be B Main";
            EXPECT_NE(main->value, BASE);
        } else {
            EXPECT_EQ(main->value, BASE) << "Main must come first";
        }
    } else if (main->value != BASE) {
        EXPECT_EQ(first >> 24, 0xEAu) << "first word of a test image must lead to Main";
    }
}

INSTANTIATE_TEST_SUITE_P(AllImages, ImageLayout, ::testing::ValuesIn(all_images()),
                         [](const auto& info) { return info.param; });

TEST(ImageLayout, EveryProgramOfTheSuiteIsBuilt)
{
    for (const auto& [name, layout] : programs)
        EXPECT_TRUE(fs::exists(fs::path(IMAGES_DIR) / (name + ".elf"))) << name;
}

}  // namespace
