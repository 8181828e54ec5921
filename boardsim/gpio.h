// GPIO port H2 and its external interrupts EINT16 to EINT23, which carry the
// board's four keys (key n on pin n, active low: a press pulls the pin to 0).
//
// Registers (offsets in the GPIO page):
//   0xC40 GPH2CON        4-bit function per pin; 0xF = external interrupt
//   0xC44 GPH2DAT        pin levels (read only here)
//   0xE08 EXT_INT_2_CON  4-bit trigger per input (bit 3 unused): 0 low
//                        level, 1 high level, 2 falling edge, 3 rising edge,
//                        4 to 7 both edges
//   0xF08 EXT_INT_2_MASK 1 = masked; all masked at reset
//   0xF48 EXT_INT_2_PEND 1 = pending; write 1 to clear
// An input is latched in PEND only while its pin is in the external-
// interrupt function. Source 16 of VIC0 (EINT16_31) is asserted while any
// pending input is unmasked. Other registers of the page are not modelled:
// touching one is a guest fault, reported with its offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace boardsim {

class Gpio {
public:
    static constexpr std::uint32_t GPH2CON = 0xC40;
    static constexpr std::uint32_t GPH2DAT = 0xC44;
    static constexpr std::uint32_t EXT_INT_2_CON = 0xE08;
    static constexpr std::uint32_t EXT_INT_2_MASK = 0xF08;
    static constexpr std::uint32_t EXT_INT_2_PEND = 0xF48;
    static constexpr int KEY_COUNT = 4;
    // The modelled registers' names, for messages.
    static constexpr std::pair<std::uint32_t, const char*> REGISTER_NAMES[] = {
        {GPH2CON, "GPH2CON"},
        {GPH2DAT, "GPH2DAT"},
        {EXT_INT_2_CON, "EXT_INT_2_CON"},
        {EXT_INT_2_MASK, "EXT_INT_2_MASK"},
        {EXT_INT_2_PEND, "EXT_INT_2_PEND"},
    };
    static std::optional<std::string> register_name(std::uint32_t offset);

    // Register access; nothing when the offset is not a modelled register.
    std::optional<std::uint32_t> read(std::uint32_t offset) const;
    bool write(std::uint32_t offset, std::uint32_t value);

    // A key goes down (pin to 0) or up (pin to 1).
    void set_key(int key, bool down);
    bool key_down(int key) const;

    // Whether EINT16_31 is asserted towards the interrupt controller.
    bool interrupt_line() const { return (pend_ & ~mask_ & 0xFF) != 0; }

private:
    void latch(int pin, bool falling, bool rising);
    void relatch_levels();

    std::uint32_t con_ = 0;
    std::uint32_t dat_ = 0xFF;  // pull-ups: every pin reads 1 until a key pulls it down
    std::uint32_t int_con_ = 0;
    std::uint32_t mask_ = 0xFF;
    std::uint32_t pend_ = 0;
};

}  // namespace boardsim
