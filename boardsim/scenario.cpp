/*
 * Turns scenario text into a checked `Scenario` and puts its events on the board's clock. Text is
 * cut into lines and words, and each line becomes an event, an expectation or the end of the run;
 * messages are built without a place, which `parse_scenario` adds. The command line's shorthands
 * are rewritten as scenario lines and go through the same parser, so both forms obey the same
 * checks. Words are views into the text being parsed, so that text must outlive the parsing of its
 * line. Nothing touches the board until `apply_scenario` or `schedule_event` is called, and the
 * effects then happen inside the clock's callbacks.
 */
#include "scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <system_error>

#include "board.h"
#include "duration.h"
#include "input_file.h"
#include "lcd.h"
#include "services.h"

namespace boardsim {

namespace {

constexpr int KEY_COUNT = 4;         // keys 0 to 3
constexpr std::uint32_t ADC_CHANNELS = 10;  // AIN0 to AIN9
// In microseconds, so 100 ms: `parse_shorthand` uses it when a touch or key value has no third
// part.
constexpr Micros DEFAULT_HOLD = 100'000;

// The first line of `text`, without its newline; `text` keeps the rest.
std::string_view take_line(std::string_view& text)
{
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // Without a newline the whole rest is the line and `text` becomes empty, which ends the
    // callers' loops. A final newline leaves nothing behind it, so "a\nb\n" gives two lines, not
    // three.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    return line;
}

// The words of a line, up to a word that starts a comment.
std::vector<std::string_view> split_words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        // A carriage return counts as a space, so files with CRLF line ends give the same words as
        // files with LF.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        // A # starts a comment only where a word would start: "key 1 #x" has two words, while
        // "a#b" stays one word.
        if (i >= line.size() || line[i] == '#')
            break;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            ++j;
        // The words point into `line` and own nothing. `parse_expectation` relies on this to find
        // where a word stood in its line.
        words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// A word as it appears in a message: a short, escaped excerpt, since a
// scenario may be any file of the host's.
std::string shown(std::string_view word)
{
    return excerpt(word, 16);
}

// An unsigned integer, decimal or 0x-prefixed hexadecimal, at most `max`.
std::optional<std::uint64_t> parse_integer(std::string_view word, std::uint64_t max)
{
    int base = 10;
    // The prefix is removed by hand because `from_chars` does not accept it in base 16. A bare
    // "0x" is too short for this branch and fails below, since decimal parsing stops at the x.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    }
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), v, base);
    // The whole word must be used up, so "12a" is refused. Signs fail too, as `from_chars` takes
    // no plus, and no minus for an unsigned type; a value too large for 64 bits comes back as an
    // error in `ec`.
    if (word.empty() || ec != std::errc() || ptr != word.data() + word.size() || v > max)
        return std::nullopt;
    return v;
}

