// The suite runner (scripts/run-suite, behind `make run`) end to end: every
// program run into a fresh folder, what each leaves there, and the gallery
// page opened in a headless Chromium, which must load every picture and be
// able to play every sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

using harness::Command;
using harness::lines_of;
using harness::read_text;
using harness::run_command;

// The programs the runner must find: folders with a CMakeLists.txt, less
// the test fixtures.
std::vector<std::string> suite_programs()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(SOURCE_DIR) / "programs")) {
        const std::string name = entry.path().filename().string();
        if (!fs::exists(entry.path() / "CMakeLists.txt"))
            continue;
        if (name.rfind("test", 0) == 0 || (name.size() >= 4 && name.compare(name.size() - 4, 4, "test") == 0))
            continue;
        names.push_back(name);
    }
    return names;
}

const fs::path RUNNER = fs::path(SOURCE_DIR) / "scripts" / "run-suite";
const fs::path BUILD = fs::path(IMAGES_DIR).parent_path();

// The progress line of a program: its name first.
std::string progress_line(const std::string& output, const std::string& name)
{
    for (const auto& line : lines_of(output))
        if (line.rfind(name + " ", 0) == 0)
            return line;
    return {};
}

// A small number from a program's run.json, e.g. "time_s".
double run_number(const fs::path& out, const std::string& name, const std::string& key)
{
    const std::string text = read_text(out / name / "run.json");
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"" + key + "\": ([0-9.]+)")))
        return -1;
    return std::stod(m[1]);
}

class Gallery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_.emplace("boardsim-gallery-suite");
        out_ = &folder_->path();
        run_.emplace(run_command(harness::quoted(RUNNER) + " --build " + harness::quoted(BUILD) + " --out " +
                                 harness::quoted(*out_) + " 2>&1"));
    }
    static void TearDownTestSuite()
    {
        run_.reset();
        out_ = nullptr;
        folder_.reset();
    }
    static inline std::optional<harness::ScratchFolder> folder_;
    static inline const fs::path* out_ = nullptr;
    static inline std::optional<Command> run_;
};

TEST_F(Gallery, EveryProgramRunsToItsEndAndTheLastLineSaysWhereToLook)
{
    ASSERT_EQ(run_->status, 0) << run_->output;
    for (const auto& name : suite_programs()) {
        SCOPED_TRACE(name);
        const std::string line = progress_line(run_->output, name);
        ASSERT_FALSE(line.empty()) << "no progress line for " << name << " in\n" << run_->output;
        EXPECT_TRUE(std::regex_search(line, std::regex(" [0-9]+\\.[0-9]{3} s  (Reset|time limit( \\(end of scenario\\))?)$"))) << line;
        for (const char* file : {"screenshot.png", "capture.png", "trace.jsonl", "profile.callgrind", "run.json"})
            EXPECT_TRUE(fs::is_regular_file(*out_ / name / file)) << file;
    }
    const auto lines = lines_of(run_->output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Open " + (*out_ / "index.html").string() + " in a browser");
}

TEST_F(Gallery, KeepsOnlyTheOutputsThatSaySomething)
{
    // Sound only where the program made some; the level log only where the
    // program set the level.
    struct Case {
        const char* program;
        const char* file;
        bool present;
    };
    for (const Case& c : {Case{"salute", "audio.wav", true}, Case{"talkgrid", "audio.wav", true},
                          Case{"keyirq", "audio.wav", true}, Case{"scroller", "audio.wav", false},
                          Case{"tracer", "audio.wav", false}, Case{"slider", "level.csv", true},
                          Case{"talkgrid", "level.csv", false}}) {
        if (!fs::exists(*out_ / c.program))
            continue;  // not part of this suite
        EXPECT_EQ(fs::exists(*out_ / c.program / c.file), c.present) << c.program << "/" << c.file;
    }
    // salute draws its glyphs one Put_Pixel at a time: those calls are
    // counted in the trace's summary, not listed.
    const std::string salute = read_text(*out_ / "salute" / "trace.jsonl");
    ASSERT_FALSE(salute.empty());
    EXPECT_EQ(salute.find("\"name\":\"Put_Pixel\""), std::string::npos);
    EXPECT_NE(salute.find("\"omitted\":{\"Put_Pixel\":"), std::string::npos);
    EXPECT_NE(salute.find("\"name\":\"Buzz\""), std::string::npos);
}

// The functions of a profile by their own instructions (callgrind's
// format: a cost line after calls= is the call's, not the function's own).
std::vector<std::pair<std::uint64_t, std::string>> own_instructions(const std::string& profile,
                                                                    std::uint64_t& total)
{
    std::map<std::string, std::uint64_t> own;
    std::istringstream in(profile);
    std::string fn;
    bool call = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("summary: ", 0) == 0)
            total = std::stoull(line.substr(9));
        else if (line.rfind("fn=", 0) == 0)
            fn = line.substr(3);
        else if (line.rfind("calls=", 0) == 0)
            call = true;
        else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            std::istringstream costs(line);
            std::string address, number;
            std::uint64_t ir = 0;
            costs >> address >> number >> ir;
            if (!call)
                own[fn] += ir;
            call = false;
        }
    }
    std::vector<std::pair<std::uint64_t, std::string>> ranked;
    for (const auto& [name, ir] : own)
        if (ir > 0)
            ranked.push_back({ir, name});
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    return ranked;
}

