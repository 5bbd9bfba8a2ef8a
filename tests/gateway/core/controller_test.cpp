// The controller with the simulated SDK, a loopback access-control server and
// a real settings file and archive in a temporary folder.
#include "gateway/core/controller.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "gateway/core/archive_upkeep.h"
#include "gateway/core/event_log_text.h"
#include "gateway/core/gateway_session.h"
#include "gateway/records/settings_file.h"
#include "platform/codepage.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/ole_date.h"
#include "tests/gateway/core/loopback_zolt_server.h"
#include "tests/gateway/core/recording_view.h"
#include "tests/gateway/core/session_view_recorder.h"
#include "tests/gateway/core/test_support.h"

using namespace kiv2zolt;

namespace {

using controller::Controller;
using controller::ControllerOptions;
using core_test::ScopedEnv;

// 7 August 2024 16:47:25.
double plate_time() {
    // OLE dates count days from 30 December 1899 with the time of day as the fraction, so this one
    // is about 45511.69959: 60445 of the day's 86400 seconds have passed.
    return platform::calendar_to_ole({2024, 8, 7, 16, 47, 25, 0});
}

// Builds one feed file for the simulated SDK as key=value lines. The extra text is appended as it
// is, so a caller adding picture sizes must end each of its lines with a newline, as in
// "width=16\nheight=10\n".
std::string plate_file(int camera, const std::string& plate, const std::string& extra = "",
                       double when = plate_time()) {
    char time[64];
    // Ten decimals of a day are steps of about 9 microseconds, so the second used in the archive
    // names survives the trip through text.
    std::snprintf(time, sizeof time, "%.10f", when);
    return "camera=" + std::to_string(camera) + "\ntime=" + time + "\nplate=" + plate + "\n" +
           extra;
}

// Each test gets its own folder, server, view and surface. The controllers and sessions are locals
// of the test bodies, so they are destroyed before the fixture members they point to.
class ControllerTest : public ::testing::Test {
  protected:
    // The members below are initialised before this body runs, so both paths are already built
    // from the temporary folder's path.
    ControllerTest() {
        std::filesystem::create_directories(feed);
        std::filesystem::create_directories(archive);
    }

    // Writes the access-control server (the loopback one), the channels and
    // the two archive switches.
    void write_settings(const std::vector<records::AvtoChannelData>& channels, bool save_text,
                        bool save_images, bool with_server = true) {
        records::SettingsFile settings;
        settings.open(settings_path);
        std::vector<records::ZoltServer> servers;
        if (with_server) {
            // The port is taken from the running loopback server, so the controller's link
            // connects to it. The name and the password return in the login line that the first
            // test checks.
            servers.push_back(
                records::ZoltServer{"127.0.0.1", "operator", "secret", server.port()});
        }
        // The list is saved even when it is empty. A second call with with_server set to false
        // thereby removes the server written by the first one, which ConnectionStates relies on.
        settings.save_zolt_servers(servers);
        settings.save_channels(channels);
        settings.save_additional_settings(records::AdditionalSettings{save_text, save_images});
    }

    void write_video_servers(const std::vector<records::KivServer>& servers) {
        records::SettingsFile settings;
        settings.open(settings_path);
        settings.save_kiv_servers(servers);
    }

    // By default no worker is started, so a test calls poll_plate() itself and knows which plate
    // is being handled. The reports are copied here: a test must fill them in before it makes the
    // controller, and later changes do not reach it.
    ControllerOptions options(bool start_worker = false,
                              std::string sdk_path = KIV_SIM_SDK_PATH) const {
        ControllerOptions options;
        options.sdk_path = std::move(sdk_path);
        options.settings_path = settings_path;
        options.archive_root = archive;
        options.start_worker = start_worker;
        options.reports = reports;
        return options;
    }
    // The controller receives plain pointers to the view and the surface and does not own them.
    std::unique_ptr<Controller> make_controller(bool start_worker = false,
                                                std::string sdk_path = KIV_SIM_SDK_PATH) {
        return std::make_unique<Controller>(&view, &surface,
                                            options(start_worker, std::move(sdk_path)));
    }

    // Reads the file again on each call, so it returns what the last write saved. A controller
    // learns of a change only when the result is handed to apply_settings().
    records::GatewayConfig config() const { return records::load_gateway_config(settings_path); }

    void feed_plate(const std::string& name, const std::string& content) {
        core_test::write_plate_file(feed, name, content);
    }

    // The simulated SDK's calls in order, one per line. A plate request leaves one line when it
    // begins and another, ending in "returned" and a number, when it comes back.
    std::vector<std::string> trace_lines() const { return core_test::read_lines(trace_path); }

