// libFuzzer target: the service boundary and the interrupt controller, on
// the whole machine. Each input becomes a small ARM program: service calls
// with any number and any argument values (small numbers, addresses in and
// around RAM and the frame buffer, any word), GPIO and VIC0 register reads
// and writes, changes of the CPU's mode and I bit, waits, and an interrupt
// handler made the same way; key edges come from the board's clock while it
// runs. One board serves every input, powered on again in between. Every
// run must end within its virtual time with a known outcome, a fault must
// say it is one, and the sanitizers watch the host.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "gpio.h"
#include "machine.h"
#include "memory_map.h"
#include "services.h"
#include "tests/support/arm_encoding.h"
#include "vic.h"

using namespace boardsim;

namespace {

constexpr std::uint32_t HANDLER = RAM_BASE + 0x10000;
constexpr Micros RUN_TIME = 5000;
constexpr std::size_t MAX_WORDS = 0x3000;  // each of main and the handler

// A program being written: ARM words, with constants loaded from beside
// the instruction that uses them.
struct Code {
    std::vector<std::uint32_t> words;

    void load(unsigned reg, std::uint32_t value) { harness::arm::load(words, reg, value); }
    void swi(std::uint32_t number) { words.push_back(harness::arm::swi(number)); }
    // str r1, [r0] or ldr r1, [r0].
    void access(std::uint32_t address, bool write, std::uint32_t value)
    {
        load(0, address);
        if (write) {
            load(1, value);
            words.push_back(harness::arm::str(1, 0));
        } else {
            words.push_back(harness::arm::ldr(1, 0));
        }
    }
};

std::uint32_t value_of(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return in.ConsumeIntegralInRange<std::uint32_t>(0, 16);
    case 1: return in.ConsumeIntegralInRange<std::uint32_t>(0, 1000);
    case 2: return RAM_BASE + in.ConsumeIntegralInRange<std::uint32_t>(0, 0x20000);
    case 3: return RAM_BASE + RAM_SIZE - in.ConsumeIntegralInRange<std::uint32_t>(0, 0x11000);
    case 4: return LCD_BASE + in.ConsumeIntegralInRange<std::uint32_t>(0, LCD_SIZE + 16);
    case 5: return HANDLER;
    default: return in.ConsumeIntegral<std::uint32_t>();
    }
}

constexpr std::uint32_t GPIO_REGISTERS[] = {Gpio::GPH2CON, Gpio::GPH2DAT, Gpio::EXT_INT_2_CON,
                                            Gpio::EXT_INT_2_MASK, Gpio::EXT_INT_2_PEND};
constexpr std::uint32_t VIC_REGISTERS[] = {Vic::VIC0IRQSTATUS, Vic::VIC0RAWINTR,  Vic::VIC0INTSELECT,
                                           Vic::VIC0INTENABLE, Vic::VIC0INTENCLEAR, Vic::VIC0VECTADDR0 + 4 * 16,
                                           Vic::VIC0ADDRESS};
constexpr std::uint32_t MODES[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};

