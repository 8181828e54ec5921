/*
 * Turns the bytes of a 32-bit little-endian ARM ELF file into lists of sections, segments and
 * symbols, and supplies the little-endian writers for building such files. File::parse comes first
 * and checks the file header, both header tables and the extent of each section that has file
 * bytes. contents() and symbols() rely on those checks and slice the data without repeating them.
 * A File holds a view of the caller's buffer, so the buffer must outlive the File and the spans
 * taken from it.
 */
#include "elf32.h"

#include <algorithm>

namespace elf32 {

// There is no check here: the caller must know that four bytes exist from `at` on. Each byte is
// widened to unsigned before its shift, since 0x80 << 24 would not fit a signed int. Bytes 34 00
// 00 20 give 0x20000034.
std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

namespace {

// Testing the offset first keeps the subtraction from wrapping, and offset and size are never
// added, so no sum can overflow. In a 100-byte file, offset 90 with size 10 passes and size 11
// fails.
bool fits(std::span<const std::uint8_t> b, std::uint64_t offset, std::uint64_t size)
{
    return offset <= b.size() && size <= b.size() - offset;
}

// An offset past the table gives an empty string, and a name with no terminator ends where the
// table does.
std::string string_at(std::span<const std::uint8_t> table, std::uint32_t at)
{
    std::string s;
    for (std::size_t i = at; i < table.size() && table[i] != 0; ++i)
        s.push_back(char(table[i]));
    return s;
}

}  // namespace

std::optional<File> File::parse(std::span<const std::uint8_t> b, std::string& error)
{
    // The fixed header fields read below all end by byte 52, so this one test covers them.
    if (b.size() < 52) {
        error = "file too short for an ELF header";
        return std::nullopt;
    }
    if (!(b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F')) {
        error = "not an ELF file";
        return std::nullopt;
    }
    if (b[4] != 1 || b[5] != 1) {
        error = "not a 32-bit little-endian ELF file";
        return std::nullopt;
    }
    File f;
    f.bytes_ = b;
    Header& h = f.header_;
    h.type = read16(b, 16);
    h.machine = read16(b, 18);
    h.entry = read32(b, 24);
    h.phoff = read32(b, 28);
    h.shoff = read32(b, 32);
    h.flags = read32(b, 36);
    std::uint16_t phentsize = read16(b, 42);
    h.phnum = read16(b, 44);
    std::uint16_t shentsize = read16(b, 46);
    h.shnum = read16(b, 48);
    h.shstrndx = read16(b, 50);
    if (h.machine != EM_ARM) {
        error = "not an ARM ELF file";
        return std::nullopt;
    }

    if (h.phnum) {
        if (phentsize != 32 || !fits(b, h.phoff, std::uint64_t(h.phnum) * 32)) {
            error = "program header table outside the file";
            return std::nullopt;
        }
        for (unsigned i = 0; i < h.phnum; ++i) {
            std::size_t at = h.phoff + 32 * i;
            f.segments_.push_back({read32(b, at), read32(b, at + 4), read32(b, at + 8),
                                   read32(b, at + 12), read32(b, at + 16), read32(b, at + 20),
                                   read32(b, at + 24), read32(b, at + 28)});
        }
    }
    if (h.shnum) {
        if (shentsize != 40 || !fits(b, h.shoff, std::uint64_t(h.shnum) * 40)) {
            error = "section header table outside the file";
            return std::nullopt;
        }
        // Names must wait until the section headers are all read, because the string table they
        // point into is itself one of those sections.
        std::vector<std::uint32_t> name_offsets;
        for (unsigned i = 0; i < h.shnum; ++i) {
            std::size_t at = h.shoff + 40 * i;
            Section s;
            name_offsets.push_back(read32(b, at));
            s.type = read32(b, at + 4);
            s.flags = read32(b, at + 8);
            s.addr = read32(b, at + 12);
            s.offset = read32(b, at + 16);
            s.size = read32(b, at + 20);
            s.link = read32(b, at + 24);
            s.info = read32(b, at + 28);
            s.addralign = read32(b, at + 32);
            s.entsize = read32(b, at + 36);
            // NOBITS sections occupy no file bytes, so their offset and size may point past the
            // end.
            if (s.type != SHT_NOBITS && s.type != SHT_NULL && !fits(b, s.offset, s.size)) {
                error = "section " + std::to_string(i) + " lies outside the file";
                return std::nullopt;
            }
            f.sections_.push_back(s);
        }
        // An index out of range is not an error; the sections just keep empty names.
        if (h.shstrndx < f.sections_.size()) {
            auto names = f.contents(f.sections_[h.shstrndx]);
            for (std::size_t i = 0; i < f.sections_.size(); ++i)
                f.sections_[i].name = string_at(names, name_offsets[i]);
        }
    }
    return f;
}

// Returns the first match, as a pointer into this File's own list, or null.
const Section* File::section(std::string_view name) const
{
    auto it = std::find_if(sections_.begin(), sections_.end(),
                           [&](const Section& s) { return s.name == name; });
    return it == sections_.end() ? nullptr : &*it;
}

std::span<const std::uint8_t> File::contents(const Section& s) const
{
    if (s.type == SHT_NOBITS || s.type == SHT_NULL)
        return {};
    return bytes_.subspan(s.offset, s.size);
}

std::vector<Symbol> File::symbols() const
{
    std::vector<Symbol> out;
    auto it = std::find_if(sections_.begin(), sections_.end(),
                           [](const Section& s) { return s.type == SHT_SYMTAB; });
    if (it == sections_.end() || it->link >= sections_.size())
        return out;
    auto table = contents(*it);
    auto strings = contents(sections_[it->link]);
    // Entries are 16 bytes; a shorter remainder at the end is ignored.
    for (std::size_t at = 0; at + 16 <= table.size(); at += 16) {
        Symbol s;
        s.name = string_at(strings, read32(table, at));
        s.value = read32(table, at + 4);
        s.size = read32(table, at + 8);
        // One byte holds both values: 0x12 gives type 2, a function, and bind 1.
        s.type = table[at + 12] & 0xF;
        s.bind = table[at + 12] >> 4;
        s.shndx = read16(table, at + 14);
        out.push_back(std::move(s));
    }
    return out;
}

// The result points into the caller's vector, not into the File, and is valid only while that
// vector is unchanged.
const Symbol* File::find_symbol(const std::vector<Symbol>& symbols, std::string_view name) const
{
    auto it = std::find_if(symbols.begin(), symbols.end(),
                           [&](const Symbol& s) { return s.name == name; });
    return it == symbols.end() ? nullptr : &*it;
}

}  // namespace elf32
