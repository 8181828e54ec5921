// The live window: the board on the desktop, as an SDL2 client of the board
// library. It shows the LCD with a panel below or beside it (the Set_Level
// output as a bar, the ADC input, the keys and the finger, the speed, the
// virtual time to 0.1 ms, the last services called and the terminal
// channel's text), paces the virtual clock to the wall clock, and turns the
// desktop's input into the board's:
//
//   mouse button and drag on the LCD   the finger on the touch panel (in LCD
//                                      pixels; dragged off the LCD, it lifts)
//   keys 1 to 4                        the board's keys 0 to 3
//   mouse wheel, up and down keys      the signal on ADC channel 1 (steps of
//                                      64; 512 with Shift), unless a scenario
//                                      drives that channel
//   space                              pause and go on
//   s (while paused)                   run one service call, then pause
//   i (while paused)                   run one instruction, then pause
//   f                                  fast-forward while held: the board
//                                      runs as fast as it can, silently
//   Shift+f                            fast-forward on, and off again
//   + (or =) and -                     the speed: 1/2x, 1x, 2x, 4x of real
//                                      time
//   r                                  restart: load the image again
//   p                                  write what the window shows as
//                                      NAME-shot-N.png in the shots folder
//                                      (--shots, else the working folder)
//   e                                  with --save-scenario FILE: save the
//                                      screen as an expected one (an `expect
//                                      screen` line and its PNG beside FILE)
//   h or ?                             the help: every key; again (or Esc)
//                                      hides it
//   Escape, or closing the window      end the run
//
// The window opens at the largest integer scale at which it fits the
// display (less room for a title bar), or at --scale. It can be resized:
// window_layout.h says where the LCD and the panel go, and the mouse is
// mapped through the same layout, in drawing pixels (which a high-DPI
// display makes more than the window's points).
//
// Input takes effect on the virtual clock at the moment that matches when
// it happened, through the board's scheduler, so a key edge that arrives
// during a Delay is taken as an interrupt at that moment, not at the end of
// the wait. Every input is a scenario event (input_events.h), applied as a
// scenario's are, and takes effect at least 1 us after the board's clock
// stands: the board has already run up to its present time, and a replay
// of the saved session (session_recorder.h) must see the input at the same
// point of the run. Closing the window ends the run as a time limit at the
// clock's present time would, so that the replay ends there too. Sound
// (buzzer and clips) goes to the default audio device when there is one;
// without one the run goes on silently. It follows the speed, resampled
// (window_audio.h), and is muted while fast-forwarding.
//
// Pacing happens where the program waits and at every service call: a
// program faster than the board's real time (times the speed) is held
// back, a slower one is left to run at its own speed (the window does not
// try to catch up afterwards). The window only hears from the machine at
// those points, so a program looping without any service call freezes it
// until the machine's watchdog ends the run (10 s of such looping unless
// told otherwise).
//
// The SDL2 side lives in a module of its own, boardsim_window.so beside the
// executable (window_module.h loads it), so that a run without a window
// does not load SDL2 and the forty-odd libraries that it brings.
//
// With BOARDSIM_WINDOW_REPORT=1 in the environment the window also says on
// standard error what it takes in, so that a script driving it can wait for
// the window instead of for the wall clock:
//
//   boardsim: window: run started at 0.000 s
//   boardsim: window: layout 480 x 400, scale 1.000, LCD at 0,0 480 x 272, panel below
//   boardsim: window: input 1: touch down (30, 30) at 0.512 s
//   boardsim: window: input 1 reached the program: Get_Touch at 0.600 s
//   boardsim: window: time 0.700 s
//   boardsim: window: speed 2x
//   boardsim: window: fast-forward on
//   boardsim: window: rate 37.15 over 0.50 s
//   boardsim: window: help shown
//   boardsim: window: restart asked
//   boardsim: window: expect screen talkgrid-1.png at 0.700 s
//
//   boardsim: window: stopped at 0.700 s, PC 0x200000b8: bl #0x200001d0
//
// An input line says when a touch or key change takes effect on the virtual
// clock (touch up, key 0 down, key 0 up, ADC 1 to 2112, ... read alike);
// inputs count from 1 for the life of the window. "reached the program" names the first
// service call after that moment, so the board has the input and the
// program has run past it. An expect line says that the key e saved the
// screen at that time (--save-scenario). A time line comes each 100 ms of virtual time: an
// input given from then on takes effect no earlier than that time. A stopped
// line comes each time the run stands still (a pause, each step while
// paused), with the instruction that runs next.
//
// A layout line comes after the first picture drawn at a new size of the
// window (in drawing pixels), with where the LCD lies in it. A speed line
// (1/2x, 1x, 2x, 4x) and a fast-forward line (on, off) come with each
// change. A rate line comes every half second of wall time while the run
// goes on: the virtual seconds that passed per wall second over that time
// (counted afresh after each change of speed, fast-forward or pause). The
// help line says when the help is shown and hidden (help hidden); the
// restart line comes when r is pressed, before the run ends and a new one
// starts.
#pragma once

#include <memory>
#include <string>

#include <filesystem>

#include "board.h"
#include "machine.h"
#include "window_layout.h"

namespace boardsim {

class SessionRecorder;

struct WindowOptions {
    int scale = 0;  // window pixels per LCD pixel at first; 0: the largest that fits the display
    std::string name;  // shown in the title and the panel; names screenshots
    std::filesystem::path shots;  // the folder for screenshots; empty: the working folder
};

class Window : public MachineObserver {
public:
    // A run starts on this board and machine; the window drives them until
    // the run ends. When a scenario drives ADC channel 1, the wheel leaves
    // it alone. With `session`, every input is recorded there as it takes
    // effect, and the key e saves expected screens into it.
    virtual void attach(Board& board, Machine& machine, bool adc_from_scenario, SessionRecorder* session) = 0;

    // The user asked to end (Escape, closing the window, or a signal).
    virtual bool closed() const = 0;
    // The user asked to load the image again (r): the machine was asked to
    // stop, and the caller should start the run anew.
    virtual bool restart_asked() const = 0;

    // What the user asked for while the run stands still.
    enum class Command { Wait, Resume, StepInstruction, StepServiceCall };
    // Between the machine's steps, while the run stands still (paused in
    // the window, or stopped by a debugger): shows the board as it stands,
    // with the registers and the instruction at the PC, and takes the
    // desktop's input. Called again and again, each call a few ms; says
    // what the user asked for. With `debugger`, a debugger drives the run
    // and the window only shows it.
    virtual Command idle(bool debugger) = 0;

    // The run has ended: the window says how and stays until it is closed
    // or restarted (r). With `restart`, a Reset instead returns at once so
    // that the caller can load the image again. Returns true when the caller
    // should restart.
    virtual bool finished(const RunResult& result, bool restart) = 0;

    // The window's picture at scale 1 with the panel below the LCD: its
    // size at an integer --scale is these times the scale.
    static constexpr int PANEL_HEIGHT = boardsim::PANEL_HEIGHT;
    static constexpr int FRAME_WIDTH = BELOW_WIDTH;
    static constexpr int FRAME_HEIGHT = BELOW_HEIGHT;
};

// The module's entry point, looked up by this name: opens the window into
// `window`, or leaves it empty with the reason in `error` (no display, for
// instance).
inline constexpr const char* OPEN_WINDOW = "boardsim_open_window";
using OpenWindow = void(const WindowOptions& options, std::string& error, std::unique_ptr<Window>& window);

}  // namespace boardsim
