// A small HTTP server for the monitoring server's scrapes: GET /metrics on one
// numeric address answers with what `render` returns (text exposition
// format); any other path is 404, any other method 405, a request that is not
// HTTP 400, a request line over 2 KiB 414 and header fields over 8 KiB 431.
// Each connection serves one request within 5 seconds and is closed; at most
// 256 are kept at a time, and a new one pushes out the oldest, so connections
// that send slowly or nothing cannot keep a scrape out. HTTP is parsed by
// Boost.Beast.
//
// Threads: the listener has its own thread, on which `render` runs (it must be
// thread-safe). Construction and destruction belong to the owner's thread;
// destruction stops and joins it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/status.h"

namespace kiv2zolt::metrics {

class MetricsListener {
  public:
    using Render = std::function<std::string()>;

    // Listens on the numeric IP `address` and `port` (0: any free one), or
    // fails with the reason why it cannot.
    static platform::StatusOr<std::unique_ptr<MetricsListener>> start(const std::string& address,
                                                                      unsigned short port,
                                                                      Render render);
    ~MetricsListener();
    MetricsListener(const MetricsListener&) = delete;
    MetricsListener& operator=(const MetricsListener&) = delete;

    // The port bound.
    unsigned short port() const;

    class Impl;
    struct Key {
        explicit Key() = default;
    };
    MetricsListener(Key, std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kiv2zolt::metrics
