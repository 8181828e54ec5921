// SIGINT and SIGTERM as stop requests of the machine that runs.
//
// No handler and no global flag: the signals are blocked in every thread
// and a thread of this class takes them with sigwait, which makes them
// plain events to act on with locks and all. So the object must be made
// first in main, before any other thread starts (the window's audio
// thread, the machine's watchdog), since threads inherit the mask of the
// thread that starts them.
//
// The first signal asks the attached machine to stop ("interrupted by
// SIGINT"), or the next machine attached when none is (between two runs of
// the window's restart loop). A second signal ends the process at once,
// for the user who does not want to wait for the outputs to be written.
#pragma once

#include <signal.h>

#include <mutex>
#include <string>
#include <thread>

#include "machine.h"

namespace boardsim {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // While it lives, the signals stop this machine. Make it after the
    // machine, so that it goes first.
    class Attachment {
    public:
        Attachment(StopSignals& signals, Machine& machine);
        ~Attachment();
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;

    private:
        StopSignals& signals_;
    };

    // The first signal taken, or 0.
    int received() const;
    // The exit status for a run a signal ended: 128 + its number.
    static int exit_status(int signal) { return 128 + signal; }
    static std::string name(int signal);

private:
    void take_signals();

    sigset_t set_{};
    mutable std::mutex mutex_;
    Machine* machine_ = nullptr;  // guarded by mutex_
    int received_ = 0;            // guarded by mutex_
    bool closing_ = false;        // guarded by mutex_
    std::thread thread_;
};

}  // namespace boardsim
