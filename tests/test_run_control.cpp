// Ending runs: the watchdog (its reckoning, a spinning program, an
// interrupt storm, host work that must not count), stop requests from
// another thread, SIGINT and SIGTERM with every output written up to that
// moment, the exit statuses of the command line, and guest faults named by
// function and source line from the image's debug file.
//
// The command-line runs are child processes waited on with generous
// bounds: a run that should end and does not is killed and fails the test,
// never hangs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <png.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "memory_map.h"
#include "sound.h"
#include "source_map.h"
#include "tests/harness.h"
#include "tests/linked_image.h"
#include "tests/support/case_folder.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "watchdog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boardsim::Outcome;
using harness::Boardsim;
using harness::PATIENCE;
using harness::poll_until;
using harness::read_text;

namespace {

// kind is the whole ending, dot included: ".elf" unless given, and the tests also ask for ".bin"
// and ".debug.elf" of the same name.
std::string image_file(const std::string& name, const char* kind = ".elf")
{
    return std::string(IMAGES_DIR) + "/" + name + kind;
}

const char* const BAD_READ_SOURCE = SOURCE_DIR "/tests/images/bad_read/SRC/main.cpp";

// Runs boardsim to its end; the status as Boardsim::wait gives it.
int run_cli(const std::vector<std::string>& args, const fs::path& dir, std::string* err = nullptr,
            std::string* out = nullptr)
{
    // Both streams are captured whatever the caller asks for; a null pointer only drops the copy.
    // A string passed in is overwritten, not appended to, so one err can serve several runs in a
    // test.
    const harness::Ended e = harness::run_boardsim(args, dir);
    if (err)
        *err = e.err;
    if (out)
        *out = e.out;
    return e.status;
}

// The virtual time of the run's last line: "boardsim: IMAGE at 1.234 s: ...".
double end_time(const std::string& err)
{
    std::smatch m;
    // The " s: " after the digits keeps an address from matching: in "read of 4 bytes at
    // 0x10000004, PC" the digits stop at the x. From "at 1.234 s: " the group holds "1.234".
    const std::regex re(" at ([0-9.]+) s: ");
    if (!std::regex_search(err, m, re))
        throw std::runtime_error("no end line in: " + err);
    return std::stod(m[1]);
}

std::vector<nlohmann::json> trace_lines(const fs::path& path)
{
    // One JSON document per line. An empty file gives an empty vector, so callers check the size
    // before they look at entries.
    std::vector<nlohmann::json> out;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);)
        out.push_back(nlohmann::json::parse(line));  // throws on a cut or broken line
    return out;
}

// An image as packed 8-bit RGB, rows from the top without padding: pixel (x, y) starts at rgb[3 *
// (y * width + x)].
struct Png {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

Png read_png(const fs::path& path)
{
    // libpng's simplified reader wants the struct zeroed and the version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error(path.string() + ": " + image.message);
    // The begin call filled in the size and the file's own format. Setting the format here asks
    // for conversion to RGB, and it must come before PNG_IMAGE_SIZE, which depends on it: 480 x
    // 272 gives 391680 bytes.
    image.format = PNG_FORMAT_RGB;
    Png p{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    // A row stride of 0 means rows packed without gaps, which matches the buffer size worked out
    // above.
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr))
        throw std::runtime_error(path.string() + ": " + image.message);
    return p;
}

sf_count_t wav_frames(const fs::path& path)
{
    // libsndfile wants the format field to be zero when a file is opened for reading; it then
    // fills in the rest from the header.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        throw std::runtime_error(path.string() + ": " + sf_strerror(nullptr));
    sf_close(f);
    // A frame is one sample for each channel, so this number over the sample rate is the duration,
    // however many channels there are.
    return info.frames;
}

// ---- The watchdog's reckoning ------------------------------------------

struct Step {
    // One sample handed to the watchdog and the answer expected. calls is the running number of
    // service calls and cpu_ms the CPU time at the sample; both are totals, not differences from
    // the step before.
    std::uint64_t calls;
    bool in_host;
    int cpu_ms;
    bool fires;
};

void expect_steps(std::chrono::milliseconds bound, const std::vector<Step>& steps, const char* what)
{
    // One watchdog takes all the steps in order, since each sample is judged by what changed since
    // the one before.
    boardsim::Watchdog dog(bound);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        // sample() changes the watchdog's state, so it is called exactly once per step; spun() in
        // the failure text is read after it.
        EXPECT_EQ(dog.sample({s.calls, s.in_host}, std::chrono::milliseconds(s.cpu_ms)), s.fires)
            << what << ", sample " << i << " (spun " << dog.spun().count() << " ns)";
    }
}