template <std::size_t N>
std::uint32_t one_of(FuzzedDataProvider& in, const std::uint32_t (&list)[N])
{
    return list[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

struct KeyEdge {
    Micros at;
    int key;
    bool down;
};

// One step of a program.
void step(FuzzedDataProvider& in, Code& code, std::vector<KeyEdge>& edges)
{
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
    case 1:
    case 2: {  // a service: mostly one the board has
        const auto& table = service_table();
        const std::uint32_t number = in.ConsumeIntegralInRange(0, 7) == 0
                                         ? in.ConsumeIntegralInRange<std::uint32_t>(0, 0xFFFFFF)
                                         : table[in.ConsumeIntegralInRange<std::size_t>(0, table.size() - 1)].number;
        for (unsigned reg : {14u, 4u, 5u, 6u})
            code.load(reg, value_of(in));
        code.swi(number);
        break;
    }
    case 3: {  // a wait
        code.load(14, in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegral<std::uint32_t>()
                                                           : in.ConsumeIntegralInRange<std::uint32_t>(0, 5));
        code.swi(in.ConsumeBool() ? 10 : 12);
        break;
    }
    case 4: {  // a GPIO register; now and then one the board does not model
        const std::uint32_t offset = in.ConsumeIntegralInRange(0, 15) == 0
                                         ? in.ConsumeIntegralInRange<std::uint32_t>(0, 0xFFF)
                                         : one_of(in, GPIO_REGISTERS);
        code.access(GPIO_BASE + offset, in.ConsumeBool(), value_of(in));
        break;
    }
    case 5: {
        const std::uint32_t offset = in.ConsumeIntegralInRange(0, 15) == 0
                                         ? in.ConsumeIntegralInRange<std::uint32_t>(0, 0xFFF)
                                         : one_of(in, VIC_REGISTERS);
        code.access(VIC0_BASE + offset, in.ConsumeBool(), value_of(in));
        break;
    }
    case 6: {  // msr cpsr_c: the I bit and the mode
        const std::uint32_t mode = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegralInRange(0, 31)
                                                                         : one_of(in, MODES);
        code.words.push_back(0xE321F000 | (in.ConsumeBool() ? 0x80 : 0) | 0x40 | mode);
        break;
    }
    case 7: {  // key 0 as keyirq sets it up: a falling edge through EINT16 to the handler
        code.access(VIC0_BASE + Vic::VIC0VECTADDR0 + 4 * 16, true, HANDLER);
        code.access(GPIO_BASE + Gpio::GPH2CON, true, 0xFFFF);
        code.access(GPIO_BASE + Gpio::EXT_INT_2_CON, true, in.ConsumeIntegralInRange(0, 7) * 0x1111u);
        code.access(GPIO_BASE + Gpio::EXT_INT_2_MASK, true, in.ConsumeIntegralInRange(0, 15) == 0 ? 0xFF : 0xF0);
        code.access(VIC0_BASE + Vic::VIC0INTENABLE, true, 1u << Vic::KEY_SOURCE);
        break;
    }
    default: {  // a key edge while the program runs
        const auto at = in.ConsumeIntegralInRange<Micros>(0, RUN_TIME);
        const int key = in.ConsumeIntegralInRange(0, Gpio::KEY_COUNT - 1);
        edges.push_back({at, key, in.ConsumeBool()});
        break;
    }
    }
}

struct Rig {
    Board board;
    Machine machine{board, ProgramImage{}};
};

ProgramImage image_of(const Code& main, const Code& handler)
{
    ProgramImage image;
    image.entry = RAM_BASE;
    image.chunks.push_back({RAM_BASE, harness::arm::to_bytes(main.words), 0});
    image.chunks.push_back({HANDLER, harness::arm::to_bytes(handler.words), 0});
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto rig = std::make_unique<Rig>();
    Board& board = rig->board;
    Machine& machine = rig->machine;

    FuzzedDataProvider in(data, size);
    Code main, handler;
    std::vector<KeyEdge> edges;
    // Each pass of the handler takes a service call's time, so that a storm
    // of interrupts meets the time limit rather than the watchdog; whether
    // it clears the key's pending input at its end is the input's choice.
    handler.swi(7);
    const bool handler_clears = in.ConsumeBool();
    while (in.remaining_bytes() > 0 && main.words.size() < MAX_WORDS && handler.words.size() < MAX_WORDS)
        step(in, in.ConsumeBool() ? handler : main, edges);
    main.swi(5);  // Reset
    if (handler_clears)
        handler.access(GPIO_BASE + Gpio::EXT_INT_2_PEND, true, 0xFF);
    handler.load(14, IRQ_RETURN);
    handler.words.push_back(harness::arm::BX_LR);
    machine.power_on(image_of(main, handler));
    for (const auto& e : edges)
        board.clock.schedule(e.at, "key", [&board, e](Micros) { board.set_key(e.key, e.down); });

    machine.set_time_limit(RUN_TIME);
    machine.set_watchdog(std::chrono::milliseconds(200));
    const RunResult r = machine.run();
    if (r.message.empty())
        __builtin_trap();
    if (r.outcome == Outcome::GuestFault && r.message.rfind("guest fault: ", 0) != 0)
        __builtin_trap();
    if (r.outcome == Outcome::Stopped || board.clock.now() > RUN_TIME + SERVICE_CALL_TIME)
        __builtin_trap();
    return 0;
}
