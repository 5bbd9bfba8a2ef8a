// The plate archive's upkeep for as long as the gateway runs: at construction
// the temporary files of an interrupted settings save are removed, and the
// archive's retention starts on its own low-priority thread (see
// archive_retention.h). Every pass uses the last keep_days and min_free_mb
// given, and a pass that removed something reports one event-log line.
// Destruction stops the thread. Construction, settings_changed and
// destruction belong to the owner's thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "gateway/records/archive_retention.h"
#include "gateway/records/settings_file.h"

namespace kiv2zolt::core {

class ArchiveUpkeep {
  public:
    // Receives an event-log line (UTF-8) on the retention thread.
    using EventLog = std::function<void(const std::string& utf8)>;

    // Empty paths mean platform::settings_path() and the program folder, as
    // for the controller; the settings file is not read. Nothing is removed
    // until settings_changed() gives the rules. Throws std::system_error when
    // the thread cannot start.
    ArchiveUpkeep(std::string settings_path, const std::string& archive_root, EventLog event_log);

    // New rules: a pass runs soon with them.
    void settings_changed(const records::AdditionalSettings& settings);

  private:
    struct Rules {
        std::mutex lock;
        records::RetentionPolicy policy{0, 0};
    };
    std::shared_ptr<Rules> rules_ = std::make_shared<Rules>();
    records::ArchiveRetention retention_;
};

}  // namespace kiv2zolt::core
