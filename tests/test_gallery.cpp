// The suite runner (scripts/run-suite, behind `make run`) end to end: every
// program run into a fresh folder, what each leaves there, and the gallery
// page opened in a headless Chromium: every picture loads, every sound can
// play, a player seeked to a time shows capture.png's frame of that time
// (decoded here, independently of the runner) with the scenario's finger
// and keys over it, and the run at a glance agrees with the run's files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

#include "tests/support/apng.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using harness::read_text;
using harness::ScratchFolder;

namespace {

using harness::Command;
using harness::lines_of;
using harness::read_bytes;

// The runner and the browser are not boardsim: they run through the shell,
// each bounded by timeout(1) so that a hang fails the test.
Command run_bounded(const std::string& cmd)
{
    return harness::run_command("timeout 300 " + cmd + " 2>&1");
}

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

// A program's part of the page.
std::string section_of(const std::string& page, const std::string& name)
{
    const auto start = page.find("<section id=\"" + name + "\">");
    if (start == std::string::npos)
        return {};
    return page.substr(start, page.find("</section>", start) - start);
}

// The page in headless Chromium, with `script` added at the end of its
// body; returns the lines that the script leaves in <pre id="check"> once
// done (a failure of the test when it does not). The copy lies beside the
// page, so that its relative links hold. The browser's clock is virtual: it
// waits for loads and timers, not for work on other threads (an image's
// decode()), which a script must not wait on.
std::optional<std::vector<std::string>> in_browser(const fs::path& page, const std::string& script)
{
    std::string text = read_text(page);
    const auto body_end = text.rfind("</body>");
    if (body_end == std::string::npos) {
        ADD_FAILURE() << "no </body> in the page";
        return std::nullopt;
    }
    text.insert(body_end, "<script>\n" + script + "\n</script>\n");
    const fs::path check = page.parent_path() / "check.html";
    harness::write_text(check, text);
    const ScratchFolder profile("boardsim_gallery_chromium");
    const Command browser = run_bounded(
        "chromium --headless --disable-gpu --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --force-color-profile=srgb "
        "--autoplay-policy=no-user-gesture-required --user-data-dir=" +
        harness::quoted(profile.path()) + (getuid() == 0 ? " --no-sandbox" : "") +
        " --virtual-time-budget=60000 --dump-dom " + harness::quoted("file://" + check.string()));
    fs::remove(check);
    // Found by hand: std::regex recurses per character, and the pixels of
    // a few screens would overflow the stack.
    const std::string open = "<pre id=\"check\">";
    const auto from = browser.output.find(open);
    const auto to = from == std::string::npos ? from : browser.output.find("</pre>", from);
    if (to == std::string::npos) {
        ADD_FAILURE() << "the check did not finish (status " << browser.status << "); the end of the page:\n"
                      << browser.output.substr(browser.output.size() - std::min<std::size_t>(browser.output.size(), 3000));
        return std::nullopt;
    }
    return lines_of(browser.output.substr(from + open.size(), to - from - open.size()));
}

// The start of a check script: `done(lines)` leaves them for in_browser.
constexpr const char* CHECK_PRELUDE = R"JS(
const done = (lines) => {
  const pre = document.createElement('pre');
  pre.id = 'check';
  pre.textContent = lines.join('\n');
  document.body.appendChild(pre);
};
const playerOf = (name) => document.querySelector('figure.player[data-program="' + name + '"]');
const seek = (root, ms) => {
  const scrub = root.querySelector('.scrub');
  scrub.value = ms;
  scrub.dispatchEvent(new Event('input'));
};
)JS";

// Each frame's start in seconds: the sum of the delays before it.
std::vector<double> frame_starts(const harness::Apng& apng)
{
    std::vector<double> starts;
    double t = 0;
    for (const auto& f : apng.frames) {
        starts.push_back(t);
        t += double(f.delay_num) / double(f.delay_den ? f.delay_den : 100);
    }
    return starts;
}

std::vector<std::uint8_t> base64_decode(const std::string& text)
{
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int have = 0;
    for (const char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        bits = bits << 6 | std::uint32_t(v);
        if ((have += 6) >= 8) {
            have -= 8;
            out.push_back(std::uint8_t(bits >> have));
        }
    }
    return out;
}

