// The terminal channel: Term_Print_String appends its text here, and the
// board passes it on to the host's terminal output.
#pragma once

#include <string>
#include <string_view>

namespace boardsim {

class Terminal {
public:
    void print(std::string_view text) { text_.append(text); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace boardsim
