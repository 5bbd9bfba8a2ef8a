// Hands work from any thread to an I/O context while the gate is open; once it
// is closed (its owner is going away) the work is dropped instead. Shared by
// the owner and every callback that may come late. Thread-safe.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <utility>

namespace kiv2zolt::link {

class ResultGate {
  public:
    explicit ResultGate(boost::asio::io_context::executor_type executor) : executor_(executor) {}

    template <class Work>
    void post(Work&& work) {
        std::lock_guard lock(lock_);
        if (open_) {
            boost::asio::post(executor_, std::forward<Work>(work));
        }
    }
    void close() {
        std::lock_guard lock(lock_);
        open_ = false;
    }

  private:
    std::mutex lock_;
    bool open_ = true;
    boost::asio::io_context::executor_type executor_;
};

}  // namespace kiv2zolt::link
