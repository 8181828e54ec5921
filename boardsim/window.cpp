#include "window.h"

#include <SDL.h>
#include <capstone/capstone.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <utility>
#include <thread>

#include "input_events.h"
#include "png_file.h"
#include "session_recorder.h"
#include "window_audio.h"
#include "sound.h"

namespace boardsim {

namespace {

using namespace std::chrono_literals;

constexpr auto FRAME_INTERVAL = 16ms;
constexpr auto IDLE_FRAME_INTERVAL = 33ms;
// A program may run this far ahead of the wall clock before it is held back,
// and this far behind before the window stops trying to catch up.
constexpr auto AHEAD_SLACK = 10ms;
constexpr auto BEHIND_SLACK = 100ms;
constexpr auto NOTE_TIME = 3s;
constexpr Micros REPORT_STEP = 100'000;
constexpr auto RATE_INTERVAL = 500ms;

// Room that the window's decorations take beyond the drawing area, when
// choosing the scale that fits the display: a title bar, thin borders.
constexpr int TITLE_BAR = 32;
constexpr int BORDER = 4;
// The smallest the window may be made, in points.
constexpr int MIN_WIDTH = 160, MIN_HEIGHT = 120;

// The speeds that + and - step through: virtual time per wall time.
struct Speed {
    std::int64_t num, den;
    const char* name;
};
constexpr Speed SPEEDS[] = {{1, 2, "1/2x"}, {1, 1, "1x"}, {2, 1, "2x"}, {4, 1, "4x"}};
constexpr int NORMAL_SPEED = 1;
constexpr int SPEED_COUNT = int(std::size(SPEEDS));

constexpr int ADC_STEP = 64;
constexpr int ADC_BIG_STEP = 512;

// Panel colours (RGB565) and layout, in LCD pixels.
constexpr std::uint16_t PANEL_BACKGROUND = 0x18E3;
constexpr std::uint16_t PANEL_RULE = 0x4A69;
constexpr std::uint16_t TEXT_COLOUR = 0xFFFF;
constexpr std::uint16_t LABEL_COLOUR = 0x9CF3;
constexpr std::uint16_t DIM_COLOUR = 0x6B4D;
constexpr std::uint16_t GREEN = 0x07E0;
constexpr std::uint16_t YELLOW = 0xFFE0;
constexpr std::uint16_t RED = 0xF800;
constexpr std::uint16_t CYAN = 0x07FF;
constexpr std::uint16_t LEVEL_COLOUR = 0xFD20;
constexpr std::uint16_t BAR_BACKGROUND = 0x0841;
constexpr int LINE_PITCH = 10;
constexpr int PANEL_TOP = SCREEN_HEIGHT + 4;
constexpr int LABEL_X = 4;
constexpr int VALUE_X = 52;
constexpr int COLUMNS = (Window::FRAME_WIDTH - VALUE_X) / 8;
constexpr std::size_t CALL_LINES = 3;
constexpr std::size_t TERM_LINES = 2;

// Audio: never queue more than this much at once when the clock jumped
// (a single step, a pause), and keep a short lead against jitter.
constexpr std::size_t CATCH_UP_SAMPLES = SAMPLE_RATE / 10;
constexpr std::size_t LEAD_SAMPLES = SAMPLE_RATE / 25;

std::string format_time(Micros t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", double(t) / 1e6);
    return buf;
}

// The panel's time, to 0.1 ms.
std::string format_fine_time(Micros t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f s", double(t) / 1e6);
    return buf;
}

SDL_Rect sdl_rect(const Rect& r) { return {r.x, r.y, r.w, r.h}; }

// What the help lists: a key, and what it does (a line each; a second
// line of the same key has an empty key).
constexpr std::pair<const char*, const char*> HELP[] = {
    {"mouse on LCD", "the finger on the touch panel"},
    {"1 2 3 4", "the board's keys 0 to 3"},
    {"wheel, up/down", "ADC channel 1 (Shift: big steps)"},
    {"space", "pause, and go on"},
    {"s / i", "while paused: step a call / an insn"},
    {"f", "fast-forward while held (silent)"},
    {"Shift+f", "fast-forward on, and off again"},
    {"+ / -", "speed: 1/2x, 1x, 2x, 4x"},
    {"r", "restart: load the image again"},
    {"p", "screenshot into the shots folder"},
    {"e", "with --save-scenario: add the screen"},
    {"", "as an expectation"},
    {"h / ?", "this help; again, or Esc, hides it"},
    {"Esc", "quit"},
};

// The call as a line of the panel: Name(arg, arg, "text") -> result.
std::string describe(const ServiceRecord& r, Board& board)
{
    std::string out(r.service->name);
    out += '(';
    for (int i = 0; i < r.service->arg_count; ++i) {
        if (i)
            out += ", ";
        const std::uint32_t v = r.args[std::size_t(i)];
        if (i == r.service->text_arg) {
            auto text = board.memory.c_string(v, 64);
            out += text ? "\"" + *text + "\"" : "?";
            continue;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, v < 0x10000 ? "%u" : "0x%x", v);
        out += buf;
    }
    out += ')';
    if (r.result) {
        char buf[20];
        std::snprintf(buf, sizeof buf, r.result < 0x10000 ? " -> %u" : " -> 0x%x", r.result);
        out += buf;
    }
    return out;
}

// The last lines of the terminal text, wrapped to the panel's width.
std::vector<std::string> last_lines(const std::string& text, std::size_t count, std::size_t width)
{
    std::vector<std::string> lines{""};
    for (char c : text) {
        if (c == '\n') {
            lines.emplace_back();
            continue;
        }
        if (c == '\r')
            continue;
        if (lines.back().size() == width)
            lines.emplace_back();
        lines.back() += c;
    }
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    if (lines.size() > count)
        lines.erase(lines.begin(), lines.end() - std::ptrdiff_t(count));
    return lines;
}

}  // namespace

class SdlWindow final : public Window {
public:
    static std::unique_ptr<SdlWindow> open(const WindowOptions& options, std::string& error);
    explicit SdlWindow(const WindowOptions& options);
    ~SdlWindow() override;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    void attach(Board& board, Machine& machine, bool adc_from_scenario, SessionRecorder* session) override;
    void service_called(const ServiceRecord& record) override;
    void waiting(Micros from, Micros until) override;
    bool closed() const override { return closed_; }
    bool restart_asked() const override { return restart_asked_; }
    Command idle(bool debugger) override;
    bool finished(const RunResult& result, bool restart) override;

private:
    using WallClock = std::chrono::steady_clock;
    enum class State { Running, Paused, Ended };

