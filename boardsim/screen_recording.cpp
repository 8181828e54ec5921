#include "screen_recording.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "output_file.h"
#include "png_file.h"

namespace boardsim {

namespace {

constexpr std::size_t ROW_BYTES = std::size_t(SCREEN_WIDTH) * 2;
// Rows compared at once, before each row of a band that differs: on a
// screen that did not change this costs one compare a band, not one a row.
constexpr std::size_t BAND_ROWS = 16;

static_assert(ROW_BYTES % 8 == 0);

std::uint64_t word_at(const std::uint8_t* row, std::size_t i)
{
    std::uint64_t w;
    std::memcpy(&w, row + i, sizeof w);
    return w;
}

std::uint16_t at(const std::vector<std::uint8_t>& screen, int x, int y)
{
    const std::size_t i = std::size_t(y) * ROW_BYTES + std::size_t(x) * 2;
    return std::uint16_t(screen[i] | screen[i + 1] << 8);
}

// The rectangle of `screen` as PNG rows (filter byte 0, then RGB), deflated.
std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& screen, int x0, int y0, int w, int h)
{
    std::vector<std::uint8_t> raw(std::size_t(h) * (1 + std::size_t(w) * 3));
    std::uint8_t* next = raw.data();
    for (int y = y0; y < y0 + h; ++y) {
        *next++ = 0;
        for (int x = x0; x < x0 + w; ++x, next += 3)
            rgb565_to_rgb888(at(screen, x, y), next);
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 6);
    out.resize(size);
    return out;
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(std::uint8_t(x >> s));
}

void put16(std::vector<std::uint8_t>& v, std::uint16_t x)
{
    v.push_back(std::uint8_t(x >> 8));
    v.push_back(std::uint8_t(x));
}

void chunk(OutputFile& out, const char type[5], const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    std::vector<std::uint8_t> head;
    put32(head, std::uint32_t(data.size()));
    std::vector<std::uint8_t> tail;
    put32(tail, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
    out.write(head);
    out.write(body);
    out.write(tail);
}

// A frame's display time as the fraction num/den seconds that fcTL holds,
// in the finest unit that fits 16 bits.
std::pair<std::uint16_t, std::uint16_t> delay_fraction(Micros shown)
{
    const Micros ms = (shown + 500) / 1000;
    for (Micros den : {1000, 100, 10, 1}) {
        const Micros num = (ms * den + 500) / 1000;
        if (num <= 0xFFFF)
            return {std::uint16_t(num), std::uint16_t(den)};
    }
    return {0xFFFF, 1};
}

}  // namespace

ScreenRecorder::ScreenRecorder(const Lcd& lcd, Micros now) : lcd_(lcd)
{
    const auto bytes = lcd_.visible_bytes();
    pending_.assign(bytes.begin(), bytes.end());
    pending_start_ = now;
    has_pending_ = true;
}

Micros ScreenRecorder::gap() const
{
    const std::size_t doublings = std::min<std::size_t>(frames_.size() / FRAMES_PER_GAP_DOUBLING, 20);
    return FRAME_GAP << doublings;
}

void ScreenRecorder::waiting(Micros from, Micros)
{
    capture(from);
}

void ScreenRecorder::capture(Micros when)
{
    // Past the limit no frame is committed any more: the capture stays as it is.
    if (reached_)
        return;
    const auto now = lcd_.visible_bytes();
    // Most waits change a few rows or none: the screen is compared a band
    // of rows at a time, and only in a band that differs row by row, so
    // that only the rows that changed are copied.
    std::array<bool, SCREEN_HEIGHT> differs{};
    bool any = false;
    for (std::size_t band = 0; band < SCREEN_HEIGHT; band += BAND_ROWS) {
        const std::size_t rows = std::min<std::size_t>(BAND_ROWS, SCREEN_HEIGHT - band);
        if (std::memcmp(&pending_[band * ROW_BYTES], &now[band * ROW_BYTES], rows * ROW_BYTES) == 0)
            continue;
        any = true;
        for (std::size_t y = band; y < band + rows; ++y)
            differs[y] = std::memcmp(&pending_[y * ROW_BYTES], &now[y * ROW_BYTES], ROW_BYTES) != 0;
    }
    if (!any)
        return;
    // The starting screen merges like any other frame: players show frames
    // of a few milliseconds far longer than that (often 100 ms).
    if (!has_pending_ || when - pending_start_ >= gap()) {
        if (has_pending_)
            commit();
        pending_start_ = when;
        has_pending_ = true;
    }
    for (std::size_t y = 0; y < SCREEN_HEIGHT; ++y)
        if (differs[y]) {
            const std::size_t row = y * ROW_BYTES;
            std::memcpy(&pending_[row], &now[row], ROW_BYTES);
            changed_[y] = true;
        }
}

void ScreenRecorder::commit()
{
    has_pending_ = false;
    if (frames_.empty()) {
        frames_.push_back({pending_start_, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT,
                           encode(pending_, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT)});
        frame_bytes_ += frames_.back().data.size();
        shown_ = pending_;
        changed_.fill(false);
        return;
    }
    // Only rows written since the last frame can differ from what is shown;
    // in each, the first and last pixels that differ bound the rectangle.
    int left = SCREEN_WIDTH, right = -1, top = SCREEN_HEIGHT, bottom = -1;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        if (!changed_[std::size_t(y)])
            continue;
        const std::uint8_t* shown = &shown_[std::size_t(y) * ROW_BYTES];
        const std::uint8_t* pending = &pending_[std::size_t(y) * ROW_BYTES];
        if (std::memcmp(shown, pending, ROW_BYTES) == 0)
            continue;
        // Eight bytes at a time up to the word that differs, then its bytes.
        std::size_t first = 0;
        while (word_at(shown, first) == word_at(pending, first))
            first += 8;
        while (shown[first] == pending[first])
            ++first;
        std::size_t last = ROW_BYTES - 8;
        while (word_at(shown, last) == word_at(pending, last))
            last -= 8;
        last += 7;
        while (shown[last] == pending[last])
            --last;
        top = std::min(top, y);
        bottom = y;
        left = std::min(left, int(first / 2));
        right = std::max(right, int(last / 2));
    }
    // A picture that went back to what was shown adds no frame: the one
    // before simply stays longer.
    if (bottom < 0) {
        changed_.fill(false);
        return;
    }
    const int w = right - left + 1, h = bottom - top + 1;
    auto data = encode(pending_, left, top, w, h);
    // Past the limit the capture stays on its last frame that fitted.
    if (frame_bytes_ + data.size() > limit_) {
        reached_ = true;
        return;
    }
    frame_bytes_ += data.size();
    frames_.push_back({pending_start_, left, top, w, h, std::move(data)});
    // The rows outside the rectangle are the same in both already.
    const std::size_t from = std::size_t(top) * ROW_BYTES;
    std::memcpy(&shown_[from], &pending_[from], std::size_t(h) * ROW_BYTES);
    changed_.fill(false);
}