// A scenario's events of one kind, as (time in ms, the words after it);
// the scenarios here give times as NUMBERms or NUMBERs.
std::vector<std::pair<long, std::vector<std::string>>> scenario_events(const fs::path& path, const std::string& kind)
{
    std::vector<std::pair<long, std::vector<std::string>>> events;
    for (const auto& line : lines_of(read_text(path))) {
        std::istringstream in(line.substr(0, line.find('#')));
        std::string time, event;
        if (!(in >> time >> event) || event != kind)
            continue;
        std::smatch m;
        if (!std::regex_match(time, m, std::regex("([0-9.]+)(ms|s)?")))
            continue;
        const double scale = m[2] == "s" ? 1000.0 : 1.0;
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        events.push_back({std::lround(std::stod(m[1]) * scale), words});
    }
    return events;
}

class Gallery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        out_.emplace("boardsim_gallery_suite");
        run_ = run_bounded(harness::quoted(RUNNER) + " --build " + harness::quoted(BUILD) + " --out " + harness::quoted(out_->path()));
    }
    static void TearDownTestSuite() { out_.reset(); }

    static const fs::path& out() { return out_->path(); }
    static std::string page() { return read_text(out() / "index.html"); }
    // Whether a program's section has a player (more than one frame, a
    // sound or inputs to show) or only the still screen.
    static bool has_player(const std::string& name)
    {
        return section_of(page(), name).find("<figure class=\"player\"") != std::string::npos;
    }

    static inline std::optional<ScratchFolder> out_;
    static inline Command run_;
};

