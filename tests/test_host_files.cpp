// The host's files as a hostile program or a careless command line meets
// them: a file store that no name escapes (links, FIFOs, devices), inputs
// that must be regular files of a sane size, outputs whose every write is
// checked, that never replace an input or each other and never leave a
// half file where a good one stood, outputs held to their limits (a run of
// seven weeks of silence among them), and a terminal channel that cannot
// drive the user's terminal.
//
// Command-line runs are child processes with generous bounds: a run that
// should end and does not is killed and fails the test, never hangs it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "file_store.h"
#include "input_file.h"
#include "output_file.h"
#include "terminal.h"
#include "tests/support/case_folder.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using harness::Ended;
using harness::read_text;
using harness::run_boardsim;

namespace {

void write_text(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

std::string image(const std::string& name)
{
    return std::string(IMAGES_DIR) + "/" + name + ".elf";
}

// The files in `dir` whose names start with a dot: temporary outputs.
std::vector<std::string> hidden_files(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().front() == '.')
            out.push_back(e.path().filename().string());
    return out;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A folder for a file store holding one regular file and, under names of
// the store's form, every way out of it there is.
fs::path hostile_store(const fs::path& dir)
{
    const fs::path store = dir / "store";
    fs::create_directories(store);
    write_text(dir / "secret.txt", "SECRET outside the store\n");
    write_text(store / "REAL0000TXT", "hello");
    fs::create_symlink(dir / "secret.txt", store / "LINK0000TXT");
    fs::create_directory_symlink("..", store / "FOLD0000TXT");
    EXPECT_EQ(::mkfifo((store / "FIFO0000TXT").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", store / "ZERO0000DEV");
    return store;
}

}  // namespace

// --- The file store ---------------------------------------------------

TEST(FileStore, NoLinkFifoFolderOrDeviceOpensAndNothingIsReadAfterARefusal)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const fs::path store = hostile_store(dir);
    fs::create_directory(store / "DIRS0000TXT");
    boardsim::FileStore files(store);
    std::vector<std::uint8_t> buffer(64, 0xEE);
    ASSERT_EQ(files.open("REAL0000TXT"), 5u);
    EXPECT_EQ(files.read(buffer), 5u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "hello");
    for (const char* name : {"LINK0000TXT", "FOLD0000TXT", "FIFO0000TXT", "ZERO0000DEV", "DIRS0000TXT"}) {
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        EXPECT_EQ(files.open(name), 0u) << name;
        EXPECT_EQ(files.read(buffer), 0u) << name;
        EXPECT_EQ(buffer[0], 0xEE) << name;
    }
}

TEST(FileStore, AnOpenFileIsReadThroughItsDescriptorEvenWhenTheNameIsSwappedForALink)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const fs::path store = hostile_store(dir);
    boardsim::FileStore files(store);
    ASSERT_EQ(files.open("REAL0000TXT"), 5u);
    // Swapped after the open: the read must not follow the new link.
    fs::remove(store / "REAL0000TXT");
    fs::create_symlink(dir / "secret.txt", store / "REAL0000TXT");
    std::vector<std::uint8_t> buffer(64, 0);
    EXPECT_EQ(files.read(buffer), 5u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "hello");
}

// The hostile program store_escape opens every name of the hostile store;
// strace shows that nothing outside the folder was opened.
TEST(FileStore, TheStoreEscapeProgramOpensOnlyTheRegularFileAndNothingOutside)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const fs::path store = hostile_store(dir);
    // The leak checker of a sanitizer build cannot work under ptrace; the
    // other sanitizers still do.
    const std::vector<std::string> strace = {"strace", "-f", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    auto traced = [&](std::vector<std::string> options) {
        options.insert(options.begin(), strace.begin(), strace.end());
        return options;
    };
    if (run_boardsim({"--version"}, dir, {.prefix = traced({"-o", "/dev/null"})}).status != 0)
        GTEST_SKIP() << "strace cannot trace here";
    const fs::path log = dir / "strace.log";
    const Ended e = run_boardsim({"run", image("store_escape"), "--files", store.string()}, dir,
                        {.prefix = traced({"-e", "trace=open,openat,openat2", "-o", log.string()})});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out,
              "REAL0000TXT 5 104\nLINK0000TXT 0 0\nFOLD0000TXT 0 0\nFIFO0000TXT 0 0\nZERO0000DEV 0 0\n");
    const std::string opened = read_text(log);
    EXPECT_FALSE(contains(opened, "secret.txt")) << opened;
    EXPECT_FALSE(contains(opened, "/dev/zero")) << opened;
    // Each name of the store is opened relative to the folder, never by a path.
    EXPECT_FALSE(contains(opened, (store / "LINK0000TXT").string())) << opened;
}

