// Retention of the plate archive's day folders by age and by free space, with
// a manual clock and a free-space source that the test controls.
#include "gateway/records/archive_retention.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "gateway/records/plate_archive.h"
#include "tests/gateway/records/archive_test_support.h"
#include "tests/gateway/records/temp_folder.h"

using namespace kiv2zolt;

namespace {

namespace fs = std::filesystem;
using archive_test::files_in;
using archive_test::ole;

// Runs ArchiveRetention on real folders in a temporary archive, while the date and, where it
// matters, the free space come from the test. make_day lays out the folders, options ties the
// fixture's clock and a fixed policy to a retention object, and the listing left after a pass
// shows what was removed. The last test starts the background thread and steps it with the clock
// and run_soon; the others call run_pass directly.
constexpr std::uint64_t mebibyte = 1024 * 1024;

class ArchiveRetentionTest : public ::testing::Test {
  protected:
    // A day folder with a journal and `pictures` pictures of 1000 bytes.
    void make_day(const std::string& name, int pictures = 2) {
        fs::create_directories(archive_ + name);
        write_bytes(archive_ + name + "/plates.txt", "line\r\n");
        for (int i = 0; i < pictures; ++i) {
            write_bytes(archive_ + name + "/" + std::to_string(i) + ".jpg", std::string(1000, 'j'));
        }
    }

    // A policy is written as {days kept, megabytes to keep free}, and 0 switches a rule off. The
    // result points to the fixture's clock, so a retention object made from it must not outlive
    // the fixture.
    records::ArchiveRetention::Options options(records::RetentionPolicy policy) {
        records::ArchiveRetention::Options o;
        o.archive_folder = archive_;
        o.clock = &clock_;
        o.policy = [policy] { return policy; };
        return o;
    }

