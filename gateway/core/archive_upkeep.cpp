/*
 * Connects the archive's retention thread to the current settings and to the event log. The
 * constructor clears leftover settings temporaries, builds the retention options and starts the
 * thread; settings_changed() then replaces the policy and asks for a pass. The two threads meet in
 * Rules, whose mutex guards the policy.
 */
#include "gateway/core/archive_upkeep.h"

#include "gateway/core/event_log_text.h"
#include "gateway/records/plate_archive.h"
#include "platform/atomic_file.h"
#include "platform/program_paths.h"

namespace kiv2zolt::core {

namespace {

// Removes the settings file's stale temporaries: nothing saves the settings
// while the owner is starting.
void clean_settings_temporaries(std::string settings_path) {
    if (settings_path.empty()) settings_path = platform::settings_path();
    platform::remove_stale_temporaries(settings_path);
}

}  // namespace

ArchiveUpkeep::ArchiveUpkeep(std::string settings_path, const std::string& archive_root,
                             EventLog event_log)
    : retention_([&] {
          clean_settings_temporaries(std::move(settings_path));
          records::ArchiveRetention::Options options;
          options.archive_folder = records::PlateArchive(archive_root).archive_folder();
          // rules_ is declared before retention_, so it exists while these options are built; the
          // callback holds its own shared pointer and returns a copy of the policy taken under the
          // lock.
          options.policy = [rules = rules_] {
              std::lock_guard lock(rules->lock);
              return rules->policy;
          };
          options.report = [event_log = std::move(event_log)](const records::RetentionPass& pass) {
              if (event_log) {
                  event_log(archive_cleanup_line(pass.removed_folders, pass.freed_bytes));
              }
          };
          return options;
      }()) {
    retention_.start();
}

void ArchiveUpkeep::settings_changed(const records::AdditionalSettings& settings) {
    {
        std::lock_guard lock(rules_->lock);
        rules_->policy = records::RetentionPolicy{settings.keep_days, settings.min_free_mb};
    }
    retention_.run_soon();
}

}  // namespace kiv2zolt::core
