/*
 * Ties a temporary directory's life to an object: construction creates it or throws, destruction
 * deletes the tree.
 */
#include "tests/support/scratch.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <system_error>
#include <utility>

namespace harness {

ScratchFolder::ScratchFolder(const std::string& name)
{
    std::string pattern = (fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + "_XXXXXX")).string();
    // mkdtemp writes the unique name over the X's in pattern itself.
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    path_ = pattern;
}

// A moved-from path is otherwise unspecified; emptying it keeps the source's destructor from
// deleting the folder.
ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchFolder::~ScratchFolder()
{
    // With ec, a failed removal is ignored instead of throwing out of the destructor, which would
    // terminate.
    std::error_code ec;
    if (!path_.empty())
        fs::remove_all(path_, ec);
}

}  // namespace harness
