// The console tool on an archive that the real archive wrote: its output
// lines, its CSV and its exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway/records/journal_format.h"
#include "gateway/records/plate_archive.h"
#include "platform/codepage.h"
#include "platform/ole_date.h"
#include "tests/gateway/records/temp_folder.h"

using namespace kiv2zolt;

namespace {

// The status stays -1 when the pipe could not be opened, and is also -1 when the command did not
// exit normally, so neither case can pass for an exit code the tests expect.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs the tool with `args` (already quoted for the shell) and `environment`
// (NAME=VALUE words) in front, standard error dropped.
ToolRun run_tool_with(const std::string& environment, const std::string& args) {
    ToolRun run;
    // The shell takes NAME=VALUE words before a command as variables for that command alone, so
    // the test's own environment stays unchanged. Only the tool's path is quoted here; callers
    // quote what they put in the arguments.
    const std::string command =
        environment + " '" + std::string(ARCHIVE_TOOL) + "' " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    // Output is read to its end before pclose; a tool with more to write than the pipe holds would
    // otherwise be cut off in the middle.
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not the exit code, so the code has to be extracted first.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ToolRun run_tool(const std::string& args) {
    return run_tool_with("", args);
}

// The tool started with its standard output on a pipe and its standard error
// in a file.
class RunningTool {
  public:
    RunningTool(const std::string& args, const std::string& error_file) {
        const std::string command =
            std::string("'") + ARCHIVE_TOOL + "' " + args + " 2>'" + error_file + "'";
        pipe_ = ::popen(command.c_str(), "r");
    }
    // Skipped after finish(), which has closed the pipe already. When a test stops early, pclose
    // here still waits for the child, so no process is left behind.
    ~RunningTool() {
        if (pipe_ != nullptr) ::pclose(pipe_);
    }
    // A copy would hold the same pipe and close it a second time.
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    // Waits for the first byte of output: the search is under way.
    bool started() { return pipe_ != nullptr && std::fgetc(pipe_) != EOF; }
    // Reads the rest and returns the exit status, -(signal) when a signal
    // ended the tool.
    int finish() {
        char buffer[65536];
        // The contents are thrown away, but reading them is what lets a tool blocked on a full
        // pipe go on to its end. Needs an open pipe, so call it once, after started() returned
        // true.
        while (std::fread(buffer, 1, sizeof buffer, pipe_) > 0) {
        }
        const int status = ::pclose(pipe_);
        pipe_ = nullptr;
        if (WIFSIGNALED(status)) return -WTERMSIG(status);
        // -1000 lies outside both the exit codes and the negated signal numbers, so it cannot be
        // mistaken for either.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
    }

  private:
    FILE* pipe_ = nullptr;
};

double ole(int year, int month, int day, int hour, int minute, int second) {
    platform::CalendarTime t{year, month, day, hour, minute, second, 0};
    return platform::calendar_to_ole(t);
}

// The records are saved out of time order, 1 March 09:30:05 before 28 February 23:59:59, so the
// sorted output cannot simply be the order of saving. The plate search in lower-case Cyrillic has
// to find both the Latin and the Cyrillic spelling of the same plate.
TEST(ArchiveToolTest, PrintsHitsInTimeOrderWithExitCodes) {
    TempFolder home;
    records::PlateArchive archive(home.path());
    archive.save_text(2, ole(2026, 3, 1, 9, 30, 5), "В456ОР99");
    archive.save_text(1, ole(2026, 2, 28, 23, 59, 59), "A123BC77");
    archive.save_text(1, ole(2026, 3, 1, 7, 0, 0), "А123ВС77");
    // Three bytes for each of 8 x 8 pixels, 192 in all.
    const std::vector<unsigned char> pixels(8 * 8 * 3, 90);
    // Camera, time and plate equal those of the text record above, which ties the picture to that
    // hit. The other hit has no picture and shows "-" in its last column.
    archive.save_image(1, ole(2026, 3, 1, 7, 0, 0), "А123ВС77", 8, 8, pixels,
                       static_cast<int>(pixels.size()));
    const std::string h = "--home '" + home.path() + "'";

    const ToolRun all = run_tool("search " + h + " --plate а123вс");
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out,
              "28.02.2026 23:59:59\t1\tA123BC77\t-\n"
              "01.03.2026 07:00:00\t1\tА123ВС77\t" +
                  home.path() + "plates/2026.03.01/01.03.2026_07-00-00_Camera_1_А123ВС77.jpg\n");

    // Of the two records from 1 March on, only one is from camera 2. It has no picture, so its CSV
    // line ends in an empty field, where the plain output would print "-".
    const ToolRun csv = run_tool("search " + h + " --from 2026-03-01 --camera 2 --csv");
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.out, "Дата и время,Камера,Номер,Снимок\r\n01.03.2026 09:30:05,2,В456ОР99,\r\n");

    // A search that ran but found nothing exits with 1, apart from the 2 for wrong usage. The
    // second search ends on 27 February, a day before the earliest record.
    EXPECT_EQ(run_tool("search " + h + " --plate Z9").status, 1);
    EXPECT_EQ(run_tool("search " + h + " --to 2026-02-27").status, 1);