TEST(WatchdogReckoning, CountsGuestTimeSinceTheLastCallAndNothingElse)
{
    // At 60 ms the bound is not reached, at 110 ms it is, and the next sample still says so: the
    // answer does not fall back while no call comes.
    expect_steps(100ms, {{0, false, 0, false}, {0, false, 60, false}, {0, false, 110, true}, {0, false, 120, true}},
                 "spinning from the start");
    // The call is first seen at 150 ms and the count begins again there. 240 ms makes 90 ms, and
    // 250 ms makes exactly 100 ms, which already fires.
    expect_steps(100ms,
                 {{0, false, 0, false}, {0, false, 90, false}, {1, false, 150, false}, {1, false, 240, false},
                  {1, false, 250, true}},
                 "a call starts the count again");
    // The first 50 ms count. The three gaps from 50 to 5010 ms each touch a host sample and add
    // nothing. Then 30 ms makes 80, and 30 more makes 110, over the bound.
    expect_steps(100ms,
                 {{0, false, 0, false}, {0, false, 50, false}, {0, true, 500, false}, {0, true, 5000, false},
                  {0, false, 5010, false}, {0, false, 5040, false}, {0, false, 5070, true}},
                 "time that ends or begins in host work does not count, and does not start the count again");
    expect_steps(0ms, {{0, false, 0, false}, {0, false, 100'000, false}}, "a zero bound is off");
}

TEST(WatchdogReckoning, SamplesATwentiethOfTheBoundWithinLimits)
{
    // A twentieth of 10 s would be 500 ms and is cut to 50 ms; 500 ms gives 25 ms as it is; 5 ms
    // would give 0.25 ms and is raised to 1 ms. A bound of zero, which is off, stays 0 and is not
    // raised.
    EXPECT_EQ(boardsim::Watchdog(10s).interval(), 50ms);
    EXPECT_EQ(boardsim::Watchdog(500ms).interval(), 25ms);
    EXPECT_EQ(boardsim::Watchdog(5ms).interval(), 1ms);
    EXPECT_EQ(boardsim::Watchdog(0s).interval(), 0ms);
}

// ---- The machine -------------------------------------------------------

TEST(MachineStop, ASpinningProgramEndsByTheWatchdogAtItsLoop)
{
    auto run = harness::prepare(harness::load_program("pixel_then_spin"));
    run->machine->set_watchdog(200ms);
    run->result = run->machine->run();
    ASSERT_EQ(run->result.outcome, Outcome::Watchdog) << run->result.message;
    // The address comes from the linked image's symbols, so the test survives a change of layout.
    // The stop must report this very address whenever the watchdog strikes, so the loop has to
    // stay at its label.
    const std::uint32_t spin = harness::LinkedImage("pixel_then_spin").address("spin");
    char at[16];
    std::snprintf(at, sizeof at, "0x%08X", spin);
    EXPECT_EQ(run->result.message, std::string("no service call for 0.2 s, PC ") + at);
    EXPECT_EQ(run->result.pc, spin);
    // The one call is the pixel drawn before the loop.
    EXPECT_EQ(run->calls().size(), 1u);
}

TEST(MachineStop, AnInterruptStormEndsByTheWatchdogInItsHandler)
{
    std::string error;
    auto image = boardsim::load_image_file(image_file("irq_storm"), error);
    ASSERT_TRUE(image) << error;
    auto run = harness::prepare(*image);
    auto& board = *run->board;
    // Presses key 0 at 20 ms of virtual time. The callback holds the board by reference, which is
    // sound because run owns the board and outlives the run.
    board.clock.schedule(20'000, "key", [&board](auto) { board.set_key(0, true); });
    run->machine->set_watchdog(300ms);
    // Ten virtual seconds, which the storm never reaches because it holds the clock. If no storm
    // came, this limit could end the run and the outcome check below would fail.
    run->machine->set_time_limit(10'000'000);
    run->result = run->machine->run();
    ASSERT_EQ(run->result.outcome, Outcome::Watchdog) << run->result.message;
    EXPECT_NE(run->result.message.find("no service call for 0.3 s while taking interrupts, PC "), std::string::npos)
        << run->result.message;
    const harness::LinkedImage linked("irq_storm");
    const auto& handler = linked.symbol("Storm_ISR");
    // The PC is optional in a result, so it is checked before it is dereferenced below.
    ASSERT_TRUE(run->result.pc);
    // The stop may land on any instruction of the handler, so the check is a range: from its first
    // byte up to, but not including, the byte after its last.
    EXPECT_GE(*run->result.pc, handler.value);
    EXPECT_LT(*run->result.pc, handler.value + handler.size);
    EXPECT_GT(run->recorder->interrupts.size(), 100u) << "not a storm";
    EXPECT_EQ(run->board->clock.now(), 20'000u) << "the storm holds the clock at the key's edge";
}

double thread_cpu_seconds()
{
    // CPU time of the calling thread, not time on the wall: time spent sleeping or waiting for a
    // processor does not advance it.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Keeps the run's thread busy in host work for this much CPU time, as a
// paused window drawing its frames does.
struct BusyObserver : boardsim::MachineObserver {
    // Has no default value, so it must be set before the run starts.
    double seconds;
    void service_called(const boardsim::ServiceRecord& r) override
    {
        // Only the first service call is stretched, so the run spends this time once and not once
        // per call.
        if (r.seq != 0)
            return;
        // The loop burns CPU instead of sleeping, because a sleep would add nothing to the
        // thread's CPU time and so prove nothing.
        const double until = thread_cpu_seconds() + seconds;
        while (thread_cpu_seconds() < until) {
        }
    }
};

TEST(MachineStop, TimeInHostWorkDoesNotCountForTheWatchdog)
{
    auto run = harness::prepare(harness::load_program("pixel_then_reset"));
    BusyObserver busy;
    // Five times the watchdog's bound: if this time counted, the run would end with Watchdog and
    // not reach its Reset.
    busy.seconds = 1.0;
    run->machine->add_observer(busy);
    run->machine->set_watchdog(200ms);
    run->result = run->machine->run();
    EXPECT_EQ(run->result.outcome, Outcome::Reset) << run->result.message;
}

TEST(MachineStop, ARequestBeforeTheRunEndsItBeforeTheFirstInstruction)
{
    auto run = harness::prepare(harness::load_program("pixel_then_reset"));
    // The first request's reason is the one kept; the second changes nothing, as the message below
    // shows.
    run->machine->request_stop("asked early");
    run->machine->request_stop("asked again");
    run->result = run->machine->run();
    EXPECT_EQ(run->result.outcome, Outcome::Stopped);
    EXPECT_EQ(run->result.message, "asked early");
    EXPECT_TRUE(run->calls().empty());
}

TEST(MachineStop, RequestsFromAnotherThreadEndEveryRunWhereverTheyLand)
{
    // Short waits, each a return from Unicorn and a fresh start, then a
    // loop without calls (tests/images/asm/short_waits.S): a request may
    // land in the program, in a wait, between two starts, or in the loop,
    // and must end the run wherever.
    const auto short_waits = harness::load_program("short_waits");
    // The request is sent 60 microseconds later in each round, from 0 to 1380, to spread its
    // landing over the waits and the loop.
    for (int i = 0; i < 24; ++i) {
        // Each round needs a new machine, since a stop stays requested once made. The loaded image
        // is only read and is shared.
        auto run = harness::prepare(short_waits);
        run->recorder->keep_calls = false;
        // With the watchdog off, the loop without calls has only the request to end it.
        run->machine->set_watchdog(0s);
        // Declared after run, so it is destroyed first: its destructor joins the thread before the
        // machine goes away, also when an assertion returns early. i is copied because the thread
        // reads it on its own time.
        std::jthread stopper([&, i] {
            std::this_thread::sleep_for(std::chrono::microseconds(60 * i));
            run->machine->request_stop("stopped");
        });
        run->result = run->machine->run();
        ASSERT_EQ(run->result.outcome, Outcome::Stopped) << "round " << i << ": " << run->result.message;
    }
}

TEST(MachineStop, SleepUntilEndsEarlyOnAStopRequest)
{
    // The program is never run here; sleep_until is called directly on a machine that has only
    // been prepared.
    auto run = harness::prepare(harness::flat_image({harness::arm::swi(5)}));
    // True means the sleep lasted to its deadline.
    EXPECT_TRUE(run->machine->sleep_until(std::chrono::steady_clock::now() + 1ms));
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        run->machine->request_stop("stopped");
    });
    const auto start = std::chrono::steady_clock::now();
    // The deadline is ten minutes off and the request comes after about 50 ms, so false within
    // PATIENCE can only mean that the request woke the sleeper.
    EXPECT_FALSE(run->machine->sleep_until(start + 600s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, PATIENCE);
    EXPECT_FALSE(run->machine->sleep_until(std::chrono::steady_clock::now() + 600s)) << "a stop stays requested";
}

// ---- The command line: watchdog -----------------------------------------

TEST(RunWatchdog, ASpinningImageEndsWithStatus3NamingItsLoop)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_run_control");
    // The line is looked up by its marker comment, so edits to the program's source do not break
    // the test.
    const int loop_line = harness::line_with(SOURCE_DIR "/tests/images/spinner/SRC/main.cpp", "/* the loop */");
    std::string err;
    // The limit of 1 s is virtual time, and the loop does not advance the virtual clock, so only
    // the watchdog's second of host time can end this run, with status 3.
    ASSERT_EQ(run_cli({"run", image_file("spinner"), "--watchdog", "1", "--for", "1s", "--trace",
                       (dir / "t.jsonl").string()},
                      dir, &err),
              3)
        << err;
    EXPECT_NE(err.find("at 0.000 s: no service call for 1 s, PC 0x"), std::string::npos) << err;
    EXPECT_NE(err.find(" in Count_For_Ever ("), std::string::npos) << err;
    EXPECT_NE(err.find("spinner/SRC/main.cpp:" + std::to_string(loop_line) + ")"), std::string::npos) << err;
    const auto trace = trace_lines(dir / "t.jsonl");
    // The two calls before the loop: the pixel and then the printed text. That both are there
    // shows the trace was written out although the program never ended itself.
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[1]["name"], "Term_Print_String");

    // A fractional bound, as given.
    ASSERT_EQ(run_cli({"run", image_file("spinner"), "--watchdog", "0.25"}, dir, &err), 3) << err;
    EXPECT_NE(err.find("no service call for 0.25 s"), std::string::npos) << err;
}

TEST(RunWatchdog, AnInterruptStormEndsWithStatus3InItsHandler)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_run_control");
    std::string err;
    // Key 0 goes down at 20 ms, the same storm as in the machine test, now by way of the command
    // line.
    ASSERT_EQ(run_cli({"run", image_file("irq_storm"), "--key", "20ms:0", "--watchdog", "1"}, dir, &err), 3) << err;
    EXPECT_NE(err.find("at 0.020 s: no service call for 1 s while taking interrupts, PC 0x"), std::string::npos)
        << err;
    EXPECT_NE(err.find(" in Storm_ISR ("), std::string::npos) << err;
}

// ---- The command line: signals ------------------------------------------

TEST(RunSignals, SigintEndsAPacedRunWithEveryOutputUpToThatMoment)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_run_control");
    // tracer waits after every reading, so the pacer sleeps most of the
    // time, and it fills the trace's first buffer within half a second.
    Boardsim b({"run", image_file("tracer"), "--realtime", "--for", "600s", "--trace", (dir / "t.jsonl").string(), "--screenshot",
                (dir / "s.png").string(), "--record", (dir / "c.png").string(), "--audio",
                (dir / "a.wav").string(), "--level-log", (dir / "l.csv").string()},
               dir);
    ASSERT_TRUE(b.started());
    // Some way in: the trace has had its first buffer written (to its
    // temporary file beside t.jsonl, which takes its place at the end).
    ASSERT_TRUE(poll_until(
        [&] {
            std::error_code ec;
            // rfind from position 0 tests for a prefix, here that of the trace's temporary file. A
            // size above zero means the first buffer has reached the disk.
            for (const auto& entry : fs::directory_iterator(dir, ec))
                if (entry.path().filename().string().rfind(".t.jsonl.", 0) == 0 && entry.file_size(ec) > 0)
                    return true;
            return false;
        },
        PATIENCE))
        << b.err();
    b.signal(SIGINT);
    // The shell's convention for a death by signal: 128 plus the signal's number, and SIGINT is 2.
    ASSERT_EQ(b.wait(), 130) << b.err();
    const std::string err = b.err();
    EXPECT_NE(err.find(": interrupted by SIGINT"), std::string::npos) << err;
    const double end = end_time(err);
    // Below the limit given with --for, so the signal ended the run and not the time limit.
    EXPECT_LT(end, 600.0);

    const auto trace = trace_lines(dir / "t.jsonl");
    ASSERT_FALSE(trace.empty());
    // The end time is printed to the millisecond, so the last entries may lie slightly past it.
    // With an end of 1.234 s, entries up to 1,235,000 microseconds pass.
    for (const auto& line : trace)
        EXPECT_LE(line["time_us"].get<double>(), end * 1e6 + 1000) << line;
    const Png shot = read_png(dir / "s.png");
    EXPECT_EQ(shot.width, 480u);
    EXPECT_EQ(shot.height, 272u);
    // The capture is an animated PNG. A reader that does not know animation takes its default
    // image, so the plain reader works here too.
    const Png first_frame = read_png(dir / "c.png");
    EXPECT_EQ(first_frame.width, 480u);
    const std::string capture = read_text(dir / "c.png");
    // acTL is the chunk that marks a PNG as animated.
    EXPECT_NE(capture.find("acTL"), std::string::npos);
    // A PNG ends with an empty IEND chunk: length, type and checksum of 4 bytes each, so the type
    // starts 8 bytes before the end. Finding it there shows the file was finished and not cut off.
    EXPECT_EQ(capture.substr(capture.size() - 8, 4), "IEND");
    // The sound must last as long as the run. The end time is rounded to a millisecond, so a
    // millisecond's worth of frames and one more are allowed either way.
    EXPECT_NEAR(double(wav_frames(dir / "a.wav")), end * boardsim::SAMPLE_RATE, boardsim::SAMPLE_RATE / 1000.0 + 1);
    EXPECT_EQ(read_text(dir / "l.csv").rfind("time_us,level\n", 0), 0u);
}

TEST(RunSignals, SigtermEndsASpinningRunThatNothingElseWouldEnd)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_run_control");
    // Watchdog off and no time limit: the signal is the only end this run can have.
    Boardsim b({"run", image_file("spinner"), "--watchdog", "0", "--trace", (dir / "t.jsonl").string(), "--screenshot",
                (dir / "s.png").string()},
               dir);
    ASSERT_TRUE(b.started());
    // The text is printed after the pixel is drawn and before the loop, so once it shows, both
    // calls have been made and the signal finds the program past them.
    ASSERT_TRUE(poll_until([&] { return b.out().find("spinning") != std::string::npos; }, PATIENCE)) << b.err();
    b.signal(SIGTERM);
    // 128 plus 15, the number of SIGTERM.
    ASSERT_EQ(b.wait(), 143) << b.err();
    EXPECT_NE(b.err().find("at 0.000 s: interrupted by SIGTERM"), std::string::npos) << b.err();
    const auto trace = trace_lines(dir / "t.jsonl");
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0]["name"], "Put_Pixel");
    const Png shot = read_png(dir / "s.png");
    // Entries 0 and 3 are the red of the first two pixels of the top row: the first was drawn, its
    // neighbour was not.
    EXPECT_EQ(shot.rgb[0], 255) << "the pixel drawn before the loop";
    EXPECT_EQ(shot.rgb[3], 0);
}

