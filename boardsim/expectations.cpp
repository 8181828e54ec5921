/*
 * Checks a run against a list of expectations and keeps the first mismatch as a message. The
 * expected pictures are loaded first, since the screen check looks them up without reading files;
 * then each expectation becomes a clock event, and after the run the remaining ones are handled
 * where the outcome allows it. Both routes meet in one check function, which marks an expectation
 * as checked, compares it by kind, and on a mismatch stops the run. When updating, differing
 * screens alter the pictures in memory, and a separate last step writes them out.
 */
#include "expectations.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "board.h"
#include "duration.h"
#include "lcd.h"
#include "services.h"
#include "terminal.h"

namespace boardsim {

namespace {

constexpr std::size_t SCREEN_BYTES = std::size_t(SCREEN_WIDTH) * SCREEN_HEIGHT * 3;

RgbPicture screen_picture(const Lcd& lcd)
{
    // Pixel i starts at byte i * 3. The buffer is sized for exactly one screen, so the snapshot
    // must not hold more pixels than that.
    RgbPicture p{SCREEN_WIDTH, SCREEN_HEIGHT, std::vector<std::uint8_t>(SCREEN_BYTES)};
    const auto pixels = lcd.snapshot();
    for (std::size_t i = 0; i < pixels.size(); ++i)
        rgb565_to_rgb888(pixels[i], &p.rgb[i * 3]);
    return p;
}

std::string colour(const std::uint8_t* rgb)
{
    // Seven characters, "#" and six hex digits, and the terminating null.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return text;
}

// Terminal text as a message quotes it: on one line, escaped.
std::string as_quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : escape_controls(text)) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out + "\"";
}

std::string times(std::uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " time" : " times");
}

Expectation::Region whole_screen()
{
    return {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
}

}  // namespace

// The sizes come from list_, not from the parameter, which has been moved from by then; this
// relies on list_ being declared before checked_.
Expectations::Expectations(std::vector<Expectation> list, Machine& machine, Options options)
    : list_(std::move(list)), checked_(list_.size()), machine_(machine), options_(std::move(options))
{
}

bool Expectations::load(std::string& error)
{
    for (const auto& e : list_) {
        // Expectations that name the same file share one picture, so it is read once, and an
        // update made by one is what the next is compared with.
        if (e.kind != Expectation::Kind::Screen || pictures_.contains(e.file))
            continue;
        std::error_code ec;
        if (options_.update && !std::filesystem::exists(e.file, ec)) {
            // The empty pixel buffer is the mark by which check_screen() recognises a new file.
            pictures_[e.file] = {};  // made from the run, whole
            continue;
        }
        std::string why;
        auto picture = read_png(e.file.string(), why);
        if (!picture) {
            error = where(e) + ": " + why;
            return false;
        }
        // check_screen() uses one offset for both pictures, which is only valid when their sizes
        // agree.
        if (picture->width != SCREEN_WIDTH || picture->height != SCREEN_HEIGHT) {
            error = where(e) + ": " + e.file.string() + " is " + std::to_string(picture->width) + " x " +
                    std::to_string(picture->height) + ", not a screen of 480 x 272";
            return false;
        }
        pictures_[e.file] = {std::move(*picture), false};
    }
    return true;
}

void Expectations::start()
{
    Board& board = machine_.board();
    // Each event holds this object's address and an index into list_, so the object must outlive
    // the events and the list must keep its order.
    for (std::size_t i = 0; i < list_.size(); ++i)
        board.clock.schedule(list_[i].at + 1, "expect (" + where(list_[i]) + ")",
                             [this, i](Micros) { check(i, false); });
    // Without a Calls expectation nothing reads the counters, so the run is spared the observer.
    if (std::any_of(list_.begin(), list_.end(), [](const auto& e) { return e.kind == Expectation::Kind::Calls; }))
        machine_.add_observer(*this);
}

void Expectations::service_called(const ServiceRecord& record)
{
    ++calls_[record.service->number];
}

