// Keeps kivctl within --timeout although a library call cannot be cancelled:
// the command runs on a worker thread, and the calling thread waits for it
// against a deadline that the command arms before the steps that may block.
//
// When an armed deadline passes, the supervisor either ends the process
// (flushes the standard streams, prints what was being waited for and exits
// with status 3, leaving the library call running on its thread) or, for
// commands that keep going on their own (watch), prints a notice once and
// goes on waiting. A stop request (SIGINT/SIGTERM) while an overdue step is
// still running ends the process at once with the command's stop status.
//
// Thread-safety: Arm, Disarm, Doing, SetStopStatus and Output are
// called from the worker; Run is called once, from the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace kivctl {

class Supervisor {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Overrun { kEnd, kReport };

    explicit Supervisor(double timeoutSeconds);
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Runs work on a worker thread and returns its exit status, or ends the
    // process as described above.
    int Run(const std::function<int(Supervisor&)>& work);

    // Sets the deadline to --timeout from now.
    void Arm(Overrun overrun);
    // No deadline until the next Arm.
    void Disarm();
    // The step under way, for the message at the deadline ("waiting for
    // 127.0.0.1:5001 to describe itself").
    void Doing(std::string what);
    // The exit status when a stop request ends the process early.
    void SetStopStatus(int status);
    // Prints text on standard output and sets the text printed there when
    // the deadline ends the process (what the command would report about
    // the steps it did not finish), as one step: nothing is printed twice.
    void Output(const std::string& text, std::string pending);

    double timeoutSeconds() const { return timeoutSeconds_; }
    // The armed deadline (Clock::time_point::max() when disarmed).
    Clock::time_point deadline() const;

  private:
    [[noreturn]] void EndProcess(int status, const std::string& message);

    const double timeoutSeconds_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Overrun overrun_ = Overrun::kEnd;
    bool reported_ = false;  // the notice of the current deadline was printed
    std::string doing_;
    std::string pendingOutput_;
    int stopStatus_ = 0;
    bool finished_ = false;
};

}  // namespace kivctl
