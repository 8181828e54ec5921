// The sound, file-store, level, terminal and timing services, the services
// that no program calls, and bad guest pointers: what each does on the
// board, on the handler and through a hand-made image on the machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "memory_map.h"
#include "services.h"
#include "tests/harness.h"
#include "tests/support/arm_encoding.h"
#include "tests/support/case_folder.h"
#include "tests/support/files.h"

using namespace boardsim;
namespace fs = std::filesystem;

namespace {

// Looks a service up by name in the table. An unknown name throws, so a misspelt one fails its
// test at once instead of leaving the caller with no handler to run.
const Service& service(std::string_view name)
{
    for (const auto& s : service_table())
        if (s.name == name)
            return s;
    throw std::runtime_error("no service " + std::string(name));
}

// Runs the handler straight on the board, with no machine around it. The tests move the clock
// themselves, and a wait that the service asks for just stays in wait_until until the test clears
// it.
std::uint32_t call(Board& b, std::string_view name, ServiceArgs args = {})
{
    return service(name).handler(b, args);
}

// Turns a guest address into a host pointer without a range check. An address below RAM_BASE would
// wrap to a huge offset, so tests whose case may lie outside RAM check the range first.
std::uint8_t* ram_at(Board& b, std::uint32_t addr)
{
    return b.memory.ram().data() + (addr - RAM_BASE);
}

// One past the last byte, so RAM_END - n is an address with exactly n bytes of RAM left.
constexpr std::uint32_t RAM_END = RAM_BASE + RAM_SIZE;

// A fresh folder for a file store, inside a scratch folder of the test's
// own that leaves room beside the store for files it must not reach.
struct TempFolder {
    TempFolder() { fs::create_directories(path); }
    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        // The name may hold a subfolder, as sub/INNER__BIN does; the test creates that folder
        // before it writes into it.
        EXPECT_TRUE(harness::write_bytes(path / name, bytes)) << name;
    }

    // Must stay declared before path: members are initialised in the order of their declaration,
    // and path is built from scratch.
    harness::ScratchFolder scratch = harness::case_folder("boardsim_files");
    fs::path path = scratch / "store";
};

// Byte i is i * 7 + 1 modulo 256: 1, 8, 15 and so on. Since 7 is odd, 256 bytes in a row all
// differ, so a copy from the wrong offset shows unless it is off by a multiple of 256.
std::vector<std::uint8_t> counting(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::uint8_t(i * 7 + 1);
    return v;
}

}  // namespace

