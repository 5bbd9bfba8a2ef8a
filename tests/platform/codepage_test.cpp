/*
 * Checks the conversions between UTF-8, wide text and the narrow code page, including how
 * unconvertible input is replaced. Tests in this process run with KIV2ZOLT_CODEPAGE cleared and so
 * see the default. Other code pages are tried in a child: run_child starts the same program with a
 * marker variable, the initialiser of kChildChecked prints the results and exits, and the parent
 * searches the text it read from a pipe.
 */
#include "platform/codepage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kChildMarker = "KIV_PLATFORM_CODEPAGE_CHILD";

// Each byte becomes two digits and a space, so the text ends in a space, which the expected
// strings of the child tests include. The four chars of the buffer hold these three and the
// terminator.
std::string hex(std::string_view bytes) {
    std::string text;
    char part[4];
    for (unsigned char c : bytes) {
        std::snprintf(part, sizeof(part), "%02X ", c);
        text += part;
    }
    return text;
}

// When started as the child of CodepageEnvironment, prints what this process
// sees for its KIV2ZOLT_CODEPAGE and ends before any test runs. Otherwise the
// variable is cleared, so the tests see the default code page.
[[maybe_unused]] const bool kChildChecked = [] {
    // This runs while the program's static objects are initialised, before main, so a child never
    // gets as far as starting the test framework.
    if (std::getenv(kChildMarker) == nullptr) {
        unsetenv("KIV2ZOLT_CODEPAGE");
        return false;
    }
    std::printf("codepage=%s\n", narrow_codepage().c_str());
    std::printf("narrow=%s\n", hex(utf8_to_narrow("Камера")).c_str());
    std::printf("back=%s\n", narrow_to_utf8(utf8_to_narrow("А123ВС")).c_str());
    std::printf("wide=%d\n", narrow_to_wide("Камера") == L"Камера" ? 1 : 0);
    std::printf("invalid=%s\n", hex(narrow_to_utf8("a\xFF"
                                                   "b"))
                                    .c_str());
    // _exit does not flush stdio buffers, and output to a pipe is normally held back in one;
    // without this the parent would read nothing.
    std::fflush(stdout);
    _exit(0);
}();

TEST(Codepage, DefaultIsWindows1251) {
    EXPECT_EQ(narrow_codepage(), "WINDOWS-1251");
}

