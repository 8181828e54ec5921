// Keys and interrupts: the GPIO and VIC0 registers on their own, then the
// whole path on the CPU with a small hand-assembled program: key edge, the
// controller, the resident interrupt entry, the handler and the return into
// the interrupted code.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include "memory_map.h"
#include "tests/harness.h"
#include "tests/linked_image.h"

using boardsim::Board;
using boardsim::Gpio;
using boardsim::Micros;
using boardsim::Vic;

namespace {

constexpr Micros MS = 1000;

// ---- Register level ----------------------------------------------------

struct Regs {
    Board board;
    std::uint32_t gpio(std::uint32_t offset) { return board.gpio.read(offset).value(); }
    std::uint32_t vic(std::uint32_t offset) { return board.vic.read(offset).value(); }
    void set_gpio(std::uint32_t offset, std::uint32_t value)
    {
        ASSERT_TRUE(board.gpio.write(offset, value));
        board.update_interrupt_lines();
    }
    void set_vic(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(board.vic.write(offset, value)); }
    void key(int k, bool down)
    {
        board.set_key(k, down);
    }
    // Keys 0-3 as external interrupts with this trigger, unmasked, and
    // source 16 enabled at VIC0.
    void set_up(std::uint32_t trigger)
    {
        set_gpio(Gpio::GPH2CON, 0xFFFF);
        set_gpio(Gpio::EXT_INT_2_CON, trigger * 0x1111);
        set_gpio(Gpio::EXT_INT_2_MASK, 0xF0);
        set_vic(Vic::VIC0INTENABLE, 1u << Vic::KEY_SOURCE);
    }
};

TEST(KeyRegisters, TriggerModesLatchTheRightTransitions)
{
    // Pending bit of key 0 after: set-up (key up), press, clear, release,
    // clear, press. A level input stays pending while its level holds, and
    // once latched until it is cleared.
    struct Case {
        std::uint32_t trigger;
        const char* what;
        std::array<bool, 6> pending;
    };
    const Case cases[] = {
        {0, "low level", {false, true, true, true, false, true}},
        {1, "high level", {true, true, false, true, true, true}},
        {2, "falling edge", {false, true, false, false, false, true}},
        {3, "rising edge", {false, false, false, true, false, false}},
        {4, "both edges", {false, true, false, true, false, true}},
        {7, "both edges (bit 3 clear, others set)", {false, true, false, true, false, true}},
    };
    for (const auto& c : cases) {
        Regs r;
        r.set_up(c.trigger);
        std::array<bool, 6> seen{};
        seen[0] = r.gpio(Gpio::EXT_INT_2_PEND) & 1;
        r.key(0, true);
        seen[1] = r.gpio(Gpio::EXT_INT_2_PEND) & 1;
        r.set_gpio(Gpio::EXT_INT_2_PEND, 1);
        seen[2] = r.gpio(Gpio::EXT_INT_2_PEND) & 1;
        r.key(0, false);
        seen[3] = r.gpio(Gpio::EXT_INT_2_PEND) & 1;
        r.set_gpio(Gpio::EXT_INT_2_PEND, 1);
        seen[4] = r.gpio(Gpio::EXT_INT_2_PEND) & 1;
        r.key(0, true);
        seen[5] = r.gpio(Gpio::EXT_INT_2_PEND) & 1;
        EXPECT_EQ(seen, c.pending) << c.what;
    }
}

TEST(KeyRegisters, KeysPullTheirPinsLowAndOnlyExternalInterruptPinsLatch)
{
    Regs r;
    EXPECT_EQ(r.gpio(Gpio::GPH2DAT) & 0xF, 0xFu);
    r.set_gpio(Gpio::EXT_INT_2_CON, 0x2222);
    r.set_gpio(Gpio::EXT_INT_2_MASK, 0);
    r.set_gpio(Gpio::GPH2CON, 0x0F0F);  // pins 0 and 2 only
    for (int k = 0; k < 4; ++k)
        r.key(k, true);
    EXPECT_EQ(r.gpio(Gpio::GPH2DAT) & 0xF, 0u);
    EXPECT_EQ(r.gpio(Gpio::EXT_INT_2_PEND), 0b0101u);
    // A held key gives no second edge.
    r.set_gpio(Gpio::EXT_INT_2_PEND, 0xFF);
    r.key(0, true);
    EXPECT_EQ(r.gpio(Gpio::EXT_INT_2_PEND), 0u);
}

TEST(KeyRegisters, PendClearsOnlyTheBitsWrittenAsOne)
{
    Regs r;
    r.set_up(2);
    for (int k = 0; k < 4; ++k)
        r.key(k, true);
    ASSERT_EQ(r.gpio(Gpio::EXT_INT_2_PEND), 0xFu);
    r.set_gpio(Gpio::EXT_INT_2_PEND, 0b0101);
    EXPECT_EQ(r.gpio(Gpio::EXT_INT_2_PEND), 0b1010u);
    r.set_gpio(Gpio::EXT_INT_2_PEND, 0);
    EXPECT_EQ(r.gpio(Gpio::EXT_INT_2_PEND), 0b1010u);
}

TEST(KeyRegisters, MaskedInputStaysPendingAndRaisesSource16WhenUnmasked)
{
    Regs r;
    r.set_up(2);
    r.set_gpio(Gpio::EXT_INT_2_MASK, 0xFF);
    r.key(1, true);
    EXPECT_EQ(r.gpio(Gpio::EXT_INT_2_PEND), 0b10u);
    EXPECT_EQ(r.vic(Vic::VIC0RAWINTR), 0u);
    EXPECT_FALSE(r.board.vic.irq_wanted());
    r.set_gpio(Gpio::EXT_INT_2_MASK, 0xFD);
    EXPECT_EQ(r.vic(Vic::VIC0RAWINTR), 1u << 16);
    EXPECT_TRUE(r.board.vic.irq_wanted());
    // Clearing the pending bit drops the line again.
    r.set_gpio(Gpio::EXT_INT_2_PEND, 0b10);
    EXPECT_EQ(r.vic(Vic::VIC0RAWINTR), 0u);
}

TEST(KeyRegisters, ControllerEnableSelectVectorAndAddress)
{
    Regs r;
    r.set_up(2);
    r.set_vic(Vic::VIC0VECTADDR0 + 4 * 16, 0x20001234);
    EXPECT_EQ(r.vic(0x140), 0x20001234u);
    r.key(0, true);
    EXPECT_EQ(r.vic(Vic::VIC0IRQSTATUS), 1u << 16);

    // INTENABLE only sets; INTENCLEAR only clears.
    r.set_vic(Vic::VIC0INTENABLE, 0);
    EXPECT_EQ(r.vic(Vic::VIC0INTENABLE), 1u << 16);
    r.set_vic(Vic::VIC0INTENCLEAR, 1u << 16);
    EXPECT_EQ(r.vic(Vic::VIC0INTENABLE), 0u);
    EXPECT_FALSE(r.board.vic.irq_wanted());
    r.set_vic(Vic::VIC0INTENABLE, 1u << 16);

    // Routed to FIQ, it is no IRQ.
    r.set_vic(Vic::VIC0INTSELECT, 1u << 16);
    EXPECT_FALSE(r.board.vic.irq_wanted());
    r.set_vic(Vic::VIC0INTSELECT, 0);
    ASSERT_TRUE(r.board.vic.irq_wanted());

    // In service: VIC0ADDRESS holds the vector and nothing else is wanted
    // until a write to VIC0ADDRESS ends it.
    EXPECT_EQ(r.vic(Vic::VIC0ADDRESS), 0u);
    EXPECT_EQ(r.board.vic.begin_irq(), 0x20001234u);
    EXPECT_EQ(r.vic(Vic::VIC0ADDRESS), 0x20001234u);
    EXPECT_FALSE(r.board.vic.irq_wanted());
    r.set_vic(Vic::VIC0ADDRESS, 0);
    EXPECT_EQ(r.vic(Vic::VIC0ADDRESS), 0u);
    EXPECT_TRUE(r.board.vic.irq_wanted());  // the input is still pending
}

TEST(KeyRegisters, UnmodelledOffsetsAreRefused)
{
    Board board;
    for (std::uint32_t offset : {0x000u, 0xC48u, 0xF4Cu})
        EXPECT_FALSE(board.gpio.read(offset)) << std::hex << offset;
    for (std::uint32_t offset : {0x018u, 0x200u, 0xF04u})
        EXPECT_FALSE(board.vic.write(offset, 0)) << std::hex << offset;
}

// ---- On the CPU --------------------------------------------------------
//
// The key loop, tests/images/key_loop/main.S: a key program's set-up, then
// passes that load a register pattern, Delay, and dump what they got back;
// its handler logs what it saw at entry and exit and wrecks the registers.
constexpr std::uint32_t PASS = 0x20100000;
constexpr std::uint32_t LOG = 0x20100100;  // count, stamp, then 32-byte entries from LOG + 16
constexpr std::uint32_t PASS_DUMP = boardsim::STACK_TOP - 64;    // sp, lr, cpsr, r0-r12
constexpr std::uint32_t UNMASK_DUMP = boardsim::STACK_TOP - 128;  // r0-r12, cpsr, log count

const harness::LinkedImage& key_loop()
{
    static const harness::LinkedImage linked("key_loop");
    return linked;
}

// The handler's address, which the loop sets as key 0's vector.
std::uint32_t isr()
{
    return key_loop().address("isr");
}

std::uint32_t pattern(int r)
{
    return std::uint32_t(0x10 + r) * 0x01010101u;
}

struct Params {
    std::uint32_t mask = 0xF0;
    std::uint32_t isr_delay = 0;
    std::uint32_t irq_off = 0;
    std::uint32_t unmask_pass = 0;
    std::uint32_t irq_on_pass = 0;
    std::uint32_t delay = 50;
};

struct LogEntry {
    std::uint32_t pend_at_entry, vector, entry_stamp, pend_at_exit, exit_stamp, cpsr, spsr;
};

struct KeyRun {
    std::unique_ptr<harness::Run> run;
    std::vector<harness::Call> delays;  // the main loop's Delay calls
    std::vector<std::string> dump_faults;