TEST(Timing, DelayIsMillisecondsAndDelayShortMicroseconds)
{
    Board b;
    // Starting away from zero shows that wait_until is a point in time and not a length: 100 ms
    // from 1234 gives 101234.
    b.clock.advance(1234);
    call(b, "Delay", {100});
    EXPECT_EQ(b.wait_until, std::optional<Micros>(1234 + 100'000));
    // Cleared by hand, as nothing here carries the wait out; the next check then sees what the
    // next call asked for.
    b.wait_until.reset();
    call(b, "Delay_Short", {500});
    EXPECT_EQ(b.wait_until, std::optional<Micros>(1234 + 500));
    b.wait_until.reset();
    call(b, "Delay", {0xFFFFFFFF});  // the longest wait there is, with no overflow
    // The cast comes before the product, which is 4,294,967,295,000 and would be cut short in 32
    // bits.
    EXPECT_EQ(b.wait_until, std::optional<Micros>(1234 + Micros(0xFFFFFFFF) * 1000));
}

TEST(Sound, PlaySoundPlaysTheClipFromMemoryAsItIsAtEachSamplesTime)
{
    Board b;
    b.clock.advance(250'000);  // 2000 samples in
    // Samples are unsigned bytes with 0x80 as silence, and the mix holds (byte - 0x80) * 128: 0xFF
    // gives 16256, 0x00 gives -16384.
    const std::uint8_t clip[] = {0x80, 0xFF, 0x00, 0x90, 0x80};
    std::memcpy(ram_at(b, RAM_BASE + 0x4001), clip, sizeof clip);
    call(b, "Play_Sound", {RAM_BASE + 0x4001, sizeof clip});
    EXPECT_FALSE(b.wait_until) << "Play_Sound does not block";
    ASSERT_EQ(b.sound.clips().at(0).samples.size(), 1u) << "nothing but the first sample is read yet";
    // Two samples later the program overwrites the clip: what was heard
    // stays, the rest is the new bytes.
    b.clock.advance(250);
    // A sample falls due every 125 microseconds, so numbers 0, 1 and 2 are due by now. They must
    // be read before the overwrite, or the mix would take 1 and 2 from the new bytes.
    b.sound.catch_up(b.clock.now());
    std::memset(ram_at(b, RAM_BASE + 0x4001), 0x70, sizeof clip);
    // 500,000 microseconds are 4000 samples and the clip starts at 2000. Samples 2003 and 2004
    // come from the new byte 0x70, which is 16 below silence.
    const auto mix = b.sound.mix(500'000);
    ASSERT_EQ(mix.size(), 4000u);
    EXPECT_EQ(mix[2000], 0);
    EXPECT_EQ(mix[2001], 127 * 128);
    EXPECT_EQ(mix[2002], -128 * 128);
    EXPECT_EQ(mix[2003], -16 * 128);
    EXPECT_EQ(mix[2004], -16 * 128);
    EXPECT_TRUE(std::all_of(mix.begin(), mix.begin() + 2000, [](auto s) { return s == 0; }));
    EXPECT_TRUE(std::all_of(mix.begin() + 2005, mix.end(), [](auto s) { return s == 0; }));
}

TEST(Sound, ClipsOutsideRamPlayOnlyWhatLiesInRam)
{
    struct Case {
        const char* what;
        std::uint32_t addr, length;
        std::size_t heard;
    };
    // heard is the number of bytes from addr on that lie in RAM. With a length of 0xFFFFFFFF, addr
    // + length wraps in 32 bits to addr - 1, so an end computed that way would lie before the
    // start.
    const Case cases[] = {
        {"running past the end of RAM", RAM_END - 100, 1000, 100},
        {"length near 4 GiB", RAM_END - 10, 0xFFFFFFFF, 10},
        {"not in memory", 0x10000000, 500, 0},
        {"address 0", 0, 100, 0},
        {"length 0", RAM_BASE, 0, 0},
    };
    for (const auto& c : cases) {
        Board b;
        if (c.addr >= RAM_BASE && c.addr < RAM_END)
            std::memset(ram_at(b, c.addr), 0xC0, std::min<std::uint32_t>(RAM_END - c.addr, 4096));
        call(b, "Play_Sound", {c.addr, c.length});
        // A clip with nothing to play is still entered in the list, with length 0.
        ASSERT_EQ(b.sound.clips().size(), 1u) << c.what;
        EXPECT_EQ(b.sound.clips()[0].length, c.heard) << c.what;
    }
}

TEST(Sound, ANewClipEndsTheOneStillPlaying)
{
    Board b;
    // 0xA0 lies 0x20 above silence and 0x60 as far below, so the sign of the mix tells which clip
    // is heard. The first clip ends at offset 0x2040, short of the second at 0x3000.
    std::memset(ram_at(b, RAM_BASE + 0x100), 0xA0, 8000);
    std::memset(ram_at(b, RAM_BASE + 0x3000), 0x60, 10);
    call(b, "Play_Sound", {RAM_BASE + 0x100, 8000});  // one second of sound
    b.clock.advance(100'000);                          // 800 samples later
    call(b, "Play_Sound", {RAM_BASE + 0x3000, 10});
    // The second clip covers samples 800 to 809. The first alone would have lasted to 7999, so
    // silence from 810 on shows that it was ended and not just interrupted.
    const auto mix = b.sound.mix(1'000'000);
    EXPECT_EQ(mix[799], 0x20 * 128);
    EXPECT_EQ(mix[800], -0x20 * 128);
    EXPECT_EQ(mix[809], -0x20 * 128);
    EXPECT_EQ(mix[810], 0) << "the first clip does not come back";
    EXPECT_EQ(mix[7999], 0);
}

TEST(Sound, BuzzIsToneHertzForLengthTimesTenMillisecondsWithoutWaiting)
{
    Board b;
    b.clock.advance(10'000);  // sample 80
    call(b, "Buzz", {1000, 2});
    EXPECT_FALSE(b.wait_until);
    // The tone covers samples 80 to 239. In the loop i / 4 counts the half periods: i = 3 is still
    // in the first, high one, i = 4 is the first low sample.
    const auto mix = b.sound.mix(100'000);
    // 1000 Hz at 8000 samples/s: 4 samples high, 4 low, for 20 ms = 160 samples.
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ(mix[std::size_t(80 + i)], (i / 4) % 2 ? -BUZZER_AMPLITUDE : BUZZER_AMPLITUDE) << i;
    EXPECT_EQ(mix[79], 0);
    EXPECT_EQ(mix[240], 0);
}

TEST(Sound, TonesTheTrackCannotCarryAreHeardAtTheHighestItCan)
{
    // salute buzzes at 8000 Hz and keyirq up to 15000 Hz; sampled at 8000/s
    // they would vanish or alias, so they sound at 4000 Hz for their length.
    for (std::uint32_t tone : {4000u, 8000u, 15000u, 0xFFFFFFFFu}) {
        Board b;
        // Length 1 is 10 ms, or 80 samples. At 4000 Hz a half period is a single sample, so the
        // sign flips at each one whatever tone was asked for.
        call(b, "Buzz", {tone, 1});
        const auto mix = b.sound.mix(20'000);
        for (int i = 0; i < 80; ++i)
            ASSERT_EQ(mix[std::size_t(i)], i % 2 ? -BUZZER_AMPLITUDE : BUZZER_AMPLITUDE) << tone << " Hz, " << i;
        EXPECT_EQ(mix[80], 0) << tone;
    }
}

TEST(Sound, BuzzerAndClipMixOnOneTimeline)
{
    Board b;
    std::memset(ram_at(b, RAM_BASE + 0x100), 0xFF, 400);
    call(b, "Play_Sound", {RAM_BASE + 0x100, 400});  // 50 ms of the loudest sample
    b.clock.advance(10'000);
    // 500 Hz is 8 samples high and 8 low, so the tone starts high at sample 80 and is first low at
    // 88. Left alone it would last to sample 159.
    call(b, "Buzz", {500, 1});
    b.clock.advance(5'000);
    // This falls on sample 120, halfway through the tone, while the clip plays on to sample 399.
    call(b, "Buzz", {0, 0});  // a silent buzz ends the tone at once
    const auto mix = b.sound.mix(100'000);
    EXPECT_EQ(mix[10], 127 * 128);
    // Clip and tone are added and the sum is held to the 16-bit range, so the expected value is
    // clamped in the same way.
    EXPECT_EQ(mix[80], std::clamp(127 * 128 + BUZZER_AMPLITUDE, -32768, 32767));
    EXPECT_EQ(mix[80 + 8], 127 * 128 - BUZZER_AMPLITUDE);
    EXPECT_EQ(mix[120], 127 * 128) << "the tone ended with the second Buzz";
    EXPECT_EQ(mix[400], 0);
}

TEST(Files, OnlyElevenCharacterNamesOfTheFolderOpen)
{
    TempFolder folder;
    folder.write("PIC0____BMP", counting(1000));
    folder.write("A-B_1234XYZ", counting(3));
    folder.write("PIC0.BMP", counting(5));
    fs::create_directories(folder.path / "SUBDIR__DIR");
    fs::create_directories(folder.path / "sub");
    folder.write("sub/INNER__BIN", counting(5));
    // One folder up, reachable only by a path.
    std::ofstream(folder.path.parent_path() / "OUTSIDE_BIN") << "secret";

    struct Case {
        std::string name;
        std::uint32_t size;
    };
    // A size of 0 means that nothing was opened. PIC0____BM and PIC0____BMPX miss the length by
    // one, PIC0.BMP exists but is too short, and SUBDIR__DIR has eleven characters and exists but
    // is a folder.
    const Case cases[] = {
        {"PIC0____BMP", 1000}, {"A-B_1234XYZ", 3},  {"pic0____bmp", 0},  {"PIC0.BMP", 0},
        {"PIC0____BM", 0},     {"PIC0____BMPX", 0}, {"NOSUCH__BIN", 0},  {"SUBDIR__DIR", 0},
        {"../OUTSIDE_", 0},    {"sub/INNER__", 0},  {"/etc/passwd", 0},  {"", 0},
        {"PIC0 ___BMP", 0},    {"PIC0\\___BMP", 0},
    };
    for (const auto& c : cases) {
        Board b(folder.path);
        // size() + 1 copies the closing NUL too, without which the name would have no end in guest
        // memory.
        std::memcpy(ram_at(b, RAM_BASE + 0x10), c.name.c_str(), c.name.size() + 1);
        EXPECT_EQ(call(b, "File_Open", {RAM_BASE + 0x10}), c.size) << "'" << c.name << "'";
    }
    fs::remove(folder.path.parent_path() / "OUTSIDE_BIN");

    Board no_store;  // no --files folder at all
    // Twelve bytes: the eleven characters and their NUL.
    std::memcpy(ram_at(no_store, RAM_BASE + 0x10), "PIC0____BMP", 12);
    EXPECT_EQ(call(no_store, "File_Open", {RAM_BASE + 0x10}), 0u);
}

TEST(Files, FileReadCopiesFromTheStartAndOnlyIntoRam)
{
    TempFolder folder;
    const auto bytes = counting(1000);
    folder.write("PIC0____BMP", bytes);

    struct Case {
        const char* what;
        std::uint32_t buffer, count;
        std::size_t copied;  // into RAM at buffer
    };
    // copied is the smallest of the count, the file's 1000 bytes and the room left in RAM: 1000
    // bytes asked for at RAM_END - 300 give 300. A buffer that starts outside RAM gets none.
    const Case cases[] = {
        {"part of the file", RAM_BASE + 0x1001, 10, 10},
        {"the whole file", RAM_BASE + 0x1001, 1000, 1000},
        {"more than the file", RAM_BASE + 0x1001, 5000, 1000},
        {"buffer running past the end of RAM", RAM_END - 300, 1000, 300},
        {"count near 4 GiB", RAM_END - 2000, 0xFFFFFFFF, 1000},
        {"buffer in the frame buffer", LCD_BASE, 1000, 0},
        {"buffer nowhere", 0x50000000, 1000, 0},
        {"count 0", RAM_BASE + 0x1001, 0, 0},
    };
    for (const auto& c : cases) {
        Board b(folder.path);
        std::memcpy(ram_at(b, RAM_BASE + 0x10), "PIC0____BMP", 12);
        ASSERT_EQ(call(b, "File_Open", {RAM_BASE + 0x10}), 1000u);
        const bool in_ram = c.buffer >= RAM_BASE && c.buffer < RAM_END;
        // 6000 bytes are enough to see past the largest read that fits, the 5000 asked for of a
        // file of 1000.
        const std::size_t room = in_ram ? std::min<std::size_t>(RAM_END - c.buffer, 6000) : 0;
        // Painted first, so that a byte written beyond the expected copy stands out from 0xEE.
        if (in_ram)
            std::memset(ram_at(b, c.buffer), 0xEE, room);
        call(b, "File_Read", {c.buffer, c.count});
        // If reads went on where the last one stopped, the 10-byte case would now hold file bytes
        // 10 to 19 and fail the comparison below.
        call(b, "File_Read", {c.buffer, c.count});  // each read starts again at the start
        if (in_ram) {
            const std::uint8_t* at = ram_at(b, c.buffer);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(c.copied), at)) << c.what;
            EXPECT_TRUE(std::all_of(at + c.copied, at + room, [](std::uint8_t v) { return v == 0xEE; }))
                << c.what << ": nothing beyond what was read";
        }
        // Matters most for the buffer at LCD_BASE: that address is mapped, yet the read must not
        // draw on the screen.
        const auto lcd = b.memory.lcd();
        EXPECT_TRUE(std::all_of(lcd.begin(), lcd.end(), [](std::uint8_t v) { return v == 0; })) << c.what;
    }
}

TEST(Files, AMissingFileReadsNothingAndClosesTheOpenOne)
{
    TempFolder folder;
    folder.write("PIC0____BMP", counting(100));
    Board b(folder.path);
    std::memcpy(ram_at(b, RAM_BASE + 0x10), "PIC0____BMP", 12);
    std::memcpy(ram_at(b, RAM_BASE + 0x20), "MISSING_BMP", 12);
    std::memset(ram_at(b, RAM_BASE + 0x1000), 0xEE, 200);
    EXPECT_EQ(call(b, "File_Read", {RAM_BASE + 0x1000, 100}), 0u) << "no file open yet";
    EXPECT_EQ(*ram_at(b, RAM_BASE + 0x1000), 0xEE);
    ASSERT_EQ(call(b, "File_Open", {RAM_BASE + 0x10}), 100u);
    // The failed open also drops the file opened before it, so the read that follows has nothing
    // to copy and the painted bytes stay.
    EXPECT_EQ(call(b, "File_Open", {RAM_BASE + 0x20}), 0u);
    call(b, "File_Read", {RAM_BASE + 0x1000, 100});
    EXPECT_TRUE(std::all_of(ram_at(b, RAM_BASE + 0x1000), ram_at(b, RAM_BASE + 0x1000) + 200,
                            [](std::uint8_t v) { return v == 0xEE; }));
    // A name pointer without its NUL, or outside memory, opens nothing.
    std::memset(ram_at(b, RAM_END - 11), 'A', 11);
    // The eleven letters would have the right length, but they end with RAM itself and no NUL
    // follows.
    EXPECT_EQ(call(b, "File_Open", {RAM_END - 11}), 0u);
    EXPECT_EQ(call(b, "File_Open", {0}), 0u);
}

TEST(Level, SetLevelLogsEveryChangeWithItsTime)
{
    Board b;
    // Two steps leave no entry: 0 at time 10 is the level the board starts with, and 63 at time 30
    // repeats the one before. 256 + 7 is logged as 7, since the low 8 bits count.
    const std::pair<Micros, std::uint32_t> steps[] = {{10, 0}, {20, 63}, {30, 63}, {40, 255}, {50, 256 + 7}, {60, 0}};
    for (auto [at, level] : steps) {
        b.clock.advance_to(at);
        call(b, "Set_Level", {level});
    }
    EXPECT_EQ(b.level.current(), 0u);
    const std::vector<std::pair<Micros, std::uint32_t>> expected = {{20, 63}, {40, 255}, {50, 7}, {60, 0}};
    std::vector<std::pair<Micros, std::uint32_t>> got;
    for (const auto& c : b.level.log())
        got.push_back({c.at, c.level});
    EXPECT_EQ(got, expected);
}

TEST(Terminal, TermPrintStringSendsTheTextAsItComes)
{
    Board b;
    std::string seen;
    // The brackets mark each delivery, so a text split in two, or an empty one sent for a bad
    // pointer, would show in seen though not in text().
    b.terminal.set_sink([&](std::string_view t) { seen += "[" + std::string(t) + "]"; });
    std::memcpy(ram_at(b, RAM_BASE + 0x10), "x = 12\n", 8);
    call(b, "Term_Print_String", {RAM_BASE + 0x10});
    // Four bytes into the same text, which leaves its tail "12\n".
    call(b, "Term_Print_String", {RAM_BASE + 0x14});
    std::memset(ram_at(b, RAM_END - 4), 'Z', 4);
    call(b, "Term_Print_String", {RAM_END - 4});  // no NUL: nothing is sent
    call(b, "Term_Print_String", {0});
    EXPECT_EQ(b.terminal.text(), "x = 12\n12\n");
    EXPECT_EQ(seen, "[x = 12\n][12\n]");
}

TEST(UncalledServices, DoNothingAndAnswerZero)
{
    // The services without callers: every one of them, with wild arguments.
    std::vector<const Service*> uncalled;
    for (const auto& s : service_table())
        if (s.name.starts_with("Service_"))
            uncalled.push_back(&s);
    // Without this the loop below could pass by checking nothing, for instance after the table's
    // names changed.
    ASSERT_FALSE(uncalled.empty());
    for (const Service* s : uncalled) {
        Board b;
        std::memset(ram_at(b, RAM_BASE), 0x5A, 4096);
        // The first argument of each call points at these painted bytes, so a handler that wrote
        // through it there would change them.
        const auto ram_before = std::vector<std::uint8_t>(b.memory.ram().begin(), b.memory.ram().begin() + 4096);
        EXPECT_EQ(s->handler(b, {RAM_BASE, 0xFFFFFFFF, 0x12345678, 7}), 0u) << s->name;
        EXPECT_FALSE(b.wait_until) << s->name;
        EXPECT_FALSE(b.reset) << s->name;
        EXPECT_EQ(b.lcd.pixel(0, 0), 0) << s->name;
        EXPECT_TRUE(b.sound.clips().empty() && b.sound.tones().empty()) << s->name;
        EXPECT_TRUE(b.level.log().empty()) << s->name;
        EXPECT_TRUE(b.terminal.text().empty()) << s->name;
        EXPECT_TRUE(std::equal(ram_before.begin(), ram_before.end(), b.memory.ram().begin())) << s->name;
    }
}

namespace {

// ARM words for "load r0-r3 from a table, call service N through its
// register convention, repeat", ending with Reset.
struct Program {
    std::vector<std::uint32_t> words;
    void call(std::uint32_t number, std::array<std::uint32_t, 4> args)
    {
        // Appends to words, so the guest makes its calls in the order of the call() lines.
        harness::arm::service_call(words, number, args);
    }
};

}  // namespace

TEST(BadPointers, AProgramHandingServicesWildPointersRunsOnAndIsTraced)
{
    Program p;
    p.call(122, {10, 20, 0, 0});                        // Print_String, text at 0
    p.call(122, {10, 20, RAM_END - 1, 0});              // text whose NUL would lie past RAM
    p.call(142, {0, 0, 0xFFFFFFFF, 0});                 // Put_Image, record nowhere
    // The record header takes four bytes, of which two lie in RAM here.
    p.call(142, {0, 0, RAM_END - 2, 0});                // record header cut by the end of RAM
    p.call(570, {RAM_END - 8, 0xFFFFFFFF, 0, 0});       // Play_Sound past RAM
    p.call(400, {LCD_BASE, 0, 0, 0});                   // File_Open, name in the frame buffer
    p.call(402, {0x3F000000, 100, 0, 0});               // File_Read into nothing
    p.call(636, {0xE0200000, 0, 0, 0});                 // Term_Print_String of a GPIO address
    for (const auto& s : service_table())
        if (s.name.starts_with("Service_"))
            p.call(s.number, {1, 2, 3, 4});
    p.words.push_back(harness::arm::swi(5));            // Reset
    // Prepared but not yet run, so that the time limit and the bytes at the end of RAM are in
    // place before the first instruction.
    auto run = harness::prepare(harness::flat_image(p.words));
    run->machine->set_time_limit(1'000'000);
    // RAM's last bytes are not NUL, so the texts there have none.
    std::memset(run->board->memory.ram().data() + RAM_SIZE - 16, 'A', 16);
    run->result = run->machine->run();
    ASSERT_EQ(run->result.outcome, Outcome::Reset) << run->result.message;
    const auto& calls = run->calls();
    // Covers Reset as well as the bad calls: each traced service answers 0.
    for (const auto& c : calls)
        EXPECT_EQ(c.result, 0u) << c.name;
    // The trace holds no text where the pointer led to none, which differs from holding an empty
    // one.
    EXPECT_EQ(calls[0].text, std::nullopt);
    EXPECT_EQ(calls[1].text, std::nullopt);
    // Of the 0xFFFFFFFF bytes asked for, the 8 from RAM_END - 8 on are kept.
    EXPECT_EQ(run->board->sound.clips().at(0).length, 8u);
    std::size_t uncalled = 0;
    for (const auto& c : calls)
        uncalled += c.name.starts_with("Service_");
    // A fixed count, to be changed along with the table when a service gains or loses its Service_
    // name.
    EXPECT_EQ(uncalled, 22u);  // all the services the table names by number
    EXPECT_EQ(calls.back().name, "Reset");
    const auto lcd = run->board->memory.lcd();
    EXPECT_TRUE(std::all_of(lcd.begin(), lcd.end(), [](std::uint8_t v) { return v == 0; }));
}
