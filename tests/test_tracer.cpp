// tracer on the simulated board: the grid and frame, the exact order of a
// sweep, how readings become rows (arithmetic shift, offset 20), where the
// trace ends, sweeps drawn over one another, and its two settings read from
// memory on every use.
#include <gtest/gtest.h>


#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "elf32.h"
#include "tests/harness.h"
#include "tests/linked_image.h"

namespace {

using harness::Call;
using Args = std::vector<std::uint32_t>;
using boardsim::Micros;

constexpr Micros MS = 1000;
constexpr std::uint16_t GRID = 0xA294;
constexpr std::uint16_t WHITE = 0xFFFF;
constexpr std::size_t SETUP_CALLS = 2 + 28 + 1;
constexpr std::size_t SWEEP_CALLS = 65 * 2 + 2 + 65 + 1;

struct Linked : harness::LinkedImage {
    Linked() : harness::LinkedImage("tracer") {}
};

// Runs tracer one service call at a time, and after each Read_Adc puts the
// next of a list of readings, cycling, in r0 in place of the board's reply.
// The board's ADC gives 0-4095 only; this stands in for a resident system
// whose conversions can come out negative, as the program's signed reading
// allows.
void run_with_adc_replies(harness::Run& run, const std::vector<std::int32_t>& readings)
{
    std::size_t given = 0, seen = 0;
    for (;;) {
        const auto stop = run.machine->step_service_call();
        if (stop.kind == boardsim::Machine::Break::Kind::Ended)
            break;
        const auto& calls = run.calls();
        if (calls.size() > seen && calls.back().number == 500)
            run.machine->set_register(0, std::uint32_t(readings[given++ % readings.size()]));
        seen = calls.size();
    }
    run.result = *run.machine->result();
}

std::unique_ptr<harness::Run> prepare_tracer()
{
    std::string error;
    auto image = boardsim::load_image_file(harness::image_path("tracer"), error);
    if (!image)
        throw std::runtime_error(error);
    return harness::prepare(*image);
}

std::unique_ptr<harness::Run> run_tracer(Micros limit, const std::function<void(boardsim::Board&)>& setup = {})
{
    return harness::run_image("tracer", limit, setup);
}

// The calls of sweep n (0 = first), from its first Read_Adc to its Delay.
std::vector<Call> sweep(const harness::Run& run, int n)
{
    const auto& calls = run.calls();
    const std::size_t from = SETUP_CALLS + std::size_t(n) * SWEEP_CALLS;
    if (calls.size() < from + SWEEP_CALLS)
        return {};
    return {calls.begin() + std::ptrdiff_t(from), calls.begin() + std::ptrdiff_t(from + SWEEP_CALLS)};
}

// The 65 Line calls of a sweep as (x1, y1, x2, y2), signed.
std::vector<std::array<std::int32_t, 4>> trace_lines(const std::vector<Call>& s)
{
    std::vector<std::array<std::int32_t, 4>> out;
    for (std::size_t i = 65 * 2 + 2; i < 65 * 2 + 2 + 65; ++i)
        out.push_back({std::int32_t(s[i].args[0]), std::int32_t(s[i].args[1]), std::int32_t(s[i].args[2]),
                       std::int32_t(s[i].args[3])});
    return out;
}

// The trace a sweep must draw for the rows of its 65 readings.
std::vector<std::array<std::int32_t, 4>> expected_lines(const std::vector<std::int32_t>& rows)
{
    std::vector<std::array<std::int32_t, 4>> out;
    std::int32_t x1 = 0, y1 = rows[0];
    for (std::int32_t k = 0; k < 65; ++k) {
        out.push_back({x1, y1, 4 * k, rows[std::size_t(k)]});
        x1 = 4 * k;
        y1 = rows[std::size_t(k)];
    }
    return out;
}

TEST(Tracer, DrawsTheGridLineByLineThenTheFrame)
{
    // Stopped before the first sweep is drawn.
    auto run = run_tracer(20 * MS);
    const auto& calls = run->calls();
    ASSERT_GT(calls.size(), SETUP_CALLS);
    EXPECT_EQ(calls[0].name, "Fill_Screen");
    EXPECT_EQ(calls[0].args, Args{0});
    EXPECT_EQ(calls[1].name, "Set_Color");
    EXPECT_EQ(calls[1].args, Args{GRID});
    for (std::uint32_t i = 0; i < 14; ++i) {
        const std::uint32_t k = 20 * i;
        const Call& v = calls[2 + 2 * i];
        const Call& h = calls[3 + 2 * i];
        ASSERT_EQ(v.name, "Line");
        EXPECT_EQ(v.args, (Args{k, 0, k, 260}));
        ASSERT_EQ(h.name, "Line");
        EXPECT_EQ(h.args, (Args{0, k, 260, k}));
    }
    EXPECT_EQ(calls[30].name, "Rectangle");
    EXPECT_EQ(calls[30].args, (Args{0, 0, 260, 271}));
    EXPECT_EQ(calls[31].name, "Read_Adc");

    // The frame's bottom edge 11 rows under the last grid line, the outline
    // only, with the grid inside it.
    const auto& lcd = run->board->lcd;
    EXPECT_EQ(lcd.pixel(20, 7), GRID);
    EXPECT_EQ(lcd.pixel(7, 20), GRID);
    EXPECT_EQ(lcd.pixel(260, 130), GRID);
    EXPECT_EQ(lcd.pixel(130, 271), GRID);
    EXPECT_EQ(lcd.pixel(10, 10), 0);
    EXPECT_EQ(lcd.pixel(130, 265), 0);
    EXPECT_EQ(lcd.pixel(260, 265), GRID);
    EXPECT_EQ(lcd.pixel(261, 130), 0);
    EXPECT_EQ(lcd.pixel(400, 200), 0);
}

TEST(Tracer, EachSweepReadsWaitsScalesAndDrawsInThisOrder)
{
    auto run = run_tracer(300 * MS, [](boardsim::Board& b) {
        b.adc.set_signal(1, [](Micros t) { return 2048 + 2000 * std::sin(double(t) / 2000.0); });
    });
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::TimeLimit) << run->result.message;
    for (int n = 0; n < 2; ++n) {
        const auto s = sweep(*run, n);
        ASSERT_EQ(s.size(), SWEEP_CALLS) << "sweep " << n;
        std::vector<std::int32_t> rows;
        for (std::size_t k = 0; k < 65; ++k) {
            ASSERT_EQ(s[2 * k].name, "Read_Adc") << "sweep " << n << " reading " << k;
            EXPECT_EQ(s[2 * k].args, Args{1});
            ASSERT_EQ(s[2 * k + 1].name, "Delay_Short");
            EXPECT_EQ(s[2 * k + 1].args, Args{500});
            rows.push_back(20 + std::int32_t(s[2 * k].result >> 4));
        }
        EXPECT_EQ(s[130].name, "Service_152");
        EXPECT_EQ(s[130].args, (Args{0, 0}));
        EXPECT_EQ(s[131].name, "Set_Color");
        EXPECT_EQ(s[131].args, Args{WHITE});
        for (std::size_t i = 132; i < 132 + 65; ++i)
            ASSERT_EQ(s[i].name, "Line") << "sweep " << n << " call " << i;
        EXPECT_EQ(trace_lines(s), expected_lines(rows)) << "sweep " << n;
        EXPECT_EQ(s[197].name, "Delay");
        EXPECT_EQ(s[197].args, Args{100});
        // The readings are spread over the sweep, one wait apart.
        EXPECT_GE(s[128].time - s[0].time, 64 * 500u);
    }
    EXPECT_NE(sweep(*run, 0)[0].result, sweep(*run, 0)[64].result) << "the signal should move within a sweep";
}