    // Events of the desktop; `at` is the virtual time they take effect.
    void pump(Micros at);
    void on_key(int sym, std::uint16_t mod, bool down, bool repeat);
    void touch_at(int window_x, int window_y);
    // The input takes effect on the board, reported as `what`.
    void schedule(const std::string& what, ScenarioEvent input);
    void set_adc(int value);
    void expect_screen();
    // What tells the session of each input as it takes effect.
    EventApplied recorded() const;
    void report(const std::string& line) const;

    // Pacing: the wall-clock moment of a virtual time, and back, at the
    // speed chosen; unpaced while fast-forwarding.
    bool fast() const { return fast_held_ || fast_latched_; }
    void set_fast(bool held, bool latched);
    void set_speed(int speed);
    void measure_rate(Micros at);
    void restart_rate(Micros at);
    void anchor(Micros virtual_now);
    WallClock::time_point wall_of(Micros v) const;
    Micros virtual_at(WallClock::time_point t) const;
    // The run stands still from `at` on: the machine is asked to pause there.
    void pause_at(Micros at);
    void draw_cpu(int y);
    // The instruction at the PC, disassembled.
    std::string instruction_at_pc() const;

    void feed_audio(Micros until);
    void present(Micros at);
    void compose(Micros at);
    void draw_panel(Micros at);
    void draw_help();
    // Where the LCD and the panel go at the window's size now, in drawing
    // pixels (`width` x `height`).
    WindowLayout current_layout(int& width, int& height) const;
    void write_screenshot();

    WindowOptions options_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::uint32_t audio_ = 0;  // SDL audio device, 0 for none

    Board* board_ = nullptr;
    Machine* machine_ = nullptr;
    State state_ = State::Running;
    bool pause_asked_ = false;  // of the machine, for this pause
    bool stopped_ = false;      // the run stands still between steps (idle)
    std::uint32_t shown_pc_ = 0;  // where the program stood at the stop shown
    bool step_call_wanted_ = false;
    bool step_instruction_wanted_ = false;
    csh disassembler_ = 0;
    bool closed_ = false;
    bool restart_asked_ = false;
    bool help_ = false;
    bool fast_held_ = false, fast_latched_ = false;
    int speed_ = NORMAL_SPEED;
    bool input_waiting_ = false;  // an input was scheduled during a wait
    Micros pump_at_ = 0;          // the virtual time that input being handled takes effect
    std::string status_;
    std::uint16_t status_colour_ = 0;
    std::deque<std::string> last_calls_;  // the newest last
    std::string note_;  // a passing message: the screenshot written
    WallClock::time_point note_until_;

    WallClock::time_point anchor_wall_;
    Micros anchor_virtual_ = 0;
    WallClock::time_point last_present_;
    WallClock::time_point rate_wall_;
    Micros rate_virtual_ = 0;
    int output_width_ = 0, output_height_ = 0;  // the size the last picture was drawn at

    // The finger and the keys as the desktop holds them.
    bool button_down_ = false;
    bool touching_ = false;
    int touch_x_ = 0, touch_y_ = 0;
    bool keys_[4] = {};
    int adc_value_ = 2048;
    bool adc_from_scenario_ = false;
    SessionRecorder* session_ = nullptr;  // the session being saved, if any

    TrackMixer track_;  // what has been queued for the audio device

    // What the window has taken in, for BOARDSIM_WINDOW_REPORT.
    struct Input {
        int number;
        Micros at;
    };
    bool report_ = false;
    int inputs_ = 0;
    std::deque<Input> unreached_;  // no service call after them yet, oldest first
    Micros reported_step_ = 0;     // the last 100 ms step of time reported