    std::uint32_t word(std::uint32_t addr) const { return run->board->memory.word(addr).value(); }
    std::vector<LogEntry> log() const
    {
        std::vector<LogEntry> out;
        for (std::uint32_t i = 0; i < word(LOG); ++i) {
            const std::uint32_t e = LOG + 16 + 32 * i;
            out.push_back({word(e), word(e + 4), word(e + 8), word(e + 12), word(e + 16), word(e + 20), word(e + 24)});
        }
        return out;
    }
    std::vector<Micros> interrupt_times() const
    {
        std::vector<Micros> out;
        for (const auto& i : run->recorder->interrupts)
            out.push_back(i.time);
        return out;
    }
};

// Runs the key loop with these keys events: (time, key, down).
KeyRun run_key_loop(const Params& p, Micros limit, const std::vector<std::tuple<Micros, int, bool>>& keys)
{
    auto image = harness::load_program("key_loop");
    for (const auto& [name, value] : {std::pair{"p_mask", p.mask}, {"p_isr_delay", p.isr_delay},
                                      {"p_irq_off", p.irq_off}, {"p_unmask", p.unmask_pass},
                                      {"p_irq_on", p.irq_on_pass}, {"p_delay", p.delay}})
        harness::set_word(image, key_loop().address(name), value);
    KeyRun k;
    k.run = harness::prepare(image);
    Board& b = *k.run->board;
    for (const auto& event : keys) {
        const int key = std::get<1>(event);
        const bool down = std::get<2>(event);
        b.clock.schedule(std::get<0>(event), "key", [&b, key, down](Micros) { b.set_key(key, down); });
    }
    // At every Delay of the loop, the dump of the pass before must show the
    // pattern untouched: whatever interrupts came, the loop got its own
    // registers back.
    k.run->recorder->on_call = [&k, &b, p](const harness::Call& c) {
        if (c.in_interrupt || c.name != "Delay")
            return;
        k.delays.push_back(c);
        if (k.delays.size() < 2)
            return;
        const bool irq_off = p.irq_off && (!p.irq_on_pass || k.delays.size() - 1 < p.irq_on_pass);
        auto at = [&b](std::uint32_t addr) { return b.memory.word(addr).value(); };
        std::vector<std::uint32_t> expected = {boardsim::STACK_TOP, p.delay,
                                               0xF000005Fu | (irq_off ? 0x80u : 0u), 0};
        for (int r = 1; r <= 12; ++r)
            expected.push_back(pattern(r));
        std::vector<std::uint32_t> seen;
        for (std::uint32_t i = 0; i < 16; ++i)
            seen.push_back(at(PASS_DUMP + 4 * i));
        if (seen != expected)
            k.dump_faults.push_back("pass " + std::to_string(k.delays.size() - 1));
    };
    k.run->machine->set_time_limit(limit);
    k.run->result = k.run->machine->run();
    return k;
}

TEST(KeyInterrupts, PressDuringDelayIsTakenAtOnceAndTheDelayGoesOn)
{
    auto k = run_key_loop({}, 400 * MS, {{120 * MS, 0, true}});
    ASSERT_EQ(k.run->result.outcome, boardsim::Outcome::TimeLimit) << k.run->result.message;
    EXPECT_EQ(k.interrupt_times(), std::vector<Micros>{120 * MS});
    ASSERT_EQ(k.log().size(), 1u);
    const LogEntry e = k.log()[0];
    EXPECT_EQ(e.pend_at_entry, 1u);
    EXPECT_EQ(e.vector, isr());  // the handler's read of VIC0ADDRESS
    EXPECT_EQ(e.pend_at_exit, 0u);
    // The handler runs in IRQ mode, ARM state, IRQs masked, with the
    // interrupted CPSR (flags set, System mode) in SPSR.
    EXPECT_EQ(e.cpsr, 0xF00000D2u);
    EXPECT_EQ(e.spsr, 0xF000005Fu);
    EXPECT_EQ(k.run->recorder->interrupts[0].vector, isr());
    EXPECT_TRUE(k.dump_faults.empty()) << k.dump_faults.front();

    // Every Delay keeps its full length, the interrupted one too, and the
    // loop resumes after the software interrupt: one pass per Delay.
    ASSERT_GE(k.delays.size(), 7u);
    for (std::size_t i = 1; i < k.delays.size(); ++i)
        EXPECT_EQ(k.delays[i].time - k.delays[i - 1].time, 50 * MS + 2) << "Delay " << i;
    EXPECT_EQ(k.word(PASS), k.delays.size());
    // The interrupt was ended at the controller.
    EXPECT_EQ(k.run->board->vic.read(Vic::VIC0ADDRESS), 0u);
    EXPECT_FALSE(k.run->board->vic.irq_wanted());
}

TEST(KeyInterrupts, EdgesAndTheHandlerRunsTheyGive)
{
    struct Case {
        const char* what;
        std::vector<std::tuple<Micros, int, bool>> keys;
        std::vector<Micros> times;
        std::vector<std::uint32_t> pending;  // EXT_INT_2_PEND at each handler's entry
    };
    const Case cases[] = {
        {"key 3 alone", {{130 * MS, 3, true}}, {130 * MS}, {8}},
        {"a held key is one event", {{120 * MS, 0, true}, {350 * MS, 0, false}}, {120 * MS}, {1}},
        {"down twice without up", {{120 * MS, 2, true}, {220 * MS, 2, true}}, {120 * MS}, {4}},
        {"pressed again after release",
         {{120 * MS, 1, true}, {160 * MS, 1, false}, {260 * MS, 1, true}},
         {120 * MS, 260 * MS},
         {2, 2}},
        {"two keys at the same instant", {{120 * MS, 0, true}, {120 * MS, 2, true}}, {120 * MS}, {5}},
        {"two keys in one pass, apart", {{110 * MS, 1, true}, {130 * MS, 3, true}}, {110 * MS, 130 * MS}, {2, 8}},
        {"release alone", {{120 * MS, 0, true}, {121 * MS, 0, false}, {200 * MS, 0, false}}, {120 * MS}, {1}},
    };
    for (const auto& c : cases) {
        auto k = run_key_loop({}, 400 * MS, c.keys);
        EXPECT_EQ(k.interrupt_times(), c.times) << c.what;
        std::vector<std::uint32_t> pending;
        for (const auto& e : k.log()) {
            pending.push_back(e.pend_at_entry);
            EXPECT_EQ(e.vector, isr()) << c.what;
        }
        EXPECT_EQ(pending, c.pending) << c.what;
        EXPECT_TRUE(k.dump_faults.empty()) << c.what << ": " << k.dump_faults.front();
    }
}

TEST(KeyInterrupts, MaskedPressWaitsAndIsTakenAtTheServiceCallAfterTheUnmaskingWrite)
{
    Params p;
    p.mask = 0xFF;
    p.unmask_pass = 3;
    auto k = run_key_loop(p, 400 * MS, {{20 * MS, 0, true}});
    ASSERT_GE(k.delays.size(), 3u);
    // Pass 3 begins when pass 2's Delay ends and unmasks with no time
    // between; the interrupt is taken at the end of the next service call,
    // pass 3's Delay, which takes its 2 us.
    const Micros unmask_at = k.delays[1].time + 50 * MS;
    EXPECT_EQ(k.interrupt_times(), std::vector<Micros>{unmask_at + boardsim::SERVICE_CALL_TIME});
    ASSERT_EQ(k.log().size(), 1u);
    EXPECT_EQ(k.log()[0].pend_at_entry, 1u);
    // The interrupted code ran in System mode with IRQs enabled.
    EXPECT_EQ(k.log()[0].spsr & 0xFF, 0x5Fu);

    // The dump after the write still ran before the interrupt: it shows the
    // registers as the code had them and no handler run yet.
    std::vector<std::uint32_t> expected = {0xF0};
    for (int r = 1; r <= 7; ++r)
        expected.push_back(pattern(r));
    expected.insert(expected.end(), {PASS, 3, boardsim::GPIO_BASE, pattern(11), pattern(12),
                                     0x6000005F /* Z and C from the pass compare */, 0 /* log count */});
    std::vector<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < 15; ++i)
        seen.push_back(k.word(UNMASK_DUMP + 4 * i));
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(k.dump_faults.empty()) << k.dump_faults.front();
}

