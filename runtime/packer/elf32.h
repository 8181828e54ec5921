// Reading and writing 32-bit little-endian ELF files, as far as the board
// images need: the file header, section headers, program headers and symbols.
// Every read is bounds-checked; a malformed file gives an error, never a
// read outside the buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elf32 {

constexpr std::uint16_t ET_EXEC = 2;
constexpr std::uint16_t ET_REL = 1;
constexpr std::uint16_t EM_ARM = 40;
constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint32_t PF_X = 1, PF_W = 2, PF_R = 4;
constexpr std::uint32_t SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3,
                        SHT_NOTE = 7, SHT_NOBITS = 8;
constexpr std::uint32_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr std::uint8_t STT_FUNC = 2;

struct Header {
    std::uint16_t type = 0;
    std::uint16_t machine = 0;
    std::uint32_t entry = 0;
    std::uint32_t phoff = 0;
    std::uint32_t shoff = 0;
    std::uint32_t flags = 0;
    std::uint16_t phnum = 0;
    std::uint16_t shnum = 0;
    std::uint16_t shstrndx = 0;
};

struct Section {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t addr = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::uint32_t addralign = 0;
    std::uint32_t entsize = 0;
};

struct Segment {
    std::uint32_t type = 0;
    std::uint32_t offset = 0;
    std::uint32_t vaddr = 0;
    std::uint32_t paddr = 0;
    std::uint32_t filesz = 0;
    std::uint32_t memsz = 0;
    std::uint32_t flags = 0;
    std::uint32_t align = 0;
};

struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t type = 0;   // low nibble of st_info
    std::uint8_t bind = 0;   // high nibble of st_info
    std::uint16_t shndx = 0;
};

// A parsed view of an ELF file held in memory. The bytes stay the caller's.
class File {
public:
    // Parses the headers; on failure returns nothing and sets `error`.
    static std::optional<File> parse(std::span<const std::uint8_t> bytes, std::string& error);

    const Header& header() const { return header_; }
    const std::vector<Section>& sections() const { return sections_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const Section* section(std::string_view name) const;
    // The bytes of a section in the file (empty for NOBITS).
    std::span<const std::uint8_t> contents(const Section& s) const;
    // All symbols of the first symbol table, or none.
    std::vector<Symbol> symbols() const;
    const Symbol* find_symbol(const std::vector<Symbol>& symbols, std::string_view name) const;

private:
    std::span<const std::uint8_t> bytes_;
    Header header_;
    std::vector<Section> sections_;
    std::vector<Segment> segments_;
};

std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at);
std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at);
void put32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put16(std::vector<std::uint8_t>& out, std::uint16_t v);

}  // namespace elf32
