// Guest instructions per pixel of the frame-buffer text renderers of
// fontbox and bigtype. Each renderer of the built image is called directly
// on a bare CPU (same core, RAM and frame buffer as the board's, no
// services: a software interrupt ends the measurement as a failure) with a
// line of text, and a code hook counts every instruction from entry to
// return. Pixels are the cells' pixels on the screen; stores are the
// 16-bit writes that reached the frame buffer.
//
// Goal: Print_8x16 with an opaque background at most 6 instructions a pixel.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "image.h"
#include "memory_map.h"
#include "tests/harness.h"
#include "tests/linked_image.h"

using namespace boardsim;

namespace {

constexpr std::uint32_t TEXT_AT = RAM_BASE + 0x200000;
constexpr std::uint32_t FORMAT_AT = RAM_BASE + 0x201000;
constexpr std::uint32_t RETURN_AT = RAM_BASE + 0x300000;

struct Count {
    std::uint64_t instructions = 0;
    std::uint64_t stores = 0;
    bool service_called = false;
};

void count_instruction(uc_engine*, std::uint64_t, std::uint32_t, void* user)
{
    ++static_cast<Count*>(user)->instructions;
}

void count_store(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* user)
{
    ++static_cast<Count*>(user)->stores;
}

void service_called(uc_engine* uc, std::uint32_t, void* user)
{
    static_cast<Count*>(user)->service_called = true;
    uc_emu_stop(uc);
}

// One program image loaded on a bare CPU, with the addresses of its symbols.
class Guest {
public:
    explicit Guest(const std::string& name) : linked_(name), ram_(RAM_SIZE), fb_(LCD_SIZE)
    {
        for (const auto& chunk : harness::load_program(name).chunks)
            std::memcpy(ram_.data() + (chunk.addr - RAM_BASE), chunk.bytes.data(), chunk.bytes.size());

        if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_) != UC_ERR_OK)
            throw std::runtime_error("cannot start Unicorn");
        uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T);
        uc_mem_map_ptr(uc_, RAM_BASE, RAM_SIZE, UC_PROT_ALL, ram_.data());
        uc_mem_map_ptr(uc_, LCD_BASE, LCD_SIZE, UC_PROT_READ | UC_PROT_WRITE, fb_.data());
        uc_hook hook;
        uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(count_instruction), &count_, 1, 0);
        uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(count_store), &count_, LCD_BASE,
                    LCD_BASE + LCD_SIZE - 1);
        uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(service_called), &count_, 1, 0);
    }
    ~Guest() { uc_close(uc_); }
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    std::uint32_t address(const std::string& name) const { return linked_.address(name); }
    template <typename T>
    void set(const std::string& global, T value)
    {
        std::memcpy(ram_.data() + (address(global) - RAM_BASE), &value, sizeof value);
    }
    void put_text(std::uint32_t at, const std::string& text)
    {
        std::memcpy(ram_.data() + (at - RAM_BASE), text.c_str(), text.size() + 1);
    }

    // Calls a function with up to four word arguments and counts until it
    // returns.
    Count call(const std::string& function, const std::vector<std::uint32_t>& args)
    {
        count_ = {};
        const std::uint32_t cpsr = 0x1F | 0x40, sp = STACK_TOP, lr = RETURN_AT;
        uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
        uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
        uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
        const int regs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
        for (std::size_t i = 0; i < args.size(); ++i)
            uc_reg_write(uc_, regs[i], &args[i]);
        const uc_err err = uc_emu_start(uc_, address(function), RETURN_AT, 0, 0);
        if (err != UC_ERR_OK)
            throw std::runtime_error(function + ": " + uc_strerror(err));
        if (count_.service_called)
            throw std::runtime_error(function + " called a service while drawing");
        std::uint32_t pc = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
        if (pc != RETURN_AT)
            throw std::runtime_error(function + " did not return");
        return count_;
    }

private:
    harness::LinkedImage linked_;
    std::vector<std::uint8_t> ram_, fb_;
    uc_engine* uc_ = nullptr;
    Count count_;
};

