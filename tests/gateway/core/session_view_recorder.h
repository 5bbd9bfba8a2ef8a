// A SessionView that records what a gateway session shows, and hands plates
// on to a RecordingView for tests that watch the controller as well.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gateway/core/session_view.h"
#include "tests/gateway/core/recording_view.h"

namespace core_test {

class SessionViewRecorder final : public kiv2zolt::core::SessionView {
  public:
    // The recorder keeps a bare pointer it does not own, so a given RecordingView must outlive it.
    // With the default null, plates are dropped.
    explicit SessionViewRecorder(RecordingView* plates = nullptr) : plates_(plates) {}

    // Taken without mutex_: plates_ never changes after construction, and nothing about the plate
    // is stored here, so lines() shows no trace of it.
    void show_plate(int camera, double time, std::string plate) override {
        if (plates_ != nullptr) plates_->show_plate(camera, time, std::move(plate));
    }
    // Messages and log lines share one list, in order of arrival; a test cannot tell from lines()
    // which call brought a text.
    void show_message(const std::string& text) override { log_utf8(text); }
    void log_utf8(std::string_view text) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
    }
    void show_connection_state(kiv2zolt::core::Connection connection, bool up) override {
        std::lock_guard lock(mutex_);
        states_.emplace_back(connection, up);
    }

    // Returns a copy made under the lock, so a test can look through it while the session goes on
    // adding lines.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::pair<kiv2zolt::core::Connection, bool>> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }

  private:
    RecordingView* const plates_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::pair<kiv2zolt::core::Connection, bool>> states_;
};

}  // namespace core_test