    std::vector<std::uint16_t> frame_;
    int shots_ = 0;
    bool shot_wanted_ = false;
};

std::unique_ptr<SdlWindow> SdlWindow::open(const WindowOptions& options, std::string& error)
{
    // SIGINT and SIGTERM are the command line's to take, as stop requests.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL falls back to drivers that draw nowhere when there is no display;
    // they count as a display only when asked for by name.
    const bool init_failed = SDL_InitSubSystem(SDL_INIT_VIDEO) != 0;
    const std::string reason = init_failed ? SDL_GetError() : "";
    const char* driver = init_failed ? nullptr : SDL_GetCurrentVideoDriver();
    const char* wanted = std::getenv("SDL_VIDEODRIVER");
    const bool nowhere = driver && (std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy") &&
                         !(wanted && std::string_view(wanted) == driver);
    if (init_failed || nowhere) {
        const char* display = std::getenv("DISPLAY");
        error = std::string("cannot open a window: no display") +
                (display && *display ? " at " + std::string(display) : " (DISPLAY is not set)") +
                (reason.empty() ? "" : ": " + reason) +
                ". Run without --window for a headless run, or under xvfb-run.";
        if (!init_failed)
            SDL_Quit();
        return nullptr;
    }
    auto w = std::make_unique<SdlWindow>(options);
    int width = FRAME_WIDTH * options.scale, height = FRAME_HEIGHT * options.scale;
    if (options.scale < 1) {
        // The largest integer scale that fits the display, or less when
        // not even scale 1 does. A display that cannot say takes scale 2.
        SDL_Rect usable{0, 0, 2 * BELOW_WIDTH + 2 * BORDER, 2 * BELOW_HEIGHT + TITLE_BAR + BORDER};
        SDL_GetDisplayUsableBounds(0, &usable);
        const int room_w = usable.w - 2 * BORDER, room_h = usable.h - TITLE_BAR - BORDER;
        bool beside = false;
        const int scale = largest_integer_scale(room_w, room_h, beside);
        const WindowLayout fits = scale * BELOW_WIDTH <= room_w && scale * BELOW_HEIGHT <= room_h
                                      ? layout_at(scale, false, 0, 0)
                                  : scale * BESIDE_WIDTH <= room_w && scale * BESIDE_HEIGHT <= room_h
                                      ? layout_at(scale, beside, 0, 0)
                                      : fit_layout(room_w, room_h);
        width = fits.bounds().w;
        height = fits.bounds().h;
    }
    const std::string title = "boardsim: " + options.name;
    w->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w->window_) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(w->window_, MIN_WIDTH, MIN_HEIGHT);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // One small picture a frame: the software renderer is quick enough and
    // needs no GPU driver.
    w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
    if (w->renderer_)
        w->texture_ = SDL_CreateTexture(w->renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                                        FRAME_WIDTH, FRAME_HEIGHT);
    if (!w->texture_) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        return nullptr;
    }

    // Sound is a bonus: without an audio device the board runs silently.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want{}, have{};
        want.freq = SAMPLE_RATE;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 256;
        w->audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (w->audio_)
            SDL_PauseAudioDevice(w->audio_, 0);
    }
    if (!w->audio_)
        std::fprintf(stderr, "boardsim: no audio device (%s); running silently\n", SDL_GetError());
    // The instruction view is a bonus too.
    if (cs_open(CS_ARCH_ARM, CS_MODE_ARM, &w->disassembler_) != CS_ERR_OK)
        w->disassembler_ = 0;
    return w;
}

SdlWindow::SdlWindow(const WindowOptions& options)
    : options_(options), frame_(std::size_t(FRAME_WIDTH) * FRAME_HEIGHT, PANEL_BACKGROUND)
{
    const char* report = std::getenv("BOARDSIM_WINDOW_REPORT");
    report_ = report && std::string_view(report) == "1";
}

SdlWindow::~SdlWindow()
{
    if (disassembler_)
        cs_close(&disassembler_);
    if (audio_)
        SDL_CloseAudioDevice(audio_);
    if (texture_)
        SDL_DestroyTexture(texture_);
    if (renderer_)
        SDL_DestroyRenderer(renderer_);
    if (window_)
        SDL_DestroyWindow(window_);
    // No SDL_Quit: it unloads the X libraries, and the few blocks that Xlib
    // keeps for the life of the process would then show up in the leak
    // checker as leaks of an unknown module. The process ends right after.
}

void SdlWindow::attach(Board& board, Machine& machine, bool adc_from_scenario, SessionRecorder* session)
{
    adc_from_scenario_ = adc_from_scenario;
    session_ = session;
    board_ = &board;
    machine_ = &machine;
    state_ = State::Running;
    pause_asked_ = false;
    stopped_ = false;
    input_waiting_ = false;
    last_calls_.clear();
    status_.clear();
    touching_ = false;
    restart_asked_ = false;
    std::fill(std::begin(keys_), std::end(keys_), false);
    track_ = TrackMixer{};
    track_.set_speed(std::uint64_t(SPEEDS[speed_].num), std::uint64_t(SPEEDS[speed_].den));
    if (audio_) {
        SDL_ClearQueuedAudio(audio_);
        SDL_PauseAudioDevice(audio_, 0);  // a restart while paused
    }
    // The wheel's value carries over a restart, from the start of the new run.
    if (!adc_from_scenario_ && adc_value_ != int(Adc::IDLE_READING))
        schedule_event(adc_event(board.clock.now(), 1, adc_value_), board, recorded());
    SDL_SetWindowTitle(window_, ("boardsim: " + options_.name).c_str());
    anchor(board.clock.now());
    restart_rate(board.clock.now());
    present(board.clock.now());
    unreached_.clear();
    reported_step_ = board.clock.now() / REPORT_STEP;
    report("run started at " + format_time(board.clock.now()));
}

// --- pacing --------------------------------------------------------------

void SdlWindow::anchor(Micros virtual_now)
{
    anchor_wall_ = WallClock::now();
    anchor_virtual_ = virtual_now;
}

SdlWindow::WallClock::time_point SdlWindow::wall_of(Micros v) const
{
    const Speed& s = SPEEDS[speed_];
    return anchor_wall_ + std::chrono::microseconds((std::int64_t(v) - std::int64_t(anchor_virtual_)) * s.den / s.num);
}

Micros SdlWindow::virtual_at(WallClock::time_point t) const
{
    const Speed& s = SPEEDS[speed_];
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(t - anchor_wall_).count() * s.num / s.den;
    if (since < 0 && Micros(-since) > anchor_virtual_)
        return 0;
    return Micros(std::int64_t(anchor_virtual_) + since);
}

void SdlWindow::set_fast(bool held, bool latched)
{
    const bool was = fast();
    fast_held_ = held;
    fast_latched_ = latched;
    if (fast() == was)
        return;
    report(std::string("fast-forward ") + (fast() ? "on" : "off"));
    // Silent while fast; paced again from where the board stands, with no
    // catching up on what the fast run skipped.
    if (audio_ && fast())
        SDL_ClearQueuedAudio(audio_);
    anchor(pump_at_);
    restart_rate(pump_at_);
}