std::string per_pixel(const Count& c, std::uint64_t pixels)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "%llu insns, %llu pixels, %llu stores -> %.2f insns/pixel",
                  static_cast<unsigned long long>(c.instructions), static_cast<unsigned long long>(pixels),
                  static_cast<unsigned long long>(c.stores), double(c.instructions) / double(pixels));
    return buf;
}

// A goal that is met at or below its value.
bool report_at_most(const std::string& name, const Count& c, std::uint64_t pixels, double goal)
{
    const double value = double(c.instructions) / double(pixels);
    const bool met = value <= goal;
    std::printf("GOAL %-28s %llu insns, %llu pixels, %llu stores -> %.2f insns/pixel (goal <= %.0f insns/pixel) %s\n",
                (name + ":").c_str(), static_cast<unsigned long long>(c.instructions),
                static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(c.stores), value, goal,
                met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main()
{
    bool all_met = true;
    try {
        // A full line of the 8-wide fonts: 59 cells from column 1.
        const std::string line8 = "The quick brown fox jumps over the lazy dog. 0123456789 #$%";
        {
            Guest g("fontbox");
            g.put_text(TEXT_AT, line8);
            struct Case {
                const char* name;
                const char* renderer;
                int height;
                std::int32_t bg;
            };
            for (const Case& c : {Case{"print_8x16_opaque", "Print_8x16", 16, 0},
                                  Case{"print_8x16_transparent", "Print_8x16", 16, 1},
                                  Case{"print_8x8_opaque", "Print_8x8", 8, 0},
                                  Case{"print_8x8_transparent", "Print_8x8", 8, 1}}) {
                g.set<std::int32_t>("fg_color", 0xFFFF);
                g.set<std::int32_t>("bg_color", c.bg);
                const Count n = g.call(c.renderer, {0, 100, TEXT_AT});
                const std::uint64_t pixels = line8.size() * 8 * std::uint64_t(c.height);
                if (std::string(c.name) == "print_8x16_opaque")
                    all_met &= report_at_most(c.name, n, pixels, 6);
                else
                    bench::info(c.name, per_pixel(n, pixels));
            }
            // Half the line off the left edge: the cells off the screen are
            // skipped and the one across the edge is cut.
            g.set<std::int32_t>("bg_color", 0);
            const int x = -8 * 30;
            const Count cut = g.call("Print_8x16", {std::uint32_t(x), 100, TEXT_AT});
            const int visible_columns = x + 8 * int(line8.size());  // columns 0 to x + 8n
            bench::info("print_8x16_cut_at_edge", per_pixel(cut, std::uint64_t(visible_columns + 1) * 16));
            // Formatting included: "Z=0xcdef12", ten cells.
            g.put_text(FORMAT_AT, "Z=0x%x");
            const Count f = g.call("Printf_8x16", {72, 170, FORMAT_AT, 0xCDEF12});
            bench::info("printf_8x16_opaque", per_pixel(f, 10 * 8 * 16));
        }
        {
            // A full line of the 32 x 32 font: 15 cells from column 0.
            const std::string line32 = "Hello, WORLD! 9";
            Guest g("bigtype");
            g.put_text(TEXT_AT, line32);
            for (auto [name, bg] : {std::pair{"print_32x32_opaque", 0}, {"print_32x32_transparent", 1}}) {
                g.set<std::uint16_t>("fg_color", 0xFFE0);
                g.set<std::int16_t>("bg_color", std::int16_t(bg));
                const Count n = g.call("Print_32x32", {0, 100, TEXT_AT});
                bench::info(name, per_pixel(n, line32.size() * 32 * 32));
            }
            g.set<std::int16_t>("bg_color", 0);
            g.put_text(FORMAT_AT, "Z=0x%x");
            // "Z=0xabc", seven cells.
            const Count f = g.call("Printf_32x32", {0, 160, FORMAT_AT, 0xABC});
            bench::info("printf_32x32_opaque", per_pixel(f, 7 * 32 * 32));
        }
    } catch (const std::exception& e) {
        std::printf("FAIL bench_renderers: %s\n", e.what());
        return 2;
    }
    return all_met ? 0 : 1;
}