// --- Inputs -------------------------------------------------------------

TEST(Inputs, EachInputMustBeARegularFileOfASaneSizeAndIsRefusedBeforeItIsRead)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string huge = (dir / "huge").string();
    ASSERT_EQ(::truncate((write_text(huge, ""), huge.c_str()), off_t(100) << 30), 0);  // sparse: 100 GiB
    write_text(dir / "zero_samples.txt", "0 adc 1 samples /dev/zero 100\n");
    write_text(dir / "fifo_samples.txt", "0 adc 1 samples " + fifo + " 100\n");
    write_text(dir / "huge_samples.txt", "0 adc 1 samples " + huge + " 100\n");
    const std::string scroller = image("scroller");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"a FIFO image", {"run", fifo}, "is not a regular file (a FIFO)"},
        {"a device image", {"run", "/dev/zero"}, "is not a regular file (a character device)"},
        {"a huge image", {"run", huge}, "is 107374182400 bytes, larger than an image file may be"},
        {"/dev/zero as scenario", {"run", scroller, "--scenario", "/dev/zero"}, "is not a regular file (a character device)"},
        {"a FIFO scenario", {"run", scroller, "--scenario", fifo}, "is not a regular file (a FIFO)"},
        {"a huge scenario", {"run", scroller, "--scenario", huge}, "larger than a scenario file may be (67108864 bytes)"},
        {"a folder scenario", {"run", scroller, "--scenario", dir.string()}, "is a folder"},
        {"/dev/zero readings", {"run", scroller, "--scenario", (dir / "zero_samples.txt").string()}, "a character device"},
        {"FIFO readings", {"run", scroller, "--scenario", (dir / "fifo_samples.txt").string()}, "a FIFO"},
        {"huge readings", {"run", scroller, "--scenario", (dir / "huge_samples.txt").string()}, "larger than"},
        {"--adc readings from a FIFO", {"run", scroller, "--adc", "1:samples:" + fifo + ":100"}, "a FIFO"},
        {"--files a file", {"run", scroller, "--files", huge}, "--files"},
    };
    for (const auto& c : cases) {
        const Ended e = run_boardsim(c.args, dir);
        EXPECT_EQ(e.status, 2) << c.name << "\n" << e.err;
        EXPECT_TRUE(contains(e.err, c.message)) << c.name << "\n" << e.err;
    }
}

TEST(Inputs, AnErrorAboutAFilesContentQuotesOnlyAShortEscapedExcerpt)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const std::string line = "root:x:0:0:root:/root:/bin/bash\x1b[2J";
    write_text(dir / "passwd", line + "\ndaemon:x:1:1\n");
    // As a file of readings and as a scenario.
    for (const auto& [args, message] :
         {std::pair{std::vector<std::string>{"--adc", "1:samples:" + (dir / "passwd").string() + ":100"},
                    "not a reading: 'root:x:0:0:root:...'"},
          std::pair{std::vector<std::string>{"--scenario", (dir / "passwd").string()}, "not a time: 'root:x:0:0:root:...'"}}) {
        std::vector<std::string> command = {"run", image("scroller")};
        command.insert(command.end(), args.begin(), args.end());
        const Ended e = run_boardsim(command, dir);
        EXPECT_EQ(e.status, 2) << e.err;
        EXPECT_TRUE(contains(e.err, message)) << e.err;
        EXPECT_FALSE(contains(e.err, "/bin/bash")) << e.err;
        EXPECT_FALSE(contains(e.err, "\x1b")) << e.err;
    }
    EXPECT_EQ(boardsim::excerpt("a\x1b'b\\", 10), "'a\\x1b\\x27b\\x5c'");
}

