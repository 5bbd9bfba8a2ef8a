/*
 * Checks where the program looks for its files: beside the executable by default, or in the folder
 * given by the home option. The override is state shared by the whole process, set directly or
 * through apply_home_option, and both program_folder and settings_path follow it.
 * executable_folder does not. Folders come back with a closing slash, so file names can be
 * appended directly.
 */
#include "platform/program_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

class ProgramPathsTest : public testing::Test {
  protected:
    // The override would outlive the test that set it; an empty text removes it again.
    void TearDown() override { set_home_override(""); }
};

TEST_F(ProgramPathsTest, ExecutableFolderHoldsThisTest) {
    const std::string folder = executable_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_EQ(folder.back(), '/');
    struct stat st {};
    // Relies on the test binary being called test_platform, so renaming it breaks this check.
    EXPECT_EQ(stat((folder + "test_platform").c_str(), &st), 0);
    EXPECT_EQ(program_folder(), folder);
    EXPECT_EQ(settings_path(), folder + "settings.txt");
}

TEST_F(ProgramPathsTest, HomeOption) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // The root folder already ends in a slash; adding another would give a wrong prefix for the
    // relative cases.
    const std::string here = std::string(cwd) == "/" ? "/" : std::string(cwd) + "/";
    const std::string exe = executable_folder();
    const struct {
        std::vector<std::string> args;
        std::string folder;
    } cases[] = {
        {{"prog", "--home", "/data/kiv"}, "/data/kiv/"},
        {{"prog", "--headless", "--home=/data/kiv2/"}, "/data/kiv2/"},
        {{"prog", "--home", "relative/dir"}, here + "relative/dir/"},
        {{"prog", "--home=rel"}, here + "rel/"},
        {{"prog", "--home"}, exe},  // no folder follows: ignored
        {{"prog", "--homeless", "/x"}, exe},
        {{"prog"}, exe},
        {{"prog", "--home=/a", "--home=/b"}, "/b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // Cases that expect the executable's folder would otherwise still see the override of the
        // case before.
        set_home_override("");
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        // The option parser takes writable char pointers, as main does. They point into storage,
        // which must not change while argv is in use.
        for (auto& arg : storage) argv.push_back(arg.data());
        // argv ends in a null pointer that the count passed below leaves out.
        argv.push_back(nullptr);
        apply_home_option(static_cast<int>(storage.size()), argv.data());
        EXPECT_EQ(program_folder(), c.folder);
        EXPECT_EQ(settings_path(), c.folder + "settings.txt");
        EXPECT_EQ(executable_folder(), exe);
    }
}

TEST_F(ProgramPathsTest, OverrideIsSafeToReadFromOtherThreads) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string folder = program_folder();
                // Both folders written below must read back with a closing slash, also the one
                // given without it, so an empty or half-written value counts as bad.
                if (folder.empty() || folder.back() != '/') ++bad;
            }
        });
    }
    for (int i = 0; i < 200; ++i) set_home_override(i % 2 ? "/home/one" : "/home/two/");
    stop = true;
    // The readers use stop and bad by reference, so they have to finish before the result is
    // checked and the locals go away.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace platform