TEST(Tracer, ReadingsBecomeRowsByArithmeticShift)
{
    // reading -> row: 0 on row 20, 16 counts a row, negative readings above
    // row 20 (a logical shift would put -1 and -16 thousands of rows down).
    const std::vector<std::pair<std::int32_t, std::int32_t>> table = {
        {0, 20}, {15, 20}, {16, 21}, {4095, 275}, {-16, 19}, {-1, 19}, {-17, 18}, {4032, 272}, {2048, 148},
    };
    std::vector<std::int32_t> readings;
    for (const auto& [reading, row] : table)
        readings.push_back(reading);
    auto run = prepare_tracer();
    run->machine->set_time_limit(150 * MS);
    run_with_adc_replies(*run, readings);

    const auto s = sweep(*run, 0);
    ASSERT_EQ(s.size(), SWEEP_CALLS);
    std::vector<std::int32_t> rows;
    for (std::size_t k = 0; k < 65; ++k)
        rows.push_back(table[k % table.size()].second);
    const auto lines = trace_lines(s);
    EXPECT_EQ(lines, expected_lines(rows));
    for (std::size_t k = 0; k < table.size(); ++k)
        EXPECT_EQ(lines[k][3], table[k].second) << "reading " << table[k].first;
}

TEST(Tracer, TheTraceEndsAtColumn256)
{
    // 1650 / 16 = 103: row 123, between two grid lines.
    auto run = run_tracer(150 * MS, [](boardsim::Board& b) { b.adc.set_signal(1, [](Micros) { return 1650.0; }); });
    const auto s = sweep(*run, 0);
    ASSERT_EQ(s.size(), SWEEP_CALLS);
    const auto lines = trace_lines(s);
    EXPECT_EQ(lines.front(), (std::array<std::int32_t, 4>{0, 123, 0, 123}));
    EXPECT_EQ(lines.back(), (std::array<std::int32_t, 4>{252, 123, 256, 123}));
    const auto& lcd = run->board->lcd;
    for (int x = 0; x <= 256; ++x)
        EXPECT_EQ(lcd.pixel(x, 123), WHITE) << "x = " << x;
    for (int x = 257; x <= 259; ++x)
        EXPECT_EQ(lcd.pixel(x, 123), 0) << "x = " << x;
    EXPECT_EQ(lcd.pixel(260, 123), GRID);
    EXPECT_EQ(lcd.pixel(128, 122), 0);
    EXPECT_EQ(lcd.pixel(128, 124), 0);
}

