#include "resident_system.h"

#include <algorithm>
#include <cstdio>

#include "memory_map.h"

namespace boardsim {

namespace {

// Exception numbers that Unicorn's interrupt hook reports for ARM.
constexpr std::uint32_t EXCP_UDEF = 1;
constexpr std::uint32_t EXCP_SWI = 2;
constexpr std::uint32_t EXCP_PREFETCH_ABORT = 3;
constexpr std::uint32_t EXCP_DATA_ABORT = 4;
constexpr std::uint32_t EXCP_BKPT = 7;

constexpr std::uint32_t CPSR_MODE_MASK = 0x1F;
constexpr std::uint32_t MODE_IRQ = 0x12;
constexpr std::uint32_t CPSR_T = 1u << 5;
constexpr std::uint32_t CPSR_I = 1u << 7;

std::string hex(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace

void ResidentSystem::load(const ProgramImage& image)
{
    auto ram = board_.memory.ram();
    std::uint32_t end = RAM_BASE;
    for (const auto& chunk : image.chunks) {
        std::size_t at = chunk.addr - RAM_BASE;
        std::copy(chunk.bytes.begin(), chunk.bytes.end(), ram.begin() + std::ptrdiff_t(at));
        std::fill_n(ram.begin() + std::ptrdiff_t(at + chunk.bytes.size()), chunk.zero_size, 0);
        end = std::max(end, chunk.addr + std::uint32_t(chunk.bytes.size()) + chunk.zero_size);
    }
    cpu_.fast_stores().open_window(end);
}

std::variant<ResidentSystem::Call, ResidentSystem::Refused> ResidentSystem::take(std::uint32_t exception,
                                                                                 bool with_r0) const
{
    // This is the hot path of every service call, and each call into Unicorn
    // for registers costs more than the rest of a simple service: the PC and
    // the four argument carriers (r14, r4, r5, r6 of the calling mode) come
    // in one batch, whatever the service uses of them, and when asked for r0
    // too, which the result replaces.
    static constexpr Reg ids[6] = {Reg::PC, Reg::LR, Reg::R4, Reg::R5, Reg::R6, Reg::R0};
    std::uint32_t values[6] = {};
    cpu_.read(std::span(ids, with_r0 ? 6 : 5), values);
    const std::uint32_t pc = values[0];
    if (exception != EXCP_SWI) {
        const char* what = exception == EXCP_UDEF             ? "undefined instruction"
                           : exception == EXCP_PREFETCH_ABORT ? "prefetch abort"
                           : exception == EXCP_DATA_ABORT     ? "data abort"
                           : exception == EXCP_BKPT           ? "breakpoint"
                                                              : "unexpected exception";
        return Refused{std::string("guest fault: ") + what + " at PC " + hex(pc), pc, exception == EXCP_UDEF};
    }

    // The service number is the comment field of the instruction just run.
    const auto insn = board_.memory.word(pc - 4);
    // In Thumb state the word before PC ends with the 16-bit SWI, 0xDFnn,
    // so only a word starting 0xDF needs the CPSR to tell the two apart.
    if ((!insn || (*insn >> 24) == 0xDF) && (cpu_.reg(Reg::CPSR) & CPSR_T))
        return Refused{"guest fault: software interrupt in Thumb state at PC " + hex(pc - 2), pc - 2, false};
    if (!insn)
        return Refused{"guest fault: software interrupt outside RAM at PC " + hex(pc - 4), pc - 4, false};
    const std::uint32_t number = *insn & 0xFFFFFF;
    const Service* service = find_service(number);
    if (!service)
        return Refused{"guest fault: no resident service " + std::to_string(number) + " (software interrupt at PC " +
                           hex(pc - 4) + ")",
                       pc - 4, false};
    Call call{service, {values[1], values[2], values[3], values[4]}, pc - 4, values[5]};
    for (int i = service->arg_count; i < 4; ++i)
        call.args[std::size_t(i)] = 0;
    return call;
}

std::uint32_t ResidentSystem::perform(const Call& call)
{
    // An event during the call (a key edge) may cut the clock's advance
    // short; the call still takes its whole time.
    const Micros call_end = board_.clock.now() + SERVICE_CALL_TIME;
    while (board_.clock.now() < call_end)
        board_.clock.advance_to(call_end);
    // The clip playing is read up to now before the service can write memory.
    board_.sound.catch_up(board_.clock.now());
    const std::uint32_t result = call.service->handler(board_, call.args);
    cpu_.set_reg(Reg::R0, result);
    if (const auto written = board_.memory.take_written())
        cpu_.forget_code(written->first, written->second);
    return result;
}

std::uint32_t ResidentSystem::enter_irq(std::optional<Micros> waiting)
{
    const Registers saved = cpu_.registers();
    const bool nested = !levels_.empty();
    levels_.push_back({saved, waiting});

    const std::uint32_t vector = board_.vic.begin_irq();
    // As the IRQ exception does: IRQ mode, ARM state, IRQs masked, the
    // interrupted CPSR in SPSR_irq. CPSR goes first, so that SP, LR and SPSR
    // land in IRQ mode's bank. The handler returns into the resident page.
    cpu_.set_reg(Reg::CPSR, (saved[16] & ~(CPSR_MODE_MASK | CPSR_T)) | MODE_IRQ | CPSR_I);
    cpu_.set_reg(Reg::SPSR, saved[16]);
    // A handler interrupted in turn (it re-enabled IRQs and ended its own
    // interrupt) keeps its stack: the next handler goes below it.
    if (!nested)
        cpu_.set_reg(Reg::SP, IRQ_STACK_TOP);
    cpu_.set_reg(Reg::LR, IRQ_RETURN);
    cpu_.set_reg(Reg::PC, vector & ~1u);
    return vector;
}

std::optional<Micros> ResidentSystem::leave_irq()
{
    const Level level = levels_.back();
    levels_.pop_back();
    // CPSR first, so that SP and LR land in the interrupted mode's bank.
    cpu_.set_reg(Reg::CPSR, level.saved[16]);
    for (std::size_t i = 0; i < 16; ++i)
        cpu_.set_reg(Reg(i), level.saved[i]);
    board_.vic.end_irq();
    board_.update_interrupt_lines();
    return level.waiting;
}

}  // namespace boardsim
