// The machine run in steps, as a debugger drives it: breakpoints stop
// before their instruction and stay out of the program's sight, steps run
// one instruction (a service call or a wait inside it), watchpoints stop
// right after the access, an interrupt taken while stepping lands in its
// handler, a pause from another thread stops a spinning program, and a
// fault leaves the CPU at the faulting instruction. A run driven in steps
// gives the same calls as the free run.
#include <gtest/gtest.h>

#include <thread>

#include "memory_map.h"
#include "tests/harness.h"
#include "tests/linked_image.h"

namespace {

using boardsim::Machine;
using boardsim::RAM_BASE;
using Kind = Machine::Break::Kind;

// tests/images/steps: five instructions, a service call, a store, then
// Reset.
boardsim::ProgramImage steps()
{
    return harness::load_program("steps");
}

TEST(Debugging, BreakpointsStopBeforeTheirInstructionAndAreNotInMemory)
{
    auto run = harness::prepare(steps());
    Machine& m = *run->machine;
    m.set_breakpoint(RAM_BASE + 0x04, true);
    m.set_breakpoint(RAM_BASE + 0x18, true);

    auto stop = m.resume();
    EXPECT_EQ(stop.kind, Kind::Breakpoint);
    EXPECT_EQ(stop.pc, RAM_BASE + 0x04);
    EXPECT_EQ(m.registers()[15], RAM_BASE + 0x04);
    EXPECT_EQ(m.registers()[0], 1u);
    EXPECT_EQ(m.registers()[1], 0u) << "the instruction at the breakpoint ran";
    std::uint8_t word[4];
    ASSERT_TRUE(m.read_memory(RAM_BASE + 0x04, word));
    EXPECT_EQ(std::uint32_t(word[0] | word[1] << 8 | word[2] << 16 | word[3] << 24),
              harness::LinkedImage("steps").word(RAM_BASE + 0x04));

    // Going on passes the breakpoint it stands at, and stops at the next.
    stop = m.resume();
    EXPECT_EQ(stop.kind, Kind::Breakpoint);
    EXPECT_EQ(stop.pc, RAM_BASE + 0x18);
    EXPECT_EQ(run->calls_named("Delay").size(), 1u);
    EXPECT_EQ(run->board->clock.now(), 10'000u + 2u) << "the wait and the call's own time";

    // Code that ran freely steps one instruction at a time all the same.
    stop = m.step_instruction();
    EXPECT_EQ(stop.kind, Kind::Step);
    EXPECT_EQ(stop.pc, RAM_BASE + 0x1c);
    EXPECT_EQ(m.registers()[3], 3u);

    m.set_breakpoint(RAM_BASE + 0x18, false);
    stop = m.resume();
    EXPECT_EQ(stop.kind, Kind::Ended);
    ASSERT_TRUE(m.result());
    EXPECT_EQ(m.result()->outcome, boardsim::Outcome::Reset);
    EXPECT_EQ(m.resume().kind, Kind::Ended) << "an ended run stays ended";
}

TEST(Debugging, ACodeObserverSeesEachBlockAndEachInstructionThatRuns)
{
    struct Seen : boardsim::CodeObserver {
        std::vector<std::uint32_t> instructions;
        std::uint32_t block_bytes = 0;
        void block(std::uint32_t, std::uint32_t size) override { block_bytes += size; }
        void instruction(std::uint32_t address) override { instructions.push_back(address - RAM_BASE); }
    } seen;
    auto run = harness::prepare(steps());
    run->machine->add_code_observer(seen, true);
    EXPECT_EQ(run->machine->run().outcome, boardsim::Outcome::Reset);
    EXPECT_EQ(seen.instructions, (std::vector<std::uint32_t>{0x00, 0x04, 0x08, 0x0c, 0x10, 0x14, 0x18, 0x1c}));
    EXPECT_EQ(seen.block_bytes, 8u * 4u) << "the blocks cover the instructions that ran";
}

TEST(Debugging, AStepRunsOneInstructionAServiceCallAndItsWaitIncluded)
{
    auto run = harness::prepare(steps());
    Machine& m = *run->machine;
    std::vector<std::uint32_t> pcs;
    for (int i = 0; i < 7; ++i) {
        const auto stop = m.step_instruction();
        ASSERT_EQ(stop.kind, Kind::Step);
        pcs.push_back(stop.pc - RAM_BASE);
        if (stop.pc == RAM_BASE + 0x10) {
            EXPECT_EQ(run->calls_named("Delay").size(), 1u);
            EXPECT_EQ(run->board->clock.now(), 10'002u);
        }
    }
    EXPECT_EQ(pcs, (std::vector<std::uint32_t>{0x04, 0x08, 0x0c, 0x10, 0x14, 0x18, 0x1c}));
    EXPECT_EQ(m.registers()[3], 3u);
    EXPECT_EQ(run->calls().size(), 1u) << "the Delay was called once";
    EXPECT_EQ(m.step_instruction().kind, Kind::Ended);
    EXPECT_EQ(m.result()->outcome, boardsim::Outcome::Reset);
}

TEST(Debugging, WatchpointsStopBeforeTheAccessAndGoOnFromThere)
{
    for (const auto kind : {boardsim::WatchKind::Write, boardsim::WatchKind::Access}) {
        auto run = harness::prepare(steps());
        Machine& m = *run->machine;
        m.set_watchpoint(0x20100000, 4, kind, true);
        const auto stop = m.resume();
        EXPECT_EQ(stop.kind, Kind::Watchpoint);
        EXPECT_EQ(stop.pc, RAM_BASE + 0x14) << "at the store";
        EXPECT_EQ(stop.watched, 0x20100000u);
        EXPECT_EQ(stop.watch_kind, boardsim::WatchKind::Write == kind ? kind : boardsim::WatchKind::Access);
        EXPECT_EQ(run->board->memory.word(0x20100000), 0u) << "the store was not made yet";
        // Going on from there makes the store, without stopping at it again.
        const auto step = m.step_instruction();
        EXPECT_EQ(step.kind, Kind::Step);
        EXPECT_EQ(step.pc, RAM_BASE + 0x18);
        EXPECT_EQ(run->board->memory.word(0x20100000), 2u);
        EXPECT_EQ(m.resume().kind, Kind::Ended);
        EXPECT_EQ(m.result()->outcome, boardsim::Outcome::Reset);
    }
}

TEST(Debugging, AKeyInterruptReachesABreakpointInItsHandler)
{
    const harness::LinkedImage keyirq("keyirq");
    std::string error;
    auto image = boardsim::load_image_file(harness::image_path("keyirq"), error);
    ASSERT_TRUE(image) << error;
    auto run = harness::prepare(*image);
    Machine& m = *run->machine;
    run->board->clock.schedule(300'000, "key", [&b = *run->board](auto) { b.set_key(0, true); });
    m.set_time_limit(1'000'000);
    const std::uint32_t isr = keyirq.address("Key_ISR");
    m.set_breakpoint(isr, true);
    const auto stop = m.resume();
    ASSERT_EQ(stop.kind, Kind::Breakpoint);
    EXPECT_EQ(stop.pc, isr);
    EXPECT_EQ(m.registers()[16] & 0x1F, 0x12u) << "in IRQ mode";
    EXPECT_GE(run->board->clock.now(), 300'000u);
    EXPECT_EQ(run->recorder->interrupts.size(), 1u);
    // EXT_INT_2_PEND, as the handler is about to read it.
    std::uint8_t pend[4];
    ASSERT_TRUE(m.read_memory(0xE0200F48, pend));
    EXPECT_EQ(pend[0], 1u);
}

TEST(Debugging, StepsTakeAnInterruptAsTheFreeRunDoes)
{
    // The same run, free and one instruction at a time, makes the same
    // calls at the same times and takes the interrupt at the same time.
    std::string error;
    auto image = boardsim::load_image_file(harness::image_path("keyirq"), error);
    ASSERT_TRUE(image) << error;
    auto calls_of = [&](bool stepped) {
        auto run = harness::prepare(*image);
        run->board->clock.schedule(30'000, "key", [&b = *run->board](auto) { b.set_key(0, true); });
        run->machine->set_time_limit(60'000);
        if (stepped) {
            while (run->machine->step_instruction().kind != Kind::Ended) {
            }
            run->result = *run->machine->result();
        } else {
            run->result = run->machine->run();
        }
        EXPECT_EQ(run->result.outcome, boardsim::Outcome::TimeLimit) << run->result.message;
        std::vector<std::pair<std::string, boardsim::Micros>> calls;
        for (const auto& c : run->calls())
            calls.emplace_back(c.name, c.time);
        EXPECT_EQ(run->recorder->interrupts.size(), 1u);
        if (!run->recorder->interrupts.empty())
            calls.emplace_back("interrupt", run->recorder->interrupts[0].time);
        return calls;
    };
    const auto free = calls_of(false);
    EXPECT_GT(free.size(), 5u);
    EXPECT_EQ(calls_of(true), free);
}

TEST(Debugging, APauseStopsASpinningProgramAndItGoesOn)
{
    std::string error;
    auto image = boardsim::load_image_file(harness::image_path("spinner"), error);
    ASSERT_TRUE(image) << error;
    auto run = harness::prepare(*image);
    Machine& m = *run->machine;
    m.set_watchdog(std::chrono::microseconds(0));
    std::jthread pauser([&m] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m.pause();
    });
    const auto stop = m.resume();
    EXPECT_EQ(stop.kind, Kind::Paused);
    EXPECT_EQ(run->calls().size(), 2u) << "Put_Pixel and Term_Print_String, then the loop";
    pauser.join();
    // Paused again before going on: the next step ends at once, where it was.
    m.pause();
    const auto again = m.resume();
    EXPECT_EQ(again.kind, Kind::Paused);
    EXPECT_EQ(again.pc, stop.pc);
    m.request_stop("done");
    EXPECT_EQ(m.resume().kind, Kind::Ended);
    EXPECT_EQ(m.result()->outcome, boardsim::Outcome::Stopped);
}

TEST(Debugging, AFaultLeavesTheCpuAtTheFaultingInstruction)
{
    const harness::LinkedImage bad_read("bad_read");
    std::string error;
    auto image = boardsim::load_image_file(harness::image_path("bad_read"), error);
    ASSERT_TRUE(image) << error;
    auto run = harness::prepare(*image);
    Machine& m = *run->machine;
    EXPECT_EQ(m.resume().kind, Kind::Ended);
    ASSERT_TRUE(m.result());
    EXPECT_EQ(m.result()->outcome, boardsim::Outcome::GuestFault);
    EXPECT_EQ(m.result()->fault, boardsim::FaultKind::Access);
    const auto fn = bad_read.symbol("_ZL12Read_Nowherej.constprop.0");
    const std::uint32_t pc = m.registers()[15];
    EXPECT_EQ(pc, *m.result()->pc);
    EXPECT_GE(pc, fn.value);
    EXPECT_LT(pc, fn.value + fn.size);
}

}  // namespace