void SdlWindow::set_speed(int speed)
{
    speed = std::clamp(speed, 0, SPEED_COUNT - 1);
    if (speed == speed_)
        return;
    speed_ = speed;
    track_.set_speed(std::uint64_t(SPEEDS[speed_].num), std::uint64_t(SPEEDS[speed_].den));
    report(std::string("speed ") + SPEEDS[speed_].name);
    anchor(pump_at_);
    restart_rate(pump_at_);
}

void SdlWindow::restart_rate(Micros at)
{
    rate_wall_ = WallClock::now();
    rate_virtual_ = at;
}

void SdlWindow::measure_rate(Micros at)
{
    if (!report_ || state_ != State::Running || stopped_)
        return;
    const auto now = WallClock::now();
    if (now - rate_wall_ < RATE_INTERVAL)
        return;
    const double wall = std::chrono::duration<double>(now - rate_wall_).count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "rate %.2f over %.2f s", (double(at) - double(rate_virtual_)) / 1e6 / wall, wall);
    report(buf);
    restart_rate(at);
}

void SdlWindow::service_called(const ServiceRecord& record)
{
    stopped_ = false;  // the run goes on: the next stop is shown anew
    if (closed_)
        return;
    // The clock has run an earlier input's event on its way to this call:
    // the board has the input, and the program has run past it.
    while (!unreached_.empty() && unreached_.front().at < record.time) {
        report("input " + std::to_string(unreached_.front().number) + " reached the program: " +
               std::string(record.service->name) + " at " + format_time(record.time));
        unreached_.pop_front();
    }
    last_calls_.push_back(describe(record, *board_));
    if (last_calls_.size() > CALL_LINES)
        last_calls_.pop_front();
    if (state_ == State::Paused) {
        // Paused, or stepping while paused: the run stands still after this call.
        pause_at(record.time);
        return;
    }
    if (closed_)
        return;

    auto now = WallClock::now();
    if (fast()) {
        if (now - last_present_ >= FRAME_INTERVAL) {
            pump(record.time);
            feed_audio(record.time);
            present(record.time);
        }
        return;
    }
    const auto due = wall_of(record.time);
    if (due > now + AHEAD_SLACK) {
        // Drawing without waiting, faster than the board would: hold back.
        waiting(record.time, record.time);
        return;
    }
    if (now > due + BEHIND_SLACK)
        anchor(record.time);
    if (now - last_present_ >= FRAME_INTERVAL) {
        pump(record.time);
        feed_audio(record.time);
        present(record.time);
    }
}

void SdlWindow::waiting(Micros from, Micros until)
{
    stopped_ = false;
    // Stepping while paused: a wait passes at once.
    if (closed_ || state_ == State::Paused)
        return;
    input_waiting_ = false;
    for (;;) {
        const auto now = WallClock::now();
        // Fast-forwarding, a wait passes at once; the window looks at the
        // desktop once a frame.
        if (fast() && now - last_present_ < FRAME_INTERVAL)
            return;
        const Micros v = fast() ? from : std::clamp(virtual_at(now), from, until);
        pump(v);
        if (closed_ || restart_asked_)
            return;
        if (state_ == State::Paused) {
            // The wait stops where it stood: an event there cuts the
            // clock's advance short, and the machine pauses.
            Board* board = board_;
            board_->clock.schedule(v, "window pause", [board](Micros) { board->clock.interrupt(); });
            pause_at(v);
            return;
        }
        if (input_waiting_) {
            // Let the clock run to the input's moment; the wait goes on from there.
            input_waiting_ = false;
            return;
        }
        // No sound can start during a wait, so the track up to `v` is final.
        feed_audio(v);
        if (now - last_present_ >= FRAME_INTERVAL)
            present(v);
        if (fast())
            return;
        const auto due = wall_of(until);
        if (now >= due)
            return;
        std::this_thread::sleep_until(std::min(due, now + 4ms));
    }
}

void SdlWindow::pause_at(Micros at)
{
    if (pause_asked_)
        return;
    pause_asked_ = true;
    if (audio_)
        SDL_PauseAudioDevice(audio_, 1);
    machine_->pause();
    present(at);
}

SdlWindow::Command SdlWindow::idle(bool debugger)
{
    const Micros at = board_->clock.now();
    const std::uint32_t pc = machine_->registers()[15];
    // A new stop: the first idle after the run went on (a debugger's step
    // may make no service call, so the PC tells too).
    if (!stopped_ || pc != shown_pc_) {
        stopped_ = true;
        shown_pc_ = pc;
        if (audio_)
            SDL_PauseAudioDevice(audio_, 1);
        present(at);
        if (report_) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08x", pc);
            report("stopped at " + format_time(at) + ", PC " + text + ": " + instruction_at_pc());
        }
    }
    pump(at);
    Command command = Command::Wait;
    if (closed_ || restart_asked_) {
        command = Command::Resume;  // the run ends at once: it was asked to stop
    } else if (debugger) {
        step_call_wanted_ = step_instruction_wanted_ = false;
    } else if (step_instruction_wanted_) {
        command = Command::StepInstruction;
    } else if (step_call_wanted_) {
        command = Command::StepServiceCall;
    } else if (state_ == State::Running) {
        command = Command::Resume;
    }
    step_call_wanted_ = step_instruction_wanted_ = false;
    if (command == Command::Wait) {
        if (WallClock::now() - last_present_ >= IDLE_FRAME_INTERVAL || shot_wanted_)
            present(at);
        std::this_thread::sleep_for(5ms);
        return command;
    }
    // Going on: the picture shows where a step ends, and the board's time
    // goes on from where it stood, not from the pause.
    stopped_ = false;
    pause_asked_ = false;
    if (command == Command::Resume && audio_)
        SDL_PauseAudioDevice(audio_, 0);
    anchor(at);
    restart_rate(at);
    return command;
}

// --- input ---------------------------------------------------------------