    // Must stay the first member: the paths and the environment values below are built from it,
    // and members are initialised in the order of declaration. Destruction runs the other way, so
    // the folder goes last.
    core_test::TempDir home;
    const std::string feed = home.path() + "feed/";
    const std::string archive = home.path() + "archive/";
    const std::string settings_path = home.path() + "settings.txt";
    const std::string trace_path = home.path() + "trace.txt";
    // The environment is how the feed and the trace reach the simulated SDK. Tests that need a
    // delay or a failing state query declare a further ScopedEnv before they make their
    // controller.
    ScopedEnv env_feed{"KIV_SIM_FEED", feed};
    ScopedEnv env_trace{"KIV_SIM_TRACE", trace_path};
    ScopedEnv env_delay{"KIV_SIM_DELAY_MS", std::nullopt};
    ScopedEnv env_state{"KIV_SIM_STATE_RC", std::nullopt};
    // Moves the per-user configuration folder into the temporary one, so that a test run does not
    // depend on the files of the user's real profile.
    ScopedEnv env_key{"XDG_CONFIG_HOME", home.path() + "config"};
    core_test::LoopbackZoltServer server;
    core_test::RecordingView view;
    core_test::RecordingSurface surface;
    // Set its callbacks before calling options() or make_controller(), which take a copy.
    controller::ControllerReports reports;
};

// A registered output: records the events it takes (with a number from the
// view's and the surface's counter) and the settings it is given.
struct OutputRecord {
    // Guards what take() and apply_settings() change. The context is written by the factory
    // without the lock, so a test reads it only after the controller has been constructed.
    std::mutex mutex;
    core::OutputContext context;
    std::vector<core::PlateEvent> events;
    std::vector<int> sequences;
    std::vector<std::string> files_when_taken;
    int settings_applied = 0;
};

class RecordingOutput final : public core::PlateOutput {
  public:
    // The record is shared with the test, so what was recorded can still be read after the
    // controller has destroyed this output.
    RecordingOutput(std::shared_ptr<OutputRecord> record, std::string archive)
        : record_(std::move(record)), archive_(std::move(archive)) {}
    void take(const core::PlateEvent& event) override {
        std::lock_guard lock(record_->mutex);
        record_->events.push_back(event);
        record_->sequences.push_back(++core_test::call_sequence);
        // Replaced at each event, so it holds the files that were on the disk at the latest
        // take(). That shows whether the archive had finished before the output was called.
        record_->files_when_taken = core_test::files_below(archive_);
    }
    void apply_settings(const records::GatewayConfig&) override {
        std::lock_guard lock(record_->mutex);
        ++record_->settings_applied;
    }
    std::string metrics_text() const override { return "recording_output 1\n"; }

  private:
    std::shared_ptr<OutputRecord> record_;
    std::string archive_;
};

// The returned factory keeps its own copies of the record's pointer and the path, so it stays
// usable after this function's arguments are gone. Each call overwrites the recorded context and
// makes a new output.
core::OutputFactory recording_output(std::shared_ptr<OutputRecord> record, std::string archive) {
    return [record, archive](const core::OutputContext& context) {
        record->context = context;
        return std::make_unique<RecordingOutput>(record, archive);
    };
}

TEST_F(ControllerTest, APlateGoesToTheViewLinkArchivePictureAndRegisteredOutputsInThatOrder) {
    write_settings({{3, "12", 2, -1000}}, true, true);
    auto record = std::make_shared<OutputRecord>();
    ControllerOptions with_output = options();
    // The factory must be in the options before the controller is constructed; the checks below
    // then find the context filled in and one call of apply_settings() counted.
    with_output.outputs.push_back(recording_output(record, archive));
    auto controller = std::make_unique<Controller>(&view, &surface, with_output);
    controller->apply_settings(config());
    EXPECT_EQ(record->context.home_folder, archive);
    EXPECT_EQ(record->settings_applied, 1);

    std::vector<std::string> files_when_shown;
    // Lists the archive from inside the view's callback. An empty list proves that the plate was
    // shown before anything was saved; looking after poll_plate() would be too late to tell.
    view.on_plate = [&](const core_test::RecordingView::Plate&) {
        files_when_shown = core_test::files_below(archive);
    };
    feed_plate("a", plate_file(3, "A123BC"));
    // The view, the picture and the outputs have been served when this returns, so they are
    // checked at once. The command reaches the server over a socket, so its line has to be waited
    // for.
    controller->poll_plate();

    const auto plates = view.plates();
    ASSERT_EQ(plates.size(), 1u);
    EXPECT_EQ(plates[0].camera, 3);
    EXPECT_DOUBLE_EQ(plates[0].time, plate_time());
    EXPECT_EQ(plates[0].plate, "A123BC");
    EXPECT_TRUE(files_when_shown.empty());

    // Camera 3 selects the channel {3, "12", 2, -1000}, whose point "12" and number 2 become the
    // first two fields of the command. Its last value does not show here: other tests use 0 in its
    // place and get the same line.
    EXPECT_EQ(server.wait_for_lines("LPREVENT", 1),
              std::vector<std::string>{"LPREVENT 12 2 0 A123BC"});
    EXPECT_EQ(server.lines().front(), "LOGIN 1.8 operator secret");

    const auto pictures = surface.pictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].width, 640);
    EXPECT_EQ(pictures[0].height, 480);
    // The view, the surface and the registered output draw their numbers from one counter, so
    // comparing them gives the order of the calls even though they were recorded in different
    // objects.
    EXPECT_GT(pictures[0].sequence, plates[0].sequence);

    // The registered output comes last and sees what the archive saved.
    const std::string picture = "2024.08.07/07.08.2024_16-47-25_Camera_3_A123BC.jpg";
    std::lock_guard lock(record->mutex);
    ASSERT_EQ(record->events.size(), 1u);
    EXPECT_GT(record->sequences[0], pictures[0].sequence);
    // Paths are relative to the archive folder. Finding both the picture and the journal at this
    // moment means that an output may read the saved files while it handles the event.
    EXPECT_EQ(record->files_when_taken,
              (std::vector<std::string>{"plates/" + picture, "plates/2024.08.07/plates.txt"}));
    const core::PlateEvent& event = record->events[0];
    EXPECT_EQ(event.picture_name, picture);
    ASSERT_TRUE(event.channel.has_value());
    EXPECT_EQ(event.channel->point_id, "12");
    ASSERT_TRUE(event.picture);
    // Three bytes a pixel and no padding between rows: 640 * 480 * 3 = 921600 bytes.
    EXPECT_EQ(event.picture->bgr.size(), 640u * 480u * 3u);
    // The first 1920 bytes are the first row. They equal the row the surface was given, so the
    // output receives the same picture, with its rows in the same order.
    EXPECT_EQ(std::vector<unsigned char>(event.picture->bgr.begin(),
                                         event.picture->bgr.begin() + 640 * 3),
              pictures[0].first_row);
    ASSERT_TRUE(event.local_time.has_value());
    EXPECT_EQ(event.local_time->hour, 16);
    // The instant and the offset give back the local calendar time.
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so August is 7.
    local.tm_year = 2024 - 1900;
    local.tm_mon = 7;
    local.tm_mday = 7;
    local.tm_hour = 16;
    local.tm_min = 47;
    local.tm_sec = 25;
    ASSERT_TRUE(event.unix_ms.has_value());
    // timegm() reads the local calendar time as if it were UTC, so the check holds in whatever
    // time zone the test runs. With an offset of 10800 seconds, for example, the instant is
    // 13:47:25 UTC, and adding 10800000 ms gives 16:47:25 again.
    EXPECT_EQ(*event.unix_ms + event.utc_offset_seconds * 1000LL,
              static_cast<std::int64_t>(::timegm(&local)) * 1000);
    EXPECT_EQ(controller->outputs_metrics_text(), "recording_output 1\n");

    std::string jpeg;
    ASSERT_TRUE(core_test::read_file(archive + "plates/" + picture, jpeg));
    ASSERT_GT(jpeg.size(), 3u);
    // A JPEG file begins with the bytes FF D8 FF, so this tells an encoded picture from raw pixels
    // saved under a .jpg name.
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
}