TEST(Inputs, AFileThatGrowsPastItsLimitWhileReadIsStillRefused)
{
    // /proc files say size 0 and then give bytes: the read must not trust fstat.
    std::string error;
    const auto small = boardsim::read_input_file("/proc/self/status", 16, "a test file", error);
    EXPECT_FALSE(small);
    EXPECT_NE(error.find("larger than a test file may be (16 bytes)"), std::string::npos) << error;
    const auto whole = boardsim::read_input_file("/proc/self/status", 1 << 20, "a test file", error);
    ASSERT_TRUE(whole) << error;
    EXPECT_NE(whole->find("Name:"), std::string::npos);
}

// --- Outputs ------------------------------------------------------------

TEST(Outputs, AFailedWriteOfAnyOutputIsReportedAndTheRunExits2)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    for (const char* option : {"--trace", "--screenshot", "--record", "--audio", "--level-log"}) {
        const Ended e = run_boardsim({"run", image("scroller"), "--for", "1s", option, "/dev/full"}, dir);
        EXPECT_EQ(e.status, 2) << option << "\n" << e.err;
        EXPECT_TRUE(contains(e.err, "cannot write /dev/full")) << option << "\n" << e.err;
        EXPECT_TRUE(contains(e.err, "No space left on device")) << option << "\n" << e.err;
    }
    // Written straight, /dev/null takes every output, two at once too.
    const Ended e = run_boardsim({"run", image("scroller"), "--for", "1s", "--trace", "/dev/null", "--screenshot", "/dev/null",
                         "--audio", "/dev/null"},
                        dir);
    EXPECT_EQ(e.status, 0) << e.err;
    // Standard output is an output too.
    const int full = ::open("/dev/full", O_WRONLY);
    const Ended t = run_boardsim({"run", image("terminal_escapes")}, dir, {.stdout_fd = full});
    ::close(full);
    EXPECT_EQ(t.status, 2) << t.err;
    EXPECT_TRUE(contains(t.err, "cannot write the terminal channel")) << t.err;
}

TEST(Outputs, AnOutputThatNamesAnInputOrAnotherOutputIsRefusedBeforeTheRun)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const fs::path img = dir / "scroller.elf";
    fs::copy_file(image("scroller"), img);
    fs::create_symlink(img, dir / "link.elf");
    write_text(dir / "readings.txt", "100\n200\n");
    write_text(dir / "scenario.txt", "0 adc 1 samples readings.txt 100\n1s end\n");
    fs::create_directory(dir / "store");
    write_text(dir / "store" / "PIC0____BMP", "picture");
    const std::string elf = img.string(), sc = (dir / "scenario.txt").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        fs::path untouched;
    } cases[] = {
        {"screenshot over the image", {"run", elf, "--screenshot", elf}, "is the image", img},
        {"trace over a link to the image", {"run", elf, "--trace", (dir / "link.elf").string()}, "is the image", img},
        {"trace over the image, spelt otherwise", {"run", elf, "--trace", (dir / "." / "scroller.elf").string()}, "is the image", img},
        {"level log over the scenario", {"run", elf, "--scenario", sc, "--level-log", sc}, "is the scenario", dir / "scenario.txt"},
        {"audio over a readings file", {"run", elf, "--scenario", sc, "--audio", (dir / "readings.txt").string()},
         "is a file of ADC readings", dir / "readings.txt"},
        {"record into the file store", {"run", elf, "--files", (dir / "store").string(), "--record", (dir / "store" / "PIC0____BMP").string()},
         "lies in the file store's folder", dir / "store" / "PIC0____BMP"},
        {"a new file in the file store", {"run", elf, "--files", (dir / "store").string(), "--trace", (dir / "store" / "t.jsonl").string()},
         "lies in the file store's folder", {}},
        {"two outputs, one file", {"run", elf, "--for", "1s", "--trace", (dir / "out").string(), "--level-log", (dir / "sub" / ".." / "out").string()},
         "is also --trace", {}},
    };
    fs::create_directory(dir / "sub");
    for (const auto& c : cases) {
        const std::string before = c.untouched.empty() ? "" : read_text(c.untouched);
        const Ended e = run_boardsim(c.args, dir);
        EXPECT_EQ(e.status, 2) << c.name << "\n" << e.err;
        EXPECT_TRUE(contains(e.err, c.message)) << c.name << "\n" << e.err;
        if (!c.untouched.empty())
            EXPECT_EQ(read_text(c.untouched), before) << c.name;
        EXPECT_TRUE(hidden_files(dir).empty()) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "store" / "t.jsonl"));
}