void SdlWindow::schedule(const std::string& what, ScenarioEvent input)
{
    // The board has run up to its present time already: an input at that
    // time would come after what the program saw of it, which no replay
    // could give again.
    const Micros at = std::max(pump_at_, board_->clock.now() + 1);
    input.at = at;
    schedule_event(std::move(input), *board_, recorded());
    input_waiting_ = true;
    ++inputs_;
    if (report_)
        unreached_.push_back({inputs_, at});
    report("input " + std::to_string(inputs_) + ": " + what + " at " + format_time(at));
}

void SdlWindow::report(const std::string& line) const
{
    if (report_)
        std::fprintf(stderr, "boardsim: window: %s\n", line.c_str());
}

void SdlWindow::pump(Micros at)
{
    pump_at_ = at;
    if (at / REPORT_STEP > reported_step_) {
        reported_step_ = at / REPORT_STEP;
        report("time " + format_time(at));
    }
    measure_rate(at);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            closed_ = true;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            on_key(e.key.keysym.sym, e.key.keysym.mod, e.type == SDL_KEYDOWN, e.key.repeat != 0);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) {
                button_down_ = true;
                touch_at(e.button.x, e.button.y);
            }
            break;
        case SDL_MOUSEMOTION:
            if (button_down_)
                touch_at(e.motion.x, e.motion.y);
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) {
                button_down_ = false;
                touch_at(-1, -1);
            }
            break;
        case SDL_MOUSEWHEEL:
            if (!adc_from_scenario_) {
                const int step = (SDL_GetModState() & KMOD_SHIFT) ? ADC_BIG_STEP : ADC_STEP;
                set_adc(adc_value_ + e.wheel.y * step);
            }
            break;
        default:
            break;
        }
        if (closed_)
            break;
    }
    if (machine_ && machine_->stop_requested() && !restart_asked_)
        closed_ = true;  // a signal: every loop of the window ends
    if (closed_ && machine_ && state_ != State::Ended) {
        // Closed by the user: the run ends where the board's clock stands,
        // at the first point a time limit there would end it, as the saved
        // session's end does in a replay.
        if (!machine_->stop_requested())
            machine_->set_time_limit(board_->clock.now());
        machine_->request_stop("the window was closed");
    }
}

void SdlWindow::on_key(int sym, std::uint16_t mod, bool down, bool repeat)
{
    int key = -1;
    switch (sym) {
    case SDLK_1: case SDLK_KP_1: key = 0; break;
    case SDLK_2: case SDLK_KP_2: key = 1; break;
    case SDLK_3: case SDLK_KP_3: key = 2; break;
    case SDLK_4: case SDLK_KP_4: key = 3; break;
    default: break;
    }
    if (key >= 0) {
        if (repeat || keys_[key] == down || state_ == State::Ended)
            return;
        keys_[key] = down;
        schedule("key " + std::to_string(key) + (down ? " down" : " up"), key_event(0, key, down));
        return;
    }
    // Held f fast-forwards (Shift+f latches it instead).
    if (sym == SDLK_f) {
        if (repeat)
            return;
        if (!down)
            set_fast(false, fast_latched_);
        else if (mod & KMOD_SHIFT)
            set_fast(fast_held_, !fast_latched_);
        else
            set_fast(true, fast_latched_);
        return;
    }
    if (!down)
        return;
    const bool shift = SDL_GetModState() & KMOD_SHIFT;
    switch (sym) {
    case SDLK_UP:
    case SDLK_DOWN:
        if (!adc_from_scenario_) {
            const int step = (shift ? ADC_BIG_STEP : ADC_STEP) * (sym == SDLK_UP ? 1 : -1);
            set_adc(adc_value_ + step);
        }
        break;
    case SDLK_SPACE:
        if (!repeat && state_ != State::Ended)
            state_ = state_ == State::Paused ? State::Running : State::Paused;
        break;
    case SDLK_s:
        if (state_ == State::Paused)
            step_call_wanted_ = true;
        break;
    case SDLK_i:
        if (state_ == State::Paused)
            step_instruction_wanted_ = true;
        break;
    case SDLK_p:
        if (!repeat)
            shot_wanted_ = true;
        break;
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS:
        set_speed(speed_ + 1);
        break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        set_speed(speed_ - 1);
        break;
    case SDLK_r:
        if (!repeat && !restart_asked_) {
            restart_asked_ = true;
            report("restart asked");
            if (state_ != State::Ended)
                machine_->request_stop("restarted from the window");
        }
        break;
    case SDLK_SLASH:
        if (!(mod & KMOD_SHIFT))
            break;
        [[fallthrough]];
    case SDLK_h:
    case SDLK_QUESTION:
        if (!repeat) {
            help_ = !help_;
            report(help_ ? "help shown" : "help hidden");
        }
        break;
    case SDLK_e:
        if (!repeat)
            expect_screen();
        break;
    case SDLK_ESCAPE:
        if (help_) {
            help_ = false;
            report("help hidden");
        } else {
            closed_ = true;
        }
        break;
    default:
        break;
    }
}

void SdlWindow::touch_at(int window_x, int window_y)
{
    if (state_ == State::Ended)
        return;
    // The mouse comes in points, the layout is in drawing pixels.
    int x = -1, y = -1, width = 0, height = 0, points_w = 0, points_h = 0;
    const WindowLayout layout = current_layout(width, height);
    SDL_GetWindowSize(window_, &points_w, &points_h);
    const bool on_lcd = button_down_ && window_x >= 0 && window_y >= 0 && points_w > 0 && points_h > 0 &&
                        layout.lcd_pixel(int(std::int64_t(window_x) * width / points_w),
                                         int(std::int64_t(window_y) * height / points_h), x, y);
    if (on_lcd) {
        if (touching_ && x == touch_x_ && y == touch_y_)
            return;
        touching_ = true;
        touch_x_ = x;
        touch_y_ = y;
        schedule("touch down (" + std::to_string(x) + ", " + std::to_string(y) + ")",
                 touch_event(0, std::uint32_t(x), std::uint32_t(y)));
    } else if (touching_) {
        // Up, or dragged off the panel: nothing touches it any more.
        touching_ = false;
        schedule("touch up", release_event(0));
    }
}

