// The rule of one running gateway: one per user (a lock in the user's runtime
// folder) and one per home folder (a lock file in it, which also holds against
// other users and other runtime folders). Held for the life of the object.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/single_instance.h"
#include "platform/status.h"

namespace kiv2zolt::core {

inline constexpr std::string_view duplicate_start_text =
    "Обнаружен повторный запуск программы Kiv2Zolt.";

class InstanceLock {
  public:
    // Fails with StatusCode::already_exists and duplicate_start_text when
    // another gateway holds either lock, and with the reason when the home
    // folder's lock cannot be made at all.
    static platform::StatusOr<std::unique_ptr<InstanceLock>> acquire(
        const std::string& home_folder);

  private:
    InstanceLock() = default;

    std::unique_ptr<platform::SingleInstanceLock> user_;
    std::unique_ptr<platform::SingleInstanceLock> home_;
};

}  // namespace kiv2zolt::core
