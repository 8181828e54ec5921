// imgpack: packs a linked board program into NAME.elf and NAME.bin.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pack.h"

namespace {

// A failed open is reported too: the write then does nothing and the stream still tests false.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv)
{
    // The option counts only as the first argument with a value after it; otherwise its words stay
    // in the list and count towards the three paths. Exit status 2 means wrong usage, 1 a failure
    // while reading, packing or writing.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string name = "image";
    if (args.size() >= 2 && args[0] == "--name") {
        name = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: imgpack [--name NAME] LINKED.elf IMAGE.elf IMAGE.bin\n");
        return 2;
    }
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "imgpack: cannot read %s\n", args[0].c_str());
        return 1;
    }
    // The stream buffer iterator takes the bytes as they are, without skipping whitespace as
    // formatted input would.
    std::vector<std::uint8_t> linked{std::istreambuf_iterator<char>(in), {}};
    std::string error;
    auto image = imgpack::pack(linked, name, error);
    if (!image) {
        std::fprintf(stderr, "imgpack: %s: %s\n", args[0].c_str(), error.c_str());
        return 1;
    }
    // The flat file is not attempted if the ELF file fails.
    if (!write_file(args[1], image->elf) || !write_file(args[2], image->flat)) {
        std::fprintf(stderr, "imgpack: cannot write the image files\n");
        return 1;
    }
    return 0;
}
