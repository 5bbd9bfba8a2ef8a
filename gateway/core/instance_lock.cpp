/*
 * Takes the user's lock and then the home folder's, and hands out an object only when it holds
 * both.
 */
#include "gateway/core/instance_lock.h"

namespace kiv2zolt::core {

platform::StatusOr<std::unique_ptr<InstanceLock>> InstanceLock::acquire(
    const std::string& home_folder) {
    const platform::Status duplicate = platform::Status::failure(
        platform::StatusCode::already_exists, std::string(duplicate_start_text));
    auto lock = std::unique_ptr<InstanceLock>(new InstanceLock());
    lock->user_ = platform::SingleInstanceLock::acquire();
    if (!lock->user_) return duplicate;
    // A failure from here on destroys the half-filled object and with it the user's lock, so a
    // failed start does not block the next one.
    auto home = platform::SingleInstanceLock::acquire_folder(home_folder);
    if (!home.ok()) {
        return home.status().code() == platform::StatusCode::already_exists ? duplicate
                                                                            : home.status();
    }
    lock->home_ = std::move(*home);
    return lock;
}

}  // namespace kiv2zolt::core