// Holds every write to the archive until released, for at most 5 seconds: a
// disk that is slow.
class HeldFileSystem final : public platform::FileSystem {
  public:
    platform::StatusOr<std::size_t> write(int fd, std::string_view data) override {
        {
            std::unique_lock lock(mutex_);
            ++started_;
            // The wait gives up the mutex, so started(), finished() and release() can be called
            // while a write is held. After 5 seconds the write goes on by itself, so a controller
            // that writes first makes the test fail instead of hang.
            released_signal_.wait_for(lock, std::chrono::seconds(5), [&] { return released_; });
        }
        // The real write runs without the lock and is counted as finished only afterwards, so
        // finished() never includes a write still under way.
        platform::StatusOr<std::size_t> written = platform::FileSystem::write(fd, data);
        std::lock_guard lock(mutex_);
        ++finished_;
        return written;
    }
    void release() {
        {
            // Setting the flag under the mutex keeps a writer from missing the signal between its
            // check and its wait. The flag stays set, so later writes are not held.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_signal_.notify_all();
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_signal_;
    bool released_ = false;
    int started_ = 0;
    int finished_ = 0;
};

TEST_F(ControllerTest, TheCommandGoesOutWhileTheArchiveWriteIsHeld) {
    write_settings({{3, "12", 2, -1000}}, true, false);
    // Declared before the controller and so destroyed after it; the options carry only a pointer
    // to it.
    HeldFileSystem disk;
    ControllerOptions slow_disk = options();
    slow_disk.file_system = &disk;
    auto controller = std::make_unique<Controller>(&view, &surface, slow_disk);
    controller->apply_settings(config());
    feed_plate("a", plate_file(3, "SLOW1"));
    // poll_plate() blocks in the held write, so it needs a thread of its own while the test
    // watches the server.
    std::thread worker([&] { controller->poll_plate(); });

    const auto sent = server.wait_for_lines("LPREVENT", 1);
    // Both counters are read before the release. If the command waited for the archive, its line
    // would arrive only after the 5 second hold had run out, and one write would already be
    // finished here.
    const int written_meanwhile = disk.finished();
    const int writing_meanwhile = disk.started();
    disk.release();
    // The checks wait until the thread is joined: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    worker.join();
    EXPECT_EQ(sent, std::vector<std::string>{"LPREVENT 12 2 0 SLOW1"});
    EXPECT_EQ(written_meanwhile, 0);
    // The archive may or may not have begun its write when the server receives the line, so both 0
    // and 1 are right. After the join it is exactly one, for one journal line with pictures
    // switched off.
    EXPECT_LE(writing_meanwhile, 1);
    EXPECT_EQ(disk.finished(), 1);
    const auto journal = core_test::read_lines(archive + "plates/2024.08.07/plates.txt");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find("SLOW1"), std::string::npos);
}

// The archive's event-log lines, in UTF-8; reported to it through event_log().
class ArchiveLogLines {
  public:
    // Both callbacks hold a pointer to this object, so it must outlive whatever they are given to.
    // They differ only in signature: the controller's reports pass a second argument, which is
    // ignored here.
    std::function<void(const std::string&)> event_log() {
        return [this](const std::string& text) { log_line(text); };
    }
    std::function<void(const std::string&, bool)> controller_log() {
        return [this](const std::string& text, bool) { log_line(text); };
    }
    void log_line(const std::string& text) {
        // Leaves out the first letter so that the word matches with a capital at the start of a
        // line and in lower case inside one. Lines on other subjects are dropped, which lets the
        // tests compare the whole list.
        if (text.find("рхив") == std::string::npos) return;
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(text);
        }
        changed_.notify_all();
    }
    bool wait_for_lines(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The 30 seconds are only a limit for a failing run. The condition is also checked before
        // the first wait, so a line logged earlier is not missed.
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

TEST_F(ControllerTest, UpkeepRemovesStaleSettingsTemporariesAndLogsItsCleanUp) {
    records::SettingsFile settings;
    settings.open(settings_path);
    ASSERT_TRUE(settings.save_additional_settings({true, true, 1, 0}));
    // Only a name that begins with the full settings file name counts as its leftover. The second
    // file has the same ending behind another name and must stay.
    core_test::write_file(settings_path + ".tmpAb12Cd", "torn");
    core_test::write_file(home.path() + "keep.tmpAb12Cd", "not ours");
    std::filesystem::create_directories(archive + "plates/2001.02.03");
    core_test::write_file(archive + "plates/2001.02.03/plates.txt", "old\r\n");

    ArchiveLogLines log;
    {
        // The inner scope destroys the upkeep before the log lines are read, so none can be added
        // during the comparison, and before the log that its callback points to.
        core::ArchiveUpkeep upkeep(settings_path, archive, log.event_log());
        upkeep.settings_changed(config().additional);
        // Checked without waiting: the leftovers are gone by the time settings_changed() returns.
        // The removal of old folders may come later, so the test waits for its log line.
        EXPECT_FALSE(std::filesystem::exists(settings_path + ".tmpAb12Cd"));
        EXPECT_TRUE(std::filesystem::exists(home.path() + "keep.tmpAb12Cd"));
        ASSERT_TRUE(log.wait_for_lines(1));
    }
    // The removed folder held one journal of 5 bytes, which comes to 0 in whole megabytes.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Архив: удалено папок: 1, освобождено МБ: 0"});
    EXPECT_FALSE(std::filesystem::exists(archive + "plates/2001.02.03"));
}

TEST_F(ControllerTest, ArchiveFaultsAreLoggedOncePerStreakAndNeverHoldUpAPlate) {
    write_settings({{3, "12", 2, -1000}}, true, true);
    ArchiveLogLines log;
    reports.event_log = log.controller_log();
    auto controller = make_controller();
    controller->apply_settings(config());
    // FIFOs without a reader at the journal's and at the first picture's name.
    const std::string day = archive + "plates/2024.08.07/";
    std::filesystem::create_directories(day);
    // Opening a FIFO for writing normally blocks until a reader appears. An archive that opened
    // the journal without care would hang the poll here; it has to report a fault instead.
    ASSERT_EQ(::mkfifo((day + "plates.txt").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((day + "07.08.2024_16-47-25_Camera_3_F1.jpg").c_str(), 0666), 0);

    feed_plate("a", plate_file(3, "F1"));
    controller->poll_plate();
    feed_plate("b", plate_file(3, "F2"));
    controller->poll_plate();
    // The journal is blocked for F1 and F2, and F1's picture as well, yet one line is logged. F2's
    // picture name is free, so a fault that changes its extent between plates does not start a new
    // streak.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Ошибка записи архива: " + day +
                                                    "plates.txt: Not a regular file"});

    // With the FIFO gone, F3 can be written to an ordinary journal. The first success ends the
    // streak and adds one line, which makes two in all.
    std::filesystem::remove(day + "plates.txt");
    feed_plate("c", plate_file(3, "F3"));
    controller->poll_plate();
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines().back(), "Запись архива восстановлена.");

