// The machine as the programs' register convention sees it: what a service
// call may change and what it must keep, the services without arguments,
// and guest faults reported with their place.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include "memory_map.h"
#include "services.h"
#include "tests/harness.h"
#include "tests/linked_image.h"

using boardsim::Outcome;

namespace {

constexpr std::uint32_t DUMP = boardsim::STACK_TOP - 60;  // sp, lr, r0-r12

// tests/images/asm/call_one.S: one service called with the loop's
// argument registers (r14 = 3, r4 = 4, r5 = 5, r6 = 6), r0-r3 and r7-r12
// holding marks, then r0-r12, LR and SP dumped below the stack, and Reset.
const harness::LinkedImage& call_one()
{
    static const harness::LinkedImage linked("call_one");
    return linked;
}

TEST(Machine, EveryServiceHandsBackItsResultInR0AndKeepsR4ToR11SpAndLr)
{
    for (const auto& service : boardsim::service_table()) {
        auto image = harness::load_program("call_one");
        harness::set_word(image, call_one().address("call"), harness::arm::swi(service.number));
        auto run = harness::prepare(image);
        // Distinct answers from the two services whose results carry data
        // here, so that a result left out of r0 shows.
        run->board->touch.press_raw(0x0001A0B0);
        run->board->adc.set_signal(3, boardsim::constant_signal(777));
        run->machine->set_time_limit(10'000'000);
        run->result = run->machine->run();
        ASSERT_EQ(run->result.outcome, Outcome::Reset) << service.name << ": " << run->result.message;
        ASSERT_FALSE(run->calls().empty()) << service.name;
        const harness::Call& call = run->calls()[0];
        ASSERT_EQ(call.number, service.number);
        const std::vector<std::uint32_t> args = {3, 4, 5, 6};
        EXPECT_EQ(call.args, std::vector<std::uint32_t>(args.begin(), args.begin() + service.arg_count))
            << service.name;
        if (service.name == "Get_Touch")
            EXPECT_EQ(call.result, 0x0001A0B0u);
        if (service.name == "Read_Adc")
            EXPECT_EQ(call.result, 777u);

        // Reset ends the run at its own call: its registers are the CPU's
        // now; every other service's are in the dump.
        auto& m = *run->machine;
        auto& mem = run->board->memory;
        const bool reset = service.number == 5;
        auto r = [&](int n) {
            return reset ? m.registers()[std::size_t(n)] : mem.word(DUMP + 8 + 4 * std::uint32_t(n)).value();
        };
        const std::uint32_t sp = reset ? m.registers()[13] : mem.word(DUMP).value();
        const std::uint32_t lr = reset ? m.registers()[14] : mem.word(DUMP + 4).value();
        EXPECT_EQ(r(0), call.result) << service.name << ": r0 is not the result";
        EXPECT_NE(r(0), 0xDEADBEEFu) << service.name << ": r0 was not written";
        const std::uint32_t kept[] = {4, 5, 6, 0x77777777, 0x88888888, 0x99999999, 0xAAAAAAAA, 0xBBBBBBBB};
        for (int n = 4; n <= 11; ++n)
            EXPECT_EQ(r(n), kept[n - 4]) << service.name << ": r" << n;
        EXPECT_EQ(sp, boardsim::STACK_TOP) << service.name;
        EXPECT_EQ(lr, 3u) << service.name;
    }
}

TEST(Machine, ServicesWithoutArgumentsKeepR14AndUseNoStack)
{
    // tests/images/asm/no_arguments.S: Service_7 and Reset with r14 set.
    auto run = harness::prepare(harness::load_program("no_arguments"));
    // Marks just below the stack pointer: a service that pushed anything
    // would overwrite them.
    auto below = run->board->memory.bytes(boardsim::STACK_TOP - 256, 256).value();
    std::fill(below.begin(), below.end(), std::uint8_t(0x5A));
    run->result = run->machine->run();
    ASSERT_EQ(run->result.outcome, Outcome::Reset) << run->result.message;
    auto& m = *run->machine;
    EXPECT_EQ(m.registers()[7], 0x20001234u);  // after Service_7
    EXPECT_EQ(m.registers()[8], boardsim::STACK_TOP);
    EXPECT_EQ(m.registers()[14], 0x20001234u);  // after Reset
    EXPECT_EQ(m.registers()[13], boardsim::STACK_TOP);
    // Neither call took a mode with its own r14: the program is still in
    // System mode.
    EXPECT_EQ(m.registers()[16] & 0x1F, 0x1Fu);
    for (auto byte : below)
        ASSERT_EQ(byte, 0x5A);
    ASSERT_EQ(run->calls().size(), 2u);
    EXPECT_EQ(run->calls()[0].name, "Service_7");
    EXPECT_EQ(run->calls()[1].name, "Reset");
}

TEST(Machine, GuestFaultsNameWhatHappenedTheAddressAndThePc)
{
    struct Case {
        const char* what;
        std::uint32_t insn;
        std::uint32_t r1;
        const char* message;
    };
    // Each instruction runs third in its block, after a good read, so the
    // place is found within the block and not at its start.
    const Case cases[] = {
        {"read of unmapped memory", 0xE5910000 /* ldr r0, [r1] */, 0x10000000,
         "guest fault: read of 4 bytes at 0x10000000, PC 0x20000008"},
        {"write past the end of RAM", 0xE5810000 /* str r0, [r1] */, 0x24000000,
         "guest fault: write of 4 bytes at 0x24000000, PC 0x20000008"},
        {"jump to nowhere", 0xE12FFF11 /* bx r1 */, 0x50000000,
         "guest fault: instruction fetch of 4 bytes at 0x50000000, PC 0x50000000"},
        {"write to the resident page", 0xE5810000 /* str r0, [r1] */, 0xFFFF0000,
         "guest fault: write to read-only memory of 4 bytes at 0xffff0000, PC 0x20000008"},
        {"load multiple from nowhere", 0xE8910009 /* ldmia r1, {r0, r3} */, 0x10000000,
         "guest fault: read of 4 bytes at 0x10000000, PC 0x20000008"},
        {"store multiple below RAM", 0xE921000C /* stmdb r1!, {r2, r3} */, 0x20000000,
         "guest fault: write of 4 bytes at 0x1ffffff8, PC 0x20000008"},
        {"signed halfword with offset", 0xE15100F2 /* ldrsh r0, [r1, #-2] */, 0x10000002,
         "guest fault: read of 2 bytes at 0x10000000, PC 0x20000008"},
        {"swap with nowhere", 0xE1010092 /* swp r0, r2, [r1] */, 0x10000000,
         "guest fault: read of 4 bytes at 0x10000000, PC 0x20000008"},
        {"unmodelled GPIO register", 0xE5910000 /* ldr r0, [r1] */, 0xE0200000,
         "guest fault: read of unmodelled GPIO register 0x00000000 (4 bytes) at PC 0x20000008"},
        {"byte write to a VIC0 register", 0xE5C10000 /* strb r0, [r1] */, 0xF2000010,
         "guest fault: write of 1 byte to VIC0 register VIC0INTENABLE (0x00000010), a word register, at PC 0x20000008"},
        {"halfword read of EXT_INT_2_PEND", 0xE1D100B0 /* ldrh r0, [r1] */, 0xE0200F48,
         "guest fault: read of 2 bytes from GPIO register EXT_INT_2_PEND (0x00000f48), a word register, at PC 0x20000008"},
        {"undefined instruction", 0xE7F000F0 /* udf */, 0, "guest fault: undefined instruction at PC 0x20000008"},
        {"unknown service", 0xEF0003E7 /* swi 999 */, 0,
         "guest fault: no resident service 999 (software interrupt at PC 0x20000008)"},
        {"largest service number", 0xEF123456 /* swi 0x123456 */, 0,
         "guest fault: no resident service 1193046 (software interrupt at PC 0x20000008)"},
    };
    // tests/images/asm/fault_third.S, where the messages' PC is the
    // instruction's place.
    const harness::LinkedImage linked("fault_third");
    ASSERT_EQ(linked.address("fault"), 0x20000008u);
    for (const auto& c : cases) {
        auto image = harness::load_program("fault_third");
        harness::set_word(image, linked.address("fault"), c.insn);
        harness::set_word(image, linked.address("address"), c.r1);
        auto run = harness::prepare(image);
        run->machine->set_time_limit(1'000'000);
        run->result = run->machine->run();
        EXPECT_EQ(run->result.outcome, Outcome::GuestFault) << c.what << ": " << run->result.message;
        EXPECT_NE(run->result.message.find(c.message), std::string::npos)
            << c.what << "\n  gave: " << run->result.message;
    }
}

TEST(Machine, ProgramStartsAsTheImageExpects)
{
    // The registers at the first instruction (tests/images/asm/start_state.S):
    // System mode (not Supervisor), ARM state, IRQs enabled, a stack, and a
    // return address for Main.
    auto run = harness::prepare(harness::load_program("start_state"));
    run->result = run->machine->run();
    ASSERT_EQ(run->result.outcome, Outcome::Reset) << run->result.message;
    const std::uint32_t cpsr = run->machine->registers()[7];
    EXPECT_EQ(cpsr & 0x1F, 0x1Fu);  // System
    EXPECT_EQ(cpsr & 0x20, 0u);     // ARM state
    EXPECT_EQ(cpsr & 0x80, 0u);     // IRQs on
    EXPECT_EQ(run->machine->registers()[8], boardsim::STACK_TOP);
    EXPECT_EQ(run->machine->registers()[9], boardsim::MAIN_RETURN);
}

TEST(Machine, MainReturningEndsTheRun)
{
    auto run = harness::prepare(harness::flat_image({harness::arm::BX_LR}));
    run->result = run->machine->run();
    EXPECT_EQ(run->result.outcome, Outcome::MainReturned) << run->result.message;
}

}  // namespace