TEST_F(Gallery, EveryProgramRunsToItsEndAndTheLastLineSaysWhereToLook)
{
    ASSERT_EQ(run_.status, 0) << run_.output;
    for (const auto& name : suite_programs()) {
        SCOPED_TRACE(name);
        const std::string line = progress_line(run_.output, name);
        ASSERT_FALSE(line.empty()) << "no progress line for " << name << " in\n" << run_.output;
        EXPECT_TRUE(std::regex_search(line, std::regex(" [0-9]+\\.[0-9]{3} s  (Reset|time limit( \\(end of scenario\\))?)$"))) << line;
        for (const char* file : {"screenshot.png", "capture.png", "trace.jsonl", "profile.callgrind", "run.json"})
            EXPECT_TRUE(fs::is_regular_file(out() / name / file)) << file;
    }
    const auto lines = lines_of(run_.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Open " + (out() / "index.html").string() + " in a browser");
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
        if (!fs::exists(out() / c.program))
            continue;  // not part of this suite
        EXPECT_EQ(fs::exists(out() / c.program / c.file), c.present) << c.program << "/" << c.file;
    }
    // salute draws its glyphs one Put_Pixel at a time: those calls are
    // counted in the trace's summary, not listed.
    const std::string salute = read_text(out() / "salute" / "trace.jsonl");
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
    const std::string text = page();
    for (const auto& name : suite_programs()) {
        SCOPED_TRACE(name);
        std::uint64_t total = 0;
        const auto ranked = own_instructions(read_text(out() / name / "profile.callgrind"), total);
        ASSERT_GT(total, 0u);
        const std::string section = section_of(text, name);
        const auto table = section.find("<table class=\"hot\">");
        ASSERT_NE(table, std::string::npos);
        // In the run at a glance, beside the pictures.
        EXPECT_LT(section.find("screenshot.png"), table);
        EXPECT_LT(section.find("<div class=\"glance\">"), table);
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
    EXPECT_NE(text.find("<tr><td><code>PRINT_STRING</code>"), std::string::npos);
}

TEST_F(Gallery, ServiceTableAndInterruptsMatchTheTrace)
{
    const std::string text = page();
    for (const auto& name : suite_programs()) {
        SCOPED_TRACE(name);
        // Counted here from the trace: each record by its name, and the calls
        // that the summary line says were left out.
        std::map<std::string, long> expected;
        long interrupts = 0;
        const std::regex record("\"name\":\"([A-Za-z0-9_]+)\""), omitted("\"omitted\":\\{([^}]*)\\}"),
            omitted_one("\"([A-Za-z0-9_]+)\":([0-9]+)");
        for (const auto& line : lines_of(read_text(out() / name / "trace.jsonl"))) {
            std::smatch m;
            if (line.rfind("{\"summary\"", 0) == 0 && std::regex_search(line, m, omitted)) {
                const std::string list = m[1];
                for (std::sregex_iterator i(list.begin(), list.end(), omitted_one), end; i != end; ++i)
                    expected[(*i)[1]] += std::stol((*i)[2]);
            } else if (line.find("\"irq\":") != std::string::npos) {
                ++interrupts;
            } else if (std::regex_search(line, m, record)) {
                ++expected[m[1]];
            }
        }
        ASSERT_FALSE(expected.empty());
        const std::string section = section_of(text, name);
        const auto table = section.find("<table class=\"calls\">");
        ASSERT_NE(table, std::string::npos);
        const std::string calls = section.substr(table, section.find("</table>", table) - table);
        std::map<std::string, long> shown;
        const std::regex row("<tr><td><code>([^<]*)</code>[^<]*(?:<span[^>]*>[^<]*</span>)?</td><td>([0-9]+)</td></tr>");
        for (std::sregex_iterator m(calls.begin(), calls.end(), row), end; m != end; ++m)
            shown[(*m)[1]] = std::stol((*m)[2]);
        EXPECT_EQ(shown, expected);
        if (interrupts)
            EXPECT_NE(section.find("<b>Interrupts taken</b>: " + std::to_string(interrupts) + " "), std::string::npos);
        else
            EXPECT_NE(section.find("<b>Interrupts taken</b>: none."), std::string::npos);
    }
    // salute's two million Put_Pixel calls are in the table, though not in
    // its trace; keyirq took one interrupt a key.
    EXPECT_NE(section_of(text, "salute").find("<code>Put_Pixel</code>"), std::string::npos);
    EXPECT_NE(section_of(text, "keyirq").find("<b>Interrupts taken</b>: 4 "), std::string::npos);
}

TEST_F(Gallery, SlidersChartHasOnePointPerLevelChange)
{
    const auto rows = lines_of(read_text(out() / "slider" / "level.csv"));
    ASSERT_GT(rows.size(), 2u);
    ASSERT_EQ(rows.front(), "time_us,level");
    const std::string section = section_of(page(), "slider");
    const auto chart = section.find("<figure class=\"levels\">");
    ASSERT_NE(chart, std::string::npos);
    // Each point says its level; in the log's order, one for each line after
    // the header: the starting level, then every change.
    std::vector<std::string> levels, expected;
    const std::regex point("<circle class=\"level-point\"[^>]*><title>[^<]*: ([0-9]+)</title>");
    for (std::sregex_iterator m(section.begin() + std::ptrdiff_t(chart), section.end(), point), end; m != end; ++m)
        levels.push_back((*m)[1]);
    for (std::size_t i = 1; i < rows.size(); ++i)
        expected.push_back(rows[i].substr(rows[i].find(',') + 1));
    EXPECT_EQ(levels, expected);
}

TEST_F(Gallery, PageLinksOnlyToFilesBesideIt)
{
    const std::string text = page();
    ASSERT_FALSE(text.empty());
    std::set<std::string> ids;
    const std::regex id_re("id=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id_re); it != std::sregex_iterator(); ++it)
        ids.insert((*it)[1]);
    for (const auto& name : suite_programs())
        EXPECT_TRUE(ids.count(name)) << "no section for " << name;

    // Opened from the file system, the page may load nothing from elsewhere.
    const std::regex link_re("(src|href)=\"([^\"]*)\"");
    std::set<std::string> targets;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link_re); it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[2];
        targets.insert(target);
        if (target.rfind("#", 0) == 0) {
            EXPECT_TRUE(ids.count(target.substr(1))) << "anchor without a target: " << target;
            continue;
        }
        EXPECT_EQ(target.find(':'), std::string::npos) << "not a relative link: " << target;
        EXPECT_NE(target.front(), '/') << "not a relative link: " << target;
        EXPECT_TRUE(fs::is_regular_file(out() / target)) << "link to a missing file: " << target;
    }
    EXPECT_TRUE(targets.count("player.js"));
    EXPECT_TRUE(targets.count("gallery.css"));
}

