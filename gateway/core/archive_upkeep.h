// The plate archive's upkeep for as long as the gateway runs: at construction
// the temporary files of an interrupted settings save are removed, and the
// archive's retention starts on its own low-priority thread (see
// archive_retention.h). Every pass reads keep_days and min_free_mb from the
// settings file anew, and a pass that removed something adds one event-log
// line. Destruction stops the thread; it must happen before the event-log
// sink goes. Construction, settings_changed and destruction belong to the
// owner's thread.
#pragma once

#include <string>

#include "gateway/records/archive_retention.h"

class ArchiveUpkeep {
  public:
    // Empty paths mean platform::settings_path() and the program folder, as
    // for the controller. Throws std::system_error when the thread cannot start.
    ArchiveUpkeep(std::string settings_path, const std::string& archive_root);

    // The settings were saved: a pass runs soon with the new values.
    void settings_changed() { retention_.run_soon(); }

  private:
    ArchiveRetention retention_;
};