TEST(Machine, PoweredOnAgainAMachineRunsAnImageAsANewOneDoes)
{
    // keyirq with a key pressed: services, GPIO and VIC0 set up, an
    // interrupt taken, the screen drawn; then the same run after power_on
    // on the same machine, with the first run's traces left in memory.
    std::string error;
    const auto image = boardsim::load_image_file(harness::image_path("keyirq"), error);
    ASSERT_TRUE(image) << error;
    auto run = harness::prepare(*image);
    auto press = [&] {
        run->board->clock.schedule(300'000, "press", [&](harness::Micros) { run->board->set_key(0, true); });
        run->board->clock.schedule(400'000, "release", [&](harness::Micros) { run->board->set_key(0, false); });
    };
    press();
    run->machine->set_time_limit(1'000'000);
    const auto first = run->machine->run();
    const auto first_calls = run->recorder->calls;
    const auto first_interrupts = run->recorder->interrupts.size();
    const std::vector<std::uint8_t> first_screen(run->board->memory.lcd().begin(), run->board->memory.lcd().end());
    ASSERT_GT(first_interrupts, 0u);
    const std::uint32_t scribble = boardsim::RAM_SIZE - 0x20000;  // below the stack, past the image
    run->board->memory.ram()[scribble] = 0x5A;

    run->machine->power_on(*image);
    EXPECT_EQ(run->board->memory.ram()[scribble], 0) << "RAM is cleared";
    EXPECT_EQ(run->board->clock.now(), 0);
    run->recorder->calls.clear();
    run->recorder->interrupts.clear();
    press();
    const auto second = run->machine->run();
    EXPECT_EQ(second.outcome, first.outcome);
    EXPECT_EQ(second.message, first.message);
    EXPECT_EQ(run->recorder->interrupts.size(), first_interrupts);
    ASSERT_EQ(run->recorder->calls.size(), first_calls.size());
    for (std::size_t i = 0; i < first_calls.size(); ++i) {
        EXPECT_EQ(run->recorder->calls[i].name, first_calls[i].name) << i;
        EXPECT_EQ(run->recorder->calls[i].args, first_calls[i].args) << i;
        EXPECT_EQ(run->recorder->calls[i].time, first_calls[i].time) << i;
    }
    EXPECT_TRUE(std::equal(first_screen.begin(), first_screen.end(), run->board->memory.lcd().begin()));
}
