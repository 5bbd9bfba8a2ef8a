// The process signals that steer a running gateway: SIGINT and SIGTERM (stop)
// and SIGHUP (read the settings again). While a SignalChannel lives they are
// blocked in the thread that made it and in every thread started afterwards,
// and arrive as readable data on fd(), for a poll loop or an event loop.
//
// open() restores the old mask whenever it fails, so the signals can never be
// left blocked with nobody to take them. The destructor takes what is still
// pending (so that a late stop signal does not end the process once the old
// mask is back) and restores the mask. One thread: the one that opened it.
#pragma once

#include <signal.h>

#include <chrono>
#include <memory>

#include "platform/file_descriptor.h"
#include "platform/status.h"

namespace platform {

class SignalChannel {
  public:
    enum class Request { none, stop, reload };

    // Call before any other thread of the process starts.
    static StatusOr<std::unique_ptr<SignalChannel>> open();
    ~SignalChannel();
    SignalChannel(const SignalChannel&) = delete;
    SignalChannel& operator=(const SignalChannel&) = delete;

    int fd() const { return fd_.get(); }

    // Takes every pending signal; stop wins over reload. Does not wait.
    Request take();
    // Waits until a signal comes (its request) or `timeout` passes (none).
    Request wait(std::chrono::milliseconds timeout);

  private:
    SignalChannel(FileDescriptor fd, const sigset_t& set, const sigset_t& previous);

    FileDescriptor fd_;
    sigset_t set_;
    sigset_t previous_;
};

}  // namespace platform
