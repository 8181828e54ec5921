/*
 * Rejects unusable output paths before a run starts. check_outputs records the identity of each
 * input, then takes the outputs in order: each is tried for writing, compared with what is
 * recorded so far and with the store's folder, and recorded itself once it passes. A clash between
 * two outputs is therefore reported at the later one.
 */
#include "output_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "output_file.h"

namespace boardsim {

namespace {

namespace fs = std::filesystem;

// What names a file: its device and inode, or where none exists yet, its
// normalised absolute path.
struct Identity {
    // An existing file and a path with nothing behind it hold different alternatives, so they
    // never compare equal.
    std::variant<std::pair<dev_t, ino_t>, std::string> key;
    bool character_device = false;
    bool operator==(const Identity& other) const { return key == other.key; }
};

Identity identity(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return {std::pair{st.st_dev, st.st_ino}, S_ISCHR(st.st_mode)};
    std::error_code ec;
    // Links in the existing part of the path are resolved, so a new file reached through a linked
    // folder and through the real one gets the same key.
    const fs::path normal = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return {ec ? fs::absolute(path).lexically_normal().string() : normal.string()};
}

std::optional<std::pair<dev_t, ino_t>> folder_identity(const fs::path& folder)
{
    struct stat st {};
    // A bare file name has an empty parent path, which stands for the current folder.
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

bool writable(const std::string& path, std::string& error)
{
    const fs::path file(path);
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = "no folder " + folder.string();
        return false;
    }
    if (fs::is_directory(file, ec)) {
        error = "is a folder";
        return false;
    }
    // Only the permission is asked for here: OutputFile::create would open the path itself, and
    // opening a FIFO for writing waits for a reader.
    if (written_straight(file)) {
        if (::access(path.c_str(), W_OK) != 0) {
            error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    // Makes the output's temporary file, and removes it again at once.
    std::string reason;
    if (!OutputFile::create(file, reason)) {
        error = reason.substr(reason.find(": ") + 2);
        error = "cannot write: " + error;
        return false;
    }
    return true;
}

}  // namespace

bool check_outputs(std::span<const NamedPath> outputs, std::span<const NamedPath> inputs,
                   const std::string& store, std::string& error)
{
    std::vector<std::pair<const NamedPath*, Identity>> seen;
    for (const auto& input : inputs)
        if (!input.path.empty())
            seen.emplace_back(&input, identity(input.path));
    const std::size_t input_count = seen.size();
    const auto store_id = store.empty() ? std::nullopt : folder_identity(store);
    for (const auto& output : outputs) {
        if (output.path.empty())
            continue;
        const std::string what = output.name + " " + output.path + ": ";
        if (!writable(output.path, error)) {
            error = what + error;
            return false;
        }
        const Identity id = identity(output.path);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // The device exemption holds between outputs only: with /dev/null as an input, index 0
            // is below input_count and an output to /dev/null is refused.
            if (!(seen[i].second == id) || (i >= input_count && id.character_device))
                continue;
            error = what + (i < input_count ? "is " : "is also ") + seen[i].first->name +
                    (i < input_count ? " (" + seen[i].first->path + "); an output never replaces an input" : "");
            return false;
        }
        // Without the test of store_id, a missing store folder and an unreadable output folder
        // would match as two nullopts.
        if (store_id && folder_identity(fs::path(output.path).parent_path()) == store_id) {
            error = what + "lies in the file store's folder (--files " + store + ")";
            return false;
        }
        seen.emplace_back(&output, id);
    }
    return true;
}

}  // namespace boardsim
