/*
 * Keeps the key pins' levels and turns their changes into pending interrupts. A key change updates
 * dat_, then latch records an edge and relatch_levels a held level, both in pend_. Accepted
 * register writes also end in relatch_levels, so pending bits always reflect the current setup.
 */
#include "gpio.h"

namespace boardsim {

namespace {

// Four bits belong to each pin: index 2 shifts by 8, so 0x0F00 gives 0xF. The index must stay
// within 0 to 7.
std::uint32_t field(std::uint32_t reg, int index)
{
    return (reg >> (4 * index)) & 0xF;
}

}  // namespace

std::optional<std::string> Gpio::register_name(std::uint32_t offset)
{
    for (const auto& [at, name] : REGISTER_NAMES)
        if (at == offset)
            return name;
    return std::nullopt;
}

std::optional<std::uint32_t> Gpio::read(std::uint32_t offset) const
{
    switch (offset) {
    case GPH2CON: return con_;
    case GPH2DAT: return dat_;
    case EXT_INT_2_CON: return int_con_;
    case EXT_INT_2_MASK: return mask_;
    case EXT_INT_2_PEND: return pend_;
    default: return std::nullopt;
    }
}

bool Gpio::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case GPH2CON: con_ = value; break;
    case GPH2DAT: break;  // the key pins are inputs; their level comes from the keys
    case EXT_INT_2_CON: int_con_ = value; break;
    case EXT_INT_2_MASK: mask_ = value & 0xFF; break;
    // Ones clear: pending 0x05 written with 0x01 leaves 0x04. A level that still holds is set
    // again below.
    case EXT_INT_2_PEND: pend_ &= ~value; break;
    default: return false;
    }
    relatch_levels();
    return true;
}

void Gpio::set_key(int key, bool down)
{
    if (key < 0 || key >= KEY_COUNT)
        return;
    const std::uint32_t bit = 1u << key;
    const bool was_high = dat_ & bit;
    const bool high = !down;
    if (high)
        dat_ |= bit;
    else
        dat_ &= ~bit;
    // Repeating a key's present state makes no edge. A press takes the pin from 1 to 0, a falling
    // edge.
    if (was_high != high)
        latch(key, was_high && !high, !was_high && high);
    relatch_levels();
}

bool Gpio::key_down(int key) const
{
    return key >= 0 && key < KEY_COUNT && !(dat_ & (1u << key));
}

void Gpio::latch(int pin, bool falling, bool rising)
{
    // An edge on a pin in another function is lost, not kept for later.
    if (field(con_, pin) != 0xF)
        return;
    const std::uint32_t trigger = field(int_con_, pin) & 0x7;
    if ((trigger == 2 && falling) || (trigger == 3 && rising) || (trigger >= 4 && (falling || rising)))
        pend_ |= 1u << pin;
}

// Level-triggered inputs stay pending for as long as their level holds.
void Gpio::relatch_levels()
{
    // Pins 4 to 7 have no key and stay high, so a high-level trigger there is pending at once.
    for (int pin = 0; pin < 8; ++pin) {
        if (field(con_, pin) != 0xF)
            continue;
        const std::uint32_t trigger = field(int_con_, pin) & 0x7;
        const bool high = dat_ & (1u << pin);
        if ((trigger == 0 && !high) || (trigger == 1 && high))
            pend_ |= 1u << pin;
    }
}

}  // namespace boardsim
