/*
 * Checks the locks that let one instance run per name or per folder. A named lock is a file in
 * XDG_RUNTIME_DIR, or in /tmp when that folder is unset or missing; a folder lock belongs to the
 * folder itself. The lock lasts as long as the object acquire returns, so the tests keep or reset
 * that object to control who holds it. RuntimeDir points the lock path into a temporary folder for
 * the length of a test.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/atomic_file.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using TempDir = test_support::TempFolder;

// Points XDG_RUNTIME_DIR somewhere for one test and restores it afterwards.
class RuntimeDir {
  public:
    explicit RuntimeDir(const char* value) {
        // The old value is copied before the variable changes, because setenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
        if (value != nullptr)
            setenv("XDG_RUNTIME_DIR", value, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    // A copy would restore the variable a second time, possibly in the middle of another test.
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;
    ~RuntimeDir() {
        if (old_)
            setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

  private:
    // nullopt means that the variable was not set, which differs from set but empty and is
    // restored by unsetting it.
    std::optional<std::string> old_;
};

TEST(SingleInstance, LockFileLocation) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // /tmp is shared, so the effective user id in the name keeps users from meeting on one file.
    const std::string tmp_path =
        "/tmp/Kiv2ZoltAppStartMutex-" + std::to_string(geteuid()) + ".lock";
    {
        RuntimeDir runtime(dir.path().c_str());
        EXPECT_EQ(SingleInstanceLock::lock_path("Kiv2ZoltAppStartMutex"),
                  dir.file("Kiv2ZoltAppStartMutex.lock"));
        // Slashes become underscores, so a name cannot lead out of the folder.
        EXPECT_EQ(SingleInstanceLock::lock_path("../a/b"), dir.file(".._a_b.lock"));
    }
    {
        RuntimeDir runtime(nullptr);
        EXPECT_EQ(SingleInstanceLock::lock_path("Kiv2ZoltAppStartMutex"), tmp_path);
    }
    {
        RuntimeDir runtime(dir.file("missing").c_str());
        EXPECT_EQ(SingleInstanceLock::lock_path("Kiv2ZoltAppStartMutex"), tmp_path);
    }
}

TEST(SingleInstance, SecondAcquireFailsUntilTheFirstEnds) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    RuntimeDir runtime(dir.path().c_str());
    auto first = SingleInstanceLock::acquire("KivTestLock");
    ASSERT_NE(first, nullptr);
    // The second attempt comes from the same process, so the lock has to work between two owners
    // there too; a POSIX record lock, held per process, would let it through.
    EXPECT_EQ(SingleInstanceLock::acquire("KivTestLock"), nullptr);
    auto other = SingleInstanceLock::acquire("KivOtherLock");  // another name is independent
    EXPECT_NE(other, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(SingleInstanceLock::lock_path("KivTestLock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Destroying the holder frees the lock, with no other release call needed.
    first.reset();
    auto again = SingleInstanceLock::acquire("KivTestLock");
    EXPECT_NE(again, nullptr);
}

TEST(SingleInstance, PlantedSymlinkIsNotFollowed) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    RuntimeDir runtime(dir.path().c_str());
    const std::string victim = dir.file("victim.txt");
    ASSERT_TRUE(write_file_atomically(victim, "precious"));
    // The link stands at the very path that acquire will open, so following it would reach the
    // other file.
    ASSERT_EQ(symlink(victim.c_str(), SingleInstanceLock::lock_path("KivTestLock").c_str()), 0);
    EXPECT_EQ(SingleInstanceLock::acquire("KivTestLock"), nullptr);
    std::string text;
    ASSERT_TRUE(read_file(victim, text));
    // Unchanged text shows that the link's target was neither emptied nor written to.
    EXPECT_EQ(text, "precious");
}

TEST(FolderLockTest, OneHolderPerFolderAlsoWhenTheFolderIsReadOnly) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The path ends in a slash, and the attempt below leaves it off; both spellings have to meet
    // the same lock.
    auto first = SingleInstanceLock::acquire_folder(dir.path());
    ASSERT_TRUE(first.ok()) << first.status().reason();
    // Held, not broken.
    EXPECT_EQ(SingleInstanceLock::acquire_folder(dir.path().substr(0, dir.path().size() - 1))
                  .status()
                  .code(),
              StatusCode::already_exists);
    // Resets the lock pointer inside the result, which releases the folder while the result itself
    // lives on.
    first->reset();
    // This lock is a temporary and is released at the end of the statement.
    EXPECT_TRUE(SingleInstanceLock::acquire_folder(dir.path()).ok());
    const auto missing = SingleInstanceLock::acquire_folder(dir.file("missing"));
    // A folder that does not exist has its own code, so callers can tell it from one that is
    // already held.
    EXPECT_EQ(missing.status().code(), StatusCode::not_found);

    // A folder where no lock file can be made is locked itself.
    const std::string read_only = dir.file("ro");
    // Mode 0500 lets the owner list and enter the folder but not create files in it.
    ASSERT_EQ(mkdir(read_only.c_str(), 0500), 0);
    // Root may write despite the mode, so the case of a folder without a lock file would not
    // arise.
    if (access((read_only + "/").c_str(), W_OK) == 0) GTEST_SKIP() << "running as root";
    // The result must stay in scope, or the lock would be gone before the second attempt.
    const auto held = SingleInstanceLock::acquire_folder(read_only);
    ASSERT_TRUE(held.ok()) << held.status().reason();
    EXPECT_EQ(SingleInstanceLock::acquire_folder(read_only).status().code(),
              StatusCode::already_exists);
}

}  // namespace
}  // namespace platform
