/*
 * Turns SIGINT and SIGTERM into calls of request_stop, made by a thread that waits in sigwait. The
 * constructor blocks both signals and then starts that thread, an Attachment names the machine to
 * stop, and the destructor wakes and joins the thread. The machine pointer, the first signal and
 * the closing flag pass between threads under one mutex.
 */
#include "stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace boardsim {

StopSignals::StopSignals()
{
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &set_, nullptr) != 0)
        throw std::runtime_error("cannot block SIGINT and SIGTERM");
    thread_ = std::thread([this] { take_signals(); });
}

StopSignals::~StopSignals()
{
    {
        // Set before the signal below is sent, or the thread would take that SIGTERM for a user's.
        // The lock ends before the join, since the thread needs the mutex to see the flag.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    // Wakes the thread's sigwait with a signal meant for it alone.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void StopSignals::take_signals()
{
    for (;;) {
        int signal = 0;
        if (sigwait(&set_, &signal) != 0)
            continue;
        std::lock_guard lock(mutex_);
        if (closing_)
            return;
        if (received_) {
            const std::string text = "boardsim: " + name(signal) + " again: ending without writing the outputs\n";
            [[maybe_unused]] const auto n = write(STDERR_FILENO, text.data(), text.size());
            std::_Exit(exit_status(signal));
        }
        received_ = signal;
        // Called with the mutex held, so an Attachment cannot detach its machine in the middle of
        // the request.
        if (machine_)
            machine_->request_stop("interrupted by " + name(signal));
    }
}

int StopSignals::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::string StopSignals::name(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
    }
}

StopSignals::Attachment::Attachment(StopSignals& signals, Machine& machine) : signals_(signals)
{
    std::lock_guard lock(signals_.mutex_);
    signals_.machine_ = &machine;
    if (signals_.received_)
        machine.request_stop("interrupted by " + name(signals_.received_));
}

StopSignals::Attachment::~Attachment()
{
    std::lock_guard lock(signals_.mutex_);
    signals_.machine_ = nullptr;
}

}  // namespace boardsim