void Expectations::finish(const RunResult& result)
{
    // Any outcome other than these two and the time limit leaves the remaining expectations
    // unchecked.
    const bool ended = result.outcome == Outcome::Reset || result.outcome == Outcome::MainReturned;
    if (failure_ || !(ended || result.outcome == Outcome::TimeLimit))
        return;
    // In the order the clock would have taken them: by time, then as written.
    std::vector<std::size_t> order(list_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return list_[a].at < list_[b].at; });
    const Micros now = machine_.board().clock.now();
    for (const std::size_t i : order) {
        if (checked_[i] || failure_)
            continue;
        // A run cut off at 500ms fails an expectation at 600ms, as its moment never came. One at
        // exactly 500ms is still checked: its event was due a microsecond later. After a Reset or
        // a return from Main, the one at 600ms is checked too, because the final state no longer
        // changes.
        if (!ended && list_[i].at > now) {
            checked_[i] = true;
            failure_ = where(list_[i]) + ": the run ended at " + format_duration(now) + " (" + result.message +
                       "), before this expectation at " + format_duration(list_[i].at);
            return;
        }
        check(i, ended);
    }
}

std::size_t Expectations::unchecked() const
{
    return std::size_t(std::count(checked_.begin(), checked_.end(), false));
}

std::string Expectations::where(const Expectation& e) const
{
    return e.source + ":" + std::to_string(e.line);
}

void Expectations::check(std::size_t i, bool ended)
{
    // Once one has failed, events still due do nothing, so the message kept is that of the first
    // failure.
    if (checked_[i] || failure_)
        return;
    checked_[i] = true;
    const Expectation& e = list_[i];
    Board& board = machine_.board();
    const std::string at = "at " + format_duration(e.at);
    std::optional<std::string> wrong;
    switch (e.kind) {
    case Expectation::Kind::Screen: wrong = check_screen(e); break;
    case Expectation::Kind::Terminal: {
        const std::string& text = board.terminal.text();
        // The search covers all the output so far, so text printed long before this moment also
        // satisfies it.
        if (text.find(e.text) == std::string::npos) {
            constexpr std::size_t TAIL = 80;
            // Output longer than TAIL is quoted by its end alone: of 200 bytes, those from offset
            // 120.
            wrong = at + " the terminal's output has no " + as_quoted(e.text) + "; " +
                    (text.empty() ? std::string("it is empty")
                     : text.size() <= TAIL ? "it is " + as_quoted(text)
                                           : "it ends " + as_quoted(std::string_view(text).substr(text.size() - TAIL)));
        }
        break;
    }
    case Expectation::Kind::Level:
        if (board.level.current() != e.value)
            wrong = at + " the level is " + std::to_string(board.level.current()) + ", expected " +
                    std::to_string(e.value);
        break;
    case Expectation::Kind::Calls: {
        const auto& table = service_table();
        const auto service =
            std::find_if(table.begin(), table.end(), [&](const Service& s) { return s.name == e.text; });
        // A name that is not in the table counts as called zero times.
        const std::uint64_t n = service == table.end() ? 0 : calls_[service->number];
        // With an expected value of 3, four calls pass when e.at_least is set and fail otherwise.
        if (e.at_least ? n < e.value : n != e.value)
            wrong = at + " " + e.text + " has been called " + times(n) + ", expected " +
                    (e.at_least ? "at least " : "") + std::to_string(e.value);
        break;
    }
    case Expectation::Kind::Ended:
        // Checks run by the clock pass false for `ended`, so this kind can hold only when called
        // from finish().
        if (!ended)
            wrong = at + " the program has not ended (it has neither called Reset nor returned from Main)";
        break;
    }
    if (!wrong) {
        ++held_;
        return;
    }
    failure_ = where(e) + ": " + *wrong;
    // Ends the run at this instant: the advance of the clock that came here
    // goes no further, and the machine stops once it is back.
    machine_.request_stop("an expectation did not hold");
    board.clock.interrupt();
}

