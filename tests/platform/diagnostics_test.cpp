/*
 * Checks which messages a Diagnostics object passes on and where they go. Most cases give it
 * lambdas that collect the lines in vectors, so repeated reports, clearing and the choice between
 * the two sinks can be compared exactly. The last case uses the shared diagnostics() object
 * instead, with standard error redirected to a file, and reads that file to see the journal
 * prefix.
 */
#include "platform/diagnostics.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using testing::ElementsAre;

TEST(Diagnostics, WritesOneLinePerCauseWhileItLasts) {
    std::vector<std::string> lines;
    // The sink receives a view, so each line is copied into a string of its own before it is kept.
    Diagnostics reporter([&](std::string_view line) { lines.emplace_back(line); });

    // The result tells whether the line was written. Of the seven reports in this test five return
    // true, and these are the five lines expected at the end.
    EXPECT_TRUE(reporter.report("settings", "settings file a is missing"));
    EXPECT_FALSE(reporter.report("settings", "settings file a is missing"));
    EXPECT_TRUE(reporter.report("sdk", "video SDK not loadable"));
    // A new state of the same cause is news.
    EXPECT_TRUE(reporter.report("settings", "settings file a is empty"));
    EXPECT_FALSE(reporter.report("settings", "settings file a is empty"));
    // Once over, the cause is reported again when it comes back.
    reporter.clear("settings");
    // Clearing a cause that was never reported is allowed and writes nothing.
    reporter.clear("never reported");
    EXPECT_TRUE(reporter.report("settings", "settings file a is empty"));
    // The cause "sdk" has been held since its first report; only because clear_all forgets it too
    // is the same text written again.
    reporter.clear_all();
    EXPECT_TRUE(reporter.report("sdk", "video SDK not loadable"));

    EXPECT_THAT(lines, ElementsAre("settings file a is missing", "video SDK not loadable",
                                   "settings file a is empty", "settings file a is empty",
                                   "video SDK not loadable"));
}

TEST(Diagnostics, WhatEndsTheStartGoesToTheErrorSink) {
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    Diagnostics both([&](std::string_view line) { warnings.emplace_back(line); },
                     [&](std::string_view line) { errors.emplace_back(line); });
    both.say("the SDK is missing");
    both.say_error("unknown option --x");
    EXPECT_THAT(warnings, ElementsAre("the SDK is missing"));
    EXPECT_THAT(errors, ElementsAre("unknown option --x"));
    // Without an error sink the one sink says it.
    Diagnostics one([&](std::string_view line) { warnings.emplace_back(line); });
    one.say_error("second instance");
    // Both reporters add to the same vector, so the line from the first one is still at the front.
    EXPECT_THAT(warnings, ElementsAre("the SDK is missing", "second instance"));
}

TEST(Diagnostics, ConcurrentReportsOfOneCauseWriteOnce) {
    // The vector has no lock of its own. Of the 1600 calls from eight threads just one may reach
    // the sink, and the lines are read after the joins.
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

// Standard error goes to a file for the test, as a service's goes to the
// journal's stream; $JOURNAL_STREAM decides whether it is the journal.
TEST(Diagnostics, CarryTheJournalPriorityOnlyOnTheJournalStream) {
    test_support::TempFolder folder;
    const std::string path = folder.path() + "stderr";
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(file.get(), 0);
    struct stat info {};
    ASSERT_EQ(::fstat(file.get(), &info), 0);
    // JOURNAL_STREAM holds the device and inode numbers of the stream, joined by a colon. Taken
    // from the open file, they match standard error once dup2 has put that file there.
    const std::string stream = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    // The next inode number on the same device stands for a different file, so a comparison of the
    // device alone would not pass.
    const std::string other = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1);
    // This copy is the only way back to the real standard error, so it is made before dup2
    // replaces the descriptor.
    FileDescriptor saved(::dup(STDERR_FILENO));
    ASSERT_EQ(::dup2(file.get(), STDERR_FILENO), STDERR_FILENO);

    const struct {
        std::string variable;
        std::string warning;
        std::string error;
    } cases[] = {
        {stream, "<4>", "<3>"},
        {"", "", ""},            // not run by a service manager
        {other, "", ""},         // standard error redirected elsewhere by the service
        {stream + "x", "", ""},  // malformed
    };
    for (const auto& entry : cases) {
        ::setenv("JOURNAL_STREAM", entry.variable.c_str(), 1);
        // The same two calls must give different answers as the variable changes, so the result
        // cannot be remembered from the first case. 4 and 3 are the syslog levels for warning and
        // error.
        EXPECT_EQ(journal_prefix(Severity::warning), entry.warning) << entry.variable;
        EXPECT_EQ(journal_prefix(Severity::error), entry.error) << entry.variable;
    }
    ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
    // This has to come while standard error is still the file and the variable matches it; it
    // shows that the default sink puts the prefix in front.
    diagnostics().say("the access-control server refused the login");
    ::unsetenv("JOURNAL_STREAM");
    ::dup2(saved.get(), STDERR_FILENO);

    std::string written;
    // The descriptor was opened for writing only, so the text is read back through the path.
    ASSERT_TRUE(read_file(path, written));
    EXPECT_EQ(written, "<4>" + std::string(program_invocation_short_name) +
                           ": the access-control server refused the login\n");
}

}  // namespace
}  // namespace platform
