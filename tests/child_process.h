// boardsim as a child process of a test: its standard output and error in
// files of the test's folder, SIGINT and SIGTERM as a terminal delivers
// them, and an end waited for within a generous bound, so that a run that
// should end and does not is killed and fails its test instead of hanging
// it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for any run of the tests on a loaded machine under the
// sanitizers; a run still going then has hung.
constexpr std::chrono::seconds PATIENCE = 120s;

// The status of a run that a signal killed: this plus the signal's number,
// told apart from every exit status.
constexpr int KILLED_BY = 1000;
// The status of a run that did not end within its bound (and was killed).
constexpr int TIMED_OUT = -1;

inline std::string read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls `done` every 10 ms; false when it is still not done after `limit`.
inline bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A folder of a test's own, empty at first and removed with it; named by
// the process too, since the plain and the sanitizer suites run at once.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : path_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid())))
    {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    operator const fs::path&() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    std::string string() const { return path_.string(); }

private:
    fs::path path_;
};

struct ChildOptions {
    std::vector<std::string> prefix;        // a command that runs boardsim (strace ...)
    std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    int stdout_fd = -1;                     // standard output; else stdout.txt in the folder
};

class Boardsim {
public:
    Boardsim(const std::vector<std::string>& args, const fs::path& dir, const ChildOptions& options = {})
        : out_(dir / "stdout.txt"), err_(dir / "stderr.txt"), own_stdout_(options.stdout_fd < 0)
    {
        std::vector<std::string> text = options.prefix;
        text.push_back(BOARDSIM_EXE);
        text.insert(text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Only async-signal-safe calls between fork and exec.
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        const int o = own_stdout_ ? ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : options.stdout_fd;
        const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            ::_exit(127);
        // The signals as a terminal would deliver them, whatever the test
        // runner left ignored or blocked.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.file_size_limit) {
            ::signal(SIGXFSZ, SIG_IGN);  // so that a write past the limit fails instead
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ~Boardsim()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Boardsim(const Boardsim&) = delete;
    Boardsim& operator=(const Boardsim&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int sig) const
    {
        if (pid_ > 0 && !status_)
            ::kill(pid_, sig);
    }

    // The status once the process has ended (its exit status, or KILLED_BY
    // plus the signal), TIMED_OUT when it has not ended within `limit`:
    // it is killed then.
    int wait(std::chrono::milliseconds limit = PATIENCE)
    {
        if (status_)
            return *status_;
        if (pid_ <= 0)
            return TIMED_OUT;
        int raw = 0;
        if (!poll_until([&] { return ::waitpid(pid_, &raw, WNOHANG) == pid_; }, limit)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status_ = TIMED_OUT;
        } else {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : KILLED_BY + WTERMSIG(raw);
        }
        return *status_;
    }

    // What it has written so far; no standard output when it went elsewhere.
    std::string out() const { return own_stdout_ ? read_text(out_) : ""; }
    std::string err() const { return read_text(err_); }

private:
    fs::path out_, err_;
    bool own_stdout_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct Ended {
    int status = TIMED_OUT;  // as Boardsim::wait gives it
    std::string out, err;
};

// Runs boardsim with `args` to its end.
inline Ended run_boardsim(const std::vector<std::string>& args, const fs::path& dir, const ChildOptions& options = {})
{
    Boardsim b(args, dir, options);
    Ended e;
    e.status = b.wait();
    e.out = b.out();
    e.err = b.err();
    return e;
}

}  // namespace harness