    EXPECT_EQ(view.plates().size(), 3u);
    EXPECT_EQ(server.wait_for_lines("LPREVENT", 3),
              (std::vector<std::string>{"LPREVENT 12 2 0 F1", "LPREVENT 12 2 0 F2",
                                        "LPREVENT 12 2 0 F3"}));
}

TEST_F(ControllerTest, ChannelLookupUsesTheFirstEntryAndSkipsUnlistedCameras) {
    // Camera 5 is listed twice with different points, so the command shows which entry was used.
    // Camera 7 is not listed at all.
    write_settings({{5, "first", 1, 0}, {5, "second", 2, 0}, {6, "six", 1, 0}}, true, false);
    auto controller = make_controller();
    controller->apply_settings(config());
    feed_plate("1", plate_file(7, "UNLISTED"));
    feed_plate("2", plate_file(5, "P5"));
    feed_plate("3", plate_file(6, "P6"));
    // One poll takes one plate, in the order of the file names, so three polls empty the feed.
    for (int i = 0; i < 3; ++i) controller->poll_plate();

    const auto sent = server.wait_for_lines("LPREVENT", 2);
    EXPECT_EQ(sent, (std::vector<std::string>{"LPREVENT first 1 0 P5", "LPREVENT six 1 0 P6"}));
    ASSERT_EQ(view.plates().size(), 3u);
    EXPECT_EQ(view.plates()[0].plate, "UNLISTED");
    // The unlisted plate is archived all the same.
    const auto journal = core_test::read_lines(archive + "plates/2024.08.07/plates.txt");
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_NE(journal[0].find("UNLISTED"), std::string::npos);
}

TEST_F(ControllerTest, ArchiveSwitchesOffAndEmptyPlatesWriteNothing) {
    write_settings({{3, "12", 2, 0}}, false, false);
    auto controller = make_controller();
    controller->apply_settings(config());
    feed_plate("1", plate_file(3, "A123BC"));
    controller->poll_plate();

    // Switches on: an empty plate is still handed to the view and drawn, but
    // neither archived nor sent.
    write_settings({{3, "12", 2, 0}}, true, true);
    // The controller works with the settings it was last given; without this call the rewritten
    // file would have no effect and LAST would not be archived.
    controller->apply_settings(config());
    feed_plate("2", plate_file(3, ""));
    controller->poll_plate();
    feed_plate("3", plate_file(3, "LAST"));
    controller->poll_plate();

    const auto journal = core_test::read_lines(archive + "plates/2024.08.07/plates.txt");
    // One line for three plates: A123BC came while the switches were off and the second plate has
    // no text. All three pictures are still drawn, because drawing depends on neither.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find("LAST"), std::string::npos);
    ASSERT_EQ(view.plates().size(), 3u);
    EXPECT_EQ(view.plates()[1].plate, "");
    EXPECT_EQ(server.wait_for_lines("LPREVENT", 2),
              (std::vector<std::string>{"LPREVENT 12 2 0 A123BC", "LPREVENT 12 2 0 LAST"}));
    EXPECT_EQ(surface.pictures().size(), 3u);
}

