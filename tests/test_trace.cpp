// The trace as a JSON reader sees it: whatever bytes a program hands a
// service as text, every line of the trace parses, and the text comes back
// byte for byte (each byte as the code point of its value).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "memory_map.h"
#include "tests/harness.h"
#include "tests/support/arm_encoding.h"
#include "tests/support/scratch.h"
#include "trace.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t PRINT_STRING = 122, RESET = 5;

// The guest's bytes as a JSON parser hands them back: each byte the code
// point of its value, in UTF-8.
std::string as_code_points(const std::string& bytes)
{
    std::string out;
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out += char(b);
        } else {
            out += char(0xC0 | b >> 6);
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// A text as a program keeps it: NUL-terminated.
std::string z(const std::string& text)
{
    return text + '\0';
}

std::string every_byte(int from, int to)
{
    std::string s;
    for (int b = from; b <= to; ++b)
        s += char(b);
    return s;
}

constexpr std::uint32_t TEXT_AT = boardsim::RAM_BASE + 0x10000;
constexpr std::uint32_t RAM_END = boardsim::RAM_BASE + boardsim::RAM_SIZE;

struct Case {
    const char* what;
    std::uint32_t addr;
    std::string bytes;                // written at addr as they are
    std::optional<std::string> text;  // what the trace must say; nothing for null
};

// Runs Print_String on the case's text, then Reset, with a trace; every
// line must parse and the text must come back.
void check(const Case& c, const fs::path& dir)
{
    std::vector<std::uint32_t> words;
    harness::arm::service_call(words, PRINT_STRING, {10, 20, c.addr, 0});
    harness::arm::service_call(words, RESET, {});
    auto run = harness::prepare(harness::flat_image(words));
    if (!c.bytes.empty()) {
        auto ram = run->board->memory.bytes(c.addr, std::uint32_t(c.bytes.size()));
        ASSERT_TRUE(ram);
        std::copy(c.bytes.begin(), c.bytes.end(), ram->begin());
    }
    const fs::path path = dir / "trace.jsonl";
    {
        boardsim::TraceWriter trace(path.string(), *run->board);
        std::string error;
        ASSERT_TRUE(trace.omit({"Put_Pixel"}, error)) << error;  // for the summary line
        run->machine->add_observer(trace);
        ASSERT_EQ(run->machine->run().outcome, boardsim::Outcome::Reset);
    }

    std::ifstream in(path, std::ios::binary);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) {
        // Plain ASCII: readers that insist on UTF-8 take it too.
        for (unsigned char b : line)
            ASSERT_LT(b, 0x80) << line;
        try {
            lines.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::parse_error& e) {
            FAIL() << e.what() << "\n  in: " << line;
        }
    }
    ASSERT_EQ(lines.size(), 3u);  // Print_String, Reset, the summary
    const auto& print = lines[0];
    EXPECT_EQ(print.at("name"), "Print_String");
    EXPECT_EQ(print.at("args"), nlohmann::json::array({10, 20, c.addr}));
    ASSERT_TRUE(print.contains("text"));
    if (c.text) {
        ASSERT_TRUE(print.at("text").is_string()) << print.dump();
        EXPECT_EQ(print.at("text").get<std::string>(), as_code_points(*c.text));
    } else {
        EXPECT_TRUE(print.at("text").is_null()) << print.dump();
    }
    EXPECT_EQ(lines[1].at("name"), "Reset");
    EXPECT_EQ(lines[2].at("summary").at("calls"), 2);
}

TEST(Trace, EveryLineIsJsonWhateverTheGuestsText)
{
    const std::string high = every_byte(0x80, 0xFF);
    const std::string control = every_byte(0x01, 0x1F);
    const Case cases[] = {
        {"plain", TEXT_AT, z("Counter = 42"), "Counter = 42"},
        {"quotes and backslashes", TEXT_AT, z("say \"hi\" \\ C:\\x\\"), "say \"hi\" \\ C:\\x\\"},
        {"every control byte", TEXT_AT, z(control), control},
        {"a lone DEL", TEXT_AT, z("\x7F"), "\x7F"},
        {"every byte from 0x80 up", TEXT_AT, z(high), high},
        {"UTF-8 stays bytes", TEXT_AT, z("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC"},
        {"empty", TEXT_AT, z(""), ""},
        {"NUL in the last byte of RAM", RAM_END - 4, z("end"), "end"},
        {"running off the end of RAM", RAM_END - 3, "end", std::nullopt},
        {"outside memory", 0x10, "", std::nullopt},
    };
    const harness::ScratchFolder dir("boardsim_trace");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        check(c, dir);
    }
}

}  // namespace