TEST(Codepage, CyrillicRoundTrips) {
    const struct {
        const char* utf8;
        const char* narrow;
    } cases[] = {
        {"Камера", "\xCA\xE0\xEC\xE5\xF0\xE0"},
        {"А123ВС",
         "\xC0"
         "123"
         "\xC2\xD1"},
        {"Выезд / Въезд", "\xC2\xFB\xE5\xE7\xE4 / \xC2\xFA\xE5\xE7\xE4"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8_to_narrow(c.utf8), c.narrow);
        EXPECT_EQ(narrow_to_utf8(c.narrow), c.utf8);
        const std::wstring wide = utf8_to_wide(c.utf8);
        EXPECT_EQ(narrow_to_wide(c.narrow), wide);
        EXPECT_EQ(wide_to_narrow(wide), c.narrow);
        EXPECT_EQ(wide_to_utf8(wide), c.utf8);
    }
    EXPECT_EQ(utf8_to_wide("Камера"), L"Камера");
    // Characters outside the basic plane survive the UTF-8 <-> wide path.
    EXPECT_EQ(wide_to_utf8(utf8_to_wide("x\xF0\x9F\x98\x80y")), "x\xF0\x9F\x98\x80y");
    // Embedded NUL bytes are text like any other.
    EXPECT_EQ(narrow_to_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Codepage, UnconvertibleInputIsReplacedAndConversionGoesOn) {
    // 0x98 has no character in Windows-1251.
    EXPECT_EQ(narrow_to_utf8("A\x98"
                             "B\x98"),
              "A\xEF\xBF\xBD"
              "B\xEF\xBF\xBD");
    EXPECT_EQ(narrow_to_wide("A\x98"
                             "B"),
              L"A\xFFFD"
              L"B");
    // A character the code page lacks becomes one '?', whatever its length.
    EXPECT_EQ(utf8_to_narrow("a日b€"), "a?b\x88");
    // The wide path follows the same rule: one character, one '?'.
    EXPECT_EQ(wide_to_narrow(L"a日b"), "a?b");
    // Broken UTF-8: each bad byte is replaced, nothing after it is lost.
    EXPECT_EQ(utf8_to_narrow("a\xFF\xFE"
                             "b"),
              "a??b");
    // E6 opens a three-byte sequence and 97 continues it, but y cannot. The two bytes give two
    // replacement characters and y is kept.
    EXPECT_EQ(utf8_to_wide("x\xE6\x97y"), L"x\xFFFD\xFFFDy");
    EXPECT_EQ(utf8_to_wide("ok\xD0"), L"ok\xFFFD");  // cut off at the end
    // D0 9A is a whole letter and becomes CA; the lone D0 after it becomes '?'.
    EXPECT_EQ(utf8_to_narrow("\xD0\x9A\xD0"), "\xCA?");
    // Wide values that are no character.
    std::wstring bad = L"a";
    // 0xD800 is a surrogate and 0x110000 lies just past the last code point, so neither can be
    // encoded. The second needs the 32-bit wchar_t of Linux.
    bad += static_cast<wchar_t>(0xD800);
    bad += static_cast<wchar_t>(0x110000);
    bad += L"b";
    EXPECT_EQ(wide_to_utf8(bad),
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(wide_to_narrow(bad), "a??b");
    // Unknown encodings replace everything instead of failing.
    EXPECT_EQ(convert("abc", "NO-SUCH-ENCODING", "UTF-8", "?"), "???");
    // The replacement is given in bytes of the target encoding: FD FF is U+FFFD in UTF-16LE. The
    // result is two bytes for each letter plus these two, 6 in all.
    EXPECT_EQ(convert("ab\xFF", "UTF-8", "UTF-16LE", std::string("\xFD\xFF", 2)),
              std::string("a\0b\0\xFD\xFF", 6));
    // Descriptors of the call's own follow the same rules.
    EXPECT_EQ(convert_without_thread_state("a日b€\xFF", "UTF-8", "WINDOWS-1251"), "a?b\x88?");
    EXPECT_EQ(convert_without_thread_state("A\x98", "WINDOWS-1251", "UTF-8"), "A?");
}

TEST(Codepage, LongTextsConvertCompletely) {
    std::string narrow;
    for (int i = 0; i < 50000; ++i) narrow += "\xCA\xE0\x98";
    const std::string utf8 = narrow_to_utf8(narrow);
    // Each round of three narrow bytes grows to seven: two for each Cyrillic letter and three for
    // the replacement of 0x98. That makes 350000 bytes, but still three wide characters a round.
    EXPECT_EQ(utf8.size(), 50000u * (2 + 2 + 3));
    EXPECT_EQ(utf8.substr(utf8.size() - 7), "Ка\xEF\xBF\xBD");
    EXPECT_EQ(utf8_to_wide(utf8).size(), 150000u);
}

TEST(Codepage, ConcurrentConversions) {
    std::vector<std::thread> threads;
    // Each thread counts in its own element, and the vector is read only after the joins, so no
    // lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                if (narrow_to_utf8(utf8_to_narrow("Камера А123ВС")) != "Камера А123ВС" ||
                    wide_to_narrow(narrow_to_wide("\xCA\xE0")) != "\xCA\xE0")
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(failures, testing::Each(0));
}

// Runs this test program again with KIV2ZOLT_CODEPAGE set and returns what its
// start-up hook printed (empty on failure). The wait is bounded.
std::string run_child(const char* codepage) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // An inherited value is left out, so that the child's environment has a single entry for
        // the variable, the one added below.
        if (entry.rfind("KIV2ZOLT_CODEPAGE=", 0) != 0) env_strings.push_back(entry);
    }
    env_strings.push_back(std::string(kChildMarker) + "=1");
    env_strings.push_back(std::string("KIV2ZOLT_CODEPAGE=") + codepage);
    std::vector<char*> env;
    // The pointers are taken only once env_strings is complete; adding another string could move
    // the earlier ones and leave these dangling.
    for (auto& entry : env_strings) env.push_back(entry.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // The link names the running program itself, so its path need not be known. It is an array
    // because argv needs writable chars.
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end: while that is open, read never reports the end of
    // the output and the loop would last until the deadline.
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return {};
    }

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        // A timeout or an interrupted wait goes back to the deadline check, so a silent child is
        // noticed within about 200 ms of it.
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(pipe_fds[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    close(pipe_fds[0]);
    // Killing first keeps waitpid from blocking on a child that hangs. The process id stays taken
    // until waitpid collects it, so the signal cannot reach another process.
    kill(pid, SIGKILL);  // no effect when it has ended already
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by the signal has not exited normally, so its partial output is dropped.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

TEST(CodepageEnvironment, Utf8CodepageFromTheEnvironment) {
    const std::string output = run_child("UTF-8");
    EXPECT_THAT(output, testing::HasSubstr("codepage=UTF-8\n"));
    EXPECT_THAT(output, testing::HasSubstr("narrow=D0 9A D0 B0 D0 BC D0 B5 D1 80 D0 B0 \n"));
    EXPECT_THAT(output, testing::HasSubstr("back=А123ВС\n"));
    EXPECT_THAT(output, testing::HasSubstr("wide=1\n"));
    // FF is never valid in UTF-8, so it turns into EF BF BD between the two letters; in
    // Windows-1251 the same byte is a letter.
    EXPECT_THAT(output, testing::HasSubstr("invalid=61 EF BF BD 62 \n"));
}

TEST(CodepageEnvironment, UnknownCodepageFallsBackToTheDefault) {
    const std::string output = run_child("NO-SUCH-CODEPAGE");
    EXPECT_THAT(output, testing::HasSubstr("codepage=WINDOWS-1251\n"));
    // CA E0 EC E5 F0 E0 has one byte for each of the six letters, so the conversion itself uses
    // the fallback, not just the reported name.
    EXPECT_THAT(output, testing::HasSubstr("narrow=CA E0 EC E5 F0 E0 \n"));
}

}  // namespace
}  // namespace platform
