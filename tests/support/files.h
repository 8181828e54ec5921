// Whole files in and out, for tests and benchmarks that look at what a run
// wrote or give it something to read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

// The file's bytes as text; empty when it cannot be read.
std::string read_text(const fs::path& p);
// The same, or nothing when the file cannot be opened (to tell a missing
// file from an empty one).
std::optional<std::string> try_read_text(const fs::path& p);
std::vector<std::uint8_t> read_bytes(const fs::path& p);
// The bytes of a file that must be there: throws when it cannot be opened.
std::vector<std::uint8_t> must_read_bytes(const fs::path& p);

// Writes the whole file, replacing it; false when it cannot be written.
bool write_text(const fs::path& p, std::string_view text);
bool write_bytes(const fs::path& p, std::span<const std::uint8_t> bytes);

// The lines of a text, empty ones too, without their newlines (a final
// newline ends the last line rather than starting another).
std::vector<std::string> lines_of(std::string_view text);

// The number (from 1) of the first line of a file that holds `mark`;
// throws when there is none.
int line_with(const fs::path& p, std::string_view mark);

}  // namespace harness
