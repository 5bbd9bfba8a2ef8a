#include "gateway/core/instance_lock.h"

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::string& home_folder,
                                                    platform::Status& status) {
    auto lock = std::unique_ptr<InstanceLock>(new InstanceLock());
    lock->user_ = platform::SingleInstanceLock::acquire();
    if (!lock->user_) {
        status = platform::Status::success();
        return nullptr;
    }
    lock->home_ = platform::SingleInstanceLock::acquire_folder(home_folder, status);
    if (!lock->home_) return nullptr;
    return lock;
}