void SdlWindow::set_adc(int value)
{
    value = std::clamp(value, 0, int(Adc::FULL_SCALE));
    if (value == adc_value_ || state_ == State::Ended)
        return;
    adc_value_ = value;
    schedule("ADC 1 to " + std::to_string(value), adc_event(0, 1, value));
}

// The screen as it stands, saved as an expected one: what a run of the
// saved session that ends at this time (--for) shows.
void SdlWindow::expect_screen()
{
    note_until_ = WallClock::now() + NOTE_TIME;
    if (!session_) {
        note_ = "e: expected screens need --save-scenario FILE";
        return;
    }
    if (state_ == State::Ended) {
        note_ = "the run has ended: its session is saved already";
        return;
    }
    const Micros at = board_->clock.now();
    std::string error;
    const auto path = session_->expect_screen(at, board_->lcd, error);
    if (!path) {
        note_ = "expected screen failed: " + error;
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
        return;
    }
    const std::string name = path->filename().string();
    note_ = "expect screen " + name + " at " + format_time(at);
    report("expect screen " + name + " at " + format_time(at));
}

EventApplied SdlWindow::recorded() const
{
    if (!session_)
        return {};
    return [session = session_](const ScenarioEvent& e, Micros at) { session->record(e, at); };
}

// --- sound ---------------------------------------------------------------

// The board's track, queued as the virtual clock passes it.
void SdlWindow::feed_audio(Micros until)
{
    if (!audio_ || !board_)
        return;
    const std::size_t end = Sound::sample_at(until);
    if (fast()) {
        track_.skip_to(end);  // muted
        return;
    }
    if (end <= track_.next())
        return;
    // The catch-up bound is of played samples: more of the board's at a higher speed.
    const std::size_t catch_up = CATCH_UP_SAMPLES * std::size_t(SPEEDS[speed_].num) / std::size_t(SPEEDS[speed_].den);
    if (end - track_.next() > 3 * catch_up)
        track_.skip_to(end - catch_up);
    auto samples = track_.mix_to(board_->sound, until);
    if (SDL_GetQueuedAudioSize(audio_) == 0)
        samples.insert(samples.begin(), LEAD_SAMPLES, 0);
    SDL_QueueAudio(audio_, samples.data(), std::uint32_t(samples.size() * sizeof(std::int16_t)));
}

// --- drawing -------------------------------------------------------------

namespace {

struct Canvas {
    std::vector<std::uint16_t>& px;

    void fill(int x, int y, int w, int h, std::uint16_t c)
    {
        for (int j = std::max(0, y); j < std::min(Window::FRAME_HEIGHT, y + h); ++j)
            for (int i = std::max(0, x); i < std::min(Window::FRAME_WIDTH, x + w); ++i)
                px[std::size_t(j) * Window::FRAME_WIDTH + std::size_t(i)] = c;
    }

    // Text in the board's resident 8 x 8 font, top-left at (x, y); returns
    // the x after it.
    int text(int x, int y, std::string_view s, std::uint16_t c, std::size_t max_chars = 60)
    {
        const BitmapFont& f = resident_fonts[0];
        for (std::size_t n = 0; n < s.size() && n < max_chars; ++n, x += f.width) {
            const auto glyph = f.rows.subspan(std::size_t(static_cast<unsigned char>(s[n])) * std::size_t(f.height),
                                              std::size_t(f.height));
            for (int row = 0; row < f.height; ++row)
                for (int col = 0; col < f.width; ++col)
                    if (glyph[std::size_t(row)] & (0x80 >> col))
                        fill(x + col, y + row, 1, 1, c);
        }
        return x;
    }

    void bar(int x, int y, int w, int filled, std::uint16_t c)
    {
        fill(x - 1, y - 1, w + 2, 10, DIM_COLOUR);
        fill(x, y, w, 8, BAR_BACKGROUND);
        fill(x, y, filled, 8, c);
    }
};

}  // namespace

void SdlWindow::compose(Micros at)
{
    const auto lcd = board_->lcd.snapshot();
    std::copy(lcd.begin(), lcd.end(), frame_.begin());
    Canvas c{frame_};
    c.fill(0, SCREEN_HEIGHT, FRAME_WIDTH, PANEL_HEIGHT, PANEL_BACKGROUND);
    c.fill(0, SCREEN_HEIGHT, FRAME_WIDTH, 2, PANEL_RULE);
    draw_panel(at);
    if (help_)
        draw_help();
}

// Over the LCD: every key, on a dark ground.
void SdlWindow::draw_help()
{
    Canvas c{frame_};
    constexpr int top = 12, key_x = 24, text_x = 24 + 16 * 8;
    const int bottom = top + 2 * LINE_PITCH + int(std::size(HELP)) * LINE_PITCH + 8;
    c.fill(12, top - 6, SCREEN_WIDTH - 24, bottom - top + 6, BAR_BACKGROUND);
    c.fill(12, top - 6, SCREEN_WIDTH - 24, 1, PANEL_RULE);
    c.fill(12, bottom - 1, SCREEN_WIDTH - 24, 1, PANEL_RULE);
    c.text(key_x, top, "KEYS", YELLOW);
    int y = top + 2 * LINE_PITCH;
    for (const auto& [key, what] : HELP) {
        c.text(key_x, y, key, TEXT_COLOUR);
        c.text(text_x, y, what, LABEL_COLOUR);
        y += LINE_PITCH;
    }
}