// ---- The command line: exit statuses and early errors -------------------

TEST(RunStatus, EachWayOfEndingHasItsStatus)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_run_control");
    fs::create_directories(dir / "a_folder");
    // This folder is never created, so every path under it lacks its parent.
    const std::string out = (dir / "out").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;  // in standard error, or "" for nothing in particular
    };
    const std::string spinner = image_file("spinner");  // would never end: every check must come first
    const std::string returns = (dir / "returns.bin").string();
    // The smallest program that ends: it returns at once. The bytes are the instruction word
    // 0xE12FFF1E in little-endian order. The temporary stream closes at the end of the statement,
    // so the file is complete before any run reads it.
    std::ofstream(returns, std::ios::binary).write("\x1e\xff\x2f\xe1", 4);  // bx lr
    // Status 0 covers a program that ends itself and one cut off by --for, 1 a guest fault, and 2
    // everything wrong with the command line or its paths. The scroller gives two of the zeros:
    // left alone it calls Reset, and with 100 ms the limit comes first.
    const Case cases[] = {
        {"Reset", {"run", image_file("scroller")}, 0, "program called Reset"},
        {"time limit", {"run", image_file("scroller"), "--for", "100ms"}, 0, "time limit reached"},
        {"Main returned", {"run", returns}, 0, "Main returned"},
        {"guest fault", {"run", image_file("bad_read")}, 1, "guest fault: read of 4 bytes at 0x10000004"},
        {"missing image", {"run", (dir / "none.elf").string()}, 2, "none.elf"},
        {"bad duration", {"run", spinner, "--for", "soon"}, 2, "--for: not a duration: soon"},
        {"no image argument", {"run"}, 2, "image is required"},
        {"no subcommand", {}, 2, ""},
        {"unknown option", {"run", spinner, "--bogus"}, 2, "--bogus"},
        {"negative watchdog", {"run", spinner, "--watchdog", "-1"}, 2, "--watchdog"},
        {"watchdog not a number", {"run", spinner, "--watchdog", "often"}, 2, "--watchdog"},
        {"--scale without --window", {"run", spinner, "--scale", "3"}, 2, "--window"},
        {"--restart without --window", {"run", spinner, "--restart"}, 2, "--window"},
        {"--files not a folder", {"run", spinner, "--files", out + "/nowhere"}, 2, "/nowhere"},
        {"--trace in no folder", {"run", spinner, "--trace", out + "/t.jsonl"}, 2, "--trace"},
        {"--screenshot in no folder", {"run", spinner, "--screenshot", out + "/s.png"}, 2, "--screenshot"},
        {"--record in no folder", {"run", spinner, "--record", out + "/c.png"}, 2, "--record"},
        {"--audio in no folder", {"run", spinner, "--audio", out + "/a.wav"}, 2, "--audio"},
        {"--level-log in no folder", {"run", spinner, "--level-log", out + "/l.csv"}, 2, "--level-log"},
        {"--screenshot a folder", {"run", spinner, "--screenshot", (dir / "a_folder").string()}, 2, "is a folder"},
        {"help", {"run", "--help"}, 0, ""},
        {"version", {"--version"}, 0, ""},
    };
    // The checks are EXPECT and not ASSERT, so one wrong case does not hide those after it.
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(run_cli(c.args, dir, &err), c.status) << c.what << "\n" << err;
        // An empty text is found at position 0 of any string, so cases with "" check only the
        // status.
        EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": no \"" << c.says << "\" in\n" << err;
    }
    // An output path is named with its folder.
    std::string err;
    run_cli({"run", spinner, "--level-log", out + "/l.csv"}, dir, &err);
    EXPECT_NE(err.find("--level-log " + out + "/l.csv: no folder " + out), std::string::npos) << err;
}