// A finite real number (sign, fraction and exponent allowed).
std::optional<double> parse_real(std::string_view word)
{
    // `from_chars` accepts a leading minus but not a plus, so the plus is dropped first.
    if (!word.empty() && word[0] == '+')
        word.remove_prefix(1);
    double v = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    // `from_chars` also reads "inf" and "nan", which the `isfinite` test turns away; signals are
    // thus built from finite numbers only.
    if (word.empty() || ec != std::errc() || ptr != word.data() + word.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// A scenario or a file of readings larger than this is not one a person wrote.
constexpr std::uint64_t MAX_SCENARIO_FILE = 64 << 20;

std::optional<std::string> default_read(const std::filesystem::path& path, std::string& error)
{
    auto text = read_input_file(path, MAX_SCENARIO_FILE, "a scenario file", error);
    // On failure `error` already holds the cause, so the path is put in front of it rather than
    // replacing it.
    if (!text)
        error = "cannot read " + path.string() + ": " + error;
    return text;
}

// Recorded readings: one number per line; blank lines and # comments are
// skipped.
std::optional<std::vector<double>> parse_readings(std::string_view text, const std::string& name,
                                                  std::string& error)
{
    std::vector<double> readings;
    std::size_t line_no = 0;
    while (!text.empty()) {
        const std::string_view line = take_line(text);
        // Blank and comment lines are counted before they are skipped, so the number in a message
        // matches the one an editor shows.
        ++line_no;
        const auto words = split_words(line);
        if (words.empty())
            continue;
        // A line with two or more words is an error, not two readings: "0.5 # start" gives 0.5,
        // but "0.5 0.6" is refused and the message quotes the line instead of one word.
        const auto v = words.size() == 1 ? parse_real(words[0]) : std::nullopt;
        if (!v) {
            error = name + ":" + std::to_string(line_no) + ": not a reading: " +
                    shown(words.size() == 1 ? words[0] : line);
            return std::nullopt;
        }
        readings.push_back(*v);
    }
    if (readings.empty()) {
        error = name + " holds no readings";
        return std::nullopt;
    }
    return readings;
}

// Holds a reference to the reader, not a copy, so it may be used only while the `parse_scenario`
// call that made it runs.
struct Context {
    std::filesystem::path dir;
    const ScenarioFileReader& read_file;
};

// Returns "" when the count is right, else a message that depends on which side it is wrong: touch
// with one value gives "touch needs X Y", with three "touch takes only X Y". `form` is unused when
// no values are wanted, so callers pass "" for it then.
std::string expect_count(std::string_view event, std::size_t given, std::size_t wanted, const char* form)
{
    if (given == wanted)
        return {};
    if (wanted == 0)
        return std::string(event) + " takes no values";
    return std::string(event) + (given < wanted ? " needs " : " takes only ") + form;
}

// Looked up while parsing, so a misspelt service name is an error before the run rather than an
// expectation about a name that does not exist.
bool known_service(std::string_view name)
{
    const auto& table = service_table();
    return std::any_of(table.begin(), table.end(), [name](const Service& s) { return s.name == name; });
}

// An expectation from its words (time first, then "expect"), `line` the
// line they came from (a terminal's text is the rest of it as written).
// Returns an error without place, or "" after adding it to `out`.
std::string parse_expectation(const std::vector<std::string_view>& w, std::string_view line, Micros at,
                              const Context& ctx, Scenario& out)
{
    // Guards `w[2]` and the subtraction below, which is unsigned and would wrap for fewer than
    // three words.
    if (w.size() < 3)
        return "expect needs what: screen, terminal, level, calls or ended";
    const std::string_view what = w[2];
    const std::size_t n = w.size() - 3;  // words after what is expected
    Expectation e;
    e.at = at;
    if (what == "screen") {
        if (n != 1 && n != 5)
            return "expect screen needs FILE.png, or FILE.png X Y W H";
        const std::string_view file = w[3];
        // A name of four characters or fewer is refused, so ".png" alone does not count as a file.
        // The comparison is case-sensitive. Only the name is checked here; the picture itself is
        // not opened.
        if (file.size() <= 4 || file.substr(file.size() - 4) != ".png")
            return "an expected screen is a .png file, not " + shown(file);
        e.kind = Expectation::Kind::Screen;
        e.file = ctx.dir / std::filesystem::path(std::string(file));
        if (n == 5) {
            const auto x = parse_integer(w[4], SCREEN_WIDTH - 1);
            const auto y = parse_integer(w[5], SCREEN_HEIGHT - 1);
            const auto width = parse_integer(w[6], SCREEN_WIDTH);
            const auto height = parse_integer(w[7], SCREEN_HEIGHT);
            // X and Y are limited to the last column and row, and the sums then keep the far edges
            // inside: on a screen 480 wide, X 400 with W 80 just fits and W 81 does not. The sums
            // cannot overflow, because each part was already bounded by the screen's size.
            if (!x || !y || !width || !height || *width == 0 || *height == 0 || *x + *width > SCREEN_WIDTH ||
                *y + *height > SCREEN_HEIGHT)
                return "the rectangle " + shown(w[4]) + " " + shown(w[5]) + " " + shown(w[6]) + " " + shown(w[7]) +
                       " (X Y W H) is not inside the screen (480 x 272)";
            e.region = Expectation::Region{int(*x), int(*y), int(*width), int(*height)};
        }
    } else if (what == "terminal") {
        // The rest of the line as written, a # and inner spaces included.
        std::string_view text = line.substr(std::size_t(w[2].data() + w[2].size() - line.data()));
        const auto first = text.find_first_not_of(" \t");
        const auto last = text.find_last_not_of(" \t\r");
        // Both searches are tested because they skip different characters: if only a carriage
        // return follows the word, `first` finds it and `last` finds nothing.
        if (first == std::string_view::npos || last == std::string_view::npos)
            return "expect terminal needs TEXT";
        e.kind = Expectation::Kind::Terminal;
        e.text = std::string(text.substr(first, last + 1 - first));
    } else if (what == "level") {
        if (auto m = expect_count("expect level", n, 1, "V"); !m.empty())
            return m;
        const auto v = parse_integer(w[3], 255);
        if (!v)
            return "level " + shown(w[3]) + " is not one of 0-255";
        e.kind = Expectation::Kind::Level;
        e.value = *v;
    } else if (what == "calls") {
        if (auto m = expect_count("expect calls", n, 2, "NAME N (or NAME >=N)"); !m.empty())
            return m;
        if (!known_service(w[3]))
            return "no service " + shown(w[3]);
        // ">=3" sets `at_least` and leaves "3" to be parsed; a plain "3" leaves the flag false.
        // The sign and the number must be one word, since ">= 3" would already have failed the
        // count of two above.
        std::string_view count = w[4];
        e.at_least = count.starts_with(">=");
        if (e.at_least)
            count.remove_prefix(2);
        const auto v = count.starts_with("0x") ? std::nullopt : parse_integer(count, UINT32_MAX);
        if (!v)
            return "not a number of calls: " + shown(w[4]) + " (N or >=N)";
        e.kind = Expectation::Kind::Calls;
        e.text = std::string(w[3]);
        e.value = *v;
    } else if (what == "ended") {
        if (auto m = expect_count("expect ended", n, 0, ""); !m.empty())
            return m;
        e.kind = Expectation::Kind::Ended;
    } else {
        return "no expectation " + shown(what) + " (screen, terminal, level, calls or ended)";
    }
    // Reached only once each check has passed, so a failed line adds nothing. `source` and `line`
    // are still unset here; `parse_scenario` fills them in on the last element.
    out.expectations.push_back(std::move(e));
    return {};
}

// One event or expectation from its words (time first), `line` the line
// they came from. Returns an error without place, or "" after adding the
// event to `out`.
std::string parse_event(const std::vector<std::string_view>& w, std::string_view line, const Context& ctx,
                        Scenario& out)
{
    // `w` must hold at least one word, which `parse_scenario` ensures by skipping empty lines.
    // Each error returns before `out` is changed, including the branch that reads a file.
    const auto at = parse_duration(w[0]);
    if (!at)
        return "not a time: " + shown(w[0]) + " (a number with us, ms, s or min; a bare number is ms)";
    if (w.size() < 2)
        return "a time without an event";
    const std::string_view kind = w[1];
    if (kind == "expect")
        return parse_expectation(w, line, *at, ctx, out);
    ScenarioEvent e;
    e.at = *at;
    // Joined from the words, so runs of spaces shrink to one and a trailing comment is gone: "5s
    // key  1 down # x" becomes "key 1 down".
    for (std::size_t i = 1; i < w.size(); ++i)
        e.what += (i > 1 ? " " : "") + std::string(w[i]);
    const std::size_t n = w.size() - 2;  // words after the event's name

    if (kind == "touch") {
        if (auto m = expect_count(kind, n, 2, "X Y"); !m.empty())
            return m;
        const auto x = parse_integer(w[2], SCREEN_WIDTH - 1);
        if (!x)
            return "x " + shown(w[2]) + " is not a column of the screen (0-" + std::to_string(SCREEN_WIDTH - 1) + ")";
        const auto y = parse_integer(w[3], SCREEN_HEIGHT - 1);
        if (!y)
            return "y " + shown(w[3]) + " is not a row of the screen (0-" + std::to_string(SCREEN_HEIGHT - 1) + ")";
        e.kind = ScenarioEvent::Kind::Touch;
        e.a = std::uint32_t(*x);
        e.b = std::uint32_t(*y);
    } else if (kind == "release") {
        if (auto m = expect_count(kind, n, 0, ""); !m.empty())
            return m;
        e.kind = ScenarioEvent::Kind::Release;
    } else if (kind == "touch-raw") {
        if (auto m = expect_count(kind, n, 1, "WORD"); !m.empty())
            return m;
        const auto word = parse_integer(w[2], 0xFFFFFFFF);
        if (!word)
            return "not a 32-bit word: " + shown(w[2]) + " (decimal or 0x...)";
        e.kind = ScenarioEvent::Kind::TouchRaw;
        e.a = std::uint32_t(*word);
    } else if (kind == "key") {
        if (auto m = expect_count(kind, n, 2, "K down|up"); !m.empty())
            return m;
        const auto key = parse_integer(w[2], KEY_COUNT - 1);
        if (!key)
            return "no key " + shown(w[2]) + " (keys 0-" + std::to_string(KEY_COUNT - 1) + ")";
        if (w[3] != "down" && w[3] != "up")
            return "a key goes down or up, not " + shown(w[3]);
        e.kind = w[3] == "down" ? ScenarioEvent::Kind::KeyDown : ScenarioEvent::Kind::KeyUp;
        e.a = std::uint32_t(*key);
    } else if (kind == "adc") {
        // Makes `w[2]` and `w[3]` valid and keeps `n - 2` below from wrapping. The number of
        // values depends on the source, so each source checks its own.
        if (n < 2)
            return "adc needs CH and a source (constant, sine, triangle, square or samples)";
        const auto channel = parse_integer(w[2], ADC_CHANNELS - 1);
        if (!channel)
            return "no ADC channel " + shown(w[2]) + " (channels 0-" + std::to_string(ADC_CHANNELS - 1) + ")";
        e.kind = ScenarioEvent::Kind::Adc;
        e.a = std::uint32_t(*channel);
        const std::string_view source = w[3];
        const std::size_t values = n - 2;
        if (source == "constant") {
            if (auto m = expect_count("adc constant", values, 1, "V"); !m.empty())
                return m;
            const auto v = parse_real(w[4]);
            if (!v)
                return "not a number: " + shown(w[4]);
            e.signal = constant_signal(*v);
        } else if (source == "sine" || source == "triangle" || source == "square") {
            if (auto m = expect_count("adc " + std::string(source), values, 3, "AMPLITUDE OFFSET PERIOD"); !m.empty())
                return m;
            const auto amplitude = parse_real(w[4]);
            if (!amplitude)
                return "amplitude is not a number: " + shown(w[4]);
            const auto offset = parse_real(w[5]);
            if (!offset)
                return "offset is not a number: " + shown(w[5]);
            const auto period = parse_duration(w[6]);
            if (!period)
                return "period is not a duration: " + shown(w[6]);
            // Zero is a valid duration elsewhere, such as an event's time, so `parse_duration`
            // lets it through and a wave has to refuse it itself.
            if (*period == 0)
                return "a period of zero";
            const Waveform shape = source == "sine" ? Waveform::Sine
                                   : source == "triangle" ? Waveform::Triangle
                                                          : Waveform::Square;
            e.signal = wave_signal(shape, *amplitude, *offset, *period, e.at);
        } else if (source == "samples") {
            if (auto m = expect_count("adc samples", values, 2, "FILE RATE"); !m.empty())
                return m;
            const auto rate = parse_real(w[5]);
            if (!rate || !(*rate > 0))
                return "rate " + shown(w[5]) + " is not a positive number of readings a second";
            const std::filesystem::path file = ctx.dir / std::filesystem::path(std::string(w[4]));
            std::string read_error;
            // An empty reader, the default argument of `parse_scenario`, falls back to reading
            // from disk. The file is read now, during parsing, so a missing or malformed one stops
            // the scenario before anything is scheduled.
            const auto text = (ctx.read_file ? ctx.read_file : ScenarioFileReader(default_read))(file, read_error);
            if (!text)
                return read_error;
            const auto readings = parse_readings(*text, file.string(), read_error);
            if (!readings)
                return read_error;
            // Recorded only after the readings have parsed, and once for each event: two events
            // that use the same file list it twice.
            out.files.push_back(file);
            e.file = file;
            e.signal = recorded_signal(std::make_shared<const std::vector<double>>(*readings), *rate, e.at);
        } else {
            return "no ADC source " + shown(source) + " (constant, sine, triangle, square or samples)";
        }
    } else if (kind == "end") {
        if (auto m = expect_count(kind, n, 0, ""); !m.empty())
            return m;
        // `parse_scenario` compares this exact text to add the line of the first end, so the
        // wording must change in both places together.
        if (out.end)
            return "a second end";
        // The end is kept in its own field and returns before the push below, so it never becomes
        // an event on the clock.
        out.end = *at;
        return {};
    } else {
        return "no event " + shown(kind) + " (touch, release, touch-raw, key, adc, expect or end)";
    }
    out.events.push_back(std::move(e));
    return {};
}


}  // namespace

// Takes `other` by value so its elements can be moved out; a caller who no longer needs its
// scenario can move it in.
void Scenario::merge(Scenario other)
{
    for (auto& e : other.events)
        events.push_back(std::move(e));
    for (auto& e : other.expectations)
        expectations.push_back(std::move(e));
    files.insert(files.end(), other.files.begin(), other.files.end());
    // A missing end sets no limit: 5s merged with 3s gives 3s, and 5s merged with none stays 5s.
    // Times are not compared with the new end here; `parse_scenario` does that within one text
    // only.
    if (other.end && (!end || *other.end < *end))
        end = other.end;
}

std::optional<Scenario> parse_scenario(std::string_view text, std::string_view source,
                                       const std::filesystem::path& dir, std::string& error,
                                       const ScenarioFileReader& read_file)
{
    Scenario out;
    const Context ctx{dir, read_file};
    // Runs parallel to `out.events`, so `lines[i]` is the line of `out.events[i]`. The events do
    // not carry their line, while expectations do, hence the list for events alone.
    std::vector<std::size_t> lines;  // line of each event
    std::size_t end_line = 0;
    std::size_t line_no = 0;
    auto fail = [&](std::size_t line, const std::string& message) {
        error = std::string(source) + ":" + std::to_string(line) + ": " + message;
        return std::nullopt;
    };
    while (!text.empty()) {
        const std::string_view line = take_line(text);
        ++line_no;
        const auto words = split_words(line);
        if (words.empty())
            continue;
        // `parse_event` does not say what it added, so the state before the call is kept and
        // compared afterwards. A line that succeeds adds exactly one thing: the end, an
        // expectation or an event.
        const bool had_end = out.end.has_value();
        const std::size_t expected = out.expectations.size();
        if (std::string m = parse_event(words, line, ctx, out); !m.empty()) {
            if (m == "a second end")
                m += " (the first is on line " + std::to_string(end_line) + ")";
            return fail(line_no, m);
        }
        if (!had_end && out.end) {
            end_line = line_no;
        } else if (out.expectations.size() > expected) {
            out.expectations.back().source = std::string(source);
            out.expectations.back().line = line_no;
        } else {
            // One event was just added, so this appends a single entry: with two events before,
            // the size goes from 2 to 3 and `lines[2]` becomes this line.
            lines.resize(out.events.size(), line_no);
        }
    }
    // Checked after the whole text because lines need not be in order of time and the end may
    // stand before or after the events it limits. An event at exactly the end's time is accepted.
    if (out.end)
        for (std::size_t i = 0; i < out.events.size(); ++i)
            if (out.events[i].at > *out.end)
                return fail(lines[i], "this event at " + format_duration(out.events[i].at) +
                                          " comes after the end at " + format_duration(*out.end) +
                                          " (line " + std::to_string(end_line) + ")");
    if (out.end)
        for (const auto& e : out.expectations)
            if (e.at > *out.end)
                return fail(e.line, "this expectation at " + format_duration(e.at) + " comes after the end at " +
                                        format_duration(*out.end) + " (line " + std::to_string(end_line) + ")");
    return out;
}

std::optional<Scenario> load_scenario(const std::filesystem::path& path, std::string& error)
{
    const auto text = default_read(path, error);
    if (!text)
        return std::nullopt;
    // Recorded readings and expected screens are thus looked for beside the scenario file, not in
    // the working folder.
    return parse_scenario(*text, path.string(), path.parent_path(), error);
}

std::optional<Scenario> parse_shorthand(std::string_view option, std::string_view value, std::string& error)
{
    const std::string source = "--" + std::string(option) + " " + std::string(value);
    auto fail = [&](const std::string& message) {
        error = source + ": " + message;
        return std::nullopt;
    };
    std::vector<std::string_view> parts;
    // Splits at each colon and keeps empty parts: "1s:10,20:50ms" gives three parts and "1s:"
    // gives two, the second empty.
    for (std::size_t i = 0;;) {
        const std::size_t c = value.find(':', i);
        parts.push_back(value.substr(i, c == std::string_view::npos ? std::string_view::npos : c - i));
        if (c == std::string_view::npos)
            break;
        i = c + 1;
    }
    for (auto p : parts)
        if (p.find_first_of(" \t\r\n#") != std::string_view::npos)
            return fail("no spaces or # inside the value");

    // The value becomes scenario lines, which the scenario parser reads.
    std::string lines;
    if (option == "touch" || option == "key") {
        const bool touch = option == "touch";
        if (parts.size() < 2 || parts.size() > 3)
            return fail(touch ? "expected TIME:X,Y[:HOLD]" : "expected TIME:K[:HOLD]");
        const auto at = parse_duration(parts[0]);
        if (!at)
            return fail("not a time: " + shown(parts[0]));
        Micros hold = DEFAULT_HOLD;
        if (parts.size() == 3) {
            const auto h = parse_duration(parts[2]);
            if (!h)
                return fail("not a duration: " + shown(parts[2]));
            hold = *h;
        }
        const std::string down_at = std::to_string(*at) + "us";
        // Times are written back in whole microseconds with their unit, because a bare number
        // would be read as milliseconds. "1s:10,20" becomes "1000000us touch 10 20" and "1100000us
        // release".
        const std::string up_at = std::to_string(*at + hold) + "us";
        if (touch) {
            const std::size_t comma = parts[1].find(',');
            if (comma == std::string_view::npos)
                return fail("expected X,Y, not " + shown(parts[1]));
            // The coordinates are not checked here. An empty one leaves the line a word short, and
            // the scenario parser reports it along with numbers outside the screen.
            lines = down_at + " touch " + std::string(parts[1].substr(0, comma)) + " " +
                    std::string(parts[1].substr(comma + 1)) + "\n" + up_at + " release\n";
        } else {
            lines = down_at + " key " + std::string(parts[1]) + " down\n" + up_at + " key " +
                    std::string(parts[1]) + " up\n";
        }
    } else if (option == "adc") {
        if (parts.size() < 2)
            return fail("expected CH:SOURCE:VALUES...");
        // Zero is the start of the run. The colons simply become spaces, so "2:constant:1.5" turns
        // into "0 adc 2 constant 1.5" and the scenario parser counts the values.
        lines = "0 adc";
        for (auto p : parts)
            lines += " " + std::string(p);
        lines += "\n";
    } else {
        return fail("no such shorthand");
    }
    std::string inner;
    auto scenario = parse_scenario(lines, source, std::filesystem::current_path(), inner);
    if (!scenario) {
        // Drop the line number: the value is one line of the user's.
        const std::size_t at = inner.find(": ", source.size());
        error = source + ": " + (at == std::string::npos ? inner : inner.substr(at + 2));
        return std::nullopt;
    }
    return scenario;
}

// Expects an event whose values were already checked, as `parse_event` does for those from a
// scenario; no range is tested here.
void apply_event(const ScenarioEvent& e, Board& board)
{
    switch (e.kind) {
    case ScenarioEvent::Kind::Touch: board.touch.press(e.a, e.b); break;
    case ScenarioEvent::Kind::Release: board.touch.release(); break;
    case ScenarioEvent::Kind::TouchRaw: board.touch.press_raw(e.a); break;
    case ScenarioEvent::Kind::KeyDown: board.set_key(int(e.a), true); break;
    case ScenarioEvent::Kind::KeyUp: board.set_key(int(e.a), false); break;
    case ScenarioEvent::Kind::Adc: board.adc.set_signal(e.a, e.signal); break;
    }
}

void schedule_event(ScenarioEvent e, Board& board, const EventApplied& applied)
{
    // The time and name are copied out first, because the lambda's capture moves `e` away and the
    // order in which arguments are evaluated is not fixed.
    const Micros at = e.at;
    std::string name = e.what;
    // The callback owns its event and its copy of `applied`, but refers to the board, which must
    // therefore live until the clock has run or dropped the callback. `applied` is told after the
    // board has changed, and may be empty.
    board.clock.schedule(at, std::move(name), [&board, e = std::move(e), applied](Micros now) {
        apply_event(e, board);
        if (applied)
            applied(e, now);
    });
}

void apply_scenario(const Scenario& scenario, Board& board, const EventApplied& applied)
{
    // Each event is copied into its callback, so the scenario may be destroyed afterwards.
    // Expectations and the end are left to the caller.
    for (const auto& e : scenario.events)
        schedule_event(e, board, applied);
}

}  // namespace boardsim
