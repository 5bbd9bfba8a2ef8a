// One login at the access-control server, as the gateway makes it: connect,
// send the LOGIN line, read the reply, close. Blocking, each step bounded by
// the time limit. Thread-safe (no shared state).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct LoginProbeResult {
    enum class Outcome { accepted, refused, unreachable } outcome = Outcome::unreachable;
    std::string detail;  // the reason it is unreachable, or the refusal's reply (UTF-8)
};

// `user_name` and `password` are narrow (process code page).
LoginProbeResult probe_login(const std::string& host, int32_t port, const std::string& user_name,
                             const std::string& password, std::chrono::milliseconds limit);
