// Running images on the simulated board inside a test: the board, the
// machine, and a record of every service call with its text argument.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"
#include "image.h"
#include "machine.h"
#include "tests/support/arm_encoding.h"

namespace harness {

using boardsim::Micros;

struct Call {
    std::uint64_t seq;
    Micros time;
    std::uint32_t number;
    std::string name;
    std::vector<std::uint32_t> args;
    std::array<std::uint32_t, 4> r0_r3;
    std::uint32_t result;
    std::uint32_t pc;
    std::optional<std::string> text;
    bool in_interrupt;
};

struct Interrupt {
    Micros time;
    std::uint32_t vector;
};

class Recorder : public boardsim::MachineObserver {
public:
    explicit Recorder(boardsim::Board& board) : board_(board) {}
    void service_called(const boardsim::ServiceRecord& r) override
    {
        Call c{r.seq, r.time, r.service->number, std::string(r.service->name), {}, r.r0_r3(), r.result,
               r.pc, std::nullopt, r.in_interrupt};
        c.args.assign(r.args.begin(), r.args.begin() + r.service->arg_count);
        if (r.service->text_arg >= 0)
            c.text = board_.memory.c_string(r.args[std::size_t(r.service->text_arg)]);
        if (on_call)
            on_call(c);
        if (keep_calls)
            calls.push_back(std::move(c));
    }
    void interrupt_taken(Micros at, std::uint32_t vector) override { interrupts.push_back({at, vector}); }

    std::vector<Call> calls;
    std::vector<Interrupt> interrupts;
    // Called for each call as it happens (e.g. to look at the screen then).
    std::function<void(const Call&)> on_call;
    // Off for runs of a million calls that on_call sifts as they happen.
    bool keep_calls = true;

private:
    boardsim::Board& board_;
};

struct Run {
    std::unique_ptr<boardsim::Board> board;
    std::unique_ptr<boardsim::Machine> machine;
    std::unique_ptr<Recorder> recorder;
    boardsim::RunResult result{boardsim::Outcome::GuestFault, "not run"};

    const std::vector<Call>& calls() const { return recorder->calls; }
    std::vector<Call> calls_named(const std::string& name) const
    {
        std::vector<Call> out;
        for (const auto& c : recorder->calls)
            if (c.name == name)
                out.push_back(c);
        return out;
    }
};

inline std::string image_path(const std::string& name)
{
    return std::string(IMAGES_DIR) + "/" + name + ".elf";
}

// Prepares a run of an image; `setup` may schedule events on the board's
// clock or set devices before the program starts. Call go() to run it.
inline std::unique_ptr<Run> prepare(const boardsim::ProgramImage& image, std::string files = {})
{
    auto run = std::make_unique<Run>();
    run->board = std::make_unique<boardsim::Board>(files);
    run->machine = std::make_unique<boardsim::Machine>(*run->board, image);
    run->recorder = std::make_unique<Recorder>(*run->board);
    run->machine->add_observer(*run->recorder);
    return run;
}

// A built image, by name; throws when it does not load.
inline boardsim::ProgramImage load_program(const std::string& name)
{
    std::string error;
    auto image = boardsim::load_image_file(image_path(name), error);
    if (!image)
        throw std::runtime_error(name + ": " + error);
    return *image;
}

inline std::unique_ptr<Run> run_image(const std::string& name, Micros limit,
                                      const std::function<void(boardsim::Board&)>& setup = {},
                                      std::string files = {})
{
    auto run = prepare(load_program(name), std::move(files));
    if (setup)
        setup(*run->board);
    run->machine->set_time_limit(limit);
    run->result = run->machine->run();
    return run;
}

// Sets a word of an image before it runs: a parameter of a test program.
inline void set_word(boardsim::ProgramImage& image, std::uint32_t addr, std::uint32_t value)
{
    for (auto& chunk : image.chunks)
        if (addr >= chunk.addr && addr - chunk.addr + 4 <= chunk.bytes.size()) {
            for (std::uint32_t i = 0; i < 4; ++i)
                chunk.bytes[addr - chunk.addr + i] = std::uint8_t(value >> (8 * i));
            return;
        }
    throw std::runtime_error("no word of the image at " + std::to_string(addr));
}

// A flat image made of instruction words, for tests of the machine itself.
inline boardsim::ProgramImage flat_image(const std::vector<std::uint32_t>& words)
{
    boardsim::ProgramImage image;
    image.entry = boardsim::RAM_BASE;
    image.chunks.push_back({boardsim::RAM_BASE, arm::to_bytes(words), 0});
    return image;
}

}  // namespace harness
