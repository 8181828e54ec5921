#include "source_map.h"

// Before libdw, whose <elf.h> defines the same names as macros.
#include "elf32.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace boardsim {

namespace {

namespace fs = std::filesystem;

// The linked image's memory as runs of bytes by address: its loadable
// segments, zero-initialised bytes included. Nothing when the file is not
// an ELF file or a segment lies outside it.
std::map<std::uint32_t, std::vector<std::uint8_t>> memory_of(std::span<const std::uint8_t> file)
{
    std::map<std::uint32_t, std::vector<std::uint8_t>> runs;
    std::string error;
    const auto elf = elf32::File::parse(file, error);
    if (!elf)
        return runs;
    for (const auto& seg : elf->segments()) {
        if (seg.type != PT_LOAD)  // <elf.h>'s, the same as elf32::PT_LOAD
            continue;
        if (std::uint64_t(seg.offset) + seg.filesz > file.size() || seg.memsz < seg.filesz)
            return {};
        std::vector<std::uint8_t> bytes(file.begin() + seg.offset, file.begin() + seg.offset + seg.filesz);
        bytes.resize(seg.memsz, 0);
        runs[seg.vaddr] = std::move(bytes);
    }
    for (auto it = runs.begin(); it != runs.end() && std::next(it) != runs.end();) {
        auto next = std::next(it);
        if (it->first + it->second.size() == next->first) {
            it->second.insert(it->second.end(), next->second.begin(), next->second.end());
            runs.erase(next);
        } else {
            ++it;
        }
    }
    return runs;
}

// Whether the linked image's memory holds the very image being run: every
// byte the image loads is the linked image's at that address. (A flat image
// carries no zero-initialised size, so only its bytes are compared.)
bool same_program(const std::map<std::uint32_t, std::vector<std::uint8_t>>& runs, const ProgramImage& image)
{
    for (const auto& chunk : image.chunks) {
        auto run = runs.upper_bound(chunk.addr);
        if (run == runs.begin())
            return false;
        --run;
        const std::size_t at = chunk.addr - run->first;
        if (at + chunk.bytes.size() > run->second.size() ||
            !std::equal(chunk.bytes.begin(), chunk.bytes.end(), run->second.begin() + std::ptrdiff_t(at)))
            return false;
    }
    return !image.chunks.empty();
}

std::string demangled(const char* name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !text)
        return name;
    std::string out(text);
    std::free(text);
    return out;
}

// A source path as short as it stays clear: relative to the working folder
// when it lies below it.
std::string shown_path(const char* path)
{
    if (!path)
        return "";
    std::error_code ec;
    const fs::path p(path);
    const fs::path here = fs::current_path(ec);
    if (ec || !p.is_absolute())
        return p.string();
    const fs::path rel = p.lexically_relative(here);
    if (rel.empty() || *rel.begin() == "..")
        return p.string();
    return rel.string();
}

bool is_function(Dwarf_Die& die)
{
    const int tag = dwarf_tag(&die);
    return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine;
}

// The innermost function around an address, an inlined one included.
std::string function_at(Dwfl_Module* module, Dwarf_Addr address)
{
    Dwarf_Addr bias = 0;
    if (Dwarf_Die* cu = dwfl_module_addrdie(module, address, &bias)) {
        Dwarf_Die* scopes = nullptr;
        const int n = dwarf_getscopes(cu, address - bias, &scopes);
        std::string name;
        for (int i = 0; i < n && name.empty(); ++i) {
            const int tag = dwarf_tag(&scopes[i]);
            if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine)
                if (const char* s = dwarf_diename(&scopes[i]))
                    name = s;
        }
        std::free(scopes);
        if (!name.empty())
            return name;
    }
    // Code without debug information (assembly) still has its symbols: the
    // nearest one at or below the address, passing over the ARM mapping
    // symbols ($a, $d), which only say whether code or data follows.
    const char* best = nullptr;
    GElf_Addr best_at = 0;
    const int count = dwfl_module_getsymtab(module);
    for (int i = 0; i < count; ++i) {
        GElf_Sym sym;
        GElf_Addr at = 0;
        const char* name = dwfl_module_getsym_info(module, i, &sym, &at, nullptr, nullptr, nullptr);
        if (!name || !*name || *name == '$' || sym.st_shndx == SHN_UNDEF || GELF_ST_TYPE(sym.st_info) == STT_SECTION ||
            GELF_ST_TYPE(sym.st_info) == STT_FILE || at > address || (best && at < best_at))
            continue;
        best = name;
        best_at = at;
    }
    return best ? demangled(best) : "";
}

}  // namespace

void DwflEnd::operator()(Dwfl* d) const
{
    dwfl_end(d);
}

DwflHandle open_linked_elf(const std::string& path)
{
    static const Dwfl_Callbacks callbacks = {
        .find_elf = dwfl_build_id_find_elf,
        .find_debuginfo = dwfl_standard_find_debuginfo,
        .section_address = dwfl_offline_section_address,
        .debuginfo_path = nullptr,
    };
    DwflHandle dwfl(dwfl_begin(&callbacks));
    if (!dwfl)
        return nullptr;
    dwfl_report_begin(dwfl.get());
    const bool reported = dwfl_report_offline(dwfl.get(), "image", path.c_str(), -1) != nullptr;
    if (dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0 || !reported)
        return nullptr;
    return dwfl;
}

SourceMap::SourceMap() = default;
SourceMap::~SourceMap() = default;
SourceMap::SourceMap(SourceMap&&) noexcept = default;
SourceMap& SourceMap::operator=(SourceMap&&) noexcept = default;

