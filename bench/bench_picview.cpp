// picview's BMP conversion, counted in guest instructions: Bmp_To_Image of
// the linked image runs alone on a CPU of its own (the same core as the
// board's), with a code hook counting every instruction from its entry to
// its return. The count per converted pixel has a goal for the full-screen
// sample picture; narrower pictures, where the per-row work weighs more,
// are reported. Each record is checked against the file's own pixels, so
// the count is of a conversion that was really done.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "elf32.h"
#include "image.h"
#include "memory_map.h"
#include "tests/harness.h"
#include "tests/linked_image.h"
#include "tests/support/bmp.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr double GOAL_INSTRUCTIONS_PER_PIXEL = 20;

// Enough RAM for the image with its buffers, and a stack at its top.
constexpr std::uint32_t RAM_MAPPED = 2u << 20;
constexpr std::uint32_t STACK_TOP = boardsim::RAM_BASE + RAM_MAPPED;
// Bmp_To_Image returns here: a word-aligned address in no mapped memory,
// where the emulation stops before fetching.
constexpr std::uint32_t RETURN_ADDRESS = 0x10000000;

using harness::bmp::get32;

// A bottom-up 24-bit file with the 40-byte information header.
Bytes make_bmp(unsigned w, unsigned h)
{
    return harness::bmp::make_bmp(w, h, [h](unsigned x, unsigned y) {
        const unsigned row = h - 1 - y;  // in the file's order
        return harness::bmp::Bgr{std::uint8_t(x * 7 + row), std::uint8_t(x ^ row * 3), std::uint8_t(x + row * 5)};
    });
}

// The record that an honest file (pixels at its stated offset) converts to.
Bytes expected_record(const Bytes& f)
{
    const unsigned w = get32(f, 18), h = get32(f, 22), stride = harness::bmp::stride_of(w);
    const std::size_t offset = get32(f, 10);
    Bytes r{std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8)};
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const std::size_t at = offset + std::size_t(h - 1 - y) * stride + 3 * x;
            const unsigned c = (f[at + 2] >> 3) << 11 | (f[at + 1] >> 2) << 5 | f[at] >> 3;
            r.push_back(std::uint8_t(c >> 8));
            r.push_back(std::uint8_t(c));
        }
    return r;
}

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

struct Program {
    boardsim::ProgramImage image;
    std::uint32_t convert = 0, bmp_buffer = 0, image_buffer = 0;
};

Program load_picview()
{
    Program p;
    p.image = harness::load_program("picview");
    const harness::LinkedImage linked("picview");
    auto address = [&](const char* name) { return linked.address(name); };
    p.convert = address("Bmp_To_Image");
    p.bmp_buffer = address("bmp_buffer");
    p.image_buffer = address("image_buffer");
    return p;
}

void count_instruction(uc_engine*, std::uint64_t, std::uint32_t, void* count)
{
    ++*static_cast<std::uint64_t*>(count);
}

// Instructions that Bmp_To_Image takes over `bmp`; throws unless the
// record it leaves is the one the file holds.
std::uint64_t instructions_to_convert(const Program& p, const Bytes& bmp)
{
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), "cannot start the CPU");
    std::unique_ptr<uc_engine, decltype(&uc_close)> owner(uc, uc_close);
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T), "cannot select the TI925T CPU");
    check(uc_mem_map(uc, boardsim::RAM_BASE, RAM_MAPPED, UC_PROT_ALL), "cannot map RAM");
    for (const auto& chunk : p.image.chunks) {
        if (chunk.addr + chunk.bytes.size() + chunk.zero_size > STACK_TOP - 0x10000)
            throw std::runtime_error("picview does not fit the benchmark's RAM");
        check(uc_mem_write(uc, chunk.addr, chunk.bytes.data(), chunk.bytes.size()), "cannot load picview");
    }
    check(uc_mem_write(uc, p.bmp_buffer, bmp.data(), bmp.size()), "cannot place the file");

    std::uint64_t count = 0;
    uc_hook hook;
    check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(count_instruction), &count, 1, 0),
          "cannot hook the code");

    const std::uint32_t system_mode = 0x1F | 0x40;  // System mode, FIQs masked
    const std::pair<int, std::uint32_t> regs[] = {{UC_ARM_REG_CPSR, system_mode},
                                                  {UC_ARM_REG_SP, STACK_TOP},
                                                  {UC_ARM_REG_LR, RETURN_ADDRESS},
                                                  {UC_ARM_REG_R0, p.bmp_buffer},
                                                  {UC_ARM_REG_R1, p.image_buffer}};
    for (auto [id, value] : regs)
        check(uc_reg_write(uc, id, &value), "cannot set a register");
    check(uc_emu_start(uc, p.convert, RETURN_ADDRESS, 0, 0), "Bmp_To_Image did not run to its end");
    std::uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    if (pc != RETURN_ADDRESS)
        throw std::runtime_error("Bmp_To_Image stopped early");

    const Bytes want = expected_record(bmp);
    Bytes got(want.size());
    check(uc_mem_read(uc, p.image_buffer, got.data(), got.size()), "cannot read the record");
    if (got != want)
        throw std::runtime_error("Bmp_To_Image left another record");
    return count;
}

}  // namespace

int main()
{
    try {
        const Program program = load_picview();
        struct Picture {
            std::string name;
            Bytes file;
            bool has_goal;
        };
        const Picture pictures[] = {
            {"sample 480 x 272",
             harness::must_read_bytes(fs::path(SOURCE_DIR) / "programs/picview/files/PIC0____BMP"), true},
            {"101 x 13 (1 pad byte a row)", make_bmp(101, 13), false},
            {"5 x 200", make_bmp(5, 200), false},
            {"1 x 272", make_bmp(1, 272), false},
        };
        bool all_met = true;
        for (const Picture& pic : pictures) {
            const double pixels = double(get32(pic.file, 18)) * get32(pic.file, 22);
            const std::uint64_t n = instructions_to_convert(program, pic.file);
            const double per_pixel = double(n) / pixels;
            char detail[160];
            std::snprintf(detail, sizeof detail, "%s, %llu instructions for %.0f pixels", pic.name.c_str(),
                          static_cast<unsigned long long>(n), pixels);
            if (pic.has_goal) {
                // Fewer is better here, so the line is written out rather
                // than through bench::report, whose goals are minimums.
                const bool met = per_pixel <= GOAL_INSTRUCTIONS_PER_PIXEL;
                std::printf("GOAL %-28s %s -> %.2f instructions/pixel (goal <= %.0f) %s\n",
                            "picview conversion:", detail, per_pixel, GOAL_INSTRUCTIONS_PER_PIXEL,
                            met ? "met" : "MISSED");
                all_met = all_met && met;
            } else {
                char line[256];
                std::snprintf(line, sizeof line, "%s -> %.2f instructions/pixel", detail, per_pixel);
                bench::info("picview conversion", line);
            }
        }
        return all_met ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("FAIL picview conversion: %s\n", e.what());
        return 1;
    }
}
