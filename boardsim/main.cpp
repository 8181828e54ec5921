// boardsim: runs a board program image on the simulated board.
//
//   boardsim run IMAGE [--trace FILE] [--screenshot FILE.png] [--for DURATION]
//                      [--files DIR]
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "board.h"
#include "duration.h"
#include "image.h"
#include "machine.h"
#include "png_file.h"
#include "trace.h"

using namespace boardsim;

namespace {

struct RunArgs {
    std::string image;
    std::string trace;
    std::string screenshot;
    std::string duration;
    std::string files;
};

int run(const RunArgs& args)
{
    std::string error;
    auto image = load_image_file(args.image, error);
    if (!image) {
        std::fprintf(stderr, "boardsim: %s: %s\n", args.image.c_str(), error.c_str());
        return 2;
    }
    std::optional<Micros> limit;
    if (!args.duration.empty()) {
        limit = parse_duration(args.duration);
        if (!limit) {
            std::fprintf(stderr, "boardsim: --for: not a duration: %s\n", args.duration.c_str());
            return 2;
        }
    }

    Board board(args.files);
    Machine machine(board, *image);
    if (limit)
        machine.set_time_limit(*limit);
    std::optional<TraceWriter> trace;
    if (!args.trace.empty()) {
        trace.emplace(args.trace, board);
        if (!trace->ok()) {
            std::fprintf(stderr, "boardsim: cannot write %s\n", args.trace.c_str());
            return 2;
        }
        machine.add_observer(*trace);
    }

    const RunResult result = machine.run();
    trace.reset();

    int status = result.outcome == Outcome::GuestFault ? 1 : 0;
    if (!args.screenshot.empty()) {
        auto pixels = board.lcd.snapshot();
        if (!write_png(args.screenshot, pixels, SCREEN_WIDTH, SCREEN_HEIGHT, error)) {
            std::fprintf(stderr, "boardsim: %s\n", error.c_str());
            status = status ? status : 2;
        }
    }
    if (!board.terminal.text().empty())
        std::fwrite(board.terminal.text().data(), 1, board.terminal.text().size(), stdout);
    std::fprintf(stderr, "boardsim: %s at %.3f s: %s\n", args.image.c_str(),
                 double(board.clock.now()) / 1e6, result.message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"boardsim: the simulated board"};
    app.require_subcommand(1);
    RunArgs args;
    auto* cmd = app.add_subcommand("run", "run a program image");
    cmd->add_option("image", args.image, "image file (NAME.elf or NAME.bin)")->required();
    cmd->add_option("--trace", args.trace, "write every service call as JSON Lines");
    cmd->add_option("--screenshot", args.screenshot, "write the final screen as PNG");
    cmd->add_option("--for", args.duration, "stop after this much virtual time (e.g. 10s)");
    cmd->add_option("--files", args.files, "folder of the board's file store");
    CLI11_PARSE(app, argc, argv);
    try {
        return run(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "boardsim: %s\n", e.what());
        return 2;
    }
}
