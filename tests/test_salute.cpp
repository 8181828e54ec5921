// salute on the simulated board (its screens and call counts are golden
// runs, tests/golden/salute): every glyph pixel of the scrolling and the
// counter against the font table, the
// screen during the last wait, and the glyph routines driven one call at a
// time at their edges. Also the main object: its symbols, its references,
// and that relinking it gives the image byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "programs/salute/SRC/Font.cpp"
#include "runtime/packer/elf32.h"
#include "runtime/packer/pack.h"
#include "tests/harness.h"
#include "tests/linked_image.h"
#include "tests/support/arm_encoding.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

using harness::Call;

constexpr std::uint32_t kGlyphBackground = 0x6496;
constexpr std::uint16_t kScreenColour = 10;

struct Pixel {
    std::uint32_t x, y, colour;
    bool operator==(const Pixel&) const = default;
};

std::string images(const std::string& file) { return std::string(IMAGES_DIR) + "/" + file; }

// Colour of glyph pixel (col, row) of a code that has a glyph.
std::uint32_t glyph(unsigned char code, int col, int row)
{
    const int p = 320 * (code - 32) + 2 * (row * 10 + col);
    return 256u * static_cast<unsigned char>(font[p]) + static_cast<unsigned char>(font[p + 1]);
}

// What the routines hand Put_Pixel, from where each cell lands: cell n of an
// upright text starts at column x0 + 10n (mod 65536) on rows y0 - 16 (mod
// 65536) onward; a turned one at row y0 + 10n, glyph row j in column
// x0 + 16 - j. Only points with x < 240 and y < 320 are handed on.
std::vector<Pixel> upright(std::uint16_t y0, std::uint16_t x0, std::string_view text)
{
    std::vector<Pixel> out;
    const std::uint32_t top = std::uint16_t(y0 - 16);
    for (std::size_t n = 0; n < text.size(); ++n) {
        const std::uint32_t left = std::uint16_t(x0 + 10 * n);
        for (int row = 0; row < 16; ++row)
            for (int col = 0; col < 10; ++col)
                if (left + col < 240 && top + row < 320)
                    out.push_back({left + col, top + row, glyph(text[n], col, row)});
    }
    return out;
}

std::vector<Pixel> turned(std::uint16_t y0, std::uint16_t x0, std::string_view text)
{
    std::vector<Pixel> out;
    for (std::size_t n = 0; n < text.size(); ++n) {
        const std::uint32_t top = std::uint16_t(y0 + 10 * n);
        for (int j = 0; j < 16; ++j)
            for (int k = 0; k < 10; ++k) {
                const std::uint32_t x = x0 + 16u - j;
                if (x < 240 && top + k < 320)
                    out.push_back({x, top + k, glyph(text[n], k, j)});
            }
    }
    return out;
}

// Empty when equal, else where and how the two first differ.
std::string first_difference(const std::vector<Pixel>& got, const std::vector<Pixel>& want)
{
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i)
        if (!(got[i] == want[i])) {
            std::ostringstream s;
            s << "pixel call " << i << ": got (" << got[i].x << ", " << got[i].y << ", 0x" << std::hex
              << got[i].colour << std::dec << "), want (" << want[i].x << ", " << want[i].y << ", 0x"
              << std::hex << want[i].colour << ")";
            return s.str();
        }
    if (got.size() != want.size())
        return "got " + std::to_string(got.size()) + " pixel calls, want " + std::to_string(want.size());
    return {};
}