TEST_F(Gallery, EachProgramShowsItsFiveHottestFunctionsWithTheirShare)
{
    const std::string page = read_text(*out_ / "index.html");
    for (const auto& name : suite_programs()) {
        SCOPED_TRACE(name);
        std::uint64_t total = 0;
        const auto ranked = own_instructions(read_text(*out_ / name / "profile.callgrind"), total);
        ASSERT_GT(total, 0u);
        const auto start = page.find("<section id=\"" + name + "\">");
        ASSERT_NE(start, std::string::npos);
        const std::string section = page.substr(start, page.find("</section>", start) - start);
        const auto table = section.find("<table class=\"hot\">");
        ASSERT_NE(table, std::string::npos);
        // Next to the capture, in the same row of screens.
        EXPECT_LT(section.find("capture.png"), table);
        std::vector<std::string> rows;
        const std::regex row("<tr><td><code>([^<]*)</code></td><td>([0-9,]+)</td><td>([0-9.]+)%</td></tr>");
        for (std::sregex_iterator m(section.begin() + std::ptrdiff_t(table), section.end(), row), end; m != end; ++m)
            rows.push_back((*m)[1].str() + " " + (*m)[2].str() + " " + (*m)[3].str());
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < ranked.size() && i < 5; ++i) {
            std::string digits = std::to_string(ranked[i].first), commas;
            for (std::size_t d = 0; d < digits.size(); ++d) {
                if (d && (digits.size() - d) % 3 == 0)
                    commas += ',';
                commas += digits[d];
            }
            char share[32];
            std::snprintf(share, sizeof share, "%.1f", 100.0 * double(ranked[i].first) / double(total));
            // The page escapes names for HTML; the ones here have nothing to escape.
            expected.push_back(ranked[i].second + " " + commas + " " + share);
        }
        EXPECT_EQ(rows, expected);
    }
    // salute spends its time drawing text pixel by pixel.
    EXPECT_NE(page.find("<tr><td><code>PRINT_STRING</code>"), std::string::npos);
}

TEST_F(Gallery, PageIsPlainHtmlWithRelativeLinksToFilesThatExist)
{
    const std::string page = read_text(*out_ / "index.html");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.find("<script"), std::string::npos) << "the page must work without scripts";

    std::set<std::string> ids;
    const std::regex id_re("id=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), id_re); it != std::sregex_iterator(); ++it)
        ids.insert((*it)[1]);
    for (const auto& name : suite_programs())
        EXPECT_TRUE(ids.count(name)) << "no section for " << name;

    const std::regex link_re("(src|href)=\"([^\"]*)\"");
    int links = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link_re); it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[2];
        ++links;
        if (target.rfind("#", 0) == 0) {
            EXPECT_TRUE(ids.count(target.substr(1))) << "anchor without a target: " << target;
            continue;
        }
        EXPECT_EQ(target.find(':'), std::string::npos) << "not a relative link: " << target;
        EXPECT_NE(target.front(), '/') << "not a relative link: " << target;
        EXPECT_TRUE(fs::is_regular_file(*out_ / target)) << "link to a missing file: " << target;
    }
    EXPECT_GT(links, 0);
}

// Appended to a copy of the page: reports, once everything has loaded, how
// each picture and sound fared.
constexpr const char* CHECK_SCRIPT = R"JS(<script>
window.addEventListener('load', () => {
  const lines = [];
  for (const img of document.images)
    lines.push('img ' + img.getAttribute('src') + ' ' +
               (img.complete && img.naturalWidth > 0 ? img.naturalWidth + 'x' + img.naturalHeight : 'broken'));
  const audios = [...document.querySelectorAll('audio')];
  let left = audios.length + 1;
  const done = () => {
    if (--left > 0) return;
    const pre = document.createElement('pre');
    pre.id = 'check';
    pre.textContent = lines.join('\n');
    document.body.appendChild(pre);
  };
  for (const a of audios) {
    const can = a.canPlayType('audio/wav') || 'no';
    const report = (what) => { lines.push('audio ' + a.getAttribute('src') + ' ' + can + ' ' + what); done(); };
    if (a.readyState >= 1) { report(String(a.duration)); continue; }
    a.addEventListener('loadedmetadata', () => report(String(a.duration)), {once: true});
    a.addEventListener('error', () => report('error'), {once: true});
    a.load();
  }
  done();
});
</script>)JS";

