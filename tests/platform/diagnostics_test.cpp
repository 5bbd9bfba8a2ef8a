#include "platform/diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using testing::ElementsAre;

TEST(Diagnostics, WritesOneLinePerCauseWhileItLasts) {
    std::vector<std::string> lines;
    Diagnostics reporter([&](std::string_view line) { lines.emplace_back(line); });

    EXPECT_TRUE(reporter.report("settings", "settings file a is missing"));
    EXPECT_FALSE(reporter.report("settings", "settings file a is missing"));
    EXPECT_TRUE(reporter.report("sdk", "video SDK not loadable"));
    // A new state of the same cause is news.
    EXPECT_TRUE(reporter.report("settings", "settings file a is empty"));
    EXPECT_FALSE(reporter.report("settings", "settings file a is empty"));
    // Once over, the cause is reported again when it comes back.
    reporter.clear("settings");
    reporter.clear("never reported");
    EXPECT_TRUE(reporter.report("settings", "settings file a is empty"));
    reporter.clear_all();
    EXPECT_TRUE(reporter.report("sdk", "video SDK not loadable"));

    EXPECT_THAT(lines, ElementsAre("settings file a is missing", "video SDK not loadable",
                                   "settings file a is empty", "settings file a is empty",
                                   "video SDK not loadable"));
}

TEST(Diagnostics, ConcurrentReportsOfOneCauseWriteOnce) {
    std::vector<std::string> lines;
    Diagnostics reporter([&](std::string_view line) { lines.emplace_back(line); });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 200; ++n) reporter.report("link", "server unreachable");
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_THAT(lines, ElementsAre("server unreachable"));
}

}  // namespace
}  // namespace platform
