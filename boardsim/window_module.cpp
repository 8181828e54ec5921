#include "window_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace boardsim {

std::optional<WindowModule> WindowModule::load(std::string& error)
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        error = "cannot find the window's module: " + ec.message();
        return std::nullopt;
    }
    const auto path = exe.parent_path() / "boardsim_window.so";
    // Never unloaded: unloading SDL2 would unload the X libraries, and the
    // blocks that Xlib keeps for the life of the process would then look to
    // the leak checker like leaks of an unknown module.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load the window's module: " + std::string(why ? why : path.string());
        return std::nullopt;
    }
    auto* open = reinterpret_cast<OpenWindow*>(dlsym(handle, OPEN_WINDOW));
    if (!open) {
        error = "the window's module " + path.string() + " has no " + OPEN_WINDOW;
        dlclose(handle);
        return std::nullopt;
    }
    return WindowModule(handle, open);
}

WindowModule::WindowModule(WindowModule&& other) noexcept : handle_(other.handle_), open_(other.open_)
{
    other.handle_ = nullptr;
}

WindowModule::~WindowModule()
{
    if (handle_)
        dlclose(handle_);
}

std::unique_ptr<Window> WindowModule::open(const WindowOptions& options, std::string& error) const
{
    std::unique_ptr<Window> window;
    open_(options, error, window);
    return window;
}

}  // namespace boardsim
