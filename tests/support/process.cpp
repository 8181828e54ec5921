#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <memory>
#include <thread>

#include "tests/support/files.h"

namespace harness {

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

namespace {

// Whether the child ends within `limit`, woken the moment it does (a
// benchmark times whole runs on the wall clock); it is left to be reaped.
bool ended_within(pid_t pid, std::chrono::milliseconds limit)
{
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {  // a kernel without pidfd_open: polled
        siginfo_t info{};
        const auto ended = [&] {
            return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        };
        return poll_until(ended, limit);
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        ready = ::poll(&p, 1, int(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return ready > 0;
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
             const ChildOptions& options)
    : out_(out), err_(err.empty() ? out : err), own_stdout_(options.stdout_fd < 0)
{
    std::vector<std::string> text = options.prefix;
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool merged = err.empty() && own_stdout_;
    // Only async-signal-safe calls between fork and exec.
    pid_ = ::fork();
    if (pid_ != 0)
        return;
    const int i = ::open("/dev/null", O_RDONLY);
    const int o = own_stdout_ ? ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : options.stdout_fd;
    const int e = merged ? o : ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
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

Child::~Child()
{
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void Child::signal(int sig) const
{
    if (pid_ > 0 && !status_)
        ::kill(pid_, sig);
}

int Child::wait(std::chrono::milliseconds limit)
{
    if (status_)
        return *status_;
    if (pid_ <= 0)
        return TIMED_OUT;
    int raw = 0;
    rusage usage{};
    if (!ended_within(pid_, limit) || ::wait4(pid_, &raw, 0, &usage) != pid_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        status_ = TIMED_OUT;
        return *status_;
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : KILLED_BY + WTERMSIG(raw);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    cpu_s_ = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return *status_;
}

std::string Child::out() const
{
    return own_stdout_ ? read_text(out_) : "";
}

std::string Child::err() const
{
    return read_text(err_);
}

Boardsim::Boardsim(const std::vector<std::string>& args, const fs::path& dir, const ChildOptions& options)
    : Child([&] {
          std::vector<std::string> argv{BOARDSIM_EXE};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }(),
            dir / "stdout.txt", dir / "stderr.txt", options)
{
}

Ended run_boardsim(const std::vector<std::string>& args, const fs::path& dir, const ChildOptions& options)
{
    Boardsim b(args, dir, options);
    Ended e;
    e.status = b.wait();
    e.out = b.out();
    e.err = b.err();
    return e;
}

Command run_command(const std::string& command)
{
    Command c;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return c;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;)
        c.output.append(buf, n);
    const int status = ::pclose(pipe.release());
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

std::optional<fs::path> find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (true) {
        const auto end = dirs.find(':');
        const fs::path candidate = fs::path(dirs.substr(0, end)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos)
            return std::nullopt;
        dirs.remove_prefix(end + 1);
    }
}

std::string quoted(const fs::path& p)
{
    std::string out = "'";
    for (char ch : p.string())
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

}  // namespace harness
