/*
 * Carries out the numbered services a program calls. find_service turns a number into a table
 * entry through an index built at compile time, and the entry's handler gets the Board and four
 * raw 32-bit argument words and returns the word that answers the call. Handlers keep no state of
 * their own: what they change lives in the Board's parts. None of them waits or moves the clock; a
 * delay only leaves its deadline in wait_until.
 */
#include "services.h"

#include <algorithm>

namespace boardsim {

namespace {

using A = const ServiceArgs&;

// Coordinates arrive as unsigned words but may be negative: 0xFFFFFFFF becomes -1, a place just
// off the screen rather than one far to the right.
std::int32_t s(std::uint32_t v)
{
    return std::int32_t(v);
}

// The bytes [addr, addr + length) as far as they lie in RAM; nothing when
// addr is not in RAM.
std::span<std::uint8_t> ram_up_to(Board& b, std::uint32_t addr, std::uint32_t length)
{
    // The order matters: the subtraction is reached only when addr is at least RAM_BASE, so it
    // cannot wrap.
    if (addr < RAM_BASE || addr - RAM_BASE >= RAM_SIZE)
        return {};
    const std::uint32_t offset = addr - RAM_BASE;
    // Clamping to the room left avoids forming addr + length, which could wrap past 32 bits. With
    // 16 bytes left, a length of 100 gives 16.
    return b.memory.ram().subspan(offset, std::min<std::uint32_t>(length, RAM_SIZE - offset));
}

// Services that no program calls do nothing and answer 0.
std::uint32_t nothing(Board&, A)
{
    return 0;
}

std::uint32_t reset(Board& b, A)
{
    b.reset = true;
    return 0;
}

std::uint32_t delay(Board& b, A a)
{
    // The argument is in milliseconds: 20 sets a deadline 20'000 us from now. It is converted
    // first so that the product is formed in Micros, not in the argument's 32 bits.
    b.wait_until = b.clock.now() + Micros(a[0]) * 1000;
    return 0;
}

std::uint32_t delay_short(Board& b, A a)
{
    // Already in microseconds, so unlike Delay it is not scaled.
    b.wait_until = b.clock.now() + Micros(a[0]);
    return 0;
}

std::uint32_t fill_screen(Board& b, A a)
{
    b.lcd.fill(a[0]);
    return 0;
}

std::uint32_t set_font(Board& b, A a)
{
    b.text.set_font(a[0], a[1], a[2]);
    return 0;
}

std::uint32_t print_string(Board& b, A a)
{
    // When c_string yields no text, nothing is drawn and the call still answers 0.
    if (auto text = b.memory.c_string(a[2]))
        b.text.print(s(a[0]), s(a[1]), *text);
    return 0;
}

std::uint32_t set_color(Board& b, A a)
{
    b.lcd.set_color(a[0]);
    return 0;
}

std::uint32_t put_image(Board& b, A a)
{
    // The record is read only as far as it lies in memory.
    b.lcd.put_image(s(a[0]), s(a[1]), b.memory.bytes_up_to(a[2], UINT32_MAX));
    return 0;
}

std::uint32_t put_pixel(Board& b, A a)
{
    b.lcd.set_pixel(s(a[0]), s(a[1]), std::uint16_t(a[2]));
    return 0;
}

std::uint32_t line(Board& b, A a)
{
    b.lcd.line(s(a[0]), s(a[1]), s(a[2]), s(a[3]));
    return 0;
}

std::uint32_t rectangle(Board& b, A a)
{
    b.lcd.rectangle(s(a[0]), s(a[1]), s(a[2]), s(a[3]));
    return 0;
}

std::uint32_t box(Board& b, A a)
{
    b.lcd.box(s(a[0]), s(a[1]), s(a[2]), s(a[3]));
    return 0;
}

std::uint32_t get_touch(Board& b, A)
{
    return b.touch.reading();
}

std::uint32_t file_open(Board& b, A a)
{
    auto name = b.memory.c_string(a[0], 64);
    return name ? b.files.open(*name) : 0;
}

// The program gets 0, not a byte count. A buffer that starts outside RAM becomes an empty span, so
// the read has nowhere to store.
std::uint32_t file_read(Board& b, A a)
{
    // Only the bytes of the buffer that lie in RAM are written.
    b.memory.wrote(a[0], b.files.read(ram_up_to(b, a[0], a[1])));
    return 0;
}

std::uint32_t read_adc(Board& b, A a)
{
    return b.adc.read(a[0], b.clock.now());
}

std::uint32_t set_level(Board& b, A a)
{
    b.level.set(b.clock.now(), a[0]);
    return 0;
}

std::uint32_t buzz(Board& b, A a)
{
    b.sound.buzz(b.clock.now(), a[0], a[1]);
    return 0;
}

std::uint32_t play_sound(Board& b, A a)
{
    // Sound keeps this span and takes later samples from it while the clip plays, so it must view
    // guest memory itself, not a temporary copy.
    b.sound.play(b.clock.now(), b.memory.bytes_up_to(a[0], a[1]));
    return 0;
}

std::uint32_t term_print_string(Board& b, A a)
{
    if (auto text = b.memory.c_string(a[0]))
        b.terminal.print(*text);
    return 0;
}

// Each number must be unique, since a repeated one would silently resolve to its later row.
// text_arg must name the same argument the handler passes to c_string, as 2 does for Print_String.
constexpr std::array<Service, 42> table{{
    {5, "Reset", 0, -1, reset},
    {7, "Service_7", 0, -1, nothing},
    {10, "Delay", 1, -1, delay},
    {12, "Delay_Short", 1, -1, delay_short},
    {100, "Fill_Screen", 1, -1, fill_screen},
    {120, "Set_Font", 3, -1, set_font},
    {122, "Print_String", 3, 2, print_string},
    {140, "Set_Color", 1, -1, set_color},
    {142, "Put_Image", 3, -1, put_image},
    {144, "Put_Pixel", 3, -1, put_pixel},
    {146, "Service_146", 2, -1, nothing},
    {148, "Line", 4, -1, line},
    {150, "Rectangle", 4, -1, rectangle},
    {152, "Service_152", 2, -1, nothing},
    {154, "Box", 4, -1, box},
    {272, "Get_Touch", 1, -1, get_touch},
    {300, "Service_300", 1, -1, nothing},
    {320, "Service_320", 1, -1, nothing},
    {350, "Service_350", 3, -1, nothing},
    {352, "Service_352", 3, -1, nothing},
    {400, "File_Open", 1, 0, file_open},
    {402, "File_Read", 2, -1, file_read},
    {404, "Service_404", 2, -1, nothing},
    {500, "Read_Adc", 1, -1, read_adc},
    {520, "Service_520", 1, -1, nothing},
    {524, "Set_Level", 1, -1, set_level},
    {550, "Buzz", 2, -1, buzz},
    {552, "Service_552", 1, -1, nothing},
    {554, "Service_554", 1, -1, nothing},
    {570, "Play_Sound", 2, -1, play_sound},
    {600, "Service_600", 2, -1, nothing},
    {602, "Service_602", 3, -1, nothing},
    {620, "Service_620", 2, -1, nothing},
    {622, "Service_622", 1, -1, nothing},
    {626, "Service_626", 1, -1, nothing},
    {628, "Service_628", 1, -1, nothing},
    {630, "Service_630", 1, -1, nothing},
    {632, "Service_632", 1, -1, nothing},
    {634, "Service_634", 1, -1, nothing},
    {636, "Term_Print_String", 1, 0, term_print_string},
    {950, "Service_950", 2, -1, nothing},
    {952, "Service_952", 2, -1, nothing},
}};

// A direct index by number keeps dispatch one load.
constexpr std::array<std::int8_t, SERVICE_NUMBERS> make_index()
{
    // Holds table positions, with -1 for numbers not offered. An int8_t reaches position 127,
    // which bounds the table's size.
    std::array<std::int8_t, SERVICE_NUMBERS> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < table.size(); ++i)
        index[table[i].number] = std::int8_t(i);
    return index;
}

// Evaluated at compile time, so a table number of SERVICE_NUMBERS or more fails the build instead
// of writing outside the array.
constexpr auto index = make_index();

}  // namespace

const std::array<Service, 42>& service_table()
{
    return table;
}

const Service* find_service(std::uint32_t number)
{
    // The bound is tested before the lookup because the number can be any 32-bit value. 122 finds
    // position 6, Print_String; 6 finds -1 and gives nullptr.
    if (number >= index.size() || index[number] < 0)
        return nullptr;
    return &table[std::size_t(index[number])];
}

}  // namespace boardsim