TEST_F(Gallery, BrowserLoadsEveryPictureAndCanPlayEverySound)
{
    const std::string script = std::string(CHECK_PRELUDE) + R"JS(
window.addEventListener('load', async () => {
  const lines = [];
  for (const img of document.images)
    lines.push('img ' + img.getAttribute('src') + ' ' +
               (img.complete && img.naturalWidth > 0 ? img.naturalWidth + 'x' + img.naturalHeight : 'broken'));
  for (const root of document.querySelectorAll('figure.player')) {
    await root.player.ready;
    lines.push('player ' + root.dataset.program + ' ' + root.player.data.frames.length + ' ' + root.dataset.frame);
  }
  for (const a of document.querySelectorAll('audio')) {
    const can = a.canPlayType('audio/wav') || 'no';
    const what = await new Promise((resolve) => {
      if (a.readyState >= 1) return resolve(String(a.duration));
      a.addEventListener('loadedmetadata', () => resolve(String(a.duration)), {once: true});
      a.addEventListener('error', () => resolve('error'), {once: true});
      a.load();
    });
    lines.push('audio ' + a.getAttribute('src') + ' ' + can + ' ' + what);
  }
  done(lines);
});
)JS";
    const auto seen = in_browser(out() / "index.html", script);
    ASSERT_TRUE(seen);
    const auto& results = *seen;
    std::map<std::string, std::string> images, sounds, players;
    for (const auto& line : results) {
        std::istringstream in(line);
        std::string kind, src, rest;
        in >> kind >> src;
        std::getline(in >> std::ws, rest);
        (kind == "img" ? images : kind == "audio" ? sounds : players)[src] = rest;
    }
    ASSERT_FALSE(results.empty());
    std::size_t pictures = 0;
    for (const auto& name : suite_programs()) {
        SCOPED_TRACE(name);
        const harness::Apng capture(read_bytes(out() / name / "capture.png"));
        const bool heard = fs::exists(out() / name / "audio.wav");
        // A capture of one frame is the screenshot: shown once, as a still
        // or, with a sound or inputs to show, in the player alone.
        const std::string still = name + "/screenshot.png";
        if (capture.frames.size() > 1 || !has_player(name)) {
            ASSERT_TRUE(images.count(still)) << still << " is not on the page";
            EXPECT_EQ(images[still], "480x272") << still;
            ++pictures;
        } else {
            EXPECT_FALSE(images.count(still)) << "a still screen shown twice";
        }
        if (capture.frames.size() > 1) {
            ASSERT_TRUE(has_player(name));
        }
        if (has_player(name)) {
            ASSERT_TRUE(players.count(name)) << "the player did not start";
            // All its frames, and the first one drawn.
            EXPECT_EQ(players[name], std::to_string(capture.frames.size()) + " 0");
        }
        const std::string wav = name + "/audio.wav";
        ASSERT_EQ(sounds.count(wav), std::size_t(heard)) << "audio element and file disagree";
        if (!heard)
            continue;
        EXPECT_TRUE(has_player(name)) << "a sound is heard in its player";
        // "probably" or "maybe" and a duration: the browser read the file.
        std::istringstream in(sounds[wav]);
        std::string can, duration;
        in >> can >> duration;
        EXPECT_TRUE(can == "probably" || can == "maybe") << wav << ": " << sounds[wav];
        ASSERT_NE(duration, "error") << wav;
        EXPECT_NEAR(std::stod(duration), run_number(out(), name, "time_s"), 0.01)
            << wav << " should last as long as the run";
    }
    EXPECT_EQ(images.size(), pictures) << "pictures that belong to no program";
    // The suite has still programs: fontbox's one frame is shown once.
    EXPECT_FALSE(has_player("fontbox"));
}

