// The animated capture of the screen (--record FILE.png), written as an
// animated PNG (APNG: the acTL, fcTL and fdAT chunks beside a plain PNG's).
//
// Frames: the screen at the start of the run, then the screen each time the
// program begins to wait (Delay, Delay_Short) with a picture different from
// the last frame, and the screen at the end of the run. Each frame is shown
// for the virtual time until the next one. A frame that would begin less
// than the frame gap after the one before replaces that frame's picture
// instead (the starting screen's too), so no two frames are closer than the
// gap (20 ms, doubled after every 2500 frames so that a long run stays a
// few megabytes). Each frame
// after the first stores only the rectangle that changed. The animation
// plays once and stays on its last frame, the final screen.
//
// Looking at the screen at a wait compares it with the latest picture and
// copies only the rows that changed; a frame then looks only at those rows,
// and costs the encoding of its rectangle.
//
// Everything is virtual time, so the same run gives the same file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lcd.h"
#include "machine.h"

namespace boardsim {

inline constexpr Micros FRAME_GAP = 20'000;
inline constexpr std::size_t FRAMES_PER_GAP_DOUBLING = 2500;

class ScreenRecorder : public MachineObserver {
public:
    // Takes the first frame: the screen as it is now, at time `now`.
    ScreenRecorder(const Lcd& lcd, Micros now);

    void waiting(Micros from, Micros until) override;
    // Looks at the screen at time `at`.
    void capture(Micros at);
    // Takes the final screen at `end` and writes the file.
    bool write(const std::string& path, Micros end, std::string& error);
    // The frames' pictures take at most this many bytes (the first frame
    // always has its place): a frame past it is left out, and so is every
    // later one, so the capture stays on the last frame that fitted.
    void set_limit(std::uint64_t bytes) { limit_ = bytes; }
    bool reached() const { return reached_; }

    struct Frame {
        Micros start;
        int x, y, width, height;          // the rectangle this frame stores
        std::vector<std::uint8_t> data;   // zlib stream of its filtered RGB rows
    };
    // The frames committed so far (the newest picture is still pending).
    const std::vector<Frame>& frames() const { return frames_; }

private:
    using Screen = std::vector<std::uint8_t>;  // the visible frame-buffer bytes
    void commit();
    Micros gap() const;

    const Lcd& lcd_;
    std::vector<Frame> frames_;
    Screen shown_;  // the picture after the committed frames
    Micros pending_start_ = 0;
    // The latest picture: the pending frame's, or the one shown when no
    // frame is pending (until the limit is reached).
    Screen pending_;
    bool has_pending_ = false;
    // The rows of pending_ written since the last frame: every other row
    // is the same as in shown_.
    std::array<bool, SCREEN_HEIGHT> changed_{};
    std::uint64_t frame_bytes_ = 0;
    std::uint64_t limit_ = UINT64_MAX;
    bool reached_ = false;
};

}  // namespace boardsim
