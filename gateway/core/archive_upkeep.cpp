#include "gateway/core/archive_upkeep.h"

#include "gateway/core/event_log_text.h"
#include "gateway/records/log_entry.h"
#include "gateway/records/plate_archive.h"
#include "gateway/records/settings_file.h"
#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/program_paths.h"

namespace {

ArchiveRetention::Options upkeep_options(std::string settings_path,
                                         const std::string& archive_root) {
    ArchiveRetention::Options options;
    options.archive_folder = PlateArchive(archive_root).archive_folder();
    options.policy = [settings_path = std::move(settings_path)] {
        SettingsFile settings;
        settings.open(settings_path);
        const AdditionalSettings additional = settings.load_additional_settings();
        return RetentionPolicy{additional.keep_days, additional.min_free_mb};
    };
    options.report = [](const RetentionPass& pass) {
        log_to_main_window(platform::utf8_to_narrow(
            gateway_text::archive_cleanup_line(pass.removed_folders, pass.freed_bytes)));
    };
    return options;
}

// Removes the settings file's stale temporaries first: nothing saves the
// settings while the owner is starting.
std::string settings_cleaned_at_start(std::string settings_path) {
    if (settings_path.empty()) settings_path = platform::settings_path();
    platform::remove_stale_temporaries(settings_path);
    return settings_path;
}

}  // namespace

ArchiveUpkeep::ArchiveUpkeep(std::string settings_path, const std::string& archive_root)
    : retention_(
          upkeep_options(settings_cleaned_at_start(std::move(settings_path)), archive_root)) {
    retention_.start();
}
