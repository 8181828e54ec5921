// Other programs as children of a test or a benchmark: a program (boardsim,
// gdb, qemu-arm) with its standard output and error in files, SIGINT and
// SIGTERM as a terminal delivers them, and an end waited for within a
// bound, so that a run that should end and does not is killed and fails
// its test instead of hanging it; and a shell command with its output.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

// Polls `done` every 10 ms; false when it is still not done after `limit`.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

struct ChildOptions {
    std::vector<std::string> prefix;        // a command that runs the program (strace ...)
    std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    int stdout_fd = -1;                     // standard output; else the output file
};

class Child {
public:
    // Runs `argv` (argv[0] a path, or a name looked up on PATH) with no
    // input, standard output to `out` and standard error to `err`, or both
    // to `out` when `err` is empty.
    Child(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
          const ChildOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig) const;

    // The status once the process has ended (its exit status, or KILLED_BY
    // plus the signal), TIMED_OUT when it has not ended within `limit`:
    // it is killed then.
    int wait(std::chrono::milliseconds limit = PATIENCE);
    // The CPU time (user and system, all its threads) of the ended process,
    // which a busy machine does not inflate as it does the wall clock.
    double cpu_seconds() const { return cpu_s_; }

    // What it has written so far; no standard output when it went elsewhere.
    std::string out() const;
    std::string err() const;

private:
    fs::path out_, err_;
    bool own_stdout_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    double cpu_s_ = 0;
};

// boardsim with `args`, its output in stdout.txt and stderr.txt of `dir`.
class Boardsim : public Child {
public:
    Boardsim(const std::vector<std::string>& args, const fs::path& dir, const ChildOptions& options = {});
};

struct Ended {
    int status = TIMED_OUT;  // as Child::wait gives it
    std::string out, err;
};

// Runs boardsim with `args` to its end.
Ended run_boardsim(const std::vector<std::string>& args, const fs::path& dir, const ChildOptions& options = {});

struct Command {
    int status = -1;  // exit status, or -1 when it did not start or exit normally
    std::string output;  // its standard output (add 2>&1 for the errors too)
};

// Runs a shell command to its end.
Command run_command(const std::string& command);

// The program of that name on PATH, if any.
std::optional<fs::path> find_on_path(const std::string& name);

// `p` in single quotes, for a shell command.
std::string quoted(const fs::path& p);

}  // namespace harness
