// Writing an output file so that it is either whole or not there: the
// bytes go to a temporary file beside it (".NAME.XXXXXX.part", in the same
// folder, so that the rename cannot cross file systems), which is renamed
// over the path only when everything was written and closed without an
// error. A failed or interrupted write leaves the file that stood there
// before as it was, and the temporary file is removed.
//
// A path that already names something other than a regular file (a device
// such as /dev/null or /dev/full, a FIFO) or an open file's descriptor
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written straight, since
// nothing can be renamed over it; a symbolic link to a regular file keeps the link and replaces the
// file it points to. Every write and the close are checked, and the first
// failure is what commit() reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "descriptor.h"

namespace boardsim {

class OutputFile {
public:
    // The file to write `path`; nullopt and the reason in `error` ("cannot
    // write PATH: ...") when it cannot be created.
    static std::optional<OutputFile> create(const std::filesystem::path& path, std::string& error);

    OutputFile(OutputFile&&) noexcept = default;
    OutputFile& operator=(OutputFile&&) noexcept = default;
    ~OutputFile();  // removes the temporary file unless committed

    // Appends bytes (buffered). False once any write has failed.
    bool write(std::string_view bytes);
    bool write(std::span<const std::uint8_t> bytes)
    {
        return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Writes out the buffer, so that the descriptor may be used directly.
    bool flush();
    int descriptor() const { return fd_.get(); }
    // The bytes written so far.
    std::uint64_t size() const { return written_ + buffer_.size(); }
    // Something that wrote through the descriptor failed with this errno.
    void fail(int err);

    // Writes out the rest, closes and renames into place. False, with the
    // reason in `error`, when any write or the close failed; the old file
    // then stays as it was.
    bool commit(std::string& error);

    const std::filesystem::path& path() const { return path_; }

private:
    OutputFile() = default;

    std::filesystem::path path_;       // as given, for messages
    std::filesystem::path target_;     // what the rename replaces
    std::filesystem::path temporary_;  // empty when written straight
    Descriptor fd_;
    std::string buffer_;
    std::uint64_t written_ = 0;
    int error_ = 0;
    bool committed_ = false;
};

// Whether `path` is written straight rather than by a rename (see above).
bool written_straight(const std::filesystem::path& path);

}  // namespace boardsim