    const char* usage_errors[] = {
        "",                                     // no command
        "find --home /tmp",                     // unknown command
        "search",                               // no home
        "search --home /nonexistent/kiv2zolt",  // no archive there
        "search HOME --from 2026-02-30",        // no such day
        "search HOME --from 2026-03-02 --to 2026-03-01",
        "search HOME --camera one",
        "search HOME --plate",  // value missing
        "search HOME --colour red",
    };
    for (std::string args : usage_errors) {
        // HOME stands for the whole quoted --home option, not just the folder. The search is
        // case-sensitive, so entries that spell out --home themselves are left alone.
        if (const auto at = args.find("HOME"); at != std::string::npos) args.replace(at, 4, h);
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_EQ(run.out, "") << args;
    }

    EXPECT_EQ(run_tool("search " + h + " --codepage NO-SUCH").status, 2);

    const ToolRun help = run_tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: kiv2zolt-archive search --home DIR"), std::string::npos);
    const ToolRun version = run_tool("--version");
    EXPECT_EQ(version.status, 0);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // version itself open.
    EXPECT_EQ(version.out.rfind("kiv2zolt-archive ", 0), 0u);
}

// The plain output separates fields with tabs and records with line ends, so a raw tab or newline
// in the path would add a field or a record. They are written as \x09 and \x0A, and the backslash
// as \x5C, so that a real backslash cannot be read as the start of an escape.
TEST(ArchiveToolTest, TabsAndLineEndsInPathsCannotSplitARecord) {
    TempFolder top;
    const std::string home = top.path() + "a\tb\nc\\d/";
    std::filesystem::create_directories(home);
    records::PlateArchive archive(home);
    const std::vector<unsigned char> pixels(8 * 8 * 3, 90);
    archive.save_text(1, ole(2026, 3, 1, 7, 0, 0), "А1");
    archive.save_image(1, ole(2026, 3, 1, 7, 0, 0), "А1", 8, 8, pixels,
                       static_cast<int>(pixels.size()));
    const std::string escaped_home = top.path() + "a\\x09b\\x0Ac\\x5Cd/";
    const std::string picture = "plates/2026.03.01/01.03.2026_07-00-00_Camera_1_А1.jpg";
    const std::string h = "--home '" + home + "'";

    EXPECT_EQ(run_tool("search " + h).out,
              "01.03.2026 07:00:00\t1\tА1\t" + escaped_home + picture + "\n");
    // CSV quotes the field and keeps the path as it is.
    EXPECT_EQ(run_tool("search " + h + " --csv").out,
              "Дата и время,Камера,Номер,Снимок\r\n01.03.2026 07:00:00,1,А1,\"" + home + picture +
                  "\"\r\n");
}

TEST(ArchiveToolTest, ReadsTheCodePageTheGatewayWrites) {
    TempFolder home;
    const auto koi8 = records::JournalFormat::for_codepage("KOI8-R");
    ASSERT_TRUE(koi8.ok());
    records::PlateArchive archive(home.path(), platform::default_file_system(), *koi8);
    archive.save_text(1, ole(2026, 3, 1, 7, 0, 0), "Ж123ВС77");
    // The plate mixes a lower-case Cyrillic letter with Latin "bc", yet must find the upper-case
    // Cyrillic plate. That works only if the journal's bytes are decoded with the right code page
    // first.
    const std::string args = "search --home '" + home.path() + "' --plate ж123bc";
    const std::string expected = "01.03.2026 07:00:00\t1\tЖ123ВС77\t-\n";
    EXPECT_EQ(run_tool(args + " --codepage KOI8-R").out, expected);
    const ToolRun from_environment = run_tool_with("KIV2ZOLT_CODEPAGE=KOI8-R", args);
    EXPECT_EQ(from_environment.out, expected);
    EXPECT_EQ(run_tool_with("KIV2ZOLT_CODEPAGE=NO-SUCH", args).status, 2);
}

// The journal must be large enough that the tool is still busy with it when the file shrinks. Its
// output goes to a pipe nobody reads after the first byte, which holds the tool back until
// finish() drains it.
TEST(ArchiveToolTest, AJournalCutShortDuringTheSearchEndsItWithAMessage) {
    TempFolder home;
    const std::string day = home.path() + "plates/2026.04.05/";
    std::filesystem::create_directories(day);
    const auto format = records::JournalFormat::for_codepage("WINDOWS-1251");
    ASSERT_TRUE(format.ok());
    std::string text;
    for (int i = 0; i < 300000; ++i) {
        // Gives plates of equal length, from K100000 to K399999.
        const std::string plate = std::to_string(100000 + i).insert(0, 1, 'K');
        // The index counts seconds and the hour wraps after a day: the last one, 299999, is 83 h
        // 19 min 59 s and becomes 11:19:59.
        text += format->line({2026, 4, 5, i / 3600 % 24, i / 60 % 60, i % 60, 1, plate});
    }
    write_bytes(day + "plates.txt", text);

    RunningTool tool("search --home '" + home.path() + "'", home.path() + "errors.txt");
    // The tool now waits for its output to be read, far from the journal's
    // end; the journal is cut short under it.
    ASSERT_TRUE(tool.started());
    std::filesystem::resize_file(day + "plates.txt", 1000);
    // The shortened journal is reported on standard error only; the exit code still says that hits
    // were found.
    EXPECT_EQ(tool.finish(), 0);
    EXPECT_EQ(read_bytes(home.path() + "errors.txt"),
              "kiv2zolt-archive: " + day +
                  "plates.txt became shorter during the search; it was searched up to where it "
                  "was cut off\n");
}

}  // namespace