TEST_F(Gallery, PlayerSeekedToATimeShowsTheCapturesFrameThen)
{
    // For each program with more than one frame: a late frame, then the
    // second and a middle one (back again, past the screens it keeps), each
    // at the middle of its time on the screen, sought while playing.
    struct Seek {
        std::string name;
        long ms;
    };
    std::vector<Seek> seeks;
    std::map<std::string, harness::Apng> captures;
    for (const auto& name : suite_programs()) {
        harness::Apng capture(read_bytes(out() / name / "capture.png"));
        if (capture.frames.size() < 3)
            continue;
        const auto starts = frame_starts(capture);
        const std::size_t n = capture.frames.size();
        for (std::size_t k : {n - 2, std::size_t(1), n / 2}) {
            const double end = starts[k] + double(capture.frames[k].delay_num) /
                                               double(capture.frames[k].delay_den ? capture.frames[k].delay_den : 100);
            seeks.push_back({name, std::lround((starts[k] + end) / 2 * 1000)});
        }
        captures.emplace(name, std::move(capture));
    }
    ASSERT_GE(captures.size(), 5u);
    std::string list;
    for (const auto& s : seeks)
        list += "['" + s.name + "'," + std::to_string(s.ms) + "],";
    const std::string script = std::string(CHECK_PRELUDE) + "const SEEKS = [" + list + "];\n" + R"JS(
window.addEventListener('load', async () => {
  const lines = [];
  for (const [name, ms] of SEEKS) {
    const root = playerOf(name);
    await root.player.ready;
    root.querySelector('.play').click();
    seek(root, ms);
    await new Promise((r) => setTimeout(r, 30));
    root.querySelector('.play').click();
    const canvas = root.querySelector('canvas');
    const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let rgb = '';
    for (let i = 0; i < rgba.length; i += 4)
      rgb += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
    lines.push([name, ms, root.dataset.time, root.dataset.frame, root.player.playing, btoa(rgb)].join(' '));
  }
  done(lines);
});
)JS";
    const auto seen = in_browser(out() / "index.html", script);
    ASSERT_TRUE(seen);
    const auto& results = *seen;
    ASSERT_EQ(results.size(), seeks.size()) << (results.empty() ? "" : results.front().substr(0, 2000));
    for (const auto& line : results) {
        std::istringstream in(line);
        std::string name, playing, pixels;
        long ms = 0;
        double shown = 0;
        std::size_t frame = 0;
        in >> name >> ms >> shown >> frame >> playing >> pixels;
        SCOPED_TRACE(name + " at " + std::to_string(ms) + " ms");
        const harness::Apng& capture = captures.at(name);
        const auto starts = frame_starts(capture);
        EXPECT_EQ(playing, "false") << "paused again";
        // The time it shows is the one sought, or a little later as it played on.
        EXPECT_GE(shown, double(ms) / 1000 - 1e-6);
        EXPECT_LT(shown, double(ms) / 1000 + 1.0);
        ASSERT_LT(frame, capture.frames.size());
        // The frame of that time: the last to start at or before it.
        const std::size_t expected = std::size_t(
            std::upper_bound(starts.begin(), starts.end(), shown + 1e-6) - starts.begin() - 1);
        if (std::abs(starts[expected] - shown) > 1e-5 &&
            (expected + 1 == starts.size() || std::abs(starts[expected + 1] - shown) > 1e-5))
            EXPECT_EQ(frame, expected);
        std::vector<std::uint8_t> screen(std::size_t(capture.width) * capture.height * 3);
        for (std::size_t i = 0; i <= frame; ++i)
            capture.apply(i, screen);
        const auto drawn = base64_decode(pixels);
        ASSERT_EQ(drawn.size(), screen.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < screen.size(); ++i)
            differ += drawn[i] != screen[i];
        EXPECT_EQ(differ, 0u) << "bytes of the picture that are not capture.png's frame " << frame;
    }
}

TEST_F(Gallery, PlayingMovesTheClockPauseHoldsItAndLoopStartsAgain)
{
    // Chromium's virtual time: half a second of it passes as fast as the
    // page can go, and the same for every run.
    const std::string script = std::string(CHECK_PRELUDE) + R"JS(
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
window.addEventListener('load', async () => {
  const root = playerOf('scroller');
  await root.player.ready;
  const end = Number(root.dataset.end);
  const play = root.querySelector('.play');
  const lines = [];
  const report = (what) => lines.push(what + ' ' + root.dataset.time + ' ' + root.player.playing);
  play.click();
  await wait(500);
  report('played');
  play.click();
  await wait(300);
  report('paused');
  seek(root, Math.round(end * 1000) - 100);
  play.click();
  await wait(400);
  report('ran-out');
  root.querySelector('.loop').checked = true;
  seek(root, Math.round(end * 1000) - 100);
  play.click();
  await wait(400);
  report('looped');
  play.click();
  done(lines);
});
)JS";
    const auto seen = in_browser(out() / "index.html", script);
    ASSERT_TRUE(seen);
    const auto& results = *seen;
    ASSERT_EQ(results.size(), 4u) << (results.empty() ? "" : results.front());
    std::map<std::string, std::pair<double, std::string>> at;
    for (const auto& line : results) {
        std::istringstream in(line);
        std::string what, playing;
        double t = 0;
        in >> what >> t >> playing;
        at[what] = {t, playing};
    }
    const double end = run_number(out(), "scroller", "time_s");
    EXPECT_GT(at["played"].first, 0.2);
    EXPECT_LT(at["played"].first, 0.6);
    EXPECT_EQ(at["played"].second, "true");
    EXPECT_EQ(at["paused"], std::make_pair(at["played"].first, std::string("false")));
    // Without loop it stops on the last screen; with it, it starts again.
    EXPECT_EQ(at["ran-out"], std::make_pair(end, std::string("false")));
    EXPECT_LT(at["looped"].first, 0.4);
    EXPECT_EQ(at["looped"].second, "true");
}