    TempFolder folder_;
    const std::string archive_ = folder_.path() + "plates/";
    // 9 December 2025, midday.
    platform::ManualClock clock_{ole(2025, 12, 9, 12, 0, 0)};
};

TEST_F(ArchiveRetentionTest, OldDayFoldersGoAndTodayFutureAndForeignContentStay) {
    for (const char* day : {"2025.12.09", "2025.12.08", "2025.12.03", "2025.12.02", "2024.01.01",
                            "2026.01.01", "2025.13.01", "2025.02.30", "notes"}) {
        make_day(day);
    }
    // A day folder that also holds a file the archive never writes.
    make_day("2025.11.01");
    write_bytes(archive_ + "2025.11.01/readme.txt", "mine");
    fs::create_directory(archive_ + "2025.11.02");
    fs::create_directory(archive_ + "2025.11.02/sub");
    // A link named like a day folder, and a file named like one.
    make_day("../elsewhere");
    // Retention must not follow the link: the three files in its target are counted again after
    // the pass.
    fs::create_directory_symlink(folder_.path() + "elsewhere", archive_ + "2025.10.01");
    write_bytes(archive_ + "2025.09.01", "file");

    // Seven days include today, so from 9 December the oldest day kept is the 3rd, and the 2nd is
    // the first to go. Names that are no real date, such as month 13 or 30 February, are not
    // treated as days at all.
    records::ArchiveRetention retention(options({7, 0}));
    const records::RetentionPass pass = retention.run_pass();

    EXPECT_EQ(files_in(archive_),
              (std::vector<std::string>{"2025.02.30", "2025.09.01", "2025.10.01", "2025.11.01",
                                        "2025.11.02", "2025.12.03", "2025.12.08", "2025.12.09",
                                        "2025.13.01", "2026.01.01", "notes"}));
    EXPECT_EQ(files_in(archive_ + "2025.11.01"), std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(files_in(archive_ + "2025.11.02"), std::vector<std::string>{"sub"});
    EXPECT_EQ(files_in(folder_.path() + "elsewhere").size(), 3u);
    EXPECT_EQ(files_in(archive_ + "2025.12.03").size(), 3u);
    EXPECT_EQ(pass.removed_folders, 2);  // 2025.12.02 and 2024.01.01
    // Three files each from 2025.12.02, 2024.01.01 and 2025.11.01. The last of these loses its
    // journal and pictures but keeps its foreign file, so it adds to the files and not to the
    // folders.
    EXPECT_EQ(pass.removed_files, 9);
    EXPECT_GT(pass.freed_bytes, 0u);

    // One day kept: only today's folder of the day folders stays.
    records::ArchiveRetention(options({1, 0})).run_pass();
    EXPECT_FALSE(fs::exists(archive_ + "2025.12.08"));
    EXPECT_FALSE(fs::exists(archive_ + "2025.12.03"));
    EXPECT_EQ(files_in(archive_ + "2025.12.09").size(), 3u);
    EXPECT_EQ(files_in(archive_ + "2026.01.01").size(), 3u);
}

TEST_F(ArchiveRetentionTest, BothRulesOffRemoveNothing) {
    make_day("2000.01.01");
    const records::RetentionPass pass = records::ArchiveRetention(options({0, 0})).run_pass();
    EXPECT_FALSE(pass.removed_something());
    EXPECT_EQ(files_in(archive_ + "2000.01.01").size(), 3u);
}

TEST_F(ArchiveRetentionTest, OldestFoldersGoUntilEnoughSpaceIsFree) {
    const std::vector<std::string> days = {"2025.12.01", "2025.12.05", "2025.12.07", "2025.12.09"};
    for (const std::string& day : days) make_day(day);
    // 10 MiB free, and 10 MiB more for every day folder that is gone.
    auto free_bytes = [&]() -> std::optional<std::uint64_t> {
        std::uint64_t free = 10 * mebibyte;
        for (const std::string& day : days) {
            if (!fs::exists(archive_ + day)) free += 10 * mebibyte;
        }
        return free;
    };
    struct Case {
        int min_free_mb;
        std::vector<std::string> left;
    };
    // The cases build on each other, as the folders are not made anew. For 25, removing 12.01
    // gives 20 and 12.05 gives 30, which is enough. For 1000, the pass starts at 30, removes 12.07
    // to reach 40, and stops at today.
    const std::vector<Case> cases = {
        {10, days},  // enough already
        {25, {"2025.12.07", "2025.12.09"}},
        {1000, {"2025.12.09"}},  // never today's folder, however little is free
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.min_free_mb);
        auto o = options({0, c.min_free_mb});
        o.free_bytes = free_bytes;
        records::ArchiveRetention(std::move(o)).run_pass();
        EXPECT_EQ(files_in(archive_), c.left);
    }

    // Free space that cannot be known removes nothing.
    make_day("2025.11.30");
    auto o = options({0, 1000});
    // An unknown amount must not be taken for zero, which would empty the archive down to today's
    // folder.
    o.free_bytes = [] { return std::nullopt; };
    records::ArchiveRetention(std::move(o)).run_pass();
    EXPECT_TRUE(fs::exists(archive_ + "2025.11.30"));
}

TEST_F(ArchiveRetentionTest, FirstPassRemovesOtherProcessesTemporaryPictures) {
    make_day("2025.12.09", 0);
    const std::string today = archive_ + "2025.12.09/";
    // A file with this process's suffix may still be being written, so it has to survive the
    // cleaning.
    const std::string own = "b.jpg" + records::PlateArchive::temporary_suffix();
    for (const std::string& name :
         {std::string("a.jpg.tmp-00000000000000ff"), own, std::string("settings.txt.tmpAbC123")}) {
        write_bytes(today + name, "partial");
    }
    // Both rules are off and the folder is today's, so this cleaning depends on neither age nor
    // space. It goes by the form of the suffix, which the settings file's temporary name does not
    // have.
    const records::RetentionPass pass = records::ArchiveRetention(options({0, 0})).run_pass();
    EXPECT_EQ(pass.removed_temporaries, 1);
    EXPECT_EQ(files_in(today),
              (std::vector<std::string>{own, "plates.txt", "settings.txt.tmpAbC123"}));
}

TEST_F(ArchiveRetentionTest, ThreadPassesAtStartEveryPeriodAndOnRequest) {
    // These are declared before the retention object because its thread uses them through the
    // report callback; being destroyed in reverse order, they outlive it.
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<int> removed;
    auto o = options({2, 0});
    o.report = [&](const records::RetentionPass& pass) {
        {
            std::lock_guard lock(mutex);
            removed.push_back(pass.removed_folders);
        }
        reported.notify_all();
    };
    auto wait_for_reports = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        // The condition looks at the number of reports so far, so one that came before the wait
        // began is not missed.
        return reported.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return removed.size() >= count; });
    };

    make_day("2025.12.01");
    make_day("2025.12.02");
    records::ArchiveRetention retention(std::move(o));
    retention.start();
    // The first pass has to be over before the next folder is made; otherwise it could remove that
    // one too and report 3 instead of 2.
    ASSERT_TRUE(wait_for_reports(1));

    make_day("2025.12.03");
    // Moving the manual clock makes the next pass due without ten minutes of real waiting.
    clock_.advance(std::chrono::minutes(10));
    ASSERT_TRUE(wait_for_reports(2));

    make_day("2025.12.04");
    // The clock stands still here, so the third pass can only come from this request.
    retention.run_soon();
    ASSERT_TRUE(wait_for_reports(3));
    // The vector is read without the lock below, so the thread has to be stopped first.
    retention.stop();
    EXPECT_EQ(removed, (std::vector<int>{2, 1, 1}));
    EXPECT_TRUE(files_in(archive_).empty());
}

}  // namespace
