// The place where the link's job runner waits for its next job: `park` keeps
// the runner's continuation, `wake` resumes it on the calling thread (the link
// thread), so that a new job starts without another trip through the I/O
// context. Used on the link thread only.
#pragma once

#include <memory>
#include <utility>

namespace kiv2zolt::link {

class RunnerSlot {
  public:
    template <class Handler>
    void park(Handler handler) {
        parked_ = std::make_unique<Parked<Handler>>(std::move(handler));
    }
    void wake() {
        if (parked_) {
            std::unique_ptr<Resumable> parked = std::move(parked_);
            parked->resume();
        }
    }

  private:
    struct Resumable {
        virtual ~Resumable() = default;
        virtual void resume() = 0;
    };
    template <class Handler>
    struct Parked : Resumable {
        explicit Parked(Handler h) : handler(std::move(h)) {}
        void resume() override { std::move(handler)(); }
        Handler handler;
    };
    std::unique_ptr<Resumable> parked_;
};

}  // namespace kiv2zolt::link
