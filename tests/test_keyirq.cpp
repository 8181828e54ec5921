// keyirq on the simulated board: Key_Init's register writes in order, the
// pass counter, one report per key event with the handler's vector, its
// status bits and the buzzer tone, and a key that arrives while the loop
// takes a report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "elf32.h"
#include "tests/harness.h"
#include "tests/linked_image.h"

namespace {

using harness::Call;
using Args = std::vector<std::uint32_t>;
using boardsim::Gpio;
using boardsim::Micros;
using boardsim::Vic;

constexpr Micros MS = 1000;

std::uint32_t symbol(std::string_view name)
{
    static const harness::LinkedImage linked("keyirq");
    return linked.address(name);
}

struct Write {
    std::string device;
    std::uint32_t offset;
    std::uint32_t value;
    std::size_t calls_before;  // service calls made before the write
    bool operator==(const Write& o) const
    {
        return device == o.device && offset == o.offset && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, const Write& w)
{
    return os << w.device << "+0x" << std::hex << w.offset << " = 0x" << w.value << std::dec;
}

class Registers : public boardsim::MachineObserver {
public:
    void service_called(const boardsim::ServiceRecord&) override { ++calls_; }
    void register_written(const char* device, std::uint32_t offset, std::uint32_t value) override
    {
        writes.push_back({device, offset, value, calls_});
    }
    std::vector<Write> writes;

private:
    std::size_t calls_ = 0;
};

struct KeyRun {
    std::unique_ptr<harness::Run> run;
    std::unique_ptr<Registers> registers;
};

KeyRun run_keyirq(Micros limit, const std::function<void(harness::Run&)>& setup = {})
{
    KeyRun k{harness::prepare(harness::load_program("keyirq")), std::make_unique<Registers>()};
    k.run->machine->add_observer(*k.registers);
    if (setup)
        setup(*k.run);
    k.run->machine->set_time_limit(limit);
    k.run->result = k.run->machine->run();
    return k;
}

// At `at`, keys go down (or up) together in one moment.
void keys_at(harness::Run& run, Micros at, std::vector<int> keys, bool down = true)
{
    boardsim::Board& b = *run.board;
    b.clock.schedule(at, "key", [&b, keys, down](auto) {
        for (int key : keys)
            b.set_key(key, down);
    });
}

struct Report {
    std::string addr, status;
    Args buzz;
};

// The reports in call order: an address line, a status line and a Buzz.
std::vector<Report> reports(const harness::Run& run)
{
    std::vector<Report> out;
    const auto& calls = run.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name != "Print_String" || calls[i].args[1] != 20)
            continue;
        Report r;
        r.addr = calls[i].text.value_or("");
        if (i + 2 < calls.size()) {
            r.status = calls[i + 1].text.value_or("");
            r.buzz = calls[i + 2].args;
        }
        out.push_back(r);
    }
    return out;
}