TEST_F(Gallery, FingerRingAndKeysAreDrawnAtTheScenariosTimes)
{
    // Just after each touch the ring is where the finger is; just after each
    // release it is gone. Just after a key goes down its box is lit, and
    // no other is; just after it goes up, it is not.
    struct Check {
        std::string name;
        long ms;
        std::string expected;
    };
    std::vector<Check> checks;
    // (slider's run ends before its scenario lifts the finger.)
    for (const char* name : {"slider", "talkgrid"}) {
        const fs::path scenario = fs::path(SOURCE_DIR) / "programs" / name / "scenario.txt";
        const double end_ms = run_number(out(), name, "time_s") * 1000;
        for (const auto& [ms, words] : scenario_events(scenario, "touch"))
            if (ms + 1 <= end_ms)
                checks.push_back({name, ms + 1, "visible " + words.at(0) + " " + words.at(1)});
        for (const auto& [ms, words] : scenario_events(scenario, "release"))
            if (ms + 1 <= end_ms)
                checks.push_back({name, ms + 1, "hidden"});
    }
    std::string down = "0000";
    for (const auto& [ms, words] :
         scenario_events(fs::path(SOURCE_DIR) / "programs" / "keyirq" / "scenario.txt", "key")) {
        down.at(std::stoul(words.at(0))) = words.at(1) == "down" ? '1' : '0';
        checks.push_back({"keyirq", ms + 1, "keys " + down});
    }
    ASSERT_GT(checks.size(), 40u);
    std::string list;
    for (const auto& c : checks)
        list += "['" + c.name + "'," + std::to_string(c.ms) + "],";
    const std::string script = std::string(CHECK_PRELUDE) + "const CHECKS = [" + list + "];\n" + R"JS(
window.addEventListener('load', () => {
  const lines = [];
  for (const [name, ms] of CHECKS) {
    const root = playerOf(name);
    seek(root, ms);
    const ring = root.querySelector('svg.inputs circle.finger');
    const keys = [...root.querySelectorAll('svg.inputs rect.key')];
    const what = keys.length
        ? 'keys ' + keys.map((k) => (k.classList.contains('down') ? '1' : '0')).join('')
        : ring.getAttribute('visibility') === 'visible'
            ? 'visible ' + ring.getAttribute('cx') + ' ' + ring.getAttribute('cy') : 'hidden';
    lines.push(name + ' ' + ms + ' ' + what);
  }
  done(lines);
});
)JS";
    const auto seen = in_browser(out() / "index.html", script);
    ASSERT_TRUE(seen);
    const auto& results = *seen;
    std::vector<std::string> expected;
    for (const auto& c : checks)
        expected.push_back(c.name + " " + std::to_string(c.ms) + " " + c.expected);
    EXPECT_EQ(results, expected);
}

