/*
 * Writes files in a temporary folder through write_file_atomically and reads them back with
 * read_file, checking content, permission bits and what else lies in the folder. The failing cases
 * first store a known text, then provoke an error and expect false together with the old text.
 * Limits, signal handling and folder permissions changed for a case are put back within the same
 * test, because later steps depend on them.
 */
#include "platform/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using TempDir = test_support::TempFolder;
using testing::ElementsAre;

class AtomicFileTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    std::string contents(const std::string& path) {
        std::string text;
        EXPECT_TRUE(read_file(path, text)) << path;
        return text;
    }
    // Masks off the file type bits, so the result compares directly with a chmod value such as
    // 0604.
    mode_t mode_of(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    TempDir dir_;
};

TEST_F(AtomicFileTest, CreatesAndReplacesKeepingTheMode) {
    const std::string path = dir_.file("data.txt");
    ASSERT_TRUE(write_file_atomically(path, "first", 0640));
    EXPECT_EQ(contents(path), "first");
    EXPECT_EQ(mode_of(path), 0640u);

    // A mode other than the one given at creation shows that a replacement without a mode argument
    // takes it from the existing file.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    // The explicit length counts the NUL: 3 + 1 + 3 = 7 bytes. Without it the string would end at
    // "sec".
    ASSERT_TRUE(write_file_atomically(path, std::string("sec\0ond", 7)));
    EXPECT_EQ(contents(path), std::string("sec\0ond", 7));
    EXPECT_EQ(mode_of(path), 0604u);

    ASSERT_TRUE(write_file_atomically(path, ""));
    EXPECT_EQ(contents(path), "");
    EXPECT_THAT(dir_.entries(), ElementsAre("data.txt"));

    std::string missing = "untouched";
    EXPECT_FALSE(read_file(dir_.file("missing"), missing));
    EXPECT_EQ(missing, "untouched");
}

TEST_F(AtomicFileTest, ASymlinkIsFollowedAndKept) {
    const std::string target = dir_.file("real.txt");
    const std::string link = dir_.file("link.txt");
    ASSERT_TRUE(write_file_atomically(target, "old"));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(write_file_atomically(link, "new"));
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(contents(target), "new");
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFileAndNoTemporaryFile) {
    const std::string path = dir_.file("data.txt");
    ASSERT_TRUE(write_file_atomically(path, "old content"));

    // A write cut short (a file size limit holds for root as well).
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process; once ignored, the write past the limit fails with an
    // error instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // Only the soft limit drops, so it can be raised again. 100000 bytes cannot fit in 4096.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = write_file_atomically(path, std::string(100000, 'x'));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(contents(path), "old content");

    // A folder in the way of the target is never replaced.
    ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0700), 0);
    ASSERT_TRUE(write_file_atomically(dir_.file("folder/inner"), "x"));
    EXPECT_FALSE(write_file_atomically(dir_.file("folder"), "x"));
    EXPECT_EQ(contents(dir_.file("folder/inner")), "x");

    EXPECT_FALSE(write_file_atomically(dir_.file("missing/data.txt"), "x"));
    EXPECT_FALSE(write_file_atomically("", "x"));

    // Root may write to the folder whatever its mode, so the case would prove nothing there.
    if (geteuid() != 0) {
        // No temporary file can be made in a read-only folder.
        ASSERT_EQ(chmod(dir_.path().c_str(), 0500), 0);
        EXPECT_FALSE(write_file_atomically(path, "new content"));
        ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
        EXPECT_EQ(contents(path), "old content");
    }
    EXPECT_THAT(dir_.entries(), ElementsAre("data.txt", "folder"));
}

}  // namespace
}  // namespace platform
