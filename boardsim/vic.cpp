/*
 * Models the registers of an interrupt controller. Sources drive the raw bits, the program sets up
 * selection, enables and vectors through write, and begin_irq puts the vector of the source to
 * serve in the address register. A program's write to VIC0ADDRESS ends the service and clears it.
 * An offset that read or write does not handle gives nullopt or false.
 */
#include "vic.h"

#include <bit>

namespace boardsim {

std::optional<std::string> Vic::register_name(std::uint32_t offset)
{
    if (offset >= VIC0VECTADDR0 && offset < VIC0VECTADDR0 + 4 * 32 && offset % 4 == 0)
        return "VIC0VECTADDR" + std::to_string((offset - VIC0VECTADDR0) / 4);
    for (const auto& [at, name] : REGISTER_NAMES)
        if (at == offset)
            return name;
    return std::nullopt;
}

std::optional<std::uint32_t> Vic::read(std::uint32_t offset) const
{
    if (offset >= VIC0VECTADDR0 && offset < VIC0VECTADDR0 + 4 * 32 && offset % 4 == 0)
        return vectors_[(offset - VIC0VECTADDR0) / 4];
    switch (offset) {
    case VIC0IRQSTATUS: return irq_status();
    case VIC0RAWINTR: return raw_;
    case VIC0INTSELECT: return select_;
    case VIC0INTENABLE: return enable_;
    case VIC0ADDRESS: return address_;
    default: return std::nullopt;
    }
}

bool Vic::write(std::uint32_t offset, std::uint32_t value)
{
    if (offset >= VIC0VECTADDR0 && offset < VIC0VECTADDR0 + 4 * 32 && offset % 4 == 0) {
        vectors_[(offset - VIC0VECTADDR0) / 4] = value;
        return true;
    }
    switch (offset) {
    case VIC0INTSELECT: select_ = value; return true;
    // Enables are added here and removed through the clear register, so zero bits change nothing:
    // with 0b0001 enabled, writing 0b0100 gives 0b0101.
    case VIC0INTENABLE: enable_ |= value; return true;
    case VIC0INTENCLEAR: enable_ &= ~value; return true;
    case VIC0ADDRESS: end_irq(); return true;
    default: return false;
    }
}

void Vic::set_source(int source, bool asserted)
{
    // source must be 0 to 31, or the shift is undefined.
    const std::uint32_t bit = 1u << source;
    raw_ = asserted ? raw_ | bit : raw_ & ~bit;
}

std::uint32_t Vic::begin_irq()
{
    // The lowest number wins: status 0b10100 picks source 2. Some bit must be set, since
    // countr_zero of 0 is 32, one past the last vector.
    const int source = std::countr_zero(irq_status());
    in_service_ = true;
    address_ = vectors_[std::size_t(source)];
    return address_;
}

void Vic::end_irq()
{
    in_service_ = false;
    address_ = 0;
}

}  // namespace boardsim
