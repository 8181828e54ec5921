// Driving a program image's own functions one call at a time: a small
// hand-made ARM driver, loaded beside the image, to which the image's first
// word branches; it sets globals, calls functions with word arguments and
// ends with Reset. Also a reference screen drawn on the host and a
// pixel-for-pixel comparison with the board's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lcd.h"
#include "memory_map.h"
#include "services.h"
#include "tests/harness.h"
#include "tests/linked_image.h"
#include "tests/support/arm_encoding.h"

namespace harness {

using boardsim::SCREEN_HEIGHT;
using boardsim::SCREEN_WIDTH;

constexpr std::size_t VISIBLE_BYTES = std::size_t(SCREEN_WIDTH) * SCREEN_HEIGHT * 2;

// A screen drawn on the host, as the expectation of a test.
struct ReferenceScreen {
    std::vector<std::uint16_t> px = std::vector<std::uint16_t>(std::size_t(SCREEN_WIDTH) * SCREEN_HEIGHT, 0);

    void put(std::int64_t x, std::int64_t y, std::uint16_t c)
    {
        if (x >= 0 && x < SCREEN_WIDTH && y >= 0 && y < SCREEN_HEIGHT)
            px[std::size_t(y * SCREEN_WIDTH + x)] = c;
    }
    void fill(std::uint16_t c) { px.assign(px.size(), c); }
    // Box corners are inclusive.
    void box(int x1, int y1, int x2, int y2, std::uint16_t c)
    {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x)
                put(x, y, c);
    }
};

// Every pixel of the board's screen against the expectation; names the
// first few that differ.
inline ::testing::AssertionResult same_screen(const boardsim::Lcd& lcd, const ReferenceScreen& want)
{
    int bad = 0;
    std::string where;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const auto got = lcd.pixel(x, y), expected = want.px[std::size_t(y * SCREEN_WIDTH + x)];
            if (got != expected && bad++ < 8) {
                char line[96];
                std::snprintf(line, sizeof line, " (%d, %d) is 0x%04X, want 0x%04X;", x, y, got, expected);
                where += line;
            }
        }
    if (bad == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " pixels differ:" << where;
}

constexpr std::uint32_t DRIVER_CODE = boardsim::RAM_BASE + 0x200000;
constexpr std::uint32_t DRIVER_DATA = boardsim::RAM_BASE + 0x280000;

class Driver {
public:
    explicit Driver(const LinkedImage& linked) : linked_(linked) {}

    // Sets a global of the image, 16 or 32 bits as the global is.
    Driver& set(const std::string& global, std::uint32_t value)
    {
        arm::load(code_, 0, linked_.address(global));
        arm::load(code_, 1, value);
        code_.push_back(linked_.symbol(global).size == 2 ? arm::strh(1, 0) : arm::str(1, 0));
        return *this;
    }
    // Calls a function of the image with up to four word arguments.
    Driver& call(const std::string& function, const std::vector<std::uint32_t>& args = {})
    {
        for (std::size_t i = 0; i < args.size(); ++i)
            arm::load(code_, unsigned(i), args[i]);
        arm::load(code_, 12, linked_.address(function));
        code_.push_back(arm::MOV_LR_PC);
        code_.push_back(arm::bx(12));
        for (const auto& service : boardsim::service_table())
            if (service.name == function)
                calls_.push_back(function);
        return *this;
    }
    // A NUL-terminated text in the driver's data, by address.
    std::uint32_t text(const std::string& t)
    {
        const auto at = DRIVER_DATA + std::uint32_t(data_.size());
        data_.insert(data_.end(), t.begin(), t.end());
        data_.push_back(0);
        while (data_.size() % 4)
            data_.push_back(0);
        return at;
    }
    // Draws a text with one of the renderers.
    Driver& print(const std::string& renderer, std::int32_t x, std::int32_t y, const std::string& t)
    {
        return call(renderer, {std::uint32_t(x), std::uint32_t(y), text(t)});
    }

    // The program image with the driver beside it. The board enters at the
    // image's first word, Main's, which becomes a branch to the driver; the
    // driver never calls Main and ends by calling Reset.
    boardsim::ProgramImage image(const boardsim::ProgramImage& program)
    {
        call("Reset");
        boardsim::ProgramImage out = program;
        auto& first = out.chunks.at(0);
        if (first.addr != boardsim::RAM_BASE || first.bytes.size() < 4)
            throw std::runtime_error("image does not start at the RAM base");
        const std::uint32_t branch[] = {arm::branch(std::int32_t(DRIVER_CODE - boardsim::RAM_BASE - 8) >> 2)};
        const auto branch_bytes = arm::to_bytes(branch);
        std::copy(branch_bytes.begin(), branch_bytes.end(), first.bytes.begin());
        out.chunks.push_back({DRIVER_CODE, arm::to_bytes(code_), 0});
        out.chunks.push_back({DRIVER_DATA, data_, 0});
        return out;
    }
    // The services the driver calls itself, in order.
    const std::vector<std::string>& calls() const { return calls_; }

private:
    const LinkedImage& linked_;
    std::vector<std::uint32_t> code_;
    std::vector<std::uint8_t> data_;
    std::vector<std::string> calls_;
};

constexpr std::uint8_t MARK = 0xA5;

// Runs a driver over a program image. The frame buffer's bytes beyond the
// screen start marked, so a store there shows.
inline std::unique_ptr<Run> run_driver(Driver& driver, const boardsim::ProgramImage& program)
{
    auto run = prepare(driver.image(program));
    auto lcd = run->board->memory.lcd();
    std::fill(lcd.begin() + VISIBLE_BYTES, lcd.end(), MARK);
    run->machine->set_time_limit(1'000'000);
    run->result = run->machine->run();
    return run;
}

// The run ended by the driver's Reset, with exactly the driver's own
// service calls (the renderers make none), the bytes after the screen still
// marked, and the program's image in RAM unchanged apart from `globals`.
inline void expect_clean_run(const Run& run, const Driver& driver, const LinkedImage& linked,
                             const boardsim::ProgramImage& program, const std::vector<std::string>& globals)
{
    ASSERT_EQ(run.result.outcome, boardsim::Outcome::Reset) << run.result.message;
    std::vector<std::string> names;
    for (const auto& c : run.calls())
        names.push_back(c.name);
    EXPECT_EQ(names, driver.calls());

    auto lcd = run.board->memory.lcd();
    std::size_t marked = 0;
    for (std::size_t i = VISIBLE_BYTES; i < lcd.size(); ++i)
        marked += lcd[i] == MARK;
    EXPECT_EQ(marked, lcd.size() - VISIBLE_BYTES) << "stores past the last row";

    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    for (const auto& g : globals)
        spans.push_back({linked.address(g), linked.symbol(g).size});
    auto ram = run.board->memory.ram();
    for (const auto& chunk : program.chunks)
        for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
            const std::uint32_t at = chunk.addr + std::uint32_t(i);
            bool global = at < boardsim::RAM_BASE + 4;  // the branch to the driver
            for (auto [addr, size] : spans)
                global |= at >= addr && at < addr + size;
            if (!global && ram[at - boardsim::RAM_BASE] != chunk.bytes[i]) {
                ADD_FAILURE() << "image byte at 0x" << std::hex << at << " changed";
                return;
            }
        }
}

}  // namespace harness
