// The live window: the board on the desktop, as an SDL2 client of the board
// library. It shows the LCD at an integer scale with a panel below it (the
// Set_Level output as a bar, the ADC input, the keys and the finger, the
// virtual time, the last services called and the terminal channel's text),
// paces the virtual clock to the wall clock, and turns the desktop's input
// into the board's:
//
//   mouse button and drag on the LCD   the finger on the touch panel (in LCD
//                                      pixels; dragged off the LCD, it lifts)
//   keys 1 to 4                        the board's keys 0 to 3
//   mouse wheel, up and down keys      the signal on ADC channel 1 (steps of
//                                      64; 512 with Shift), unless a scenario
//                                      drives that channel
//   space                              pause and go on
//   s (while paused)                   run one service call, then pause
//   p                                  write what the window shows as
//                                      NAME-shot-N.png in the working folder
//   Escape, or closing the window      end the run
//
// Input takes effect on the virtual clock at the moment that matches when
// it happened, through the board's scheduler, so a key edge that arrives
// during a Delay is taken as an interrupt at that moment, not at the end of
// the wait. Sound (buzzer and clips) goes to the default audio device when
// there is one; without one the run goes on silently.
//
// Pacing happens where the program waits and at every service call: a
// program faster than the board's real time is held back, a slower one is
// left to run at its own speed (the window does not try to catch up
// afterwards). The window only hears from the machine at those points, so a
// program looping without any service call freezes it until the machine's
// watchdog ends the run (10 s of such looping unless told otherwise).
//
// With BOARDSIM_WINDOW_REPORT=1 in the environment the window also says on
// standard error what it takes in, so that a script driving it can wait for
// the window instead of for the wall clock:
//
//   boardsim: window: run started at 0.000 s
//   boardsim: window: input 1: touch down (30, 30) at 0.512 s
//   boardsim: window: input 1 reached the program: Get_Touch at 0.600 s
//   boardsim: window: time 0.700 s
//
// An input line says when a touch or key change takes effect on the virtual
// clock (touch up, key 0 down, key 0 up, ... read alike); inputs count from
// 1 for the life of the window. "reached the program" names the first
// service call after that moment, so the board has the input and the
// program has run past it. A time line comes each 100 ms of virtual time: an
// input given from then on takes effect no earlier than that time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "machine.h"
#include "window_audio.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace boardsim {

struct WindowOptions {
    int scale = 2;
    std::string name;  // shown in the title and the panel; names screenshots
};

class Window : public MachineObserver {
public:
    // Opens the window, or returns nullptr with the reason in `error` (no
    // display, for instance).
    static std::unique_ptr<Window> open(const WindowOptions& options, std::string& error);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // A run starts on this board and machine; the window drives them until
    // the run ends. When a scenario drives ADC channel 1, the wheel leaves
    // it alone.
    void attach(Board& board, Machine& machine, bool adc_from_scenario);

    void service_called(const ServiceRecord& record) override;
    void waiting(Micros from, Micros until) override;

    // The user asked to end (Escape, closing the window, or a signal).
    bool closed() const { return closed_; }

    // The run has ended: the window says how and stays until it is closed.
    // With `restart`, a Reset instead returns at once so that the caller can
    // load the image again. Returns true when the caller should restart.
    bool finished(const RunResult& result, bool restart);

    // Pixel geometry, for the tests and the screenshots.
    static constexpr int PANEL_HEIGHT = 128;
    static constexpr int FRAME_WIDTH = 480;
    static constexpr int FRAME_HEIGHT = 272 + PANEL_HEIGHT;

private:
    using WallClock = std::chrono::steady_clock;
    enum class State { Running, Paused, Ended };

    explicit Window(const WindowOptions& options);

    // Events of the desktop; `at` is the virtual time they take effect.
    void pump(Micros at);
    void on_key(int sym, bool down, bool repeat);
    void touch_at(int window_x, int window_y);
    void schedule(Micros at, const std::string& what, std::function<void(Board&)> action);
    void report(const std::string& line) const;

    // Pacing: the wall-clock moment of a virtual time, and back.
    void anchor(Micros virtual_now);
    WallClock::time_point wall_of(Micros v) const;
    Micros virtual_at(WallClock::time_point t) const;
    void hold_paused(Micros at);

    void feed_audio(Micros until);
    void present(Micros at);
    void compose(Micros at);
    void draw_panel(Micros at);
    void write_screenshot();

    WindowOptions options_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::uint32_t audio_ = 0;  // SDL audio device, 0 for none

    Board* board_ = nullptr;
    Machine* machine_ = nullptr;
    State state_ = State::Running;
    bool stepping_ = false;
    bool closed_ = false;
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

    // The finger and the keys as the desktop holds them.
    bool button_down_ = false;
    bool touching_ = false;
    int touch_x_ = 0, touch_y_ = 0;
    bool keys_[4] = {};
    int adc_value_ = 2048;
    bool adc_from_scenario_ = false;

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

}  // namespace boardsim
