// boardsim under the real debugger: gdb-multiarch in batch mode against
// `boardsim run IMAGE --gdb 127.0.0.1:0`, with the image's NAME.debug.elf
// for symbols and source, as a user would run them. Each case checks what
// gdb prints and how boardsim ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "tests/linked_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build passes IMAGES_DIR. For an image NAME, boardsim is given NAME.elf from this folder and
// gdb NAME.debug.elf, so both files have to be there.
const std::string IMAGES = IMAGES_DIR;
constexpr const char* GDB = "/usr/bin/gdb-multiarch";

// A folder of each case's own for the children's output, gone with it.
harness::ScratchFolder folder(const std::string& name)
{
    // Keep the returned object in a local for the whole case: both children write into the folder,
    // and the checks read those files after the children have ended.
    return harness::ScratchFolder("test_gdb_" + name);
}

// gdb-multiarch as a child: -batch, the commands given, its output (both
// streams) in gdb.txt.
std::vector<std::string> gdb_command(const std::string& image, std::uint16_t port,
                                     const std::vector<std::string>& commands)
{
    // -nx keeps a user's own gdb start-up files from changing the output, and with pagination off
    // gdb does not stop for a key. The -ex commands run in the order given, so the connection is
    // made before the case's own commands.
    std::vector<std::string> args = {GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex",
                                     "target remote 127.0.0.1:" + std::to_string(port)};
    for (const auto& c : commands)
        args.insert(args.end(), {"-ex", c});
    // gdb loads its program argument before it runs the -ex commands, so "break Main" finds its
    // symbol although the file comes last here.
    args.push_back(IMAGES + "/" + image + ".debug.elf");
    return args;
}

class Gdb : public harness::Child {
public:
    // The port must already be known, so serve() comes first in each case.
    Gdb(const std::string& image, std::uint16_t port, const std::vector<std::string>& commands, const fs::path& dir)
        : Child(gdb_command(image, port, commands), dir / "gdb.txt", {})
    {
    }
    std::string output() const { return out(); }
    // SIGINT to the gdb process is what Ctrl-C at its terminal would send; gdb then asks the board
    // to stop.
    void interrupt() const { signal(SIGINT); }
};

// boardsim serving `image` to a debugger, and the port it says it listens on.
struct Served {
    // Held by pointer, because serve() makes the Served first and starts the child into it once
    // the arguments are complete.
    std::unique_ptr<harness::Boardsim> board;
    std::uint16_t port = 0;
};

// Port 0 in the --gdb option lets the system pick a free port, which is then read back from
// boardsim's stderr. If the line does not appear within PATIENCE the port stays 0, and each caller
// asserts on that before it starts gdb.
Served serve(const std::string& image, std::vector<std::string> options, const fs::path& dir)
{
    std::vector<std::string> args = {"run", IMAGES + "/" + image + ".elf", "--gdb", "127.0.0.1:0"};
    args.insert(args.end(), options.begin(), options.end());
    Served s;
    s.board = std::make_unique<harness::Boardsim>(args, dir);
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch m;
    harness::poll_until(
        [&] {
            // The match keeps iterators into the string it searched, so the text needs a name here
            // and cannot be a temporary.
            const std::string err = s.board->err();
            return std::regex_search(err, m, listening);
        },
        harness::PATIENCE);
    const std::string err = s.board->err();
    if (std::regex_search(err, m, listening))
        s.port = std::uint16_t(std::stoi(m[1].str()));
    return s;
}