std::string SourceMap::debug_path(const std::string& image_path)
{
    const std::string suffix = ".debug.elf";
    if (image_path.size() >= suffix.size() && image_path.ends_with(suffix))
        return image_path;
    return fs::path(image_path).replace_extension(suffix).string();
}

SourceMap SourceMap::for_image(const std::string& image_path, const ProgramImage& image)
{
    std::string why;
    return load(debug_path(image_path), image, why);
}

SourceMap SourceMap::load(const std::string& debug_file, const ProgramImage& image, std::string& why)
{
    SourceMap map;
    std::error_code ec;
    if (!fs::exists(debug_file, ec)) {
        why = "no such file";
        return map;
    }
    if (!fs::is_regular_file(debug_file, ec)) {
        why = "not a file";
        return map;
    }
    std::ifstream in(debug_file, std::ios::binary);
    if (!in) {
        why = "cannot be read";
        return map;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto runs = memory_of(bytes);
    if (runs.empty()) {
        why = "not a linked ELF file";
        return map;
    }
    if (!same_program(runs, image)) {
        why = "not the linked image of this program (their loadable bytes differ)";
        return map;
    }
    DwflHandle dwfl = open_linked_elf(debug_file);
    if (!dwfl) {
        why = std::string("unreadable debug information (") + dwfl_errmsg(-1) + ")";
        return map;
    }
    // The image file itself, say: the program's bytes and nothing more.
    Dwfl_Module* module = dwfl_addrmodule(dwfl.get(), image.chunks.front().addr);
    Dwarf_Addr bias = 0;
    if (!module || (dwfl_module_getsymtab(module) <= 0 && !dwfl_module_getdwarf(module, &bias))) {
        why = "no symbols or debug information";
        return map;
    }
    map.dwfl_ = std::move(dwfl);
    map.path_ = debug_file;
    return map;
}

std::optional<SourcePlace> SourceMap::find(std::uint32_t address) const
{
    if (!dwfl_)
        return std::nullopt;
    Dwfl_Module* module = dwfl_addrmodule(dwfl_.get(), address);
    if (!module)
        return std::nullopt;
    SourcePlace place;
    place.function = function_at(module, address);
    if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
        int lineno = 0;
        if (const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr)) {
            place.file = shown_path(file);
            place.line = lineno;
        }
    }
    if (place.function.empty() && place.file.empty())
        return std::nullopt;
    return place;
}

std::vector<SourcePlace> SourceMap::inlined_calls(std::uint32_t address) const
{
    std::vector<SourcePlace> calls;
    const auto innermost = find(address);
    if (!innermost)
        return calls;
    calls.push_back(*innermost);
    Dwarf_Addr bias = 0;
    Dwarf_Die* cu = dwfl_module_addrdie(dwfl_addrmodule(dwfl_.get(), address), address, &bias);
    if (!cu)
        return calls;
    Dwarf_Files* files = nullptr;
    std::size_t file_count = 0;
    if (dwarf_getsrcfiles(cu, &files, &file_count) != 0)
        files = nullptr;
    // The scopes at an address pass from an inlined subroutine to where
    // its abstract definition lies; the tree of DIEs around the innermost
    // function is the chain of calls.
    Dwarf_Die* scopes = nullptr;
    const int n = dwarf_getscopes(cu, address - bias, &scopes);
    Dwarf_Die* chain = nullptr;
    int links = 0;
    for (int i = 0; i < n && !chain; ++i)
        if (is_function(scopes[i]))
            links = dwarf_getscopes_die(&scopes[i], &chain);
    std::free(scopes);
    // Each inlined subroutine says where it was called from: a place in the
    // next function outward.
    for (int i = 0; i < links; ++i) {
        if (dwarf_tag(&chain[i]) != DW_TAG_inlined_subroutine)
            continue;
        SourcePlace call;
        Dwarf_Attribute attribute;
        Dwarf_Word file = 0, line = 0;
        if (files && dwarf_formudata(dwarf_attr(&chain[i], DW_AT_call_file, &attribute), &file) == 0 &&
            file < file_count)
            call.file = shown_path(dwarf_filesrc(files, file, nullptr, nullptr));
        if (dwarf_formudata(dwarf_attr(&chain[i], DW_AT_call_line, &attribute), &line) == 0)
            call.line = int(line);
        for (int j = i + 1; j < links && call.function.empty(); ++j)
            if (is_function(chain[j]))
                if (const char* name = dwarf_diename(&chain[j]))
                    call.function = name;
        calls.push_back(std::move(call));
    }
    std::free(chain);
    return calls;
}

std::optional<std::uint32_t> SourceMap::function_entry(std::uint32_t address) const
{
    if (!dwfl_)
        return std::nullopt;
    Dwfl_Module* module = dwfl_addrmodule(dwfl_.get(), address);
    if (!module)
        return std::nullopt;
    GElf_Off offset = 0;
    GElf_Sym sym;
    if (!dwfl_module_addrinfo(module, address, &offset, &sym, nullptr, nullptr, nullptr) ||
        GELF_ST_TYPE(sym.st_info) != STT_FUNC || (sym.st_size != 0 && offset >= sym.st_size))
        return std::nullopt;
    return std::uint32_t(address - offset);
}

std::string SourceMap::describe(std::uint32_t address) const
{
    const auto place = find(address);
    if (!place)
        return "";
    std::string out = " in " + (place->function.empty() ? std::string("?") : place->function);
    if (!place->file.empty())
        out += " (" + place->file + ":" + std::to_string(place->line) + ")";
    return out;
}

}  // namespace boardsim
