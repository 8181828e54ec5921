// The board's own cost, each measured beside a bare Unicorn doing the same
// guest work, in CPU time of the run itself (the best of several rounds,
// taken alternately, so that a busy machine disturbs both alike):
//   Put_Pixel calls per second through the whole board (service dispatch,
//   clock, LCD) against a bare CPU whose interrupt hook does nothing;
//   guest instructions per second of a compute-bound loop on the board
//   against the same loop on a CPU with nothing attached.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "board.h"
#include "machine.h"
#include "memory_map.h"

using namespace boardsim;

namespace {

// A loop calling Put_Pixel(10, 20, 0xFF) through the same stub as the
// runtime's, `count` times, then Reset.
std::vector<std::uint32_t> put_pixel_loop(std::uint32_t count)
{
    return {
        0xE59F9034,  // ldr r9, count
        0xE3A0000A,  // loop: mov r0, #10
        0xE3A01014,  // mov r1, #20
        0xE3A020FF,  // mov r2, #0xFF
        0xEB000003,  // bl stub
        0xE2599001,  // subs r9, r9, #1
        0x1AFFFFF9,  // bne loop
        0xEF000005,  // done: swi 5 (Reset)
        0xEAFFFFFE,  // b .
        0xE92D4030,  // stub: push {r4, r5, lr}
        0xE1A0E000,  // mov lr, r0
        0xE1A04001,  // mov r4, r1
        0xE1A05002,  // mov r5, r2
        0xEF000090,  // swi 0x90 (Put_Pixel)
        0xE8BD8030,  // pop {r4, r5, pc}
        count,       // count
    };
}
constexpr std::uint32_t PUT_PIXEL_DONE = RAM_BASE + 0x1C;

// Four instructions a pass, `count` passes, then Reset.
std::vector<std::uint32_t> compute_loop(std::uint32_t count)
{
    return {
        0xE59F9014,  // ldr r9, count
        0xE0800009,  // loop: add r0, r0, r9
        0xE0211180,  // eor r1, r1, r0, lsl #3
        0xE2599001,  // subs r9, r9, #1
        0x1AFFFFFB,  // bne loop
        0xEF000005,  // done: swi 5 (Reset)
        0xEAFFFFFE,  // b .
        count,       // count
    };
}
constexpr std::uint32_t COMPUTE_DONE = RAM_BASE + 0x14;
constexpr std::uint64_t COMPUTE_INSNS_PER_PASS = 4;

// A pass with one store to the stack, or with a no-op in its place: the
// difference is what one guest store to RAM costs on this Unicorn.
std::vector<std::uint32_t> store_loop(std::uint32_t count, bool store)
{
    return {
        0xE59F900C,                         // ldr r9, count
        store ? 0xE50D0004u : 0xE1A00000u,  // loop: str r0, [sp, #-4] / mov r0, r0
        0xE2599001,                         // subs r9, r9, #1
        0x1AFFFFFC,                         // bne loop
        0xEF000005,                         // done: swi 5 (Reset)
        count,                              // count
    };
}
constexpr std::uint32_t STORE_DONE = RAM_BASE + 0x10;

ProgramImage image_of(const std::vector<std::uint32_t>& words)
{
    ProgramImage image;
    image.entry = RAM_BASE;
    std::vector<std::uint8_t> bytes;
    for (auto w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(std::uint8_t(w >> (8 * i)));
    image.chunks.push_back({RAM_BASE, bytes, 0});
    return image;
}

// Seconds of CPU time that the run itself takes, from the first
// instruction to Reset (setting up the board is not counted).
double run_on_board(const std::vector<std::uint32_t>& words)
{
    Board board;
    Machine machine(board, image_of(words));
    const double start = bench::thread_seconds();
    const RunResult r = machine.run();
    const double took = bench::thread_seconds() - start;
    if (r.outcome != Outcome::Reset)
        throw std::runtime_error("board run ended with: " + r.message);
    return took;
}

void ignore_interrupt(uc_engine*, std::uint32_t, void*) {}

// The same words on a bare CPU: same core, RAM, mode and stack as the
// board's, run up to the Reset call. With `hook_interrupts`, software
// interrupts go to a hook that does nothing. Returns the CPU time of the
// run itself, as run_on_board does.
double run_bare(const std::vector<std::uint32_t>& words, std::uint32_t until, bool hook_interrupts)
{
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK)
        throw std::runtime_error("cannot start Unicorn");
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
    std::vector<std::uint8_t> ram(RAM_SIZE);
    uc_mem_map_ptr(uc, RAM_BASE, RAM_SIZE, UC_PROT_ALL, ram.data());
    std::memcpy(ram.data(), words.data(), words.size() * 4);
    const std::uint32_t cpsr = 0x1F | 0x40, sp = STACK_TOP;
    uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    uc_hook hook;
    if (hook_interrupts)
        uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(ignore_interrupt), nullptr, 1, 0);
    const double start = bench::thread_seconds();
    const uc_err err = uc_emu_start(uc, RAM_BASE, until, 0, 0);
    const double took = bench::thread_seconds() - start;
    uc_close(uc);
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("bare run: ") + uc_strerror(err));
    return took;
}

std::string rate(double per_second, const char* unit)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f M%s/s", per_second / 1e6, unit);
    return buf;
}

}  // namespace

int main()
{
    bool all_met = true;
    try {
        {
            constexpr std::uint32_t calls = 500'000;
            const auto words = put_pixel_loop(calls);
            const auto [board_s, bare_s] = bench::best_of_alternate(
                15, [&] { return run_on_board(words); }, [&] { return run_bare(words, PUT_PIXEL_DONE, true); });
            all_met &= bench::report("put_pixel_rate", "board " + rate(calls / board_s, "calls") + ", bare " +
                                                           rate(calls / bare_s, "calls"),
                                     100.0 * bare_s / board_s, 90, "%");
        }
        {
            constexpr std::uint32_t passes = 50'000'000;
            const auto words = compute_loop(passes);
            const double insns = double(passes) * COMPUTE_INSNS_PER_PASS;
            const auto [board_s, bare_s] = bench::best_of_alternate(
                11, [&] { return run_on_board(words); }, [&] { return run_bare(words, COMPUTE_DONE, false); });
            all_met &= bench::report("compute_rate", "board " + rate(insns / board_s, "insns") + ", bare " +
                                                         rate(insns / bare_s, "insns"),
                                     100.0 * bare_s / board_s, 95, "%");
        }
        {
            // Not a goal of the board's: what bounds store-heavy programs
            // such as salute on this CPU emulator.
            constexpr std::uint32_t passes = 2'000'000;
            const auto with = store_loop(passes, true), without = store_loop(passes, false);
            const auto [store_s, plain_s] = bench::best_of_alternate(
                5, [&] { return run_bare(with, STORE_DONE, false); },
                [&] { return run_bare(without, STORE_DONE, false); });
            char line[160];
            std::snprintf(line, sizeof line, "bare CPU, %.0f ns per guest store to RAM (a pass without it: %.1f ns)",
                          (store_s - plain_s) / passes * 1e9, plain_s / passes * 1e9);
            bench::info("store_cost", line);
        }
    } catch (const std::exception& e) {
        std::printf("FAIL bench_board: %s\n", e.what());
        return 2;
    }
    return all_met ? 0 : 1;
}