TEST_F(ControllerTest, PictureSizesDecideWhatIsDrawnAndArchived) {
    struct Case {
        const char* plate;
        std::string sizes;
        bool drawn;
        bool archived;
    };
    // Drawing and archiving have limits of their own: WIDE is too wide to draw but is still saved.
    // HUGE claims 5000 * 5000 * 3 = 75000000 bytes for an 8 by 8 picture, so trusting the reported
    // size would mean reading past the frame buffer.
    const std::vector<Case> cases = {
        {"LARGE", "width=2560\nheight=1440\n", true, true},
        {"WIDE", "width=4100\nheight=900\n", false, true},
        // An SDK reporting sizes that do not fit the frame buffer, or negative
        // ones: the plate goes on, the picture is treated as absent.
        {"HUGE", "width=8\nheight=8\nreported_width=5000\nreported_height=5000\n", false, false},
        {"NEGATIVE", "width=8\nheight=8\nreported_width=-8\n", false, false},
    };
    // No channels are configured: showing, drawing and archiving a picture do not need one.
    write_settings({}, false, true);
    auto controller = make_controller();
    controller->apply_settings(config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plate);
        // The surface keeps the pictures of the earlier cases, so each case compares with the
        // count at its own start.
        const std::size_t pictures_before = surface.pictures().size();
        feed_plate("p", plate_file(1, c.plate, c.sizes));
        controller->poll_plate();
        ASSERT_EQ(view.plates().back().plate, c.plate);
        EXPECT_EQ(surface.pictures().size(), pictures_before + (c.drawn ? 1 : 0));
        const auto files = core_test::files_below(archive);
        const bool archived = std::any_of(files.begin(), files.end(), [&](const std::string& file) {
            return file.find(std::string("_Camera_1_") + c.plate + ".jpg") != std::string::npos;
        });
        EXPECT_EQ(archived, c.archived);
        // A repaint shows only what may be drawn.
        controller->redraw_picture();
        // Adds one picture for the poll and one for the repaint, or none at all. WIDE comes after
        // LARGE, so this also shows that a repaint does not bring back the older picture when the
        // latest one may not be drawn.
        EXPECT_EQ(surface.pictures().size(), pictures_before + (c.drawn ? 2 : 0));
    }
}

TEST_F(ControllerTest, RedrawShowsTheLastPictureAndNothingBeforeTheFirst) {
    write_settings({}, false, false);
    auto controller = make_controller();
    controller->redraw_picture();
    EXPECT_TRUE(surface.pictures().empty());

    feed_plate("1", plate_file(1, "X", "width=16\nheight=10\n"));
    controller->poll_plate();
    controller->redraw_picture();
    const auto pictures = surface.pictures();
    // One picture from the poll and one from the repaint; the repaint before the first plate added
    // none.
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[1].width, 16);
    EXPECT_EQ(pictures[1].height, 10);
    EXPECT_EQ(pictures[1].first_row, pictures[0].first_row);
}

TEST_F(ControllerTest, RepaintDuringAPlateRequestShowsTheLastPictureWithoutWaiting) {
    write_settings({}, false, false);
    // Makes each plate request last 200 ms, long enough to repaint while the second one is
    // running.
    ScopedEnv delay{"KIV_SIM_DELAY_MS", "200"};
    auto controller = make_controller();
    feed_plate("1", plate_file(1, "FIRST"));
    controller->poll_plate();
    ASSERT_EQ(surface.pictures().size(), 1u);

    feed_plate("2", plate_file(1, "SECOND", "width=32\nheight=8\n"));
    std::thread worker([&] { controller->poll_plate(); });
    // Counts requests that have begun: the line written on return has more text and so does not
    // match. At 2 the second request has entered the SDK, which is the moment the repaint is to
    // meet.
    const auto requests = [&] {
        const auto lines = trace_lines();
        return std::count(lines.begin(), lines.end(), "KIV_AvtoGetPlateNumber");
    };
    ASSERT_TRUE(core_test::wait_until([&] { return requests() == 2; }));
    controller->redraw_picture();  // the SDK is filling the frame buffer meanwhile
    // Copied before the join, since SECOND adds its own picture as soon as its request returns.
    // The two entries must be FIRST twice, 640 pixels wide, and not the 32 pixel picture being
    // fetched.
    const auto drawn_meanwhile = surface.pictures();
    worker.join();
    ASSERT_EQ(drawn_meanwhile.size(), 2u);
    EXPECT_EQ(drawn_meanwhile[1].width, 640);
    EXPECT_EQ(drawn_meanwhile[1].first_row, drawn_meanwhile[0].first_row);
    ASSERT_EQ(surface.pictures().size(), 3u);
    EXPECT_EQ(surface.pictures()[2].width, 32);
}

TEST_F(ControllerTest, WithoutTheSdkTheControllerRunsButKnowsNoStates) {
    write_settings({{3, "12", 2, 0}}, true, true);
    feed_plate("1", plate_file(3, "A123BC"));
    auto controller = make_controller(true, home.path() + "missing/libKivSdkDll.so");
    EXPECT_FALSE(controller->sdk_ready());
    controller->apply_settings(config());
    controller->connect_video_servers(config().kiv_servers);
    controller->poll_plate();
    // Both start as true, so the checks below can tell outputs left alone from outputs set to
    // false.
    bool video_up = true, link_up = true;
    EXPECT_FALSE(controller->query_connection_states(video_up, link_up));
    EXPECT_TRUE(video_up);
    EXPECT_TRUE(link_up);
    // Ends the worker first, so the checks that follow cannot miss a plate taken late. The file
    // still lies in the feed because no SDK was there to take it.
    controller.reset();
    EXPECT_TRUE(view.plates().empty());
    EXPECT_TRUE(core_test::files_below(archive).empty());
    EXPECT_EQ(core_test::files_below(feed), std::vector<std::string>{"1.plate"});
}