struct Extent {
    std::size_t count;
    std::uint32_t min_x, max_x, min_y, max_y;
    bool operator==(const Extent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Extent& e)
{
    return os << e.count << " pixels, x " << e.min_x << ".." << e.max_x << ", y " << e.min_y << ".."
              << e.max_y;
}

Extent extent(const std::vector<Pixel>& pixels)
{
    if (pixels.empty())
        return {0, 0, 0, 0, 0};
    Extent e{pixels.size(), pixels[0].x, pixels[0].x, pixels[0].y, pixels[0].y};
    for (const Pixel& p : pixels) {
        e.min_x = std::min(e.min_x, p.x);
        e.max_x = std::max(e.max_x, p.x);
        e.min_y = std::min(e.min_y, p.y);
        e.max_y = std::max(e.max_y, p.y);
    }
    return e;
}

std::string counter_text(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03d.%d", value / 10, value % 10);
    return text;
}

// Symbols of the linked program, for reading its globals and calling its
// routines.
const harness::LinkedImage& program_symbols()
{
    static const harness::LinkedImage symbols("salute");
    return symbols;
}

std::uint32_t ram_word(boardsim::Board& board, std::uint32_t addr)
{
    const auto ram = board.memory.ram();
    const std::size_t at = addr - boardsim::RAM_BASE;
    return ram[at] | ram[at + 1] << 8 | ram[at + 2] << 16 | std::uint32_t(ram[at + 3]) << 24;
}

// One full run of salute, kept lean: the Put_Pixel calls as bare pixels,
// every other call whole with the number of pixel calls before it.
struct Recording {
    boardsim::RunResult result{boardsim::Outcome::GuestFault, "not run"};
    std::vector<Call> others;
    std::vector<std::size_t> pixels_before;
    std::vector<Pixel> pixels;
    std::vector<std::uint16_t> screen_at_last_wait;
    std::array<std::uint8_t, 30> txt{};
    std::int32_t i = 0, z = 0;

    // Indices into `others` of the 1240 Delay(10) calls that end the passes.
    std::vector<std::size_t> pass_ends;

    std::vector<Pixel> slice(std::size_t from, std::size_t to) const
    {
        return {pixels.begin() + std::ptrdiff_t(from), pixels.begin() + std::ptrdiff_t(to)};
    }
    // The pixels of glyph pass k: 0-619 slide left, 620-1239 slide up.
    std::vector<Pixel> pass(std::size_t k) const
    {
        const std::size_t from = k == 0 ? 0 : pixels_before[pass_ends[k - 1]];
        return slice(from, pixels_before[pass_ends[k]]);
    }
};

const Recording& recording()
{
    static const Recording rec = [] {
        Recording r;
        auto run = harness::prepare(harness::load_program("salute"));
        r.pixels.reserve(1'100'000);
        run->recorder->keep_calls = false;
        run->recorder->on_call = [&r, &run](const Call& c) {
            if (c.name == "Put_Pixel") {
                r.pixels.push_back({c.args[0], c.args[1], c.args[2]});
                return;
            }
            if (c.name == "Delay" && c.args[0] == 3000)
                r.screen_at_last_wait = run->board->lcd.snapshot();
            if (c.name == "Delay" && c.args[0] == 10)
                r.pass_ends.push_back(r.others.size());
            r.others.push_back(c);
            r.pixels_before.push_back(r.pixels.size());
        };
        run->machine->set_time_limit(40'000'000);
        r.result = run->machine->run();

        const auto& sym = program_symbols();
        const auto ram = run->board->memory.ram();
        std::copy_n(ram.begin() + std::ptrdiff_t(sym.symbol("txt").value - boardsim::RAM_BASE), 30, r.txt.begin());
        r.i = std::int32_t(ram_word(*run->board, sym.symbol("i").value));
        r.z = std::int32_t(ram_word(*run->board, sym.symbol("z").value));
        return r;
    }();
    return rec;
}

class SaluteRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { recording(); }
    const Recording& rec = recording();
};

TEST_F(SaluteRun, EveryScrollPassDrawsItsCellsInDrawingOrder)
{
    ASSERT_EQ(rec.pass_ends.size(), 1240u);
    for (int k = 0; k < 620; ++k) {
        const int i = 480 - k;
        ASSERT_EQ(first_difference(rec.pass(std::size_t(k)), upright(230, std::uint16_t(i), "Hello, World! ")), "")
            << "left slide, i = " << i;
        ASSERT_EQ(first_difference(rec.pass(std::size_t(620 + k)), turned(std::uint16_t(i), 200, "Hello, World! ")),
                  "")
            << "upward slide, i = " << i;
    }
}

