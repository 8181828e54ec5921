// A program's linked image (NAME.debug.elf, with symbols), for tests that
// need the addresses of its functions and data.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "elf32.h"
#include "tests/support/files.h"

namespace harness {

class LinkedImage {
public:
    explicit LinkedImage(const std::string& name) : name_(name)
    {
        bytes_ = must_read_bytes(std::string(IMAGES_DIR) + "/" + name + ".debug.elf");
        std::string error;
        file_ = elf32::File::parse(bytes_, error);
        if (!file_)
            throw std::runtime_error(name + ".debug.elf: " + error);
        symbols_ = file_->symbols();
    }
    // The parsed file views the bytes held here.
    LinkedImage(const LinkedImage&) = delete;
    LinkedImage& operator=(const LinkedImage&) = delete;

    const elf32::File& elf() const { return *file_; }
    const std::vector<elf32::Symbol>& symbols() const { return symbols_; }
    const elf32::Symbol* find(std::string_view symbol) const { return file_->find_symbol(symbols_, symbol); }
    const elf32::Symbol& symbol(std::string_view symbol) const
    {
        const auto* s = find(symbol);
        if (!s)
            throw std::runtime_error(name_ + " has no symbol " + std::string(symbol));
        return *s;
    }
    std::uint32_t address(std::string_view symbol_name) const { return symbol(symbol_name).value; }
    // A word of ER_RO at an address.
    std::uint32_t word(std::uint32_t addr) const
    {
        const auto* ro = file_->section("ER_RO");
        return elf32::read32(file_->contents(*ro), addr - ro->addr);
    }

private:
    std::string name_;
    std::vector<std::uint8_t> bytes_;
    std::optional<elf32::File> file_;
    std::vector<elf32::Symbol> symbols_;
};

}  // namespace harness