// A plate that waits at start is archived and sent like any other: the worker
// takes plates only once the session has applied the settings.
TEST_F(ControllerTest, SessionTakesThePlatesOnlyOnceTheSettingsAreApplied) {
    write_settings({{3, "12", 2, -1000}}, true, false);
    feed_plate("a", plate_file(3, "A123BC"));
    std::atomic<int> polls{0};
    ControllerOptions options;
    options.sdk_path = KIV_SIM_SDK_PATH;
    options.settings_path = settings_path;
    options.archive_root = archive;
    // Runs on the worker's thread while the test reads the count, hence the atomic. The counter is
    // declared before the session, so it outlives the worker that increments it.
    options.after_poll = [&polls] { ++polls; };
    core_test::SessionViewRecorder session_view(&view);
    core::GatewaySession session(session_view, &surface,
                                 controller::real_controller_factory(options), settings_path);
    EXPECT_EQ(polls.load(), 0);  // the worker has not started
    session.start(std::chrono::steady_clock::now());
    ASSERT_TRUE(view.wait_for_plates(1));
    EXPECT_EQ(server.wait_for_lines("LPREVENT", 1),
              std::vector<std::string>{"LPREVENT 12 2 0 A123BC"});
    // The archive writes after the link has the plate.
    EXPECT_TRUE(core_test::wait_until([&] {
        return core_test::files_below(archive) ==
               std::vector<std::string>{"plates/2024.08.07/plates.txt"};
    }));
    EXPECT_TRUE(core_test::wait_until([&] { return polls.load() >= 1; }));
}

// Every plate the SDK delivers is counted once, with the reason of each one
// not sent; a channel without an access point makes no command.
TEST_F(ControllerTest, EveryPlateIsCountedAndEachOneNotSentHasItsReason) {
    write_settings({{3, "12", 2, 0}, {4, "", 1, 0}}, false, false);
    feed_plate("1", plate_file(3, "OK1"));
    feed_plate("2", plate_file(0, "ZERO"));
    feed_plate("3", plate_file(7, "NOCHAN"));
    feed_plate("4", plate_file(3, ""));
    feed_plate("5", plate_file(4, "NP1"));
    feed_plate("6", plate_file(3, "OK2"));
    core_test::SessionViewRecorder session_view(&view);
    core::GatewaySession session(session_view, &surface,
                                 controller::real_controller_factory(options()), settings_path);
    session.start(std::chrono::steady_clock::now());
    ASSERT_TRUE(view.wait_for_plates(6));
    EXPECT_EQ(server.wait_for_lines("LPREVENT", 2),
              (std::vector<std::string>{"LPREVENT 12 2 0 OK1", "LPREVENT 12 2 0 OK2"}));
    // The server can have the line before the sender has counted the plate as sent, so the count
    // is waited for separately.
    ASSERT_TRUE(core_test::wait_until([&] { return session.delivery_counts().sent == 2; }));
    // Stopping first makes the counts final, so the sum below is not taken while a plate is moving
    // from one group to another.
    session.stop();

    using metrics::NotSentReason;
    const metrics::DeliveryCounts counts = session.delivery_counts();
    EXPECT_EQ(counts.taken, 6);
    // Here 6 = 2 sent + 4 not sent + 0 dropped + 0 abandoned. A plate counted twice or lost would
    // break the sum.
    EXPECT_EQ(counts.taken, counts.sent + counts.not_sent + counts.dropped + counts.abandoned);
    const auto by_reason = [&](NotSentReason reason) {
        return counts.not_sent_by_reason[static_cast<std::size_t>(reason)];
    };
    // Camera 0 has a reason of its own and is not counted as a camera without a channel, which is
    // the case of camera 7. Each of the four reasons occurs once.
    EXPECT_EQ(by_reason(NotSentReason::no_camera), 1);
    EXPECT_EQ(by_reason(NotSentReason::no_channel), 1);
    EXPECT_EQ(by_reason(NotSentReason::empty_text), 1);
    EXPECT_EQ(by_reason(NotSentReason::no_access_point), 1);
    const auto by_camera = session.deliveries().counts_by_camera();
    EXPECT_EQ(by_camera.at(0).taken, 1);
    EXPECT_EQ(by_camera.at(4).not_sent, 1);

    const auto lines = session_view.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Не отправлено: Камера: 4, Номер: NP1 (точка доступа не задана)"),
              1);
    for (const std::string& line : server.lines()) {
        // Two spaces after the word would be a command with an empty access point, which is what
        // plate NP1 on camera 4 would produce if it were sent.
        EXPECT_EQ(line.find("LPREVENT  "), std::string::npos) << line;
    }
}

// A time of 1 or less is a date in December 1899: the plate is sent and
// shown, not archived, and the diagnostic says so.
TEST_F(ControllerTest, APlateTimeOfOneOrLessIsSentAndShownButNotArchived) {
    std::vector<std::string> said;
    const platform::Diagnostics::Sink saved =
        platform::diagnostics().set_sink([&](std::string_view text) { said.emplace_back(text); });
    platform::diagnostics().clear_all();
    write_settings({{3, "12", 2, 0}}, true, true);
    auto controller = make_controller();
    controller->apply_settings(config());
    // 0.5 is noon on 30 December 1899.
    feed_plate("1", plate_file(3, "EARLY", "", 0.5));
    controller->poll_plate();
    // Put back before the first ASSERT, which may return early: the sink refers to the local list
    // and must not stay installed after the test.
    platform::diagnostics().set_sink(saved);
    platform::diagnostics().clear_all();

    EXPECT_EQ(server.wait_for_lines("LPREVENT", 1),
              std::vector<std::string>{"LPREVENT 12 2 0 EARLY"});
    ASSERT_EQ(view.plates().size(), 1u);
    EXPECT_TRUE(core::plate_display(3, view.plates()[0].time, "EARLY").has_value());
    EXPECT_TRUE(core_test::files_below(archive).empty());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("such plates are sent and shown but not archived"), std::string::npos)
        << said[0];
}

