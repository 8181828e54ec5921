// The terminal channel: Term_Print_String appends its text here, and hands
// it at once to the sink when one is set (the command line sends it to the
// host's standard output as it comes). The channel keeps at most its limit
// of bytes: what comes after is dropped, for the text and the sink alike,
// and reached() says so.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace boardsim {

class Terminal {
public:
    using Sink = std::function<void(std::string_view)>;

    void print(std::string_view text)
    {
        if (text.size() > limit_ - text_.size()) {
            text = text.substr(0, limit_ - text_.size());
            reached_ = true;
        }
        if (text.empty())
            return;
        text_.append(text);
        if (sink_)
            sink_(text);
    }
    const std::string& text() const { return text_; }
    void set_sink(Sink sink) { sink_ = std::move(sink); }
    // Forgets the text so far; the sink stays.
    void clear()
    {
        text_.clear();
        reached_ = false;
    }
    void set_limit(std::uint64_t bytes) { limit_ = std::min<std::uint64_t>(bytes, text_.max_size()); }
    std::uint64_t limit() const { return limit_; }
    bool reached() const { return reached_; }

private:
    std::string text_;
    Sink sink_;
    std::uint64_t limit_ = UINT64_MAX;
    bool reached_ = false;
};

// Guest text as it is shown on a terminal of the host's: control bytes
// other than newline and tab (escape sequences among them) as \xHH, so
// that a program cannot move the cursor, retitle the window or answer for
// the user. Bytes from 0x80 up pass, so UTF-8 text stays readable.
inline std::string escape_controls(std::string_view text)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace boardsim
