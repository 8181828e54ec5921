// VIC0, the first vectored interrupt controller, as far as the board's key
// interrupt needs it: 32 sources, of which only source 16 (EINT16_31, from
// the GPIO block) is wired here.
//
// Registers (offsets in the VIC0 page):
//   0x000 VIC0IRQSTATUS   raw & enabled & IRQ-selected (read only)
//   0x008 VIC0RAWINTR     raw source lines (read only)
//   0x00C VIC0INTSELECT   1 = FIQ, 0 = IRQ
//   0x010 VIC0INTENABLE   read: enabled sources; write 1 bits to enable
//   0x014 VIC0INTENCLEAR  write 1 bits to disable
//   0x100 + 4n VIC0VECTADDRn  vector address of source n
//   0xF00 VIC0ADDRESS     vector of the interrupt in service; any write ends it
// FIQ is not delivered (no program uses it). Priorities and daisy-chaining
// are not modelled: one interrupt is in service at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace boardsim {

class Vic {
public:
    static constexpr std::uint32_t VIC0IRQSTATUS = 0x000;
    static constexpr std::uint32_t VIC0RAWINTR = 0x008;
    static constexpr std::uint32_t VIC0INTSELECT = 0x00C;
    static constexpr std::uint32_t VIC0INTENABLE = 0x010;
    static constexpr std::uint32_t VIC0INTENCLEAR = 0x014;
    static constexpr std::uint32_t VIC0VECTADDR0 = 0x100;
    static constexpr std::uint32_t VIC0ADDRESS = 0xF00;
    static constexpr int KEY_SOURCE = 16;
    // The modelled registers' names, for messages; VIC0VECTADDRn by rule.
    static constexpr std::pair<std::uint32_t, const char*> REGISTER_NAMES[] = {
        {VIC0IRQSTATUS, "VIC0IRQSTATUS"}, {VIC0RAWINTR, "VIC0RAWINTR"},       {VIC0INTSELECT, "VIC0INTSELECT"},
        {VIC0INTENABLE, "VIC0INTENABLE"}, {VIC0INTENCLEAR, "VIC0INTENCLEAR"}, {VIC0ADDRESS, "VIC0ADDRESS"},
    };
    static std::optional<std::string> register_name(std::uint32_t offset);

    std::optional<std::uint32_t> read(std::uint32_t offset) const;
    bool write(std::uint32_t offset, std::uint32_t value);

    void set_source(int source, bool asserted);
    // An IRQ waits: a source asserted, enabled and routed to IRQ, and no
    // interrupt in service.
    bool irq_wanted() const { return !in_service_ && irq_status() != 0; }
    // The resident interrupt entry: takes the lowest-numbered waiting source
    // into service and returns its vector, which VIC0ADDRESS then reads.
    std::uint32_t begin_irq();
    // End of interrupt, as a write to VIC0ADDRESS does.
    void end_irq();

private:
    std::uint32_t irq_status() const { return raw_ & enable_ & ~select_; }

    std::uint32_t raw_ = 0;
    std::uint32_t select_ = 0;
    std::uint32_t enable_ = 0;
    std::array<std::uint32_t, 32> vectors_{};
    std::uint32_t address_ = 0;
    bool in_service_ = false;
};

}  // namespace boardsim