TEST_F(SaluteRun, ScrollPassesAtTheAreaEdges)
{
    struct Case {
        int step;  // 13: upright along rows 214-229; 14: turned along columns 201-216
        int i;
        Extent want;
    };
    const Case cases[] = {
        {13, 480, {0, 0, 0, 0, 0}},
        {13, 240, {0, 0, 0, 0, 0}},
        {13, 239, {16, 239, 239, 214, 229}},
        {13, 235, {80, 235, 239, 214, 229}},
        {13, 0, {14 * 160, 0, 139, 214, 229}},
        {13, -1, {13 * 160, 9, 138, 214, 229}},   // the first cell wraps to 65535: dropped whole
        {13, -9, {13 * 160, 1, 130, 214, 229}},
        {13, -10, {13 * 160, 0, 129, 214, 229}},
        {13, -130, {160, 0, 9, 214, 229}},         // only the trailing space
        {13, -131, {0, 0, 0, 0, 0}},
        {13, -139, {0, 0, 0, 0, 0}},
        {14, 480, {0, 0, 0, 0, 0}},
        {14, 320, {0, 0, 0, 0, 0}},
        {14, 319, {16, 201, 216, 319, 319}},       // below the screen, still handed on
        {14, 0, {14 * 160, 201, 216, 0, 139}},
        {14, -5, {13 * 160, 201, 216, 5, 134}},    // rows 0-4 of the first cell are not drawn
        {14, -130, {160, 201, 216, 0, 9}},
        {14, -139, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::size_t k = std::size_t((c.step == 13 ? 0 : 620) + 480 - c.i);
        EXPECT_EQ(extent(rec.pass(k)), c.want) << "step " << c.step << ", i = " << c.i;
    }
    // The first 241 passes of the left slide (i = 480 down to 240) draw nothing.
    for (std::size_t k = 0; k < 241; ++k)
        EXPECT_TRUE(rec.pass(k).empty()) << "i = " << 480 - int(k);
}

TEST_F(SaluteRun, CounterDrawsEachValueFromZeroToOneThousandOnce)
{
    const std::size_t from = rec.pixels_before[rec.pass_ends.back()];
    EXPECT_EQ(first_difference(rec.slice(from, from + 1440), upright(230, 50, "Number = ")), "");
    for (int value = 0; value <= 1000; ++value) {
        const std::size_t at = from + 1440 + std::size_t(value) * 800;
        ASSERT_EQ(first_difference(rec.slice(at, at + 800), upright(230, 140, counter_text(value))), "")
            << "value " << value;
    }
    // What the globals hold at the end: the last text, the loop's exit value,
    // the last number printed.
    const std::array<std::uint8_t, 30> txt = {'1', '0', '0', '.', '0', 0};
    EXPECT_EQ(rec.txt, txt);
    EXPECT_EQ(rec.i, 1001);
    EXPECT_EQ(rec.z, 0xCDEF12);
}

TEST_F(SaluteRun, ScreenDuringTheLastWait)
{
    ASSERT_EQ(rec.screen_at_last_wait.size(), std::size_t(480 * 272));
    auto at = [&](int x, int y) { return rec.screen_at_last_wait[std::size_t(y * 480 + x)]; };
    const std::string line = "Number = 100.0";
    for (int y = 214; y <= 229; ++y) {
        for (int x = 0; x < 480; ++x) {
            std::uint32_t want = kScreenColour;  // the glyph routines never reach column 240
            if (x >= 50 && x < 190)
                want = glyph(line[std::size_t((x - 50) / 10)], (x - 50) % 10, y - 214);
            else if (x < 240)
                want = kGlyphBackground;
            ASSERT_EQ(at(x, y), want) << "(" << x << ", " << y << ")";
        }
    }
    // The upward slide leaves only background in its columns; the column
    // next to them on each side keeps the screen colour (outside the left
    // slide's rows).
    for (int y = 0; y < 272; ++y) {
        if (y >= 214 && y <= 229)
            continue;
        for (int x = 201; x <= 216; ++x)
            ASSERT_EQ(at(x, y), kGlyphBackground) << "(" << x << ", " << y << ")";
        EXPECT_EQ(at(200, y), kScreenColour) << "(200, " << y << ")";
        EXPECT_EQ(at(217, y), kScreenColour) << "(217, " << y << ")";
    }
}

TEST(SaluteImage, MainComesFirstAndTheGlobalsAreZeroInitialised)
{
    const auto bytes = harness::must_read_bytes(images("salute.elf"));
    std::string error;
    auto file = elf32::File::parse(bytes, error);
    ASSERT_TRUE(file) << error;
    const auto* ro = file->section("ER_RO");
    const auto* zi = file->section("ER_ZI");
    ASSERT_TRUE(ro && zi);
    EXPECT_EQ(file->section("ER_RW"), nullptr);
    EXPECT_EQ(ro->addr, 0x20000000u);
    EXPECT_EQ(zi->addr, ro->addr + ro->size);

    const auto& sym = program_symbols();
    EXPECT_EQ(sym.symbol("Main").value, 0x20000000u);
    for (const char* name : {"txt", "i", "z"}) {
        EXPECT_GE(sym.symbol(name).value, zi->addr) << name;
        EXPECT_LE(sym.symbol(name).value + sym.symbol(name).size, zi->addr + zi->size) << name;
    }
}

// The delivered main object: what it defines and what it needs.
TEST(SaluteMainObject, DefinesTheRoutinesAndGlobalsAndNeedsOnlyTheRuntime)
{
    const auto bytes = harness::must_read_bytes(images("salute_main.o"));
    std::string error;
    auto file = elf32::File::parse(bytes, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->header().type, elf32::ET_REL);
    EXPECT_EQ(file->header().machine, elf32::EM_ARM);
    EXPECT_NE(file->section(".debug_info"), nullptr);
    EXPECT_NE(file->section(".debug_line"), nullptr);

    constexpr std::uint8_t kGlobal = 1, kObject = 1;
    std::map<std::string, elf32::Symbol> defined;
    std::set<std::string> undefined;
    for (const auto& s : file->symbols()) {
        if (s.bind != kGlobal || s.name.empty())
            continue;
        if (s.shndx == 0)
            undefined.insert(s.name);
        else
            defined[s.name] = s;
    }
    std::set<std::string> names;
    for (const auto& [name, s] : defined)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"Main", "PRINT_NUM", "PRINT_STRING", "PRINT_STRINGL", "i", "txt", "z"}));
    for (const char* fn : {"Main", "PRINT_NUM", "PRINT_STRING", "PRINT_STRINGL"})
        EXPECT_EQ(defined[fn].type, elf32::STT_FUNC) << fn;
    for (const auto& [name, size] : {std::pair{"txt", 30u}, {"i", 4u}, {"z", 4u}}) {
        EXPECT_EQ(defined[name].type, kObject) << name;
        EXPECT_EQ(defined[name].size, size) << name;
    }

    // The compiler may divide by 10 through the runtime's unsigned division
    // or inline it; nothing else may be needed.
    std::set<std::string> required = {"font",   "Box",       "Buzz",  "Delay",     "Fill_Screen", "Print_String",
                                      "Printf", "Put_Pixel", "Reset", "Set_Color", "Set_Font"};
    std::set<std::string> rest;
    for (const auto& name : undefined)
        if (!required.erase(name) && name != "__aeabi_uidiv" && name != "__aeabi_uidivmod")
            rest.insert(name);
    EXPECT_TRUE(required.empty()) << "not referenced: " << *required.begin();
    EXPECT_TRUE(rest.empty()) << "unexpected reference: " << *rest.begin();
}