TEST(RunStatus, CheckingTheOutputsLeavesNoFileBehind)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_run_control");
    std::string err;
    // The trace path is good and the audio path is not. Testing that the first can be written must
    // not leave an empty file when the second then ends the run.
    ASSERT_EQ(run_cli({"run", image_file("spinner"), "--trace", (dir / "t.jsonl").string(), "--audio",
                       (dir / "none" / "a.wav").string()},
                      dir, &err),
              2)
        << err;
    EXPECT_FALSE(fs::exists(dir / "t.jsonl"));
    // An existing file is checked without being changed.
    std::ofstream(dir / "keep.csv") << "kept";
    // Here the existing file passes its check and the missing --files folder stops the run. Had
    // the check opened the log for writing from scratch, its text would be gone.
    ASSERT_EQ(run_cli({"run", image_file("spinner"), "--level-log", (dir / "keep.csv").string(), "--files",
                       (dir / "none").string()},
                      dir, &err),
              2);
    EXPECT_EQ(read_text(dir / "keep.csv"), "kept");
}

TEST(RunStatus, HelpListsTheStatusesAndVersionNamesUnicorn)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_run_control");
    std::string out;
    ASSERT_EQ(run_cli({"run", "--help"}, dir, nullptr, &out), 0);
    // The newline and the two spaces tie each number to the start of a line in the list, so a
    // digit elsewhere in the help does not count.
    for (const char* line : {"Exit status:", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  130 ", "\n  143 ",
                             "--watchdog"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " not in\n" << out;
    ASSERT_EQ(run_cli({"--version"}, dir, nullptr, &out), 0);
    // regex_match must cover the whole output, so the version is exactly this one line with
    // nothing before or after it.
    EXPECT_TRUE(std::regex_match(out, std::regex("boardsim [0-9]+\\.[0-9]+ \\(Unicorn 2\\.[0-9]+\\.[0-9]+\\)\n")))
        << out;
}

// ---- Guest faults named from the debug file -----------------------------

TEST(FaultPlace, NamesTheFunctionAndLineWhenTheDebugFileIsBesideTheImage)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_run_control");
    const int line = harness::line_with(BAD_READ_SOURCE, "/* the fault */");
    const std::string place = " in Read_Nowhere (";
    const std::string file_line = "bad_read/SRC/main.cpp:" + std::to_string(line) + ")";
    // Both forms of the image lead to the same debug file, bad_read.debug.elf, so both must give
    // the same place.
    for (const char* kind : {".elf", ".bin"}) {
        std::string err;
        ASSERT_EQ(run_cli({"run", image_file("bad_read", kind)}, dir, &err), 1) << err;
        EXPECT_NE(err.find("guest fault: read of 4 bytes at 0x10000004, PC 0x"), std::string::npos) << err;
        EXPECT_NE(err.find(place), std::string::npos) << kind << "\n" << err;
        EXPECT_NE(err.find(file_line), std::string::npos) << kind << "\n" << err;
        // The registers as the load found them: r3 holds the base address.
        EXPECT_NE(err.find("r3 0x10000000"), std::string::npos) << err;
        // The space before each name keeps it from matching inside a longer word.
        for (const char* r : {" r0 0x", " r12 0x", " sp 0x", " lr 0x", " pc 0x", " cpsr 0x"})
            EXPECT_NE(err.find(r), std::string::npos) << r << " not in\n" << err;
    }

    // Alone, or beside the debug file of another program: no names.
    fs::copy_file(image_file("bad_read"), dir / "alone.elf");
    fs::copy_file(image_file("bad_read"), dir / "stale.elf");
    // The name fits stale.elf but the contents belong to another program. The names must be left
    // out in this case, as wrong ones would mislead more than none.
    fs::copy_file(image_file("spinner", ".debug.elf"), dir / "stale.debug.elf");
    for (const char* name : {"alone.elf", "stale.elf"}) {
        std::string err;
        ASSERT_EQ(run_cli({"run", (dir / name).string()}, dir, &err), 1) << err;
        EXPECT_NE(err.find("guest fault: read of 4 bytes at 0x10000004, PC 0x"), std::string::npos) << err;
        // The place is introduced by " in ", so its absence from the whole output means no
        // function was named; the fault and the registers are still reported.
        EXPECT_EQ(err.find(" in "), std::string::npos) << name << "\n" << err;
        EXPECT_NE(err.find(" cpsr 0x"), std::string::npos) << err;
    }
}

