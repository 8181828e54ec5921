// The board's own cost, each measured beside a bare Unicorn doing the same
// guest work with the same store path, in CPU time of the run itself (min /
// median of several rounds, taken alternately, so that a busy machine
// disturbs both alike):
//   a Put_Pixel call through the whole board (service dispatch, clock, LCD)
//   against a bare software interrupt whose hook reads the same registers
//   and writes the result;
//   guest instructions per second of a compute-bound loop on the board
//   against the same loop on a CPU with nothing attached, and under
//   qemu-arm (QEMU's user-mode emulator) when it is installed;
//   what one guest store to RAM costs on the board, and on Unicorn's own
//   store path;
//   one instruction stepped by itself (a debugger's stepi, the window's i),
//   in wall time, as a user waits for it.
#include <unicorn/unicorn.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "board.h"
#include "fast_stores.h"
#include "machine.h"
#include "memory_map.h"
#include "tests/harness.h"
#include "tests/linked_image.h"
#include "tests/support/arm_encoding.h"
#include "tests/support/process.h"

using namespace boardsim;

namespace {

// A loop from tests/images/bench, `count` passes, and the address of its
// Reset call.
struct Loop {
    ProgramImage image;
    std::uint32_t done;
};

Loop loop(const std::string& name, std::uint32_t count)
{
    const harness::LinkedImage linked(name);
    Loop l{harness::load_program(name), linked.address("done")};
    harness::set_word(l.image, linked.address("count"), count);
    return l;
}

// The store loop with a no-op in place of its store: the difference is
// what one guest store to RAM costs on this Unicorn.
Loop without_store(Loop l)
{
    harness::set_word(l.image, harness::LinkedImage("store_loop").address("body"), harness::arm::NOP);
    return l;
}

constexpr std::uint64_t COMPUTE_INSNS_PER_PASS = 4;

// Seconds of CPU time that the run itself takes, from the first
// instruction to Reset (setting up the board is not counted).
double run_on_board(const Loop& loop, bool fast_stores = true)
{
    Board board;
    Machine machine(board, loop.image);
    machine.set_fast_stores(fast_stores);
    const double start = bench::thread_seconds();
    const RunResult r = machine.run();
    const double took = bench::thread_seconds() - start;
    if (r.outcome != Outcome::Reset)
        throw std::runtime_error("board run ended with: " + r.message);
    return took;
}

// Wall-clock seconds of the loop's run stepped one instruction at a time,
// and the instructions stepped.
std::pair<double, std::uint64_t> step_on_board(const Loop& loop)
{
    Board board;
    Machine machine(board, loop.image);
    std::uint64_t steps = 0;
    const double took = bench::seconds_of([&] {
        while (machine.step_instruction().kind != Machine::Break::Kind::Ended)
            ++steps;
    });
    if (machine.result()->outcome != Outcome::Reset)
        throw std::runtime_error("stepped run ended with: " + machine.result()->message);
    return {took, steps};
}

// What the board's service entry reads of the CPU at every call, and the
// result it hands back.
void read_call_registers(uc_engine* uc, std::uint32_t, void*)
{
    static constexpr int ids[5] = {UC_ARM_REG_PC, UC_ARM_REG_LR, UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6};
    std::uint32_t values[5];
    void* ptrs[5] = {&values[0], &values[1], &values[2], &values[3], &values[4]};
    uc_reg_read_batch(uc, const_cast<int*>(ids), ptrs, 5);
    const std::uint32_t result = 0;
    uc_reg_write(uc, UC_ARM_REG_R0, &result);
}

// The same words on a bare CPU: same core, RAM, mode, stack and store path
// as the board's, run up to the Reset call. With `hook_interrupts`,
// software interrupts go to read_call_registers. Returns the CPU time of
// the run itself, as run_on_board does.
double run_bare(const Loop& loop, bool hook_interrupts)
{
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK)
        throw std::runtime_error("cannot start Unicorn");
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
    std::vector<std::uint8_t> ram(RAM_SIZE);
    uc_mem_map_ptr(uc, RAM_BASE, RAM_SIZE, UC_PROT_ALL, ram.data());
    std::uint32_t end = RAM_BASE;
    for (const auto& chunk : loop.image.chunks) {
        std::memcpy(ram.data() + (chunk.addr - RAM_BASE), chunk.bytes.data(), chunk.bytes.size());
        end = std::max(end, chunk.addr + std::uint32_t(chunk.bytes.size()));
    }
    FastStores stores(uc, ram, {});
    stores.open_window(end);
    const std::uint32_t cpsr = 0x1F | 0x40, sp = STACK_TOP;
    uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    uc_hook hook;
    if (hook_interrupts)
        uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(read_call_registers), nullptr, 1, 0);
    const double start = bench::thread_seconds();
    uc_err err;
    {
        FastStores::Running running(stores);
        err = uc_emu_start(uc, RAM_BASE, loop.done, 0, 0);
    }
    const double took = bench::thread_seconds() - start;
    uc_close(uc);
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("bare run: ") + uc_strerror(err));
    return took;
}