TEST(SaluteMainObject, RelinkedWithFontAndRuntimeGivesTheSaluteImage)
{
    const auto link = harness::try_read_text(images("salute_main.link"));
    ASSERT_TRUE(link) << "no recorded link";
    std::vector<std::string> args;
    for (const auto& line : harness::lines_of(*link))
        if (!line.empty())
            args.push_back(line);
    ASSERT_NE(std::find(args.begin(), args.end(), images("salute_main.o")), args.end())
        << "the recorded link does not take the delivered object";

    const harness::ScratchFolder dir("salute_relink");
    const std::string linked = (dir / "salute.debug.elf").string();
    std::string command;
    for (const auto& a : args)
        command += harness::quoted(a) + " ";
    command += "-o " + harness::quoted(linked);
    const auto linking = harness::run_command(command + " 2>&1");
    ASSERT_EQ(linking.status, 0) << command << "\n" << linking.output;

    const auto bytes = harness::must_read_bytes(linked);
    std::string error;
    auto image = imgpack::pack(bytes, "salute", error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(image->elf == harness::must_read_bytes(images("salute.elf"))) << "packed ELF differs from salute.elf";
    EXPECT_TRUE(image->flat == harness::must_read_bytes(images("salute.bin"))) << "flat image differs from salute.bin";
    EXPECT_EQ(image->rw_size, 0u);
}

// One routine called on its own: the salute image with its first word turned
// into a branch to a few instructions that load the arguments and jump to
// the routine, which then returns to the resident system. txt is filled with
// 0xAA first, to see which of its bytes are written.
struct Drive {
    boardsim::RunResult result;
    std::vector<Pixel> pixels;
    std::array<std::uint8_t, 30> txt{};
};

Drive drive(const char* routine, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2,
            const std::string& text = {})
{
    auto image = harness::load_program("salute");
    const auto& sym = program_symbols();
    constexpr std::uint32_t kAt = boardsim::RAM_BASE + 0x100000;
    constexpr std::uint32_t kText = kAt + 64;
    if (std::string_view(routine) != "PRINT_NUM")
        a2 = kText;
    using namespace harness::arm;
    const std::uint32_t branch_to_trampoline[] = {branch(std::int32_t(kAt - boardsim::RAM_BASE - 8) >> 2)};
    const auto entry_word = to_bytes(branch_to_trampoline);
    std::copy(entry_word.begin(), entry_word.end(), image.chunks.at(0).bytes.begin());
    // r0-r2 and the PC from the literals after the loads (the PC reads 8 ahead).
    const std::uint32_t words[] = {ldr_pc(0, 12), ldr_pc(1, 12), ldr_pc(2, 12), ldr_pc(15, 12),
                                   0,             a0,            a1,            a2,
                                   sym.symbol(routine).value};
    std::vector<std::uint8_t> trampoline = to_bytes(words);
    trampoline.resize(64, 0);
    trampoline.insert(trampoline.end(), text.begin(), text.end());
    trampoline.push_back(0);
    image.chunks.push_back({kAt, trampoline, 0});
    image.chunks.push_back({sym.symbol("txt").value, std::vector<std::uint8_t>(30, 0xAA), 0});

    Drive d;
    auto run = harness::prepare(image);
    run->machine->set_time_limit(1'000'000);
    d.result = run->machine->run();
    for (const Call& c : run->calls()) {
        if (c.name != "Put_Pixel")
            throw std::runtime_error("unexpected call of " + c.name);
        d.pixels.push_back({c.args[0], c.args[1], c.args[2]});
    }
    const auto ram = run->board->memory.ram();
    std::copy_n(ram.begin() + std::ptrdiff_t(sym.symbol("txt").value - boardsim::RAM_BASE), 30, d.txt.begin());
    return d;
}

TEST(SaluteGlyphRoutines, PrintNumShowsTheLowSixteenBitsInTenths)
{
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "000.0"},       {7, "000.7"},       {1000, "100.0"}, {1234, "123.4"},  {9999, "999.9"},
        {10000, "000.0"},   {65535, "553.5"},   {65536, "000.0"}, {123456, "792.0"},
        {0xFFFFFFFF, "553.5"},
    };
    for (const auto& [num, text] : cases) {
        Drive d = drive("PRINT_NUM", 230, 140, num);
        ASSERT_EQ(d.result.outcome, boardsim::Outcome::MainReturned) << d.result.message;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.txt.data()), 5), text) << num;
        EXPECT_EQ(d.txt[5], 0) << num;
        for (std::size_t b = 6; b < 30; ++b)
            EXPECT_EQ(d.txt[b], 0xAA) << num << ": txt[" << b << "] written";
        EXPECT_EQ(first_difference(d.pixels, upright(230, 140, text)), "") << num;
    }
}