TEST(KeyInterrupts, PressWhileTheCpuMasksIrqsIsTakenOnceTheCpuUnmasksThem)
{
    Params p;
    p.irq_off = 1;
    p.irq_on_pass = 3;
    auto k = run_key_loop(p, 400 * MS, {{20 * MS, 0, true}});
    ASSERT_GE(k.delays.size(), 3u);
    // Pass 3 clears the I bit as pass 2's Delay ends; the interrupt comes at
    // the end of the next service call, pass 3's Delay.
    EXPECT_EQ(k.interrupt_times(),
              std::vector<Micros>{k.delays[1].time + 50 * MS + boardsim::SERVICE_CALL_TIME});
    EXPECT_EQ(k.log().at(0).entry_stamp, 1u);
    ASSERT_EQ(k.log().size(), 1u);
    EXPECT_EQ(k.log()[0].pend_at_entry, 1u);
    EXPECT_TRUE(k.dump_faults.empty()) << k.dump_faults.front();
}

TEST(KeyInterrupts, PressDuringTheHandlerIsTakenWhenTheHandlerEnds)
{
    Params p;
    p.isr_delay = 10;
    auto k = run_key_loop(p, 400 * MS, {{120 * MS, 0, true}, {125 * MS, 1, true}});
    // The handler waits 10 ms (plus its call's 2 us) from 120 ms; both
    // handlers end before the loop's Delay does.
    EXPECT_EQ(k.interrupt_times(), (std::vector<Micros>{120 * MS, 130 * MS + 2}));
    const auto log = k.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].pend_at_entry, 1u);
    EXPECT_EQ(log[0].pend_at_exit, 2u);  // key 1 arrived while it ran
    EXPECT_EQ(log[1].pend_at_entry, 2u);
    // One after the other, not nested.
    EXPECT_EQ((std::array{log[0].entry_stamp, log[0].exit_stamp, log[1].entry_stamp, log[1].exit_stamp}),
              (std::array{1u, 2u, 3u, 4u}));
    std::size_t handler_delays = 0;
    for (const auto& c : k.run->calls())
        handler_delays += c.in_interrupt;
    EXPECT_EQ(handler_delays, 2u);
    for (std::size_t i = 1; i < k.delays.size(); ++i)
        EXPECT_EQ(k.delays[i].time - k.delays[i - 1].time, 50 * MS + 2) << "Delay " << i;
    EXPECT_TRUE(k.dump_faults.empty()) << k.dump_faults.front();
}

}  // namespace