// The compute loop as a Linux program for qemu-arm: the loop, then exit(0).
// A minimal ELF (one loadable segment, code at 0x10054), so that no ARM
// Linux toolchain is needed to build it.
std::vector<std::uint8_t> compute_loop_linux(std::uint32_t count)
{
    const std::vector<std::uint32_t> code = {
        0xE59F9018,  // ldr r9, count
        0xE0800009,  // loop: add r0, r0, r9
        0xE0211180,  // eor r1, r1, r0, lsl #3
        0xE2599001,  // subs r9, r9, #1
        0x1AFFFFFB,  // bne loop
        0xE3A00000,  // mov r0, #0
        0xE3A07001,  // mov r7, #1 (exit)
        0xEF000000,  // svc 0
        count,       // count
    };
    constexpr std::uint32_t base = 0x10000, header = 52 + 32;
    std::vector<std::uint8_t> elf;
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            elf.push_back(std::uint8_t(v >> (8 * i)));
    };
    const std::uint32_t size = header + std::uint32_t(code.size() * 4);
    elf.insert(elf.end(), {0x7F, 'E', 'L', 'F', 1, 1, 1, 0});  // 32-bit, little-endian, version 1
    put(0, 8);
    put(2, 2), put(40, 2), put(1, 4);             // executable, ARM, version
    put(base + header, 4), put(52, 4), put(0, 4);  // entry, program headers, no sections
    put(0x05000000, 4);                            // EABI version 5
    put(52, 2), put(32, 2), put(1, 2);             // header sizes, one program header
    put(40, 2), put(0, 2), put(0, 2);              // no section headers
    put(1, 4), put(0, 4), put(base, 4), put(base, 4);  // PT_LOAD of the whole file at base
    put(size, 4), put(size, 4), put(5, 4), put(0x1000, 4);  // sizes, read + execute, alignment
    for (auto w : code)
        put(w, 4);
    return elf;
}

// The CPU time (user and system) of one run of `program` under qemu-arm,
// or a negative number when it does not run.
double run_qemu(const std::string& qemu, const std::string& program)
{
    harness::Child run({qemu, program}, "/dev/null", "/dev/null");
    return run.wait() == 0 ? run.cpu_seconds() : -1;
}

}  // namespace