TEST(SaluteGlyphRoutines, PrintStringKeepsOnlyWholeRowsAndColumnsInsideTheArea)
{
    struct Case {
        std::uint32_t y0, x0;
        std::string text;
        Extent want;
    };
    const Case cases[] = {
        {230, 0, "", {0, 0, 0, 0, 0}},
        {230, 0, " ", {160, 0, 9, 214, 229}},
        {230, 235, "H", {80, 235, 239, 214, 229}},
        {230, 240, "H", {0, 0, 0, 0, 0}},
        {230, 65531, "He", {160, 5, 14, 214, 229}},  // x0 = -5: the first cell is dropped whole
        {230, 65527, "He", {160, 1, 10, 214, 229}},
        {15, 0, "Hello", {0, 0, 0, 0, 0}},            // the cell's top wraps
        {0, 0, "H", {0, 0, 0, 0, 0}},
        {16, 0, "H", {160, 0, 9, 0, 15}},
        {330, 0, "H", {60, 0, 9, 314, 319}},          // glyph rows 0-5 only
        {335, 0, "H", {10, 0, 9, 319, 319}},
        {336, 0, "H", {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Drive d = drive("PRINT_STRING", c.y0, c.x0, 0, c.text);
        ASSERT_EQ(d.result.outcome, boardsim::Outcome::MainReturned) << d.result.message;
        EXPECT_EQ(extent(d.pixels), c.want) << "y0 " << c.y0 << ", x0 " << c.x0 << ", \"" << c.text << "\"";
        EXPECT_EQ(first_difference(d.pixels, upright(std::uint16_t(c.y0), std::uint16_t(c.x0), c.text)), "")
            << "y0 " << c.y0 << ", x0 " << c.x0 << ", \"" << c.text << "\"";
    }
    // The space is one full cell of background.
    Drive space = drive("PRINT_STRING", 230, 0, 0, " ");
    for (const Pixel& p : space.pixels)
        EXPECT_EQ(p.colour, kGlyphBackground);
}

TEST(SaluteGlyphRoutines, CodesWithoutGlyphsDrawTheLastGlyph)
{
    for (const std::string text : {"\x01", "\x1f", "\x80", "\xff", "A\x7f\x90Z"}) {
        std::string as_drawn = text;
        for (char& ch : as_drawn)
            if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 127)
                ch = 127;
        Drive d = drive("PRINT_STRING", 100, 20, 0, text);
        ASSERT_EQ(d.result.outcome, boardsim::Outcome::MainReturned) << d.result.message;
        EXPECT_EQ(first_difference(d.pixels, upright(100, 20, as_drawn)), "")
            << "code " << int(static_cast<unsigned char>(text[0]));
    }
}

TEST(SaluteGlyphRoutines, PrintStringLTurnsTheTextAQuarterClockwise)
{
    // The top-left glyph pixel goes to the cell's right column, top row;
    // the glyph's first row runs down that column, its second row next left.
    Drive d = drive("PRINT_STRINGL", 0, 200, 0, "H");
    ASSERT_EQ(d.result.outcome, boardsim::Outcome::MainReturned) << d.result.message;
    ASSERT_EQ(d.pixels.size(), 160u);
    EXPECT_EQ(d.pixels[0], (Pixel{216, 0, glyph('H', 0, 0)}));
    EXPECT_EQ(d.pixels[9], (Pixel{216, 9, glyph('H', 9, 0)}));
    EXPECT_EQ(d.pixels[10], (Pixel{215, 0, glyph('H', 0, 1)}));
    EXPECT_EQ(d.pixels[159], (Pixel{201, 9, glyph('H', 9, 15)}));

    struct Case {
        std::uint32_t y0, x0;
        std::string text;
        Extent want;
    };
    const Case cases[] = {
        {0, 200, "", {0, 0, 0, 0, 0}},
        {0, 200, "He", {320, 201, 216, 0, 19}},
        {65531, 200, "He", {160, 201, 216, 5, 14}},  // y0 = -5: the first cell is dropped whole
        {65526, 200, "He", {160, 201, 216, 0, 9}},
        {0, 230, "H", {90, 231, 239, 0, 9}},          // column 240 and beyond fail the area test
        {0, 223, "H", {160, 224, 239, 0, 9}},
        {315, 200, "H", {80, 201, 216, 315, 319}},
        {320, 200, "H", {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Drive run = drive("PRINT_STRINGL", c.y0, c.x0, 0, c.text);
        ASSERT_EQ(run.result.outcome, boardsim::Outcome::MainReturned) << run.result.message;
        EXPECT_EQ(extent(run.pixels), c.want) << "y0 " << c.y0 << ", x0 " << c.x0 << ", \"" << c.text << "\"";
        EXPECT_EQ(first_difference(run.pixels, turned(std::uint16_t(c.y0), std::uint16_t(c.x0), c.text)), "")
            << "y0 " << c.y0 << ", x0 " << c.x0 << ", \"" << c.text << "\"";
    }
}

}  // namespace
