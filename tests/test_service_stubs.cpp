// The service stubs as the images carry them: each one's instructions
// against the steps for its argument count, the module's order, and which
// images carry the whole module or only what they call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "elf32.h"
#include "services.h"
#include "tests/harness.h"
#include "tests/linked_image.h"

namespace {

namespace fs = std::filesystem;

using Linked = harness::LinkedImage;

// Encodings of the few instructions a stub is made of.
constexpr std::uint32_t MOV = 0xE1A00000;  // mov rd, rm: rd in bits 12-15, rm in 0-3
constexpr std::uint32_t SVC = 0xEF000000;
constexpr std::uint32_t BX_LR = 0xE12FFF1E;
constexpr std::uint32_t PUSH_LR = 0xE52DE004;  // str lr, [sp, #-4]!
constexpr std::uint32_t POP_PC = 0xE49DF004;   // ldr pc, [sp], #4
constexpr std::uint32_t STMDB_SP = 0xE92D0000; // push {list}
constexpr std::uint32_t LDMIA_SP = 0xE8BD0000; // pop {list}

// The stub of a service, built from the steps: push r14 and the carriers of
// arguments 2 to n, copy r0-r3 into r14, r4, r5, r6, raise the interrupt,
// pop the saved r14 into the pc. Without arguments: the interrupt, then bx lr.
std::vector<std::uint32_t> expected_stub(std::uint32_t number, int args)
{
    if (args == 0)
        return {SVC | number, BX_LR};
    std::uint32_t carriers = 0;
    for (int i = 2; i <= args; ++i)
        carriers |= 1u << (2 + i);  // r4, r5, r6
    std::vector<std::uint32_t> code;
    code.push_back(args == 1 ? PUSH_LR : STMDB_SP | carriers | 1u << 14);
    const std::uint32_t dest[4] = {14, 4, 5, 6};
    for (int i = 0; i < args; ++i)
        code.push_back(MOV | dest[i] << 12 | std::uint32_t(i));
    code.push_back(SVC | number);
    code.push_back(args == 1 ? POP_PC : LDMIA_SP | carriers | 1u << 15);
    return code;
}

std::vector<std::string> whole_runtime_images()
{
    std::vector<std::string> out;
    for (const char* name : {"salute", "fontbox", "bigtype", "picview", "scroller", "printf_check"})
        if (fs::exists(fs::path(IMAGES_DIR) / (std::string(name) + ".debug.elf")))
            out.push_back(name);
    return out;
}

TEST(ServiceStubs, EveryStubInEveryImageFollowsTheSteps)
{
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(IMAGES_DIR)) {
        const std::string file = entry.path().filename().string();
        if (!file.ends_with(".debug.elf"))
            continue;
        Linked image(file.substr(0, file.size() - 10));
        for (const auto& service : boardsim::service_table()) {
            const auto* s = image.find(service.name);
            if (!s)
                continue;
            const auto want = expected_stub(service.number, service.arg_count);
            EXPECT_EQ(s->size, 4 * want.size()) << file << " " << service.name;
            for (std::size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(image.word(s->value + 4 * std::uint32_t(i)), want[i])
                    << file << " " << service.name << " instruction " << i;
            ++checked;
        }
    }
    EXPECT_GT(checked, 42);
}

TEST(ServiceStubs, WholeModuleHoldsEveryFunctionInItsOrder)
{
    // Stubs by ascending number, Printf after Print_String, the terminal
    // pair between 622 and 626.
    std::vector<std::string> order;
    for (const auto& service : boardsim::service_table()) {
        if (service.number == 636)
            continue;
        order.emplace_back(service.name);
        if (service.name == "Print_String")
            order.emplace_back("Printf");
        if (service.number == 622) {
            order.emplace_back("Term_Print_String");
            order.emplace_back("Term_Printf");
        }
    }
    const auto images = whole_runtime_images();
    ASSERT_FALSE(images.empty());
    for (const auto& name : images) {
        Linked image(name);
        std::uint32_t last = 0;
        for (const auto& fn : order) {
            const auto* s = image.find(fn);
            ASSERT_TRUE(s) << name << " lacks " << fn;
            EXPECT_GT(s->value, last) << name << ": " << fn << " out of order";
            last = s->value;
        }
    }
}

TEST(ServiceStubs, CalledOnlyImageCarriesJustWhatItCalls)
{
    Linked image("stub_calls");
    for (const char* fn : {"Delay", "Buzz", "Set_Font", "Line", "Service_7", "Reset"})
        EXPECT_TRUE(image.find(fn)) << fn;
    for (const char* fn : {"Printf", "Term_Printf", "Print_String", "Box", "vsnprintf"})
        EXPECT_FALSE(image.find(fn)) << fn;
}

TEST(ServiceStubs, ArgumentsReachTheBoardAndRegistersStayAsTheCallerLeftThem)
{
    auto run = harness::run_image("stub_calls", 1'000'000);
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::Reset) << run->result.message;
    const auto& calls = run->calls();
    ASSERT_EQ(calls.size(), 6u);
    const std::vector<std::vector<std::uint32_t>> args = {
        {1}, {0x1111, 0x2222}, {1, 0x3333, 0x4444}, {0x55, 0x66, 0x77, 0x88}, {}, {}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].args, args[i]) << calls[i].name;
        for (std::size_t k = 0; k < args[i].size(); ++k)
            EXPECT_EQ(calls[i].r0_r3[k], args[i][k]) << calls[i].name;
    }
    EXPECT_EQ(calls[4].name, "Service_7");
    EXPECT_EQ(calls[5].name, "Reset");
}

}  // namespace
