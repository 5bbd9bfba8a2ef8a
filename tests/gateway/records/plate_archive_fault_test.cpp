// The archive under write faults: whole journal lines and whole pictures or
// nothing, special files refused without blocking, the failure named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "gateway/records/plate_archive.h"
#include "tests/gateway/records/archive_test_support.h"
#include "tests/gateway/records/temp_folder.h"

using namespace kiv2zolt;

namespace {

namespace fs = std::filesystem;
using archive_test::FaultyFileSystem;
using archive_test::files_in;
using archive_test::recognised;
using archive_test::solid;
using Outcome = records::ArchiveWrite::Outcome;

// "<path>: <the system's words for error_number>", as the operator reads it.
std::string failed_because(const std::string& path, int error_number) {
    // Only for failures that carry an errno; refusals in the archive's own words are compared with
    // their literal text.
    return path + ": " + std::strerror(error_number);
}

// Runs the archive on a real temporary folder through a file system that can be told to fail. The
// tests change the fields of file_system_ between calls, and the archive sees each change at its
// next write.
class PlateArchiveFaultTest : public ::testing::Test {
  protected:
    // The date in this path is the day of recognised(), the time that all archive calls in these
    // tests pass.
    std::string day_folder() const { return folder_.path() + "plates/2024.08.07/"; }
    std::string journal() const { return day_folder() + "plates.txt"; }
    records::ArchiveWrite save_picture(const std::string& plate) {
        return archive_.save_image(3, recognised(), plate, 64, 48, pixels_,
                                   static_cast<int>(pixels_.size()));
    }