std::string SdlWindow::instruction_at_pc() const
{
    const Registers r = machine_->registers();
    const bool thumb = r[16] & (1u << 5);
    std::uint8_t code[4] = {};
    cs_insn* insn = nullptr;
    std::size_t count = 0;
    if (disassembler_ && machine_->read_memory(r[15], std::span(code, thumb ? 2 : 4))) {
        cs_option(disassembler_, CS_OPT_MODE, thumb ? CS_MODE_THUMB : CS_MODE_ARM);
        count = cs_disasm(disassembler_, code, thumb ? 2 : 4, r[15], 1, &insn);
    }
    std::string text = count > 0 ? std::string(insn[0].mnemonic) + " " + insn[0].op_str : "(no instruction here)";
    if (insn)
        cs_free(insn, count);
    return text;
}

void SdlWindow::draw_cpu(int y)
{
    Canvas c{frame_};
    const Registers r = machine_->registers();
    char buf[64];
    std::snprintf(buf, sizeof buf, "pc %08x  ", r[15]);
    c.text(VALUE_X, y, buf + instruction_at_pc(), TEXT_COLOUR, COLUMNS);
    // r0-r12, sp, lr and cpsr, four to a line.
    static constexpr int shown[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16};
    for (int row = 0; row < 4; ++row) {
        std::string regs;
        for (int col = 0; col < 4; ++col) {
            const int i = shown[row * 4 + col];
            std::snprintf(buf, sizeof buf, "%-4s%08x ", REGISTER_NAMES[std::size_t(i)], r[std::size_t(i)]);
            regs += buf;
        }
        c.text(VALUE_X, y + (row + 1) * LINE_PITCH, regs, LABEL_COLOUR, COLUMNS);
    }
}

void SdlWindow::draw_panel(Micros at)
{
    Canvas c{frame_};
    int y = PANEL_TOP;
    auto label = [&](const char* s) { c.text(LABEL_X, y, s, LABEL_COLOUR); };
    char buf[64];

    // Name, state, time.
    int x = c.text(LABEL_X, y, options_.name, TEXT_COLOUR, 16);
    const char* state = state_ == State::Running ? "running" : state_ == State::Paused ? "paused" : "ended";
    const std::uint16_t state_colour = state_ == State::Running ? GREEN : state_ == State::Paused ? YELLOW : status_colour_;
    x = c.text(x + 16, y, state, state_colour);
    c.text(x + 16, y, fast() ? "fast" : SPEEDS[speed_].name, fast() || speed_ != NORMAL_SPEED ? CYAN : LABEL_COLOUR);
    const std::string t = "t = " + format_fine_time(at);
    c.text(FRAME_WIDTH - 4 - int(t.size()) * 8, y, t, TEXT_COLOUR);
    y += LINE_PITCH + 2;

    // Set_Level output, 0 to 255.
    const auto level = board_->level.current();
    label("LEVEL");
    c.bar(VALUE_X, y, 256, int(level), LEVEL_COLOUR);
    std::snprintf(buf, sizeof buf, "%3u", level);
    c.text(VALUE_X + 264, y, buf, TEXT_COLOUR);
    y += LINE_PITCH + 2;

    // ADC channel 1 as the program reads it now.
    const auto reading = board_->adc.read(1, board_->clock.now());
    label("ADC 1");
    c.bar(VALUE_X, y, 256, int(reading / 16), CYAN);
    std::snprintf(buf, sizeof buf, "%4u", reading);
    x = c.text(VALUE_X + 264, y, buf, TEXT_COLOUR);
    c.text(x + 8, y, adc_from_scenario_ ? "scenario" : "wheel, up/down", DIM_COLOUR);
    y += LINE_PITCH + 2;

    // Keys and finger, as the board sees them.
    label("KEYS");
    for (int k = 0; k < Gpio::KEY_COUNT; ++k) {
        const bool down = board_->gpio.key_down(k);
        const int kx = VALUE_X + k * 20;
        c.fill(kx - 1, y - 1, 10, 10, down ? YELLOW : DIM_COLOUR);
        const char digit[2] = {char('1' + k), 0};
        c.text(kx, y, digit, down ? 0x0000 : TEXT_COLOUR);
    }
    c.text(VALUE_X + 96, y, "TOUCH", LABEL_COLOUR);
    const auto word = board_->touch.reading();
    if (word) {
        std::snprintf(buf, sizeof buf, "x %u, y %u", word & 0x3FF, word >> 10);
        c.text(VALUE_X + 144, y, buf, TEXT_COLOUR);
    } else {
        c.text(VALUE_X + 144, y, "none", DIM_COLOUR);
    }
    y += LINE_PITCH + 2;

    if (stopped_ || state_ == State::Paused) {
        // Where the program stands: the instruction at the PC and the registers.
        label("CPU");
        draw_cpu(y);
        y += int(CALL_LINES + TERM_LINES) * LINE_PITCH + 4;
    } else {
    // The last calls, the newest at the bottom.
    label("CALLS");
    if (last_calls_.empty())
        c.text(VALUE_X, y, "none yet", DIM_COLOUR);
    for (std::size_t i = 0; i < last_calls_.size(); ++i)
        c.text(VALUE_X, y + int(CALL_LINES - last_calls_.size() + i) * LINE_PITCH, last_calls_[i],
               i + 1 == last_calls_.size() ? TEXT_COLOUR : LABEL_COLOUR, COLUMNS);
    y += int(CALL_LINES) * LINE_PITCH + 2;

    label("TERM");
    const auto& term = board_->terminal.text();
    if (term.empty()) {
        c.text(VALUE_X, y, "nothing on the terminal channel", DIM_COLOUR, COLUMNS);
    } else {
        int ty = y;
        for (const auto& line : last_lines(term, TERM_LINES, COLUMNS)) {
            c.text(VALUE_X, ty, line, TEXT_COLOUR, COLUMNS);
            ty += LINE_PITCH;
        }
    }
    y += int(TERM_LINES) * LINE_PITCH + 2;
    }

    // The end of the run, a passing note, or the keys to use.
    if (!status_.empty()) {
        const std::size_t width = 58;
        c.text(LABEL_X, y, status_.substr(0, width), status_colour_);
        if (status_.size() > width)
            c.text(LABEL_X, y + LINE_PITCH, status_.substr(width, width), status_colour_);
    } else if (!note_.empty() && WallClock::now() < note_until_) {
        c.text(LABEL_X, y, note_, TEXT_COLOUR, 59);
    } else {
        c.text(LABEL_X, y, "mouse: touch  1-4: keys  space: pause  f: fast  +/-: speed", DIM_COLOUR);
        c.text(LABEL_X, y + LINE_PITCH, "r: restart  p: screenshot  h or ?: every key  Esc: quit", DIM_COLOUR);
    }
}