TEST(Tracer, SweepsAreDrawnOverOneAnotherAndOverTheGrid)
{
    // 800 during the first sweep, 2400 from the wait after it on: rows 70
    // and 170.
    auto run = run_tracer(290 * MS, [](boardsim::Board& b) {
        b.adc.set_signal(1, [](Micros t) { return t < 80 * MS ? 800.0 : 2400.0; });
    });
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::TimeLimit) << run->result.message;
    ASSERT_EQ(sweep(*run, 1).size(), SWEEP_CALLS);
    EXPECT_EQ(trace_lines(sweep(*run, 0)).back(), (std::array<std::int32_t, 4>{252, 70, 256, 70}));
    EXPECT_EQ(trace_lines(sweep(*run, 1)).back(), (std::array<std::int32_t, 4>{252, 170, 256, 170}));
    // Nothing is cleared or redrawn after the set-up.
    EXPECT_EQ(run->calls_named("Fill_Screen").size(), 1u);
    EXPECT_EQ(run->calls_named("Rectangle").size(), 1u);
    const auto& lcd = run->board->lcd;
    for (int x = 0; x <= 256; ++x) {
        EXPECT_EQ(lcd.pixel(x, 70), WHITE) << "x = " << x;
        EXPECT_EQ(lcd.pixel(x, 170), WHITE) << "x = " << x;
    }
    EXPECT_EQ(lcd.pixel(20, 100), GRID);
    EXPECT_EQ(lcd.pixel(100, 120), GRID);
}

