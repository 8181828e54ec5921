/*
 * Checks that a linked ARM executable has the memory layout the board image needs, then builds two
 * forms of it: the flat bytes of ER_RO followed by ER_RW, and a new small ELF file around those
 * same bytes. Every check comes before any output is built, and a failed one returns nothing with
 * the reason in `error`. The ELF is appended piece by piece to one vector, each offset being taken
 * from its current size, so the order of the steps is the file layout. The file header is filled
 * in last, once the table offsets are known.
 */
#include "pack.h"

#include <array>

#include "elf32.h"

namespace imgpack {

namespace {

using elf32::put16;
using elf32::put32;

constexpr std::uint32_t NOTE_TYPE_LAYOUT = 1;
constexpr std::string_view NOTE_OWNER = "BoardImage";

// The section pointer refers to the parsed file's list and stays null when the program has no such
// region.
struct Region {
    const char* name;
    const elf32::Section* section;
};

// Pads relative to the start of the vector, which is also the file offset.
void align4(std::vector<std::uint8_t>& out)
{
    while (out.size() % 4)
        out.push_back(0);
}

// ARM code is marked by "$a" mapping symbols, Thumb code by "$t"; a Thumb
// function symbol also has bit 0 of its address set.
std::string find_thumb(const std::vector<elf32::Symbol>& symbols)
{
    for (const auto& s : symbols) {
        if (s.name == "$t" || s.name.starts_with("$t."))
            return "Thumb code at 0x" + std::to_string(s.value);
        if (s.type == elf32::STT_FUNC && (s.value & 1))
            return "Thumb function " + s.name;
    }
    // An empty result means that no Thumb code was found.
    return {};
}

}  // namespace

std::optional<Image> pack(std::span<const std::uint8_t> linked, std::string_view name,
                          std::string& error)
{
    auto file = elf32::File::parse(linked, error);
    if (!file)
        return std::nullopt;
    if (file->header().type != elf32::ET_EXEC) {
        error = "not a linked executable";
        return std::nullopt;
    }

    // The array order is the order in memory; the contiguity check and the indexes 0, 1 and 2
    // below depend on it.
    std::array<Region, 3> regions{{{"ER_RO", nullptr}, {"ER_RW", nullptr}, {"ER_ZI", nullptr}}};
    for (const auto& s : file->sections()) {
        // Sections that take no memory at run time, such as the symbol table, are no part of the
        // layout.
        if (!(s.flags & elf32::SHF_ALLOC))
            continue;
        bool known = false;
        for (auto& r : regions)
            if (s.name == r.name) {
                r.section = &s;
                known = true;
            }
        // Refused rather than skipped, because its bytes would be absent from the image while the
        // code may still refer to them.
        if (!known) {
            error = "section " + s.name + " is allocated but belongs to no region of the image";
            return std::nullopt;
        }
    }
    if (!regions[0].section) {
        error = "section ER_RO is missing";
        return std::nullopt;
    }
    if (regions[0].section->addr != IMAGE_BASE) {
        error = "section ER_RO does not start at 0x20000000";
        return std::nullopt;
    }
    // `end` is the address where the next present region must begin. If ER_RO has 0x1000 bytes,
    // ER_RW must start at IMAGE_BASE + 0x1000; with 0x20 bytes there, ER_ZI must start at
    // IMAGE_BASE + 0x1020. An absent region leaves `end` as it is.
    std::uint32_t end = IMAGE_BASE;
    for (const auto& r : regions) {
        const auto* s = r.section;
        if (!s)
            continue;
        if (s->addr % 4 || s->size % 4) {
            error = std::string("section ") + r.name + " is not 4-aligned";
            return std::nullopt;
        }
        if (s->addr != end) {
            error = std::string("section ") + r.name + " does not start where the region before it ends";
            return std::nullopt;
        }
        // Only ER_ZI may lack file bytes, and it must lack them: the flat image stores the other
        // two regions alone. The string_view makes this a comparison of characters, not of
        // pointers.
        bool nobits = s->type == elf32::SHT_NOBITS;
        if (nobits != (r.name == std::string_view("ER_ZI"))) {
            error = std::string("section ") + r.name + (nobits ? " has no bits" : " has bits");
            return std::nullopt;
        }
        end += s->size;
    }

    auto symbols = file->symbols();
    // With no symbols the Thumb search would find nothing and pass without having checked
    // anything.
    if (symbols.empty()) {
        error = "no symbol table: cannot check that the code is ARM only";
        return std::nullopt;
    }
    if (auto thumb = find_thumb(symbols); !thumb.empty()) {
        error = "section ER_RO holds " + thumb + "; images are ARM state only";
        return std::nullopt;
    }

    Image img;
    auto ro = file->contents(*regions[0].section);
    auto rw = regions[1].section ? file->contents(*regions[1].section)
                                 : std::span<const std::uint8_t>{};
    img.ro_size = std::uint32_t(ro.size());
    img.rw_size = std::uint32_t(rw.size());
    img.zi_size = regions[2].section ? regions[2].section->size : 0;
    img.flat.assign(ro.begin(), ro.end());
    img.flat.insert(img.flat.end(), rw.begin(), rw.end());

    // The comment names the program and keeps the compiler's own line.
    std::string comment = "board image " + std::string(name);
    if (const auto* c = file->section(".comment")) {
        auto text = file->contents(*c);
        std::string compiler(text.begin(), text.end());
        // Drops the terminators at the end, so the text can be joined to the comment and closed
        // with a single zero.
        while (!compiler.empty() && compiler.back() == '\0')
            compiler.pop_back();
        if (!compiler.empty())
            comment += "; " + compiler;
    }

    std::vector<std::uint8_t>& out = img.elf;
    // Reserves the 52 bytes of the file header, so that offsets taken from out.size() are already
    // final.
    out.resize(52);
    out.insert(out.end(), img.flat.begin(), img.flat.end());
    std::uint32_t segment_end = std::uint32_t(out.size());

    align4(out);
    std::uint32_t note_offset = std::uint32_t(out.size());
    // An ELF note: owner length, data length, type, then owner and data, each padded to 4. The
    // owner takes 11 bytes with its zero and is padded to 12; the data is the three region sizes,
    // so the note is 36 bytes long.
    put32(out, std::uint32_t(NOTE_OWNER.size() + 1));
    put32(out, 12);
    put32(out, NOTE_TYPE_LAYOUT);
    out.insert(out.end(), NOTE_OWNER.begin(), NOTE_OWNER.end());
    out.push_back(0);
    align4(out);
    put32(out, img.ro_size);
    put32(out, img.rw_size);
    put32(out, img.zi_size);
    std::uint32_t note_size = std::uint32_t(out.size()) - note_offset;

    std::uint32_t comment_offset = std::uint32_t(out.size());
    out.insert(out.end(), comment.begin(), comment.end());
    out.push_back(0);
    std::uint32_t comment_size = std::uint32_t(out.size()) - comment_offset;

    std::string names;
    // Returns where the name starts, which is what a section header stores. After the leading
    // zero, ER_RO is at 1 and the next name at 7.
    auto add_name = [&](std::string_view n) {
        auto at = std::uint32_t(names.size());
        names.append(n);
        names.push_back('\0');
        return at;
    };
    names.push_back('\0');
    std::uint32_t n_ro = add_name("ER_RO");
    std::uint32_t n_rw = regions[1].section ? add_name("ER_RW") : 0;
    std::uint32_t n_zi = add_name("ER_ZI");
    std::uint32_t n_note = add_name(".note");
    std::uint32_t n_comment = add_name(".comment");
    std::uint32_t n_shstrtab = add_name(".shstrtab");
    std::uint32_t strtab_offset = std::uint32_t(out.size());
    out.insert(out.end(), names.begin(), names.end());

    align4(out);
    // The single program header covers all three regions, hence the combined read, write and
    // execute flags. Its memory size exceeds its file size by zi_size, and that excess is the
    // zero-initialised part.
    std::uint32_t phoff = std::uint32_t(out.size());
    put32(out, elf32::PT_LOAD);
    put32(out, 52);
    put32(out, IMAGE_BASE);
    put32(out, IMAGE_BASE);
    put32(out, std::uint32_t(img.flat.size()));
    put32(out, std::uint32_t(img.flat.size()) + img.zi_size);
    put32(out, elf32::PF_R | elf32::PF_W | elf32::PF_X);
    put32(out, 4);

    std::uint32_t shoff = std::uint32_t(out.size());
    // Appends one 40-byte header. The words fixed at zero are link, info and entry size.
    auto section = [&](std::uint32_t name_at, std::uint32_t type, std::uint32_t flags,
                       std::uint32_t addr, std::uint32_t offset, std::uint32_t size,
                       std::uint32_t align) {
        put32(out, name_at);
        put32(out, type);
        put32(out, flags);
        put32(out, addr);
        put32(out, offset);
        put32(out, size);
        put32(out, 0);
        put32(out, 0);
        put32(out, align);
        put32(out, 0);
    };
    // Counts headers as they are written, because ER_RW is optional. With it, .shstrtab has index
    // 6 of 7 headers; without it, index 5 of 6.
    std::uint16_t shnum = 0;
    section(0, elf32::SHT_NULL, 0, 0, 0, 0, 0), ++shnum;
    section(n_ro, elf32::SHT_PROGBITS, elf32::SHF_ALLOC | elf32::SHF_EXECINSTR, IMAGE_BASE, 52,
            img.ro_size, 4), ++shnum;
    if (regions[1].section)
        section(n_rw, elf32::SHT_PROGBITS, elf32::SHF_ALLOC | elf32::SHF_WRITE,
                IMAGE_BASE + img.ro_size, 52 + img.ro_size, img.rw_size, 4), ++shnum;
    // Written even when the region is empty; its offset marks the end of the loaded bytes, as it
    // has none of its own.
    section(n_zi, elf32::SHT_NOBITS, elf32::SHF_ALLOC | elf32::SHF_WRITE,
            IMAGE_BASE + img.ro_size + img.rw_size, segment_end, img.zi_size, 4), ++shnum;
    section(n_note, elf32::SHT_NOTE, 0, 0, note_offset, note_size, 4), ++shnum;
    section(n_comment, elf32::SHT_PROGBITS, 0, 0, comment_offset, comment_size, 1), ++shnum;
    section(n_shstrtab, elf32::SHT_STRTAB, 0, 0, strtab_offset, std::uint32_t(names.size()), 1);
    std::uint16_t shstrndx = shnum++;

    // ELF header.
    std::vector<std::uint8_t> h{0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16(h, elf32::ET_EXEC);
    put16(h, elf32::EM_ARM);
    put32(h, 1);
    // The entry point is the image base, whatever entry the linked file names, so execution starts
    // with the first word of ER_RO.
    put32(h, IMAGE_BASE);
    put32(h, phoff);
    put32(h, shoff);
    put32(h, 0x05000000);  // EABI version 5
    put16(h, 52);
    put16(h, 32);
    put16(h, 1);
    put16(h, 40);
    put16(h, shnum);
    put16(h, shstrndx);
    // The header is exactly 52 bytes long and overwrites the reserved space without moving
    // anything behind it.
    std::copy(h.begin(), h.end(), out.begin());
    return img;
}

}  // namespace imgpack
