// A folder of a test's own, empty at first and removed with it; named by
// the process and made unique, since the plain and the sanitizer suites run
// at once and a test may hold several.
#pragma once

#include <filesystem>
#include <string>

namespace harness {

namespace fs = std::filesystem;

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name);
    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder();

    const fs::path& path() const { return path_; }
    operator const fs::path&() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    std::string string() const { return path_.string(); }

private:
    fs::path path_;
};

}  // namespace harness