std::string line(const char* format, std::uint32_t value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

TEST(Keyirq, KeyInitProgramsEveryFieldByItsOwnReadModifyWrite)
{
    // Fields that Key_Init must leave alone hold values, so a write that
    // does not read the register first shows.
    auto k = run_keyirq(120 * MS, [](harness::Run& run) {
        auto& b = *run.board;
        b.gpio.write(Gpio::GPH2CON, 0x12340000);
        b.gpio.write(Gpio::EXT_INT_2_CON, 0x4444FFFF);
        b.vic.write(Vic::VIC0INTSELECT, 0xFFFFFFFF);
        b.vic.write(Vic::VIC0INTENABLE, 0x00000001);
    });
    ASSERT_EQ(k.run->result.outcome, boardsim::Outcome::TimeLimit) << k.run->result.message;
    const std::uint32_t isr = symbol("Key_ISR");
    const std::vector<Write> expected = {
        {"VIC0", 0x140, isr, 0},
        {"GPIO", 0xC40, 0x1234000F, 0},
        {"GPIO", 0xC40, 0x123400FF, 0},
        {"GPIO", 0xC40, 0x12340FFF, 0},
        {"GPIO", 0xC40, 0x1234FFFF, 0},
        {"GPIO", 0xE08, 0x4444FFF0, 0},
        {"GPIO", 0xE08, 0x4444FFF2, 0},
        {"GPIO", 0xF08, 0xFE, 0},
        {"GPIO", 0xE08, 0x4444FF02, 0},
        {"GPIO", 0xE08, 0x4444FF22, 0},
        {"GPIO", 0xF08, 0xFC, 0},
        {"GPIO", 0xE08, 0x4444F022, 0},
        {"GPIO", 0xE08, 0x4444F222, 0},
        {"GPIO", 0xF08, 0xF8, 0},
        {"GPIO", 0xE08, 0x44440222, 0},
        {"GPIO", 0xE08, 0x44442222, 0},
        {"GPIO", 0xF08, 0xF0, 0},
        {"VIC0", 0x00C, 0xFFFEFFFF, 0},
        {"VIC0", 0x010, 0x00010001, 0},
        {"VIC0", 0xF00, 0, 0},
    };
    // With no key, nothing is written after the set-up.
    EXPECT_EQ(k.registers->writes, expected);
    for (const auto& w : k.registers->writes)
        EXPECT_EQ(w.calls_before, 0u) << "Key_Init runs before any service call: " << w;
}

TEST(Keyirq, WithoutKeysOnlyTheCounterLineChangesOncePerPass)
{
    auto k = run_keyirq(520 * MS);
    const auto& calls = k.run->calls();
    ASSERT_EQ(calls.size(), 2u * 11);
    for (std::uint32_t pass = 0; pass < 11; ++pass) {
        const Call& counter = calls[2 * pass];
        const Call& wait = calls[2 * pass + 1];
        ASSERT_EQ(counter.name, "Print_String");
        EXPECT_EQ((Args{counter.args[0], counter.args[1]}), (Args{10, 10}));
        EXPECT_EQ(counter.text, line(" Counter Value  = %8u", pass + 1));
        ASSERT_EQ(wait.name, "Delay");
        EXPECT_EQ(wait.args, Args{50});
    }
    EXPECT_EQ(calls[0].text, " Counter Value  =        1");
    EXPECT_TRUE(k.run->recorder->interrupts.empty());
    EXPECT_TRUE(k.run->board->sound.tones().empty());

    // On the screen: the counter line, and nothing where the report goes.
    const auto& lcd = k.run->board->lcd;
    auto ink = [&](int top, int bottom) {
        for (int y = top; y <= bottom; ++y)
            for (int x = 0; x < 480; ++x)
                if (lcd.pixel(x, y) != 0)
                    return true;
        return false;
    };
    EXPECT_TRUE(ink(3, 10));
    EXPECT_FALSE(ink(11, 271));
}

struct KeyCase {
    int key;
    std::uint32_t status;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << "key " << c.key;
}

class KeyirqKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyirqKey, OnePressGivesOneReport)
{
    const KeyCase& c = GetParam();
    auto k = run_keyirq(500 * MS, [&](harness::Run& run) {
        keys_at(run, 120 * MS, {c.key});
        keys_at(run, 200 * MS, {c.key}, false);
    });
    const std::uint32_t isr = symbol("Key_ISR");
    const auto& interrupts = k.run->recorder->interrupts;
    ASSERT_EQ(interrupts.size(), 1u) << "the release is a rising edge and raises nothing";
    EXPECT_EQ(interrupts[0].time, 120 * MS);
    EXPECT_EQ(interrupts[0].vector, isr);

    const auto r = reports(*k.run);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].addr, line("Key ISR, Addr = %8x", isr));
    EXPECT_EQ(r[0].status, line("Key Status = %8x", c.status));
    EXPECT_EQ(r[0].buzz, (Args{1000 * c.status, 20}));
    ASSERT_EQ(k.run->board->sound.tones().size(), 1u);
    EXPECT_EQ(k.run->board->sound.tones()[0].hertz, 1000 * c.status);

    // The report comes on the pass after the press, before its counter line;
    // the counter goes on counting passes.
    const auto& calls = k.run->calls();
    std::size_t at = 0;
    while (calls[at].text != r[0].addr)
        ++at;
    EXPECT_GT(calls[at].time, 120 * MS);
    EXPECT_LT(calls[at].time, 120 * MS + 55 * MS);
    EXPECT_EQ(calls[at + 2].name, "Buzz");
    std::uint32_t passes = 0;
    for (std::size_t i = 0; i <= at + 3; ++i)
        passes += calls[i].name == "Delay" || i == at + 3;
    EXPECT_EQ(calls[at + 3].text, line(" Counter Value  = %8u", passes));
    EXPECT_EQ(calls[at + 4].name, "Delay");

    // The handler made no service call, wrote only EXT_INT_2_PEND with the
    // bit it found, and the input is clear again.
    for (const auto& call : calls)
        EXPECT_FALSE(call.in_interrupt) << call.name;
    std::vector<Write> pend;
    for (const auto& w : k.registers->writes) {
        if (w.device == "GPIO" && w.offset == Gpio::EXT_INT_2_PEND)
            pend.push_back(w);
        if (w.calls_before > 0)
            EXPECT_NE(w.offset, Vic::VIC0ADDRESS) << "only Key_Init writes VIC0ADDRESS";
    }
    ASSERT_EQ(pend.size(), 1u);
    EXPECT_EQ(pend[0].value, c.status);
    EXPECT_EQ(k.run->board->gpio.read(Gpio::EXT_INT_2_PEND), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyirqKey,
                         ::testing::Values(KeyCase{0, 1}, KeyCase{1, 2}, KeyCase{2, 4}, KeyCase{3, 8}));

