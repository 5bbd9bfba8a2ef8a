// A view and a picture surface that record what the controller hands them,
// each call stamped with a number from one shared counter so that tests can
// check the order of the pipeline's steps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/core/interface_kiv2zolt_view.h"
#include "gateway/core/picture_surface.h"

namespace core_test {

inline std::atomic<int> call_sequence{0};

class RecordingView : public interfaces::InterfaceKiv2ZoltView {
  public:
    struct Plate {
        int camera;
        double time;
        std::string plate;
        int sequence;
    };

    // Runs inside show_plate, on the controller's thread.
    std::function<void(const Plate&)> on_plate;

    void show_plate(int camera, double time, std::string plate) override {
        Plate record{camera, time, std::move(plate), ++call_sequence};
        if (on_plate) on_plate(record);
        {
            std::lock_guard lock(mutex_);
            plates_.push_back(record);
        }
        changed_.notify_all();
    }
    void show_message(const std::string&) override {}

    std::vector<Plate> plates() const {
        std::lock_guard lock(mutex_);
        return plates_;
    }
    bool wait_for_plates(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return plates_.size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Plate> plates_;
};

class RecordingSurface : public kiv2zolt::core::PictureSurface {
  public:
    struct Picture {
        int width;
        int height;
        std::vector<unsigned char> first_row;
        int sequence;
    };

    void show_picture(const unsigned char* bgr, int width, int height) override {
        std::lock_guard lock(mutex_);
        pictures_.push_back(Picture{width, height, std::vector<unsigned char>(bgr, bgr + width * 3),
                                    ++call_sequence});
    }
    std::vector<Picture> pictures() const {
        std::lock_guard lock(mutex_);
        return pictures_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Picture> pictures_;
};

}  // namespace core_test
