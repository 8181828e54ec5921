/*
 * Builds a scenario's text from a running session. record and expect_screen append timed lines in
 * call order, text renders them with a title and an end line, and write stores the result. A touch
 * stays replaceable by the next one until service_called clears its index. The first event that
 * cannot be written is remembered, and from then on text and write fail.
 */
#include "session_recorder.h"

#include <sstream>
#include <system_error>

#include "output_file.h"
#include "png_file.h"

namespace boardsim {

namespace {

// Exact in either unit: 2000 gives "2ms" and 2500 gives "2500us".
std::string format_time(Micros t)
{
    return t % 1000 == 0 ? std::to_string(t / 1000) + "ms" : std::to_string(t) + "us";
}

// A path as one word of a line: relative to the scenario's folder, where a
// replay looks for it, when it can be.
std::optional<std::string> path_word(const std::filesystem::path& file, const std::filesystem::path& scenario)
{
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(file, ec);
    const auto folder = std::filesystem::absolute(scenario, ec).parent_path();
    // Lexical, so the file need not exist. For a scenario in /a/s, /a/d/x becomes ../d/x; with no
    // relative form the absolute path is used.
    auto relative = ec ? std::filesystem::path() : absolute.lexically_relative(folder);
    const std::string word = relative.empty() ? absolute.string() : relative.string();
    if (word.find_first_of(" \t\r\n#") != std::string::npos)
        return std::nullopt;
    return word;
}

// The event's line, without its time. Recorded readings name their file
// anew, since the saved scenario may lie in another folder.
std::optional<std::string> line_of(const ScenarioEvent& e, const std::filesystem::path& scenario)
{
    if (e.kind != ScenarioEvent::Kind::Adc || e.file.empty())
        return e.what;
    // "adc CH samples FILE RATE"
    std::istringstream words(e.what);
    // Only the file word is replaced; the others are copied as text, so their numbers keep their
    // exact spelling.
    std::string adc, channel, samples, file, rate;
    words >> adc >> channel >> samples >> file >> rate;
    const auto word = path_word(e.file, scenario);
    if (!word)
        return std::nullopt;
    return adc + " " + channel + " " + samples + " " + *word + " " + rate;
}

}  // namespace

SessionRecorder::SessionRecorder(std::filesystem::path file, std::string title)
    : file_(std::move(file)), title_(std::move(title))
{
}

void SessionRecorder::record(const ScenarioEvent& event, Micros at)
{
    const auto text = line_of(event, file_);
    if (!text) {
        if (error_.empty())
            error_ = "the readings' file " + event.file.string() + " cannot be named in a scenario line (a space or #)";
        return;
    }
    const bool touch = event.kind == ScenarioEvent::Kind::Touch;
    // Other events may have been recorded since that touch, so it can lie before the last line.
    // With lines touch, adc and a new touch, the first is erased, adc moves to 0 and the new touch
    // gets index 1.
    if (touch && unseen_touch_)
        lines_.erase(lines_.begin() + std::ptrdiff_t(*unseen_touch_));
    lines_.push_back({at, *text});
    if (touch)
        unseen_touch_ = lines_.size() - 1;
}

std::optional<std::filesystem::path> SessionRecorder::expect_screen(Micros at, const Lcd& lcd, std::string& error)
{
    const std::string name = file_.stem().string() + "-" + std::to_string(expected_ + 1) + ".png";
    const std::filesystem::path path = file_.parent_path() / name;
    if (!write_png(path.string(), lcd.snapshot(), SCREEN_WIDTH, SCREEN_HEIGHT, error))
        return std::nullopt;
    // Counted only once the picture is written, so a failed attempt leaves no line behind and its
    // number is used again.
    ++expected_;
    lines_.push_back({at, "expect screen " + name});
    return path;
}

std::optional<std::string> SessionRecorder::text(Micros end, std::string& error) const
{
    // A scenario lacking one event would replay as a different run, so none is given.
    if (!error_.empty()) {
        error = error_;
        return std::nullopt;
    }
    std::string out = "# " + title_ + "\n";
    for (const auto& line : lines_)
        out += format_time(line.at) + " " + line.text + "\n";
    out += format_time(end) + " end\n";
    return out;
}

bool SessionRecorder::write(Micros end, std::string& error) const
{
    // The text comes first: if it fails, the output file is never created.
    const auto content = text(end, error);
    if (!content) {
        error = "cannot save the session to " + file_.string() + ": " + error;
        return false;
    }
    auto out = OutputFile::create(file_, error);
    if (!out)
        return false;
    out->write(*content);
    return out->commit(error);
}

}  // namespace boardsim