bool have_gdb()
{
    // False both when the file is missing and when it may not be executed.
    return access(GDB, X_OK) == 0;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. It comes
// first in a case, so that nothing is started when the case is skipped.
#define NEED_GDB()                                                            \
    if (!have_gdb())                                                          \
    GTEST_SKIP() << GDB << " is not installed (Debian package gdb-multiarch)"

void expect_in(const std::string& text, const std::string& pattern)
{
    // The pattern may match anywhere in the text. In this regex dialect a dot does not match a
    // newline, so a pattern that runs over several lines has to spell out each \n.
    EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << "no /" << pattern << "/ in:\n" << text;
}

TEST(Gdb, StepsThroughMainAtSourceLevelAndSeesTheProgramEnd)
{
    NEED_GDB();
    const auto dir = folder("salute");
    // Put_Pixel is left out of this trace and of the free run's below; the two can be equal only
    // if both leave out the same calls.
    auto served = serve("salute", {"--trace", dir.string() + "/debugged.jsonl", "--trace-omit", "Put_Pixel"}, dir);
    ASSERT_NE(served.port, 0) << served.board->err();
    const harness::LinkedImage salute("salute");
    char first_word[16];
    // Gives the word at Main the form that gdb's x/8xw prints, 0x and eight digits, so the memory
    // read through boardsim can be compared with the image file.
    std::snprintf(first_word, sizeof first_word, "0x%08x", salute.word(salute.address("Main")));
    // The order matters: next goes over calls, step enters Print_String, bt shows Main as its
    // caller, and finish returns to Main, where the registers are read. The last continue lets the
    // program end.
    Gdb gdb("salute", served.port,
            {"break Main", "continue", "next", "next", "step", "bt", "finish", "info registers", "x/8xw Main",
             "continue"},
            dir);
    EXPECT_EQ(gdb.wait(), 0);
    const std::string out = gdb.output();
    expect_in(out, "Breakpoint 1, Main \\(\\) at .*programs/salute/SRC/main\\.cpp:[0-9]+");
    expect_in(out, "\\nPrint_String \\(\\) at .*runtime/app_runtime\\.cpp:[0-9]+");  // step: into the stub
    expect_in(out, "#1  0x[0-9a-f]+ in Main \\(\\) at .*main\\.cpp:[0-9]+");
    expect_in(out, "\\nMain \\(\\) at .*main\\.cpp:[0-9]+\\n[0-9]+\\s.*\\nValue returned is \\$1 = ");  // finish
    // The offset after Main() has to be there: by now pc is past the function's first instruction.
    expect_in(out, "\\npc +0x2[0-9a-f]{7} +0x2[0-9a-f]{7} <Main\\(\\)\\+[0-9]+>");
    expect_in(out, "\\ncpsr +0x[0-9a-f]+");
    expect_in(out, "<Main\\(\\)>:\\s+" + std::string(first_word));
    expect_in(out, "\\[Inferior 1 \\(Remote target\\) exited normally\\]");
    EXPECT_EQ(served.board->wait(), 0);
    // The time is a fixed number, so it would not match if the time gdb held the program were
    // counted in it.
    expect_in(served.board->err(), "salute\\.elf at 19\\.475 s: program called Reset");
    // Stepped over or into, each service was called once: the trace is the
    // free run's.
    const fs::path free_dir = dir / std::string("free");
    // The second boardsim gets a folder of its own, which keeps its output apart from the debugged
    // one's.
    fs::create_directories(free_dir);
    EXPECT_EQ(harness::run_boardsim({"run", IMAGES + "/salute.elf", "--trace", (dir / std::string("free.jsonl")).string(),
                                     "--trace-omit", "Put_Pixel"},
                                    free_dir)
                  .status,
              0);
    const std::string free = harness::read_text(dir / std::string("free.jsonl"));
    // Two empty traces would compare equal, so the size is checked first.
    EXPECT_GT(free.size(), 1000u);
    // Compared inside EXPECT_TRUE, so that a failure prints the short message and not two whole
    // traces.
    EXPECT_TRUE(free == harness::read_text(dir / std::string("debugged.jsonl"))) << "the traces differ";
}

TEST(Gdb, AFaultStopsWithSigsegvAtTheFaultingLine)
{
    NEED_GDB();
    const auto dir = folder("bad_read");
    auto served = serve("bad_read", {}, dir);
    ASSERT_NE(served.port, 0) << served.board->err();
    // The first continue runs into the fault, bt reads the stack while the program is held there,
    // and the second continue lets the fault end the run.
    Gdb gdb("bad_read", served.port, {"continue", "bt", "continue"}, dir);
    EXPECT_EQ(gdb.wait(), 0);
    const std::string out = gdb.output();
    expect_in(out, "Program received signal SIGSEGV");
    expect_in(out, "in Read_Nowhere \\(offset=4\\) at .*tests/images/bad_read/SRC/main\\.cpp:9\\n9\\s+return");
    expect_in(out, "#1  0x[0-9a-f]+ in Main \\(\\)");
    expect_in(out, "exited with code 01");
    // The same failure is seen from both sides: gdb is told exit code 1, and boardsim itself ends
    // with 1 and names the address.
    EXPECT_EQ(served.board->wait(), 1);
    expect_in(served.board->err(), "guest fault: read of 4 bytes at 0x10000004");
}

TEST(Gdb, CtrlCStopsASpinningProgram)
{
    NEED_GDB();
    const auto dir = folder("spinner");
    // The program never ends by itself and gdb is what has to stop it, so the watchdog is given 0.
    auto served = serve("spinner", {"--watchdog", "0"}, dir);
    ASSERT_NE(served.port, 0) << served.board->err();
    // The continue returns only when the interrupt arrives; bt and kill wait in line behind it.
    Gdb gdb("spinner", served.port, {"continue", "bt", "kill"}, dir);
    // gdb holds its output until it ends; that the program runs says that
    // gdb has asked it to, and that it reached its loop (it prints first).
    ASSERT_TRUE(harness::poll_until([&] { return served.board->out().find("spinning") != std::string::npos; },
                                    harness::PATIENCE));
    gdb.interrupt();
    EXPECT_EQ(gdb.wait(), 0);
    const std::string out = gdb.output();
    expect_in(out, "Program received signal SIGINT");
    expect_in(out, "Count_For_Ever \\(\\)");
    expect_in(out, "\\[Inferior 1 \\(Remote target\\) killed\\]");
    EXPECT_EQ(served.board->wait(), 0);
    expect_in(served.board->err(), "killed by the debugger");
}

TEST(Gdb, AKeyFromTheMonitorReachesKeyIsrAndAWatchSeesTheCounter)
{
    NEED_GDB();
    const auto dir = folder("keyirq");
    auto served = serve("keyirq", {"--for", "3s"}, dir);
    ASSERT_NE(served.port, 0) << served.board->err();
    // Breakpoint numbers are not used again after a delete, so the watchpoint is number 3 after
    // Delay and Key_ISR. The first delete makes the watchpoint the next thing to stop at; the
    // second clears it, so that the last continue runs to the end of the 3 s.
    Gdb gdb("keyirq", served.port,
            {"break Delay", "continue", "monitor key 0 down", "break Key_ISR", "continue",
             "print/x *(unsigned *)0xE0200F48", "monitor key 0 up", "monitor time", "delete", "watch counter",
             "continue", "delete", "monitor screenshot " + (dir / "shot.png").string(), "continue"},
            dir);
    EXPECT_EQ(gdb.wait(), 0);
    const std::string out = gdb.output();
    expect_in(out, "key 0 down");
    expect_in(out, "Breakpoint 2, Key_ISR \\(\\) at .*programs/keyirq/SRC/main\\.cpp:[0-9]+");
    expect_in(out, "\\$1 = 0x1\\n");  // EXT_INT_2_PEND: input 0 pending
    expect_in(out, "\\n0\\.[0-9]{6} s\\n");
    // gdb says "Hardware watchpoint" only when the server takes the watch; if it had to step and
    // compare by itself it would say "Watchpoint 3".
    expect_in(out, "Hardware watchpoint 3: counter\\n\\nOld value = [0-9]+\\nNew value = [0-9]+");
    expect_in(out, "screenshot written to ");
    expect_in(out, "exited normally");
    EXPECT_TRUE(fs::exists(dir / "shot.png"));
    EXPECT_EQ(served.board->wait(), 0);
}

TEST(Gdb, ARunThatOnlyContinuesWritesWhatTheFreeRunWrites)
{
    NEED_GDB();
    const auto dir = folder("same");
    // Names the same three outputs for either run, so that the two differ in file names and in the
    // debugger alone.
    auto outputs = [&](const std::string& name) {
        return std::vector<std::string>{"--trace", (dir / (name + ".jsonl")).string(), "--screenshot",
                                        (dir / (name + ".png")).string(), "--audio", (dir / (name + ".wav")).string()};
    };
    const fs::path free_dir = dir / std::string("free");
    fs::create_directories(free_dir);
    std::vector<std::string> args = {"run", IMAGES + "/keyirq.elf", "--for", "1s", "--key", "300ms:2"};
    const auto free_outputs = outputs("free");
    args.insert(args.end(), free_outputs.begin(), free_outputs.end());
    EXPECT_EQ(harness::run_boardsim(args, free_dir).status, 0);

    auto debugged = outputs("debugged");
    // The same length and the same key press as the free run. Change them in both places or the
    // files will differ.
    debugged.insert(debugged.end(), {"--for", "1s", "--key", "300ms:2"});
    auto served = serve("keyirq", debugged, dir);
    ASSERT_NE(served.port, 0) << served.board->err();
    Gdb gdb("keyirq", served.port, {"continue"}, dir);
    EXPECT_EQ(gdb.wait(), 0);
    EXPECT_EQ(served.board->wait(), 0);
    for (const char* ext : {".jsonl", ".png", ".wav"}) {
        const std::string free = harness::read_text(dir / (std::string("free") + ext));
        // Guards against two missing or empty files passing as equal.
        EXPECT_GT(free.size(), 100u) << ext;
        EXPECT_EQ(free, harness::read_text(dir / (std::string("debugged") + ext))) << ext;
    }
}

}  // namespace
