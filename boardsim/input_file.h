// Reading an input file whole (an image, a scenario, recorded ADC
// readings): it must be a regular file no larger than its kind allows.
//
// The file is opened once, the descriptor checked (fstat), and the bytes
// read through that same descriptor, so what was checked is what is read:
// a FIFO never blocks the run (it is opened without waiting for a writer,
// then refused), a device such as /dev/zero is refused before any byte is
// read, and a file that grows while it is read is still cut at its limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

// The reason in `error` leaves the path to the caller: "no such file", "is
// a folder", "is not a regular file (a FIFO)", "is 70000000 bytes,
// larger than a scenario file may be (67108864 bytes)", "cannot read: " and the system's
// reason. `kind` names the file in the size message.
std::optional<std::string> read_input_file(const std::filesystem::path& path, std::uint64_t max_size,
                                           std::string_view kind, std::string& error);

// What an fstat or stat found, in the words of those messages: "a folder",
// "a FIFO", "a character device" ...
std::string file_kind(unsigned mode);

// A piece of a file's content as it may appear in a message: quoted, at
// most `max` bytes, control and non-ASCII bytes as \xHH, so that a message
// stays one short line and never replays much of a file.
std::string excerpt(std::string_view text, std::size_t max = 24);

}  // namespace boardsim