TEST(Outputs, AFailedWriteLeavesTheOldFileAsItWasAndNoTemporaryFile)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const fs::path trace = dir / "t.jsonl", shot = dir / "s.png";
    write_text(trace, "the good old trace\n");
    write_text(shot, "the good old screenshot");
    // Files of the child are held to 64 KiB: salute's trace runs past that.
    const Ended e = run_boardsim({"run", image("salute"), "--trace", trace.string(), "--screenshot", shot.string()}, dir,
                        {.file_size_limit = 64 << 10});
    EXPECT_EQ(e.status, 2) << e.err;
    EXPECT_TRUE(contains(e.err, "cannot write " + trace.string() + ": File too large")) << e.err;
    EXPECT_EQ(read_text(trace), "the good old trace\n");
    // The screenshot, small enough, is still written and replaces the old one.
    EXPECT_EQ(read_text(shot).substr(1, 3), "PNG");
    EXPECT_TRUE(hidden_files(dir).empty());
}

TEST(Outputs, AKilledRunLeavesTheOldFilesWhereTheyStood)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const fs::path trace = dir / "t.jsonl";
    write_text(trace, "the good old trace\n");
    // tracer, paced, fills the trace's first buffer within half a second
    // and would run on for ten minutes.
    harness::Boardsim b({"run", image("tracer"), "--realtime", "--for", "600s", "--trace", trace.string()}, dir);
    ASSERT_TRUE(b.started());
    // Killed once the trace's temporary file has bytes in it. (The check
    // of the outputs before the run makes and removes such a file at once.)
    ASSERT_TRUE(harness::poll_until(
        [&] {
            for (const auto& name : hidden_files(dir)) {
                std::error_code gone;
                const auto size = fs::file_size(dir / name, gone);
                if (!gone && size > 0)
                    return true;
            }
            return false;
        },
        harness::PATIENCE))
        << b.err();
    b.signal(SIGKILL);
    EXPECT_EQ(b.wait(), harness::KILLED_BY + SIGKILL) << b.err();
    EXPECT_EQ(read_text(trace), "the good old trace\n");
}

TEST(Outputs, AnOutputFileTakesItsPlaceOnlyWhenCommittedAndKeepsALink)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const fs::path target = dir / "target.txt", link = dir / "link.txt";
    write_text(target, "old");
    fs::create_symlink(target, link);
    std::string error;
    {
        auto out = boardsim::OutputFile::create(link, error);
        ASSERT_TRUE(out) << error;
        out->write(std::string(200000, 'x'));  // past the buffer, so bytes reach the file
        EXPECT_EQ(read_text(target), "old");
    }  // dropped without commit
    EXPECT_EQ(read_text(target), "old");
    EXPECT_TRUE(hidden_files(dir).empty());
    auto out = boardsim::OutputFile::create(link, error);
    ASSERT_TRUE(out) << error;
    out->write("new");
    ASSERT_TRUE(out->commit(error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_TRUE(hidden_files(dir).empty());
    EXPECT_FALSE(boardsim::OutputFile::create(dir / "nowhere" / "x", error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
}

// --- Limits of the outputs ----------------------------------------------

TEST(OutputLimits, SevenWeeksOfSilenceAreStreamedToTheLimitAndTheScreenshotIsWritten)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const fs::path wav = dir / "a.wav", shot = dir / "s.png";
    const Ended e = run_boardsim({"run", image("endless_delay"), "--audio", wav.string(), "--screenshot", shot.string(),
                         "--max-output-bytes", "1M"},
                        dir);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_TRUE(contains(e.err, wav.string() + ": the sound track reached its limit of 1048576 bytes")) << e.err;
    EXPECT_EQ(read_text(shot).substr(1, 3), "PNG");
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.frames, (1048576 - 44) / 2);
    // The buzz of 10 ms at the start, then silence.
    std::vector<short> samples(std::size_t(info.frames));
    EXPECT_EQ(sf_read_short(f, samples.data(), info.frames), info.frames);
    sf_close(f);
    EXPECT_NE(samples[0], 0);
    EXPECT_EQ(samples[80], 0);
    EXPECT_EQ(samples.back(), 0);
    EXPECT_LE(fs::file_size(wav), 1048576u);
}

TEST(OutputLimits, EachOutputStopsAtItsLimitWithAMessageAndTheOthersAreWritten)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const fs::path trace = dir / "t.jsonl", capture = dir / "c.png", shot = dir / "s.png", wav = dir / "a.wav";
    const Ended e = run_boardsim({"run", image("salute"), "--trace", trace.string(), "--record", capture.string(),
                         "--screenshot", shot.string(), "--audio", wav.string(), "--max-output-bytes", "20K"},
                        dir);
    EXPECT_EQ(e.status, 0) << e.err;
    for (const std::string what : {"the trace", "the capture", "the sound track"})
        EXPECT_TRUE(contains(e.err, what + " reached its limit of 20480 bytes")) << what << "\n" << e.err;
    EXPECT_LE(fs::file_size(trace), 20480u);
    // The trace stops at a whole line: every line is a JSON object.
    std::ifstream in(trace);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_NO_THROW((void)nlohmann::json::parse(line)) << line;
    EXPECT_GT(lines, 10);
    EXPECT_EQ(read_text(shot).substr(1, 3), "PNG");
    const std::string apng = read_text(capture);
    EXPECT_EQ(apng.substr(apng.size() - 8, 4), "IEND");
    EXPECT_LE(fs::file_size(wav), 20480u);
}