// Event-log lines carry every character: a home folder in Greek comes out
// as it is in the archive's failure line.
TEST_F(ControllerTest, AnEventLogLineKeepsAGreekHomePath) {
    const std::string greek = home.path() + "Αρχείο/";
    std::filesystem::create_directories(greek + "plates/2024.08.07");
    // The FIFO makes the journal write fail, which is how the folder's path gets into a log line.
    ASSERT_EQ(::mkfifo((greek + "plates/2024.08.07/plates.txt").c_str(), 0666), 0);
    write_settings({{3, "12", 2, 0}}, true, false);
    feed_plate("1", plate_file(3, "G1"));
    ControllerOptions in_greek = options();
    in_greek.archive_root = greek;
    core_test::SessionViewRecorder session_view(&view);
    core::GatewaySession session(session_view, &surface,
                                 controller::real_controller_factory(in_greek), settings_path);
    session.start(std::chrono::steady_clock::now());
    ASSERT_TRUE(view.wait_for_plates(1));
    const std::string expected =
        "Ошибка записи архива: " + greek + "plates/2024.08.07/plates.txt: Not a regular file";
    EXPECT_TRUE(core_test::wait_until([&] {
        const auto lines = session_view.lines();
        return std::find(lines.begin(), lines.end(), expected) != lines.end();
    })) << ::testing::PrintToString(session_view.lines());
}

TEST_F(ControllerTest, ConnectionStates) {
    write_settings({{3, "12", 2, 0}}, false, false);
    core_test::SilentListener video_server;
    auto controller = make_controller();
    controller->apply_settings(config());

    bool video_up = true, link_up = true;
    // With no video servers the query succeeds and reports the video as down. The variable starts
    // as true, so the false was written by the call.
    ASSERT_TRUE(controller->query_connection_states(video_up, link_up));  // no video servers
    EXPECT_FALSE(video_up);

    write_video_servers({{"127.0.0.1", "pw", 524288, video_server.port()}});
    controller->connect_video_servers(config().kiv_servers);
    // The query runs again at each try and writes both variables, so the state is read only after
    // a call that returned true.
    EXPECT_TRUE(core_test::wait_until(
        [&] { return controller->query_connection_states(video_up, link_up) && video_up; }));

    // The link logs in with the settings, before any plate.
    EXPECT_TRUE(core_test::wait_until(
        [&] { return controller->query_connection_states(video_up, link_up) && link_up; }));
    EXPECT_EQ(server.wait_for_lines("LOGIN", 1).size(), 1u);

    // Settings without an access-control server end the connection.
    write_settings({{3, "12", 2, 0}}, false, false, false);
    // The link is up at this point, so its going down comes from the settings just applied. The
    // loopback server itself keeps running.
    controller->apply_settings(config());
    EXPECT_TRUE(core_test::wait_until(
        [&] { return controller->query_connection_states(video_up, link_up) && !link_up; }));
}

TEST_F(ControllerTest, FailingStateQueryLeavesTheOutputsUntouched) {
    ScopedEnv state_rc{"KIV_SIM_STATE_RC", "5"};
    write_settings({}, false, false);
    write_video_servers({{"127.0.0.1", "", 524288, 9}});
    auto controller = make_controller();
    bool video_up = true, link_up = true;
    // The query succeeds although the simulated state call is set to fail, because the answer for
    // an empty server list does not depend on it.
    EXPECT_TRUE(controller->query_connection_states(video_up, link_up));  // zero servers yet
    EXPECT_FALSE(video_up);

    controller->connect_video_servers(config().kiv_servers);
    // The query above set it to false, so it is raised again; otherwise an untouched output could
    // not be told from one set to false.
    video_up = true;
    link_up = true;
    EXPECT_FALSE(controller->query_connection_states(video_up, link_up));
    EXPECT_TRUE(video_up);
    EXPECT_TRUE(link_up);
}

TEST_F(ControllerTest, EachVideoConnectFirstDisconnectsAndDeletesAll) {
    write_video_servers({{"127.0.0.1", "a", 524288, 6001}, {"localhost", "b", 1000, 6002}});
    auto controller = make_controller();
    controller->connect_video_servers(config().kiv_servers);
    controller->connect_video_servers(config().kiv_servers);
    controller.reset();

    std::vector<std::string> calls;
    for (const std::string& line : trace_lines()) {
        // A position of 0 means the line begins with this text, which covers both the request and
        // its return. Plate requests are no part of the sequence under test.
        if (line.rfind("KIV_AvtoGetPlateNumber", 0) != 0) calls.push_back(line);
    }
    // The first connect also disconnects and deletes, so it makes the same calls as a repeat and
    // the second list never adds to the first. The address, port and number of each server follow
    // in the order of the settings.
    const std::vector<std::string> one_connect = {"KIV_ServersDisconnect",
                                                  "KIV_ServersDelAll",
                                                  "KIV_ServerAddEx 127.0.0.1 6001 524288 0",
                                                  "KIV_ServerAddEx localhost 6002 1000 0",
                                                  "KIV_ServersConnect",
                                                  "KIV_AvtoEnablePlateDetect 1"};
    // One KIV_Init and one KIV_Uninit enclose both connects: connecting again does not start the
    // SDK anew.
    std::vector<std::string> expected = {"KIV_Init"};
    expected.insert(expected.end(), one_connect.begin(), one_connect.end());
    expected.insert(expected.end(), one_connect.begin(), one_connect.end());
    expected.insert(expected.end(), {"KIV_Uninit", "unload"});
    EXPECT_EQ(calls, expected);
}

