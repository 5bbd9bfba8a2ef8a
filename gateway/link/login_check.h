// One login at the access-control server exactly as the link makes it, for a
// check from outside the gateway: resolve the name, connect, send the login
// line, read the reply by the link's rules, close. Blocking; every step is
// bounded by the link's own limits and by `limit`. Thread-safe (no shared
// state).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/status.h"

namespace kiv2zolt::link {

struct LoginAnswer {
    bool accepted = false;
    // The reply line up to its first line end (narrow text, as received).
    std::string reply;
};

// The server's answer to the login; else a failure with a one-line reason
// ("no reply to the login", "no answer in time", the system's message, ...):
// invalid_argument for parameters that cannot be sent, timed_out when a limit
// ran out, unavailable otherwise. `user_name` and `user_pass` are UTF-8; they
// go out in the process code page.
platform::StatusOr<LoginAnswer> check_login(const std::string& host, int32_t port,
                                            const std::string& user_name,
                                            const std::string& user_pass,
                                            std::chrono::milliseconds limit);

}  // namespace kiv2zolt::link