TEST(OutputLimits, TheTerminalChannelKeepsAndPassesOnAtMostItsLimit)
{
    boardsim::Terminal terminal;
    std::string sent;
    terminal.set_sink([&](std::string_view text) { sent += text; });
    terminal.set_limit(10);
    terminal.print("hello ");
    EXPECT_FALSE(terminal.reached());
    terminal.print("world");
    terminal.print("!");
    EXPECT_TRUE(terminal.reached());
    EXPECT_EQ(terminal.text(), "hello worl");
    EXPECT_EQ(sent, "hello worl");
}

// --- The terminal -------------------------------------------------------

namespace {

// boardsim's standard output on a pseudo-terminal in raw mode (no newline
// translation), and what came out of it; nothing where the system has no
// pseudo-terminals to give (a chroot without /dev/pts, say).
std::optional<std::string> on_a_terminal(const std::vector<std::string>& args, const fs::path& dir)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return std::nullopt;
    const char* name = ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
    const int slave = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        ::close(master);
        return std::nullopt;
    }
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    const Ended e = run_boardsim(args, dir, {.stdout_fd = slave});
    EXPECT_EQ(e.status, 0) << e.err;
    ::close(slave);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
        out.append(buf, std::size_t(n));
    ::close(master);
    return out;
}

}  // namespace

TEST(Terminal, ControlBytesAreShownEscapedOnATerminalAndPassExactlyElsewhere)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_host_files");
    const std::string raw = "before\t\x1b]0;owned\x07\x1b[2J\x1b[Hafter\r\nend\n";
    const fs::path trace = dir / "t.jsonl";
    // A file (as terminal.txt is written) and the trace keep the exact bytes.
    const Ended e = run_boardsim({"run", image("terminal_escapes"), "--trace", trace.string()}, dir);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out, raw);
    std::ifstream in(trace);
    std::string line;
    std::getline(in, line);
    const auto record = nlohmann::json::parse(line);
    ASSERT_EQ(record["name"], "Term_Print_String");
    // Every byte here is ASCII, so the text read back is the bytes.
    EXPECT_EQ(record["text"].get<std::string>(), raw);
    EXPECT_EQ(boardsim::escape_controls("a\x7f\x01\n\t\xc3\xa9"), "a\\x7f\\x01\n\t\xc3\xa9");

    const auto shown = on_a_terminal({"run", image("terminal_escapes")}, dir);
    if (!shown) {
        GTEST_SKIP() << "no pseudo-terminal can be opened here (is /dev/pts mounted?)";
    }
    EXPECT_EQ(*shown, "before\t\\x1b]0;owned\\x07\\x1b[2J\\x1b[Hafter\\x0d\nend\n");
    EXPECT_EQ(on_a_terminal({"run", image("terminal_escapes"), "--raw-terminal"}, dir), raw);
}