TEST(GalleryFailures, MissingAndFaultingImagesAreReportedAndTheRestStillRun)
{
    // A build folder of our own: the real simulator, talkgrid's real image,
    // no slider image, a scroller image whose first word is an undefined
    // instruction, and a tracer image that branches to itself for ever
    // (the board's clock never moves, so only the watchdog ends it); as
    // bigtype, a test image that writes to the terminal.
    const ScratchFolder build("boardsim_gallery_broken_build");
    fs::create_directories(build / "bin");
    fs::create_directories(build / "images");
    fs::create_symlink(BOARDSIM_EXE, build / "bin/boardsim");
    fs::create_symlink(fs::path(IMAGES_DIR) / "talkgrid.elf", build / "images/talkgrid.elf");
    fs::create_symlink(fs::path(IMAGES_DIR) / "printf_check.elf", build / "images/bigtype.elf");
    {
        std::ofstream bad(build / "images/scroller.elf", std::ios::binary);
        const unsigned char udf[4] = {0xF0, 0x00, 0xF0, 0xE7};
        bad.write(reinterpret_cast<const char*>(udf), 4);
        std::ofstream hang(build / "images/tracer.elf", std::ios::binary);
        const unsigned char branch_to_self[4] = {0xFE, 0xFF, 0xFF, 0xEA};
        hang.write(reinterpret_cast<const char*>(branch_to_self), 4);
    }
    const ScratchFolder out("boardsim_gallery_broken_out");
    const Command run = run_bounded(harness::quoted(RUNNER) + " --build " + harness::quoted(build.path()) + " --out " + harness::quoted(out.path()) +
                                    " --program scroller --program slider --program talkgrid --program tracer --program bigtype"
                                    " --watchdog 1");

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
    EXPECT_NE(page.find("talkgrid/screenshot.png"), std::string::npos);
    EXPECT_NE(page.find("talkgrid/frames.js"), std::string::npos);
    EXPECT_EQ(page.find("slider/screenshot.png"), std::string::npos);
    // The terminal's text inline where there is some, and a word where not.
    EXPECT_NE(section_of(page, "bigtype").find("<div class=\"terminal\"><h3>terminal</h3><pre>term 12 ab\n</pre>"),
              std::string::npos)
        << section_of(page, "bigtype");
    EXPECT_NE(section_of(page, "talkgrid").find("Nothing was written to the terminal."), std::string::npos);
}

TEST(GalleryGolden, EachCaseIsRunAndMarkedPassedOrFailedWithItsMessage)
{
    // Golden cases of our own: two that hold (talkgrid's with a tap, and
    // picview's, which reads a copy of its file store), one whose scenario
    // boardsim refuses, and one of a program whose image is missing.
    const ScratchFolder golden("boardsim_gallery_golden");
    const std::map<std::string, std::string> cases = {
        {"talkgrid/one-tap", "530ms touch 30 30\n680ms release\n2s end\n"},
        {"talkgrid/off-screen", "1s touch 999 30\n2s end\n"},
        {"picview/shows-the-picture", "# the picture stays\n3s end\n"},
        {"slider/no-image", "1s end\n"},
    };
    for (const auto& [path, text] : cases) {
        fs::create_directories(golden / path);
        std::ofstream(golden / path / "scenario.txt") << text;
    }
    const ScratchFolder build("boardsim_gallery_golden_build");
    fs::create_directories(build / "bin");
    fs::create_directories(build / "images");
    fs::create_symlink(BOARDSIM_EXE, build / "bin/boardsim");
    for (const char* name : {"talkgrid", "picview"})
        fs::create_symlink(fs::path(IMAGES_DIR) / (std::string(name) + ".elf"), build / "images" / (std::string(name) + ".elf"));
    const ScratchFolder out("boardsim_gallery_golden_out");
    const Command run = run_bounded(harness::quoted(RUNNER) + " --build " + harness::quoted(build.path()) + " --out " + harness::quoted(out.path()) +
                                    " --golden " + harness::quoted(golden.path()) +
                                    " --program talkgrid --program picview --program slider");

    EXPECT_EQ(run.status, 1) << "a golden case failed:\n" << run.output;
    const std::string output = run.output;
    EXPECT_NE(output.find("and 4 golden cases"), std::string::npos) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\n  one-tap +pass  ")));
    EXPECT_TRUE(std::regex_search(output, std::regex("\n  shows-the-picture +pass  ")));
    EXPECT_TRUE(std::regex_search(output, std::regex("\n  off-screen +FAIL  .*x '999'"))) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\n  no-image +FAIL  image missing"))) << output;
    for (const char* passed : {"talkgrid/golden/one-tap", "picview/golden/shows-the-picture"})
        EXPECT_TRUE(fs::is_regular_file(out / passed / "screenshot.png")) << passed;

    const std::string page = read_text(out / "index.html");
    const std::string talkgrid = section_of(page, "talkgrid");
    EXPECT_TRUE(std::regex_search(talkgrid, std::regex("<li class=\"pass\">.*<code>one-tap</code>")));
    EXPECT_TRUE(std::regex_search(talkgrid, std::regex("<li class=\"fail\">.*<code>off-screen</code> failed"
                                                       "<pre class=\"message\">[^<]*x &#x27;999&#x27;")))
        << talkgrid;
    EXPECT_TRUE(std::regex_search(section_of(page, "picview"), std::regex("<li class=\"pass\">.*<code>shows-the-picture</code>")));
    EXPECT_NE(page.find("1 of 2 passed"), std::string::npos);
}

}  // namespace