TEST_F(ControllerTest, DestructionWaitsForTheRunningPlateRequest) {
    ScopedEnv delay{"KIV_SIM_DELAY_MS", "300"};
    auto controller = make_controller(true);
    // Waits until the worker is inside the request, so that the destruction really meets a running
    // call.
    ASSERT_TRUE(core_test::wait_until([&] {
        const auto lines = trace_lines();
        return std::find(lines.begin(), lines.end(), "KIV_AvtoGetPlateNumber") != lines.end();
    }));
    controller.reset();

    const auto lines = trace_lines();
    ASSERT_GE(lines.size(), 4u);
    // The request must return before KIV_Uninit, and unloading comes last; any other order would
    // take the library away from under the worker. The size check above keeps the indexes from the
    // end in range.
    EXPECT_EQ(lines[lines.size() - 3], "KIV_AvtoGetPlateNumber returned 1");
    EXPECT_EQ(lines[lines.size() - 2], "KIV_Uninit");
    EXPECT_EQ(lines[lines.size() - 1], "unload");
}

// "Сервер Zolt не задан" is said for settings without a usable server: no
// plate may go to the server of the settings before.
TEST_F(ControllerTest, SettingsWithoutAServerStopSending) {
    // The reports may come from another thread, so the list is read and written under this mutex.
    // Both are declared before the controller and outlive it.
    std::mutex mutex;
    std::vector<link::DeliveryOutcome> outcomes;
    reports.delivery = [&](const link::DeliveryOutcome& outcome) {
        const std::lock_guard lock(mutex);
        outcomes.push_back(outcome);
    };
    const auto not_sent = [&] {
        const std::lock_guard lock(mutex);
        return std::count_if(outcomes.begin(), outcomes.end(), [](const auto& outcome) {
            return outcome.kind == link::DeliveryOutcome::Kind::not_sent;
        });
    };
    write_settings({{3, "12", 2, 0}}, false, false);
    auto controller = make_controller();
    controller->apply_settings(config());
    feed_plate("1", plate_file(3, "OLD"));
    controller->poll_plate();
    EXPECT_EQ(server.wait_for_lines("LPREVENT", 1),
              std::vector<std::string>{"LPREVENT 12 2 0 OLD"});

    // Two kinds of unusable server, one after the other on the same controller: none at all, and
    // one whose password could not be read. In the second the address is still there, so an empty
    // list is not the only case that must stop sending.
    for (const bool unreadable_password : {false, true}) {
        records::GatewayConfig without = config();
        without.zolt_servers.clear();
        if (unreadable_password) {
            without = config();
            without.zolt_servers.front().user_pass.clear();
            without.zolt_servers.front().password_unreadable = true;
        }
        controller->apply_settings(without);
        feed_plate("2", plate_file(3, "NEW"));
        controller->poll_plate();
        // The list of outcomes is never cleared, so the count runs on: 1 after the first round, 2
        // after the second.
        const long expected = unreadable_password ? 2 : 1;
        EXPECT_TRUE(core_test::wait_until([&] { return not_sent() == expected; },
                                          std::chrono::seconds(10)));
    }
    const std::vector<std::string> lines = server.lines();
    // Only OLD, sent before the server was taken away. Both NEW plates have been reported as not
    // sent by now, so no later command is still to come.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("LPREVENT"); }),
              1);
}

TEST_F(ControllerTest, WorkerPollsOnItsOwn) {
    write_settings({{3, "12", 2, 0}}, false, false);
    auto controller = make_controller(true);
    controller->apply_settings(config());
    // Fed only now: a plate taken by a poll before the channels were applied
    // would go unsent.
    feed_plate("1", plate_file(3, "P1"));
    feed_plate("2", plate_file(3, "P2"));
    EXPECT_EQ(server.wait_for_lines("LPREVENT", 2),
              (std::vector<std::string>{"LPREVENT 12 2 0 P1", "LPREVENT 12 2 0 P2"}));
    EXPECT_TRUE(view.wait_for_plates(2));
}

// An SDK call that never returns must not hold the stop: the controller gives
// up on it, names it, stops everything else and leaves the SDK loaded.
TEST_F(ControllerTest, AStuckSdkCallIsLeftBehindAndNamed) {
    write_settings({{3, "12", 2, -1000}}, false, false);
    // Ten minutes for each request, far longer than the test runs.
    ScopedEnv delay{"KIV_SIM_DELAY_MS", "600000"};
    std::string stuck;
    reports.stuck = [&](const std::string& call) { stuck = call; };
    auto controller = make_controller(true);
    auto in_call = [&] {
        const auto lines = trace_lines();
        return std::find(lines.begin(), lines.end(), "KIV_AvtoGetPlateNumber") != lines.end();
    };
    ASSERT_TRUE(core_test::wait_until(in_call));

    controller.reset();  // returns although the call never does
    // The callback has run by the time reset() returns, so the name can be read without a lock.
    EXPECT_EQ(stuck, "KIV_AvtoGetPlateNumber");
    const auto lines = trace_lines();
    // The abandoned thread is still inside the library. Shutting the SDK down or unloading it
    // would remove the code that thread is running.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "KIV_Uninit"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "unload"), 0);
}

}  // namespace