TEST(Keyirq, KeysPendingTogetherGiveOneReportWithBothBits)
{
    auto k = run_keyirq(400 * MS, [](harness::Run& run) { keys_at(run, 120 * MS, {0, 2}); });
    EXPECT_EQ(k.run->recorder->interrupts.size(), 1u);
    const auto r = reports(*k.run);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, line("Key Status = %8x", 5));
    EXPECT_EQ(r[0].buzz, (Args{5000, 20}));
}

TEST(Keyirq, TwoHandlerRunsBeforeAPassReportOnlyTheSecond)
{
    // Both presses fall in the same Delay: the handler overwrites the record.
    auto k = run_keyirq(400 * MS, [](harness::Run& run) {
        keys_at(run, 110 * MS, {3});
        keys_at(run, 120 * MS, {1});
    });
    EXPECT_EQ(k.run->recorder->interrupts.size(), 2u);
    const auto r = reports(*k.run);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, line("Key Status = %8x", 2));
    EXPECT_EQ(r[0].buzz, (Args{2000, 20}));
}

TEST(Keyirq, AHeldKeyIsOneEvent)
{
    auto k = run_keyirq(1000 * MS, [](harness::Run& run) { keys_at(run, 120 * MS, {2}); });
    EXPECT_EQ(k.run->recorder->interrupts.size(), 1u);
    EXPECT_EQ(reports(*k.run).size(), 1u);
    EXPECT_TRUE(k.run->board->gpio.key_down(2));
    // The counter still went on: about 20 passes in a second.
    EXPECT_GE(k.run->calls_named("Delay").size(), 19u);
}

// A key whose edge comes while the loop is taking a report, during the call
// named here: without the source held off at the controller, the handler
// would overwrite the record mid-report and the loop would then clear it.
class KeyirqDuringReport : public ::testing::TestWithParam<const char*> {};

TEST_P(KeyirqDuringReport, IsReportedOnTheNextPass)
{
    const std::string during = GetParam();
    bool pressed = false;
    auto k = run_keyirq(500 * MS, [&](harness::Run& run) {
        keys_at(run, 120 * MS, {0});
        boardsim::Board& b = *run.board;
        run.recorder->on_call = [&, during](const Call& c) {
            const bool match = c.name == "Buzz" ? during == "Buzz"
                                                : c.text && c.text->starts_with(during);
            if (!pressed && match) {
                pressed = true;
                b.set_key(1, true);
            }
        };
    });
    ASSERT_TRUE(pressed);
    const auto r = reports(*k.run);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, line("Key Status = %8x", 1));
    EXPECT_EQ(r[0].buzz, (Args{1000, 20}));
    EXPECT_EQ(r[1].status, line("Key Status = %8x", 2));
    EXPECT_EQ(r[1].buzz, (Args{2000, 20}));

    // The second key's interrupt waits until the report is cleared, then is
    // taken before the counter line of the same pass.
    const auto& interrupts = k.run->recorder->interrupts;
    ASSERT_EQ(interrupts.size(), 2u);
    const auto buzzes = k.run->calls_named("Buzz");
    ASSERT_EQ(buzzes.size(), 2u);
    EXPECT_GE(interrupts[1].time, buzzes[0].time);
    const auto& calls = k.run->calls();
    for (const auto& c : calls)
        if (c.seq > buzzes[0].seq && c.name == "Print_String") {
            EXPECT_LE(interrupts[1].time, c.time);
            break;
        }

    // Source 16 is held off for the report and enabled again after it; the
    // report lines were printed while it was off.
    std::vector<Write> vic;
    for (const auto& w : k.registers->writes)
        if (w.device == "VIC0" && w.calls_before > 0)
            vic.push_back(w);
    ASSERT_EQ(vic.size(), 4u);
    EXPECT_EQ(vic[0].offset, Vic::VIC0INTENCLEAR);
    EXPECT_EQ(vic[0].value, 0x10000u);
    EXPECT_EQ(vic[1].offset, Vic::VIC0INTENABLE);
    EXPECT_EQ(vic[1].value & 0x10000u, 0x10000u);
    EXPECT_EQ(vic[1].calls_before - vic[0].calls_before, 3u) << "the two report lines and the Buzz";
}

INSTANTIATE_TEST_SUITE_P(Span, KeyirqDuringReport,
                         ::testing::Values("Key ISR, Addr", "Key Status", "Buzz"));

}  // namespace