WindowLayout SdlWindow::current_layout(int& width, int& height) const
{
    width = height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    return fit_layout(width, height);
}

void SdlWindow::present(Micros at)
{
    if (!board_)
        return;
    compose(at);
    int width = 0, height = 0;
    const WindowLayout layout = current_layout(width, height);
    SDL_UpdateTexture(texture_, nullptr, frame_.data(), FRAME_WIDTH * int(sizeof(std::uint16_t)));
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect lcd_part{0, 0, SCREEN_WIDTH, SCREEN_HEIGHT}, panel_part{0, SCREEN_HEIGHT, PANEL_WIDTH, PANEL_HEIGHT};
    const SDL_Rect lcd = sdl_rect(layout.lcd), panel = sdl_rect(layout.panel);
    SDL_RenderCopy(renderer_, texture_, &lcd_part, &lcd);
    SDL_RenderCopy(renderer_, texture_, &panel_part, &panel);
    if (shot_wanted_) {
        // Read back before presenting: after it the buffer's content is undefined.
        shot_wanted_ = false;
        write_screenshot();
    }
    SDL_RenderPresent(renderer_);
    last_present_ = WallClock::now();
    if (width != output_width_ || height != output_height_) {
        // Said once the picture at the new size is out, for a script that captures it.
        output_width_ = width;
        output_height_ = height;
        char buf[128];
        std::snprintf(buf, sizeof buf, "layout %d x %d, scale %.3f, LCD at %d,%d %d x %d, panel %s", width, height,
                      layout.scale, layout.lcd.x, layout.lcd.y, layout.lcd.w, layout.lcd.h,
                      layout.beside ? "beside" : "below");
        report(buf);
    }
}

void SdlWindow::write_screenshot()
{
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    std::vector<std::uint16_t> pixels(std::size_t(w) * std::size_t(h));
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB565, pixels.data(), w * 2) != 0) {
        note_ = std::string("screenshot failed: ") + SDL_GetError();
        note_until_ = WallClock::now() + NOTE_TIME;
        return;
    }
    std::string path;
    do
        path = (options_.shots / (options_.name + "-shot-" + std::to_string(++shots_) + ".png")).string();
    while (std::filesystem::exists(path));
    std::string error;
    note_until_ = WallClock::now() + NOTE_TIME;
    if (write_png(path, pixels, w, h, error)) {
        // The panel has room for 59 characters: a long path shows its end.
        constexpr std::size_t room = 59 - 12;
        note_ = "screenshot: " + (path.size() > room ? "..." + path.substr(path.size() - room + 3) : path);
        std::fprintf(stderr, "boardsim: screenshot written to %s\n", path.c_str());
    } else {
        note_ = "screenshot failed: " + error;
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
    }
}

// --- end of a run --------------------------------------------------------

bool SdlWindow::finished(const RunResult& result, bool restart)
{
    state_ = State::Ended;
    switch (result.outcome) {
    case Outcome::Reset:
        status_ = restart ? "Reset: loading the image again" : "Reset: the program has ended. Close the window to quit.";
        status_colour_ = CYAN;
        break;
    case Outcome::TimeLimit:
        status_ = "Stopped: the time limit was reached. Close the window to quit.";
        status_colour_ = YELLOW;
        break;
    case Outcome::MainReturned:
        status_ = "Main returned. Close the window to quit.";
        status_colour_ = YELLOW;
        break;
    case Outcome::GuestFault:
        status_ = "FAULT: " + result.message;
        status_colour_ = RED;
        break;
    case Outcome::Watchdog:
        status_ = "Stopped: " + result.message;
        status_colour_ = RED;
        break;
    case Outcome::Stopped:
        status_ = "Stopped: " + result.message;
        status_colour_ = YELLOW;
        break;
    }
    SDL_SetWindowTitle(window_, ("boardsim: " + options_.name + " (" +
                                 (result.outcome == Outcome::Reset       ? "Reset"
                                  : result.outcome == Outcome::GuestFault ? "fault"
                                                                          : "stopped") +
                                 ")")
                                    .c_str());
    const Micros end = board_->clock.now();
    present(end);
    if (result.outcome == Outcome::Reset && restart) {
        std::this_thread::sleep_for(300ms);
        status_.clear();
        return true;
    }
    // Sounds started before the end play out; the screen stays as it was.
    anchor(end);
    while (!closed_ && !restart_asked_) {
        pump(end);
        feed_audio(virtual_at(WallClock::now()));
        if (WallClock::now() - last_present_ >= IDLE_FRAME_INTERVAL || shot_wanted_)
            present(end);
        std::this_thread::sleep_for(10ms);
    }
    status_.clear();
    return restart_asked_;
}

}  // namespace boardsim

// The module's entry point (see window.h).
extern "C" void boardsim_open_window(const boardsim::WindowOptions& options, std::string& error,
                                     std::unique_ptr<boardsim::Window>& window)
{
    window = boardsim::SdlWindow::open(options, error);
}
