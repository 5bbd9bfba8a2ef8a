// The archive on a real, small file system that fills up and then gets space
// back: plates keep reaching the access-control server, the journal holds
// only complete lines, no picture is empty or cut short, and the event log
// has one line for the failures and one for the recovery.
//
// The file system is a 256 KiB tmpfs mounted in a mount namespace private to
// the test's thread (and the threads it starts afterwards); where that is not
// allowed (no CAP_SYS_ADMIN) the test is skipped.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "gateway/core/controller.h"
#include "gateway/records/settings_file.h"
#include "platform/codepage.h"
#include "platform/ole_date.h"
#include "tests/gateway/core/loopback_zolt_server.h"
#include "tests/gateway/core/recording_view.h"
#include "tests/gateway/core/test_support.h"

using namespace kiv2zolt;

namespace {

using core_test::ScopedEnv;

// A tmpfs at `folder`, unmounted when the object goes.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& folder, const char* options) : folder_(folder) {
        std::filesystem::create_directories(folder);
        if (::unshare(CLONE_NEWNS) != 0) {
            error_ = std::string("no private mount namespace: ") + std::strerror(errno);
        } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error_ = std::string("mounts cannot be made private: ") + std::strerror(errno);
        } else if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
            error_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    std::string folder_;
    std::string error_;
    bool mounted_ = false;
};

// Every event-log line, in UTF-8.
class EventLog {
  public:
    std::function<void(const std::string&, bool)> event_log() {
        return [this](const std::string& utf8, bool) {
            std::lock_guard lock(mutex_);
            lines_.push_back(utf8);
        };
    }
    std::vector<std::string> archive_lines() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(found),
                     [](const std::string& line) { return line.find("архива") != line.npos; });
        return found;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

double plate_time(int number) {
    return platform::calendar_to_ole({2025, 12, 9, 12, 0, 0, 0}) + number / 86400.0;
}

std::string plate_text(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "P%03d", number);
    return text;
}

// The journal line of plate `number` for camera 1, in Windows-1251.
std::string journal_line(int number) {
    const auto t = platform::ole_to_calendar(plate_time(number));
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.2i.%.2i.%.4i %.2i:%.2i:%.2i", t->day, t->month, t->year,
                  t->hour, t->minute, t->second);
    return stamp + std::string(" - \xCA\xE0\xEC\xE5\xF0\xE0: 1 - \xCD\xEE\xEC\xE5\xF0: ") +
           plate_text(number) + "\r\n";
}

// The picture file name of plate `number` for camera 1.
std::string picture_name(int number) {
    const auto t = platform::ole_to_calendar(plate_time(number));
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.2i.%.2i.%.4i_%.2i-%.2i-%.2i_Camera_1_", t->day, t->month,
                  t->year, t->hour, t->minute, t->second);
    return stamp + plate_text(number) + ".jpg";
}

TEST(ArchiveFullDiskTest, PlatesGoOnAndTheArchiveStaysWholeWhenTheDiskFillsAndEmpties) {
    core_test::TempDir home;
    const std::string archive = home.path() + "small/";
    SmallFileSystem small(archive, "size=256k");
    if (!small.mounted()) GTEST_SKIP() << small.error();

    const std::string feed = home.path() + "feed/";
    const std::string settings_path = home.path() + "settings.txt";
    std::filesystem::create_directories(feed);
    ScopedEnv env_feed{"KIV_SIM_FEED", feed};
    ScopedEnv env_trace{"KIV_SIM_TRACE", std::nullopt};
    ScopedEnv env_delay{"KIV_SIM_DELAY_MS", std::nullopt};
    ScopedEnv env_key{"XDG_CONFIG_HOME", home.path() + "config"};
    core_test::LoopbackZoltServer server;
    {
        records::SettingsFile settings;
        settings.open(settings_path);
        settings.save_zolt_servers({{"127.0.0.1", "operator", "secret", server.port()}});
        settings.save_channels({{1, "5", 2, -1000}});
        settings.save_additional_settings({true, true, 0, 0});
    }
    // Space held back, to be given back once the archive has filled the rest.
    const std::string filler = archive + "filler";
    core_test::write_file(filler, std::string(128 * 1024, 'f'));

    EventLog log;
    core_test::RecordingView view;
    controller::ControllerOptions options;
    options.sdk_path = KIV_SIM_SDK_PATH;
    options.settings_path = settings_path;
    options.archive_root = archive;
    options.start_worker = false;
    options.reports.event_log = log.event_log();
    controller::Controller controller(&view, nullptr, options);
    controller.apply_settings(records::load_gateway_config(settings_path));

    int plates = 0;
    auto next_plate = [&] {
        ++plates;
        char time[64];
        std::snprintf(time, sizeof time, "%.10f", plate_time(plates));
        core_test::write_plate_file(
            feed, plate_text(plates),
            "camera=1\ntime=" + std::string(time) + "\nplate=" + plate_text(plates) + "\n");
        controller.poll_plate();
    };
    while (log.archive_lines().empty() && plates < 200) next_plate();
    ASSERT_EQ(log.archive_lines().size(), 1u) << "the archive never filled the disk";
    for (int i = 0; i < 3; ++i) next_plate();  // still full: nothing more is said
    EXPECT_EQ(log.archive_lines().size(), 1u);

    std::filesystem::remove(filler);
    next_plate();
    next_plate();

    // Every plate was delivered.
    EXPECT_EQ(server.wait_for_lines("LPREVENT", static_cast<std::size_t>(plates)).size(),
              static_cast<std::size_t>(plates));
    EXPECT_EQ(view.plates().size(), static_cast<std::size_t>(plates));

    // One line for the failures and one for the recovery.
    const std::vector<std::string> lines = log.archive_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Ошибка записи архива: " + archive + "plates/2025.12.09/", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(": No space left on device"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "Запись архива восстановлена.");

    // The journal holds only complete lines, each of a plate, in order.
    const std::string day = archive + "plates/2025.12.09/";
    std::string journal;
    ASSERT_TRUE(core_test::read_file(day + "plates.txt", journal));
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.substr(journal.size() - 2), "\r\n");
    std::size_t at = 0;
    int number = 0;
    while (at < journal.size()) {
        const std::size_t end = journal.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "cut-off last line";
        const std::string line = journal.substr(at, end + 2 - at);
        while (number < plates && journal_line(++number) != line) {
        }
        ASSERT_EQ(line, journal_line(number)) << "not a whole plate line: " << line;
        at = end + 2;
    }
    EXPECT_EQ(number, plates) << "the last plate's line is missing";

    // Every picture is a whole JPEG; nothing else was left behind.
    int pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(day)) {
        const std::string name = entry.path().filename().string();
        if (name == "plates.txt") continue;
        ASSERT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == ".jpg") << name;
        std::string jpeg;
        ASSERT_TRUE(core_test::read_file(entry.path().string(), jpeg));
        ASSERT_GT(jpeg.size(), 4u) << name;
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << name;
        EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9") << name;
        ++pictures;
    }
    EXPECT_LT(pictures, plates);  // some could not be stored
    for (int last : {plates - 1, plates}) {
        EXPECT_TRUE(std::filesystem::exists(day + picture_name(last))) << last;
    }
}

}  // namespace
