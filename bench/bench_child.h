// Shared by the benchmarks that time a whole process: a child run with its
// standard output and error sent to files, and the CPU time it took (user
// and system, all its threads), which a busy machine does not inflate as
// it does the wall clock.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct ChildRun {
    bool ok = false;  // started, and exited with status 0
    double cpu_s = 0;
};

// Runs `args` (args[0] the program's path) with standard output to
// `out_path` and standard error to `err_path`, and waits for it.
inline ChildRun run_child(std::vector<std::string> args, const std::string& out_path, const std::string& err_path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

}  // namespace bench