    TempFolder folder_;
    FaultyFileSystem file_system_;
    // Built from the two members above, so they must stay declared before it.
    records::PlateArchive archive_{folder_.path(), file_system_};
    // Three bytes per pixel without padding: 64 * 48 * 3 = 9216 bytes.
    const std::vector<unsigned char> pixels_ = solid(64, 48, 40, 80, 120);
};

TEST_F(PlateArchiveFaultTest, AFailedOrShortJournalWriteLeavesTheJournalAsItWas) {
    // The journal needs a complete line first, so that "as it was" means content that could be
    // damaged and not just an absent file.
    ASSERT_EQ(archive_.save_text(1, recognised(), "FIRST1").outcome, Outcome::written);
    const std::string before = read_bytes(journal());

    struct Case {
        std::int64_t writable_bytes;
        int error;
    };
    // The cases are a full disk before the first byte, a disk that fills up after six bytes of the
    // line, and a device error.
    for (const Case& c : {Case{0, ENOSPC}, Case{6, ENOSPC}, Case{0, EIO}}) {
        SCOPED_TRACE(c.writable_bytes);
        file_system_.writable_bytes = c.writable_bytes;
        file_system_.write_error = c.error;
        const records::ArchiveWrite result = archive_.save_text(2, recognised(), "TORN22");
        EXPECT_EQ(result.outcome, Outcome::failed);
        // A write that got some bytes out is expected to be reported as a full disk; only a write
        // that got none reports the error set for the case.
        EXPECT_EQ(result.status.reason(),
                  failed_because(journal(), c.writable_bytes > 0 ? ENOSPC : c.error));
        // In the second case six bytes had reached the file, so equality here means that they were
        // taken back.
        EXPECT_EQ(read_bytes(journal()), before);
    }

    // Space returns: the next line starts on a line of its own.
    file_system_.writable_bytes = FaultyFileSystem::unlimited;
    ASSERT_EQ(archive_.save_text(3, recognised(), "AFTER3").outcome, Outcome::written);
    const std::string after = read_bytes(journal());
    EXPECT_EQ(after.substr(0, before.size()), before);
    // Everything after the first line must be this one line, with no remains of TORN22 and no
    // extra line break before it.
    EXPECT_EQ(after.substr(before.size()),
              "07.08.2024 16:47:25 - \xCA\xE0\xEC\xE5\xF0\xE0: 3 - \xCD\xEE\xEC\xE5\xF0: "
              "AFTER3\r\n");
}

TEST_F(PlateArchiveFaultTest, AFailedPictureLeavesNeitherItsNameNorATemporaryFile) {
    const std::string name = "07.08.2024_16-47-25_Camera_3_P1.jpg";
    struct Case {
        const char* what;
        std::int64_t writable_bytes;
        int rename_error;
    };
    // A picture reaches its final name by a rename, so the faults hit both steps: writing the
    // bytes, and giving a complete file its name.
    for (const Case& c : {Case{"nothing written", 0, 0}, Case{"cut short", 100, 0},
                          Case{"rename refused", FaultyFileSystem::unlimited, EXDEV}}) {
        SCOPED_TRACE(c.what);
        // Both settings stay in force until changed, so each round sets both; the rename case
        // needs unlimited space to get as far as the rename.
        file_system_.writable_bytes = c.writable_bytes;
        file_system_.rename_error = c.rename_error;
        const records::ArchiveWrite result = save_picture("P1");
        EXPECT_EQ(result.outcome, Outcome::failed);
        // The reason names the picture's final path even when the failed write went to a temporary
        // file.
        EXPECT_EQ(
            result.status.reason(),
            failed_because(day_folder() + name, c.rename_error != 0 ? c.rename_error : ENOSPC));
        EXPECT_TRUE(files_in(day_folder()).empty());
    }

    // A complete earlier picture of the same name survives a failed rewrite.
    file_system_.writable_bytes = FaultyFileSystem::unlimited;
    // Both faults are now cleared, so the next picture can be written whole.
    file_system_.rename_error = 0;
    ASSERT_EQ(save_picture("P1").outcome, Outcome::written);
    const std::string complete = read_bytes(day_folder() + name);
    // A picture longer than 100 bytes proves that the limits of 100 above and 50 below really cut
    // it off in the middle.
    ASSERT_GT(complete.size(), 100u);
    EXPECT_EQ(complete.substr(complete.size() - 2), "\xFF\xD9");  // JPEG end marker
    file_system_.writable_bytes = 50;
    EXPECT_EQ(save_picture("P1").outcome, Outcome::failed);
    // The rewrite fails before its rename, so the name still leads to the old bytes.
    EXPECT_EQ(read_bytes(day_folder() + name), complete);
    EXPECT_EQ(files_in(day_folder()), std::vector<std::string>{name});
}

TEST_F(PlateArchiveFaultTest, SpecialFilesAndLinksAreRefusedWithoutBlocking) {
    // The day folder is made ahead, because mkfifo does not create the folders above its path.
    ASSERT_FALSE(archive_.make_day_folder(recognised()).empty());
    const std::string picture = day_folder() + "07.08.2024_16-47-25_Camera_3_F1.jpg";
    ASSERT_EQ(::mkfifo(journal().c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(picture.c_str(), 0666), 0);

    // Opening a FIFO without a reader for writing would block; it must not.
    for (const auto& [result, path] :
         {std::pair(archive_.save_text(3, recognised(), "F1"), journal()),
          std::pair(save_picture("F1"), picture)}) {
        EXPECT_EQ(result.outcome, Outcome::failed);
        // No system call fails with this text; the archive finds the file type itself, hence no
        // strerror in the expected words.
        EXPECT_EQ(result.status.reason(), path + ": Not a regular file");
    }

    // A link at the journal's name is not followed to its target.
    const std::string target = folder_.path() + "elsewhere.txt";
    write_bytes(target, "keep");
    // The FIFO has to go first, since a link cannot be created at a name that is taken.
    fs::remove(journal());
    fs::create_symlink(target, journal());
    const records::ArchiveWrite linked = archive_.save_text(3, recognised(), "L1");
    EXPECT_EQ(linked.outcome, Outcome::failed);
    // ELOOP is what the system reports when a file is opened with the order not to follow a link
    // at its last name.
    EXPECT_EQ(linked.status.reason(), failed_because(journal(), ELOOP));
    EXPECT_EQ(read_bytes(target), "keep");

    // A folder at the journal's name.
    fs::remove(journal());
    fs::create_directory(journal());
    // The system itself refuses to open a folder for writing, so here the reason is an errno text
    // again.
    EXPECT_EQ(archive_.save_text(3, recognised(), "D1").status.reason(),
              failed_because(journal(), EISDIR));
}

TEST(PlateArchiveTemporaryNameTest, OnlyOtherProcessesTemporaryPicturesAreStale) {
    // A temporary with this process's own suffix may belong to a picture being written right now,
    // so it must not count as a leftover.
    const std::string own = "a.jpg" + records::PlateArchive::temporary_suffix();
    EXPECT_FALSE(records::PlateArchive::is_stale_temporary(own));
    EXPECT_TRUE(records::PlateArchive::is_stale_temporary("a.jpg.tmp-0000000000000001"));
    EXPECT_TRUE(records::PlateArchive::is_stale_temporary("07.08.2024_Camera_1_X.jpg.tmp-"));
    // The rejected names lack the suffix, have nothing before ".jpg", or are temporaries of
    // something other than a picture.
    for (const char* name : {"a.jpg", "plates.txt", ".jpg.tmp-1", "a.txt.tmp-1", "settings.tmp"}) {
        EXPECT_FALSE(records::PlateArchive::is_stale_temporary(name)) << name;
    }
}

}  // namespace