TEST(FaultPlace, TheSourceMapFindsFunctionsAndLinesOfALinkedImage)
{
    std::string error;
    const auto loaded = boardsim::load_image_file(image_file("bad_read"), error);
    ASSERT_TRUE(loaded) << error;
    // The path leads to the debug file beside the image, and the loaded image is what that file is
    // held against.
    const auto map = boardsim::SourceMap::for_image(image_file("bad_read"), *loaded);
    ASSERT_FALSE(map.empty());
    const harness::LinkedImage linked("bad_read");
    const auto main_place = map.find(linked.address("Main"));
    ASSERT_TRUE(main_place);
    EXPECT_EQ(main_place->function, "Main");
    EXPECT_NE(main_place->file.find("bad_read/SRC/main.cpp"), std::string::npos) << main_place->file;
    // Which line the first instruction of Main belongs to is up to the compiler, so a range is
    // accepted: after the line of its signature, up to and including the call of Reset.
    EXPECT_GT(main_place->line, harness::line_with(BAD_READ_SOURCE, "void Main(void)"));
    EXPECT_LE(main_place->line, harness::line_with(BAD_READ_SOURCE, "Reset();"));
    EXPECT_FALSE(map.find(0x10000000)) << "no program there";
    // Where find has no place, describe gives an empty string and not an error text.
    EXPECT_EQ(map.describe(0x10000000), "");
    // The ending is replaced, not added to, and a path that already names a debug file comes back
    // unchanged.
    EXPECT_EQ(boardsim::SourceMap::debug_path("x/salute.bin"), "x/salute.debug.elf");
    EXPECT_EQ(boardsim::SourceMap::debug_path("x/salute.elf"), "x/salute.debug.elf");
    EXPECT_EQ(boardsim::SourceMap::debug_path("x/salute.debug.elf"), "x/salute.debug.elf");
}

}  // namespace
