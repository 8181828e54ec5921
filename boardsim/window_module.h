// The live window's module (boardsim_window.so, beside the executable),
// loaded only when a run wants a window: SDL2 comes with it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "window.h"

namespace boardsim {

class WindowModule {
public:
    // The module beside this executable, or nothing with the reason in `error`.
    static std::optional<WindowModule> load(std::string& error);
    ~WindowModule();
    WindowModule(WindowModule&& other) noexcept;
    WindowModule& operator=(WindowModule&&) = delete;
    WindowModule(const WindowModule&) = delete;
    WindowModule& operator=(const WindowModule&) = delete;

    // A window, or nullptr with the reason in `error`. The module must
    // outlive it.
    std::unique_ptr<Window> open(const WindowOptions& options, std::string& error) const;

private:
    WindowModule(void* handle, OpenWindow* open) : handle_(handle), open_(open) {}
    void* handle_;
    OpenWindow* open_;
};

}  // namespace boardsim