int main()
{
    constexpr int ROUNDS = 7;
    bool all_met = true;
    try {
        {
            constexpr std::uint32_t calls = 500'000;
            const auto put_pixels = loop("put_pixel_loop", calls);
            const auto f = bench::alternate(ROUNDS, {[&] { return run_on_board(put_pixels); },
                                                     [&] { return run_bare(put_pixels, true); }});
            all_met &= bench::report_at_most(
                "put_pixel_call", "board " + bench::min_median(f[0], 1e9 / calls, 1) + " ns, bare SWI " +
                                      bench::min_median(f[1], 1e9 / calls, 1) + " ns a call (min / median)",
                f[0].min / f[1].min, 1.5, "x");
        }
        {
            constexpr std::uint32_t passes = 50'000'000;
            const auto compute = loop("compute_loop", passes);
            const double insns = double(passes) * COMPUTE_INSNS_PER_PASS;
            const auto f = bench::alternate(ROUNDS, {[&] { return run_on_board(compute); },
                                                     [&] { return run_bare(compute, false); }});
            all_met &= bench::report("compute_rate", "board " + bench::min_median(f[0], 1e9 / insns, 3) +
                                                         " ns, bare " + bench::min_median(f[1], 1e9 / insns, 3) +
                                                         " ns an instruction (min / median)",
                                     100.0 * f[1].min / f[0].min, 95, "%");
            if (const auto qemu = harness::find_on_path("qemu-arm")) {
                // Its start-up is taken out by a run of one pass.
                const std::string program = "/tmp/boardsim-bench-compute-" + std::to_string(getpid());
                const std::string once = program + "-once";
                for (const auto& [path, count] : {std::pair{program, passes}, std::pair{once, 1u}}) {
                    const auto elf = compute_loop_linux(count);
                    FILE* out = std::fopen(path.c_str(), "wb");
                    if (!out || std::fwrite(elf.data(), 1, elf.size(), out) != elf.size() || std::fclose(out) != 0)
                        throw std::runtime_error("cannot write " + path);
                    chmod(path.c_str(), 0755);
                }
                const auto q = bench::alternate(ROUNDS, {[&] { return run_on_board(compute); },
                                                         [&] { return run_qemu(qemu->string(), program); },
                                                         [&] { return run_qemu(qemu->string(), once); }});
                std::remove(program.c_str());
                std::remove(once.c_str());
                if (q[1].min < 0 || q[2].min < 0)
                    throw std::runtime_error(qemu->string() + " did not run the compute loop");
                const bench::Figure loop{q[1].min - q[2].min, q[1].median - q[2].median};
                all_met &= bench::report("compute_vs_qemu_user",
                                         "board " + bench::min_median(q[0], 1e9 / insns, 3) + " ns, qemu-arm " +
                                             bench::min_median(loop, 1e9 / insns, 3) +
                                             " ns an instruction (min / median)",
                                         loop.min / q[0].min, 0.9, "x");
            } else {
                bench::info("compute_vs_qemu_user", "qemu-arm is not installed (Debian package qemu-user)");
            }
        }
        {
            constexpr std::uint32_t passes = 2'000'000;
            const auto with = loop("store_loop", passes), without = without_store(with);
            const auto f = bench::alternate(ROUNDS, {[&] { return run_on_board(with); },
                                                     [&] { return run_on_board(without); },
                                                     [&] { return run_on_board(with, false); }});
            const bench::Figure store{(f[0].min - f[1].min) / passes, (f[0].median - f[1].median) / passes};
            const bench::Figure plain{(f[2].min - f[1].min) / passes, (f[2].median - f[1].median) / passes};
            all_met &= bench::report_at_most("store_cost",
                                             "a guest store to RAM on the board " + bench::min_median(store, 1e9, 1) +
                                                 " ns, on Unicorn's own path " + bench::min_median(plain, 1e9, 1) +
                                                 " ns (min / median)",
                                             store.min * 1e9, 10, " ns");
        }
        {
            const auto compute = loop("compute_loop", 20'000);
            std::uint64_t steps = 0;
            const auto f = bench::alternate(ROUNDS, {[&] {
                                                const auto [took, n] = step_on_board(compute);
                                                steps = n;
                                                return took;
                                            }});
            all_met &= bench::report_at_most("step_instruction",
                                             "one instruction stepped by itself " +
                                                 bench::min_median(f[0], 1e6 / double(steps), 2) +
                                                 " us of wall time (min / median, " + std::to_string(steps) +
                                                 " steps)",
                                             f[0].min * 1e6 / double(steps), 5, " us");
        }
    } catch (const std::exception& e) {
        std::printf("FAIL bench_board: %s\n", e.what());
        return 2;
    }
    return all_met ? 0 : 1;
}
