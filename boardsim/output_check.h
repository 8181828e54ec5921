// The checks of a run's outputs before the run, so that a mistyped path
// does not cost a long run, and no output overwrites what the run reads:
// each output's folder exists and a file can be made there (or, for a path
// written straight such as /dev/null, the path can be written); no output
// is an input (the image, its debug file, the scenario, a file of
// readings), another output, or a file in the file store's folder.
//
// Files are compared by identity (device and inode) where they exist, so
// that links and other spellings of a path are seen through, and by their
// normalised absolute path where they do not. Outputs written straight to
// the same character device (two outputs to /dev/null) are allowed.
#pragma once

#include <span>
#include <string>

namespace boardsim {

struct NamedPath {
    std::string name;  // "--trace", "the image"
    std::string path;
};

// False, with the first problem in `error` ("--trace out/t.jsonl: no folder
// out"), when an output cannot be used. Empty paths are left out; `store`
// is the file store's folder, or empty.
bool check_outputs(std::span<const NamedPath> outputs, std::span<const NamedPath> inputs,
                   const std::string& store, std::string& error);

}  // namespace boardsim
