// Everything on the simulated board apart from the CPU: memory, the virtual
// clock and the devices. Services act on it; the machine runs the CPU over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "adc.h"
#include "clock.h"
#include "file_store.h"
#include "gpio.h"
#include "guest_memory.h"
#include "lcd.h"
#include "level.h"
#include "sound.h"
#include "terminal.h"
#include "text.h"
#include "touch.h"
#include "vic.h"

namespace boardsim {

struct Board {
    explicit Board(std::filesystem::path files = {}) : files(std::move(files)) {}

    // Every device and the memory as at power-on, the file store's folder
    // and the terminal's sink kept; scheduled events are dropped.
    void power_on()
    {
        memory.clear();
        clock = Clock();
        lcd = Lcd(memory.lcd());
        text.set_font(0, 0xFFFF, 0);
        touch = Touch();
        sound = Sound();
        files.open({});  // a failed open closes the file that was open
        adc = Adc();
        level = Level();
        terminal.clear();
        gpio = Gpio();
        vic = Vic();
        wait_until.reset();
        reset = false;
    }

    // Keeps VIC0's key source in step with the GPIO interrupt line.
    void update_interrupt_lines() { vic.set_source(Vic::KEY_SOURCE, gpio.interrupt_line()); }

    // A key goes down or up now. From inside a clock event, a wait is cut
    // short at this moment when the edge leaves an interrupt waiting, so the
    // machine can take it on time.
    void set_key(int key, bool down)
    {
        gpio.set_key(key, down);
        update_interrupt_lines();
        if (vic.irq_wanted())
            clock.interrupt();
    }

    GuestMemory memory;
    Clock clock;
    Lcd lcd{memory.lcd()};
    Text text{lcd};
    Touch touch;
    Sound sound;
    FileStore files;
    Adc adc;
    Level level;
    Terminal terminal;
    Gpio gpio;
    Vic vic;

    // Requests from the service being called, acted on by the machine when
    // the call returns: a wait until a time, and the end of the program.
    std::optional<Micros> wait_until;
    bool reset = false;
};

}  // namespace boardsim
