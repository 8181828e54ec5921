// The terminal channel: Term_Print_String appends its text here, and hands
// it at once to the sink when one is set (the command line sends it to the
// host's standard output as it comes).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace boardsim {

class Terminal {
public:
    using Sink = std::function<void(std::string_view)>;

    void print(std::string_view text)
    {
        text_.append(text);
        if (sink_)
            sink_(text);
    }
    const std::string& text() const { return text_; }
    void set_sink(Sink sink) { sink_ = std::move(sink); }
    // Forgets the text so far; the sink stays.
    void clear() { text_.clear(); }

private:
    std::string text_;
    Sink sink_;
};

}  // namespace boardsim