TEST_F(Gallery, BrowserLoadsEveryImageAndCanPlayEverySound)
{
    ASSERT_EQ(run_command("command -v chromium").status, 0) << "chromium is missing: scripts/setup installs it";
    std::string page = read_text(*out_ / "index.html");
    const auto body_end = page.rfind("</body>");
    ASSERT_NE(body_end, std::string::npos);
    page.insert(body_end, CHECK_SCRIPT);
    const fs::path check = *out_ / "check.html";
    ASSERT_TRUE(harness::write_text(check, page));

    const harness::ScratchFolder profile("boardsim-gallery-chromium");
    const std::string cmd = "chromium --headless --disable-gpu --no-first-run --disable-background-networking "
                            "--disable-component-update --disable-sync --user-data-dir=" +
                            harness::quoted(profile) + (getuid() == 0 ? " --no-sandbox" : "") +
                            " --virtual-time-budget=20000 --dump-dom " + harness::quoted("file://" + check.string()) +
                            " 2>/dev/null";
    const Command browser = run_command(cmd);
    fs::remove(check);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(browser.output, m, std::regex("<pre id=\"check\">([^<]*)</pre>")))
        << "the check did not finish:\n" << browser.output.substr(0, 2000);
    const auto results = lines_of(m[1].str());

    std::map<std::string, std::string> images, sounds;
    for (const auto& line : results) {
        std::istringstream in(line);
        std::string kind, src, rest;
        in >> kind >> src;
        std::getline(in >> std::ws, rest);
        (kind == "img" ? images : sounds)[src] = rest;
    }
    for (const auto& name : suite_programs()) {
        SCOPED_TRACE(name);
        for (const char* file : {"capture.png", "screenshot.png"}) {
            const std::string src = name + "/" + file;
            ASSERT_TRUE(images.count(src)) << src << " is not on the page";
            EXPECT_EQ(images[src], "480x272") << src;
        }
        const std::string wav = name + "/audio.wav";
        ASSERT_EQ(sounds.count(wav), std::size_t(fs::exists(*out_ / wav))) << "audio element and file disagree";
        if (!sounds.count(wav))
            continue;
        // "probably" or "maybe" and a duration: the browser read the file.
        std::istringstream in(sounds[wav]);
        std::string can, duration;
        in >> can >> duration;
        EXPECT_TRUE(can == "probably" || can == "maybe") << wav << ": " << sounds[wav];
        ASSERT_NE(duration, "error") << wav;
        EXPECT_NEAR(std::stod(duration), run_number(*out_, name, "time_s"), 0.01)
            << wav << " should last as long as the run";
    }
    EXPECT_EQ(images.size(), 2 * suite_programs().size()) << "pictures that belong to no program";
}

TEST(GalleryFailures, MissingAndFaultingImagesAreReportedAndTheRestStillRun)
{
    // A build folder of our own: the real simulator, talkgrid's real image,
    // no slider image, a scroller image whose first word is an undefined
    // instruction, and a tracer image that branches to itself for ever
    // (the board's clock never moves, so only the watchdog ends it).
    const harness::ScratchFolder build_folder("boardsim-gallery-broken-build");
    const fs::path& build = build_folder;
    fs::create_directories(build / "bin");
    fs::create_directories(build / "images");
    fs::create_symlink(BOARDSIM_EXE, build / "bin" / "boardsim");
    fs::create_symlink(fs::path(IMAGES_DIR) / "talkgrid.elf", build / "images" / "talkgrid.elf");
    const std::uint8_t udf[4] = {0xF0, 0x00, 0xF0, 0xE7};
    ASSERT_TRUE(harness::write_bytes(build / "images" / "scroller.elf", udf));
    const std::uint8_t branch_to_self[4] = {0xFE, 0xFF, 0xFF, 0xEA};
    ASSERT_TRUE(harness::write_bytes(build / "images" / "tracer.elf", branch_to_self));
    const harness::ScratchFolder out_folder("boardsim-gallery-broken-out");
    const fs::path& out = out_folder;
    const Command run = run_command(harness::quoted(RUNNER) + " --build " + harness::quoted(build) + " --out " +
                                    harness::quoted(out) +
                                    " --program scroller --program slider --program talkgrid --program tracer"
                                    " --watchdog 1 2>&1");

    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(std::regex_search(progress_line(run.output, "scroller"),
                                  std::regex("FAULT: guest fault: undefined instruction at PC 0x20000000")))
        << run.output;
    EXPECT_TRUE(std::regex_search(progress_line(run.output, "slider"), std::regex("FAILED: image missing: .*slider\\.elf")))
        << run.output;
    EXPECT_TRUE(std::regex_search(progress_line(run.output, "tracer"),
                                  std::regex("STUCK: no service call for 1 s, PC 0x20000000$")))
        << run.output;
    EXPECT_TRUE(std::regex_search(progress_line(run.output, "talkgrid"), std::regex("time limit \\(end of scenario\\)$"))) << run.output;
    EXPECT_EQ(lines_of(run.output).back(), "Open " + (out / "index.html").string() + " in a browser");

    // The gallery still comes out, with the fault on it and talkgrid's run.
    const std::string page = read_text(out / "index.html");
    EXPECT_NE(page.find("undefined instruction at PC 0x20000000"), std::string::npos);
    EXPECT_NE(page.find("talkgrid/capture.png"), std::string::npos);
    EXPECT_EQ(page.find("slider/capture.png"), std::string::npos);
}

}  // namespace
