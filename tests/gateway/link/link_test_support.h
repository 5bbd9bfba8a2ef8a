// Shared pieces of the link tests: a recording event-log sink, the server
// simulator on its own thread, a listener that never completes a connection,
// a recorder of diagnostics, the link set up with both, and bounded waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/link/delivery_outcome.h"
#include "gateway/link/link_seams.h"
#include "gateway/link/zolt_link.h"
#include "tests/support/wait_until.h"
#include "tools/zolt-server-sim/zolt_sim.h"

namespace link_test {

using namespace std::chrono_literals;

// Narrow (process code page) text from a UTF-8 literal.
std::string narrow(const char* utf8);

// Records the outcomes of a link given observer(): sent and not-sent ones as
// their event-log lines, "dropped LINE" and "abandoned N" for the others
// (queued ones are only counted).
class RecordingSink {
  public:
    kiv2zolt::link::DeliveryObserver observer();
    int queued() const;

    void log_line(const std::string& narrow_text);
    std::vector<std::string> lines() const;
    // Waits until at least `count` lines arrived; returns whether they did.
    bool wait_for_lines(std::size_t count, std::chrono::milliseconds limit) const;

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    int queued_ = 0;
};

// The simulator serving on 127.0.0.1 (a free port) on its own thread.
class RunningSim {
  public:
    explicit RunningSim(kivsim::Options options);
    ~RunningSim();

    uint16_t port() const { return server_.port(); }
    kivsim::Server& server() { return server_; }
    kivsim::Record record() const { return server_.record(); }
    bool wait_for(const std::function<bool(const kivsim::Record&)>& done,
                  std::chrono::milliseconds limit = 5s) const {
        return server_.wait_for(done, limit);
    }

  private:
    kivsim::Server server_;
    std::thread thread_;
};

// Options of a simulator for operator "op" with password "pw" on a free port.
kivsim::Options sim_options(kivsim::Mode mode = kivsim::Mode::normal);

// A loopback listener whose accept queue is full, so that a further connect
// is neither accepted nor refused (its SYN is dropped). usable() is false when
// this system does not behave so.
class BlackHole {
  public:
    BlackHole();
    ~BlackHole();
    bool usable() const { return usable_; }
    uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    uint16_t port_ = 0;
    bool usable_ = false;
};

// A loopback port with nothing listening on it (connects are refused).
uint16_t closed_port();

// Collects the link's diagnostics (register handler() with the link).
class DiagnosticRecord {
  public:
    std::function<void(const std::string&)> handler() {
        return [this](const std::string& text) {
            std::lock_guard lock(lock_);
            texts_.push_back(text);
        };
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(lock_);
        return texts_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<std::string> texts_;
};

// A link as most tests set it up: its outcomes recorded by `sink`, its
// diagnostics by `diagnostics`.
struct TestLink {
    TestLink() : link(sink.observer()) { link.set_diagnostic_handler(diagnostics.handler()); }
    explicit TestLink(kiv2zolt::link::LinkSeams seams) : link(sink.observer(), std::move(seams)) {
        link.set_diagnostic_handler(diagnostics.handler());
    }

    // Points the link at the server listening on 127.0.0.1:port.
    void point_at(uint16_t port, const std::string& user = "op", const std::string& pass = "pw") {
        link.configure("127.0.0.1", port, user, pass);
    }
    // Hands over the event "LPREVENT 3 1 0 <plate>" and waits (bounded) for the
    // line of its outcome; false when it did not come.
    bool deliver(const std::string& plate, std::chrono::milliseconds limit = 10s) {
        link.send_plate_event(plate, "3", 1, 0);
        return sink.wait_for_lines(++outcomes, limit);
    }
    std::vector<std::string> lines() const { return sink.lines(); }

    RecordingSink sink;  // made before the link and destroyed after it
    DiagnosticRecord diagnostics;
    kiv2zolt::link::ZoltLink link;
    std::size_t outcomes = 0;  // lines deliver() has waited for
};

using test_support::wait_until;

}  // namespace link_test