std::optional<std::string> Expectations::check_screen(const Expectation& e)
{
    const RgbPicture actual = screen_picture(machine_.board().lcd);
    // A reference, because updating changes the stored picture. at() throws for a file that load()
    // did not enter.
    Picture& expected = pictures_.at(e.file);
    const std::string name = e.file.filename().string();
    if (expected.picture.rgb.empty()) {  // a new file, when updating
        // The first check of a new file takes the whole screen, even if the expectation names a
        // region.
        expected = {actual, true};
        return std::nullopt;
    }
    // The region has to lie within the screen, since the loops below turn its coordinates directly
    // into offsets.
    const Expectation::Region r = e.region.value_or(whole_screen());
    std::size_t differing = 0;
    std::optional<std::size_t> first;
    std::vector<bool> differs(std::size_t(SCREEN_WIDTH) * SCREEN_HEIGHT);
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            // Pixels are numbered row by row: (10, 2) is 2 * 480 + 10 = 970, with its colour in
            // bytes 2910 to 2912.
            const std::size_t p = std::size_t(y) * SCREEN_WIDTH + std::size_t(x);
            if (std::equal(&actual.rgb[p * 3], &actual.rgb[p * 3 + 3], &expected.picture.rgb[p * 3]))
                continue;
            differs[p] = true;
            ++differing;
            // Keeps the earliest differing pixel in row order; later ones leave it as it is.
            first = first.value_or(p);
        }
    if (differing == 0)
        return std::nullopt;
    if (options_.update) {
        // Only the region is copied, row by row, so the rest of the expected picture stays as it
        // was.
        for (int y = r.y; y < r.y + r.height; ++y) {
            const std::size_t from = (std::size_t(y) * SCREEN_WIDTH + std::size_t(r.x)) * 3;
            std::copy_n(&actual.rgb[from], std::size_t(r.width) * 3, &expected.picture.rgb[from]);
        }
        expected.changed = true;
        return std::nullopt;
    }

    // What the run showed, and where it differed over a dimmed copy of it.
    const std::vector<std::uint16_t> shown = machine_.board().lcd.snapshot();
    std::vector<std::uint16_t> diff(shown.size());
    for (std::size_t p = 0; p < shown.size(); ++p) {
        const std::uint16_t c = shown[p];
        // The shift moves the lowest bit of red and of green into the channel below, and the mask
        // clears those bits: white, 0xFFFF, becomes 0x7FFF and then 0x7BEF.
        diff[p] = differs[p] ? DIFF_COLOUR : std::uint16_t((c >> 1) & 0x7BEF);  // each channel halved
    }
    const std::string stem = e.file.stem().string();
    const auto actual_path = (options_.output_dir / (stem + "-actual.png")).string();
    const auto diff_path = (options_.output_dir / (stem + "-diff.png")).string();
    std::string error;
    std::string written = "; see " + actual_path + " and " + diff_path;
    // If either picture cannot be written, the reason replaces the pointer to the files; the
    // expectation fails all the same.
    if (!write_png(actual_path, shown, SCREEN_WIDTH, SCREEN_HEIGHT, error) ||
        !write_png(diff_path, diff, SCREEN_WIDTH, SCREEN_HEIGHT, error))
        written = "; " + error;
    // `first` is set here, as a count of zero has already returned.
    const std::size_t p = *first;
    const std::string region =
        e.region ? " in the rectangle " + std::to_string(r.x) + " " + std::to_string(r.y) + " " +
                       std::to_string(r.width) + " " + std::to_string(r.height)
                 : "";
    return "at " + format_duration(e.at) + " the screen differs from " + name + region + " in " +
           std::to_string(differing) + (differing == 1 ? " pixel" : " pixels") + "; the first, at (" +
           std::to_string(p % SCREEN_WIDTH) + ", " + std::to_string(p / SCREEN_WIDTH) + "), is " +
           colour(&actual.rgb[p * 3]) + ", expected " + colour(&expected.picture.rgb[p * 3]) + written;
}

bool Expectations::write_updates(std::vector<std::string>& changed, std::string& error) const
{
    for (const auto& [path, picture] : pictures_) {
        if (!picture.changed)
            continue;
        // The first write that fails ends the loop; files written before it stay updated and are
        // already listed in `changed`.
        if (!write_png(path.string(), picture.picture, error))
            return false;
        changed.push_back(path.string());
    }
    return true;
}

}  // namespace boardsim