TEST(Tracer, SettingsLiveInInitialisedDataAndAreReadOnEveryUse)
{
    Linked linked;
    const auto* rw = linked.elf().section("ER_RW");
    const auto* zi = linked.elf().section("ER_ZI");
    ASSERT_TRUE(rw);
    ASSERT_TRUE(zi);
    auto in = [](const elf32::Section* s, std::uint32_t a) { return a >= s->addr && a < s->addr + s->size; };
    const std::uint32_t delay_at = linked.address("sample_delay");
    const std::uint32_t offset_at = linked.address("trace_offset");
    ASSERT_TRUE(in(rw, delay_at));
    ASSERT_TRUE(in(rw, offset_at));
    EXPECT_EQ(elf32::read32(linked.elf().contents(*rw), delay_at - rw->addr), 500u);
    EXPECT_EQ(elf32::read32(linked.elf().contents(*rw), offset_at - rw->addr), 20u);
    for (const char* name : {"samples", "reading", "k", "x1", "y1", "x2", "y2"})
        EXPECT_TRUE(in(zi, linked.address(name))) << name;

    // Patched in RAM during the wait after the first sweep: the second sweep
    // waits 250 after each reading and draws a zero reading on row 40.
    auto run = run_tracer(290 * MS, [&](boardsim::Board& b) {
        b.adc.set_signal(1, [](Micros) { return 0.0; });
        b.clock.schedule(80 * MS, "patch", [&b, delay_at, offset_at](auto) {
            auto ram = b.memory.ram();
            auto put = [&](std::uint32_t at, std::uint32_t v) {
                for (int i = 0; i < 4; ++i)
                    ram[at - boardsim::RAM_BASE + std::size_t(i)] = std::uint8_t(v >> (8 * i));
            };
            put(delay_at, 250);
            put(offset_at, 40);
        });
    });
    const auto first = sweep(*run, 0);
    const auto second = sweep(*run, 1);
    ASSERT_EQ(second.size(), SWEEP_CALLS);
    for (std::size_t k = 0; k < 65; ++k) {
        EXPECT_EQ(first[2 * k + 1].args, Args{500});
        EXPECT_EQ(second[2 * k + 1].args, Args{250});
    }
    EXPECT_EQ(trace_lines(first), expected_lines(std::vector<std::int32_t>(65, 20)));
    EXPECT_EQ(trace_lines(second), expected_lines(std::vector<std::int32_t>(65, 40)));
}

TEST(Tracer, ImageHoldsMainAndTheStubsItCallsAndNothingElse)
{
    Linked linked;
    // picolibc's link specs alias vfprintf and vfscanf with --defsym; with
    // no formatter linked they are absolute symbols at 0, not code in the
    // image, so only functions inside a section count.
    constexpr std::uint16_t SHN_ABS = 0xFFF1;
    auto in_image = [](const elf32::Symbol& s) { return s.shndx != 0 && s.shndx != SHN_ABS; };
    std::set<std::string> functions;
    for (const auto& s : linked.symbols())
        if (s.type == elf32::STT_FUNC && in_image(s))
            functions.insert(s.name);
    const std::set<std::string> expected = {"Main",      "Fill_Screen", "Set_Color",   "Line",  "Rectangle",
                                            "Read_Adc",  "Delay_Short", "Service_152", "Delay"};
    EXPECT_EQ(functions, expected);

    // ER_RO is the start branch, those functions and their literals: no
    // room is left for anything else.
    const auto* ro = linked.elf().section("ER_RO");
    ASSERT_TRUE(ro);
    std::uint32_t end = 0;
    for (const auto& s : linked.symbols())
        if (s.type == elf32::STT_FUNC && in_image(s))
            end = std::max(end, s.value + s.size);
    EXPECT_EQ(end, ro->addr + ro->size);
    EXPECT_EQ(linked.address("start"), ro->addr);
}

}  // namespace
