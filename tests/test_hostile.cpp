// The attack cases: small hostile programs (tests/hostile/NAME/main.S), each
// run by `boardsim run` with its options. Each must end as expected (exit
// status, the message of the run's last line, what it printed) well within
// a generous bound, and without a report from the sanitizers when they are
// built in. A case that hangs is killed and fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
    const char* message;  // a pattern of the run's last line, after "at T s: "
    const char* printed = "";  // a pattern of standard output
};

const std::string IMAGES = IMAGES_DIR;

const Case CASES[] = {
    // Interrupts cannot crash the host.
    {"nested_irq", {"--key", "5ms:0"}, 1,
     "guest fault: interrupt nesting deeper than 1024 at PC 0x[0-9a-f]+ in isr "},
    {"irq_stack_overflow", {"--key", "5ms:0"}, 1,
     "guest fault: write of 4 bytes at 0x23ff0[0-9a-f]{3}, PC 0x[0-9a-f]+ in isr "},
    {"interrupt_storm", {"--key", "5ms:0", "--watchdog", "1"}, 3,
     "no service call for 1 s while taking interrupts, PC 0x[0-9a-f]+ in isr "},
    // Host work per call is what the call does; virtual time is capped.
    {"play_sound_loop", {"--for", "2ms"}, 0, "time limit reached"},
    {"file_read_loop", {"--for", "200us", "--files", "{big}"}, 0, "time limit reached"},
    {"delay_forever", {"--max-time", "1h", "--screenshot", "{dir}/shot.png"}, 0,
     "reached the cap of 1h of virtual time a run may take \\(--max-time\\)"},
    // Code loaded by the host runs as loaded.
    {"self_modifying", {"--files", IMAGES + "/self_modifying_files"}, 0, "program called Reset",
     "^old code\nnew code\n$"},
    // ... also where the program's stores go straight to memory, whether
    // its own stores or File_Read rewrite it; and a store with the MMU on
    // goes where the MMU sends it.
    {"window_code", {"--files", IMAGES + "/self_modifying_files"}, 0, "program called Reset",
     "^first copy\nsecond copy\nnew code\nfirst copy\n$"},
    {"mmu_remap", {}, 0, "program called Reset", "^remapped\n$"},
    // The file store cannot be escaped: only the regular file opens; a link
    // out, a link to a folder, a FIFO and a link to a device answer as missing.
    {"store_escape", {"--files", "{store}"}, 0, "program called Reset",
     "^REAL0000TXT 5 104\nLINK0000TXT 0 0\nFOLD0000TXT 0 0\nFIFO0000TXT 0 0\nZERO0000DEV 0 0\n$"},
    // Outputs stay within their caps, and the others are still written.
    {"endless_delay", {"--audio", "{dir}/sound.wav", "--screenshot", "{dir}/shot.png", "--max-output-bytes", "1M"}, 0,
     "reached the cap of 24h of virtual time a run may take \\(--max-time\\)"},
    // A pipe gets the terminal channel's exact bytes, escape sequences too.
    {"terminal_escapes", {}, 0, "program called Reset",
     "^before\t\x1b\\]0;owned\x07\x1b\\[2J\x1b\\[Hafter\r\nend\n$"},
    // The classes that held.
    {"wild_pointers", {}, 0, "program called Reset"},
    {"unknown_service", {}, 1, "guest fault: no resident service 999 \\(software interrupt at PC 0x20000014\\)"},
    {"cpu_modes", {}, 0, "program called Reset"},
    {"bad_mode", {}, 0, "program called Reset"},
    {"undefined_instruction", {}, 1, "guest fault: undefined instruction at PC 0x20000014"},
    {"coprocessor", {}, 1, "guest fault: undefined instruction at PC 0x20000024"},
    {"mmu_on", {}, 1, "guest fault: prefetch abort at PC "},
    {"resident_jump", {}, 1, "guest fault: instruction fetch of 4 bytes at 0xffff1000, PC 0xffff1000"},
    {"resident_write", {}, 1, "guest fault: write to read-only memory of 4 bytes at 0xffff0200"},
};

std::string expand(std::string option, const fs::path& dir)
{
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"{dir}", dir.string()},
                                       {"{big}", (dir / "big").string()},
                                       {"{store}", (dir / "store").string()}})
        if (auto at = option.find(token); at != std::string::npos)
            option.replace(at, token.size(), value);
    return option;
}

class Hostile : public ::testing::TestWithParam<Case> {};

TEST_P(Hostile, EndsAsExpectedWithinItsBoundAndWithoutASanitizerReport)
{
    const Case& c = GetParam();
    const harness::ScratchFolder scratch(std::string("boardsim_hostile_") + c.name);
    const fs::path& dir = scratch;
    fs::create_directories(dir / "big");
    // A file store holding one file of the size of the whole RAM.
    {
        std::ofstream(dir / "big" / "BIGFILE_BIN").close();
        fs::resize_file(dir / "big" / "BIGFILE_BIN", 64u << 20);
    }
    // A file store that tries to reach outside itself, beside one real file.
    fs::create_directories(dir / "store");
    std::ofstream(dir / "store" / "REAL0000TXT") << "hello";
    std::ofstream(dir / "secret.txt") << "outside the store";
    fs::create_symlink(dir / "secret.txt", dir / "store" / "LINK0000TXT");
    fs::create_directory_symlink("..", dir / "store" / "FOLD0000TXT");
    ASSERT_EQ(::mkfifo((dir / "store" / "FIFO0000TXT").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "store" / "ZERO0000DEV");
    std::vector<std::string> args = {"run", IMAGES + "/" + c.name + ".elf"};
    for (const auto& o : c.options)
        args.push_back(expand(o, dir));

    const harness::Ended e = harness::run_boardsim(args, dir);
    ASSERT_NE(e.status, harness::TIMED_OUT) << c.name << " did not end by itself within the bound\n" << e.err;
    EXPECT_EQ(e.status, c.status) << e.err;
    const std::regex last_line(std::string(" at [0-9.]+ s: ") + c.message);
    EXPECT_TRUE(std::regex_search(e.err, last_line)) << "want: " << c.message << "\ngot: " << e.err;
    EXPECT_TRUE(std::regex_search(e.out, std::regex(c.printed))) << "printed: " << e.out;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"})
        EXPECT_EQ(e.err.find(report), std::string::npos) << e.err;
    for (const auto& o : c.options)
        if (o.starts_with("{dir}/"))
            EXPECT_TRUE(fs::exists(expand(o, dir))) << o << " was not written";
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