bool ScreenRecorder::write(const std::string& path, Micros end, std::string& error)
{
    capture(end);
    if (has_pending_)
        commit();

    auto file = OutputFile::create(path, error);
    if (!file)
        return false;
    OutputFile& out = *file;
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.write(signature);

    std::vector<std::uint8_t> ihdr;
    put32(ihdr, SCREEN_WIDTH);
    put32(ihdr, SCREEN_HEIGHT);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no interlace
    chunk(out, "IHDR", ihdr);

    std::vector<std::uint8_t> actl;
    put32(actl, std::uint32_t(frames_.size()));
    put32(actl, 1);  // play once, stay on the final screen
    chunk(out, "acTL", actl);

    std::uint32_t seq = 0;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const Frame& f = frames_[i];
        const Micros next = i + 1 < frames_.size() ? frames_[i + 1].start : std::max(end, f.start);
        const auto [num, den] = delay_fraction(next - f.start);
        std::vector<std::uint8_t> fctl;
        put32(fctl, seq++);
        put32(fctl, std::uint32_t(f.width));
        put32(fctl, std::uint32_t(f.height));
        put32(fctl, std::uint32_t(f.x));
        put32(fctl, std::uint32_t(f.y));
        put16(fctl, num);
        put16(fctl, den);
        fctl.push_back(0);  // dispose: leave the frame as drawn
        fctl.push_back(0);  // blend: replace the rectangle
        chunk(out, "fcTL", fctl);
        if (i == 0) {
            chunk(out, "IDAT", f.data);
        } else {
            std::vector<std::uint8_t> fdat;
            put32(fdat, seq++);
            fdat.insert(fdat.end(), f.data.begin(), f.data.end());
            chunk(out, "fdAT", fdat);
        }
    }
    chunk(out, "IEND", {});
    return out.commit(error);
}

}  // namespace boardsim
