// The console tool on an archive that the real archive wrote: its output
// lines, its CSV and its exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gateway/records/plate_archive.h"
#include "platform/codepage.h"
#include "platform/ole_date.h"
#include "tests/gateway/records/temp_folder.h"

using namespace kiv2zolt;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs the tool with `args` (already quoted for the shell), standard error
// dropped.
ToolRun run_tool(const std::string& args) {
    ToolRun run;
    const std::string command = std::string("'") + ARCHIVE_TOOL + "' " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

double ole(int year, int month, int day, int hour, int minute, int second) {
    platform::CalendarTime t{year, month, day, hour, minute, second, 0};
    return platform::calendar_to_ole(t);
}

std::string cp1251(std::string_view utf8) {
    return platform::convert(utf8, "UTF-8", "WINDOWS-1251");
}

TEST(ArchiveToolTest, PrintsHitsInTimeOrderWithExitCodes) {
    TempFolder home;
    records::PlateArchive archive(home.path());
    archive.save_text(2, ole(2026, 3, 1, 9, 30, 5), cp1251("В456ОР99"));
    archive.save_text(1, ole(2026, 2, 28, 23, 59, 59), cp1251("A123BC77"));
    archive.save_text(1, ole(2026, 3, 1, 7, 0, 0), cp1251("А123ВС77"));
    const std::vector<unsigned char> pixels(8 * 8 * 3, 90);
    archive.save_image(1, ole(2026, 3, 1, 7, 0, 0), cp1251("А123ВС77"), 8, 8, pixels,
                       static_cast<int>(pixels.size()));
    const std::string h = "--home '" + home.path() + "'";

    const ToolRun all = run_tool("search " + h + " --plate а123вс");
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out,
              "28.02.2026 23:59:59\t1\tA123BC77\t-\n"
              "01.03.2026 07:00:00\t1\tА123ВС77\t" +
                  home.path() + "plates/2026.03.01/01.03.2026_07-00-00_Camera_1_А123ВС77.jpg\n");

    const ToolRun csv = run_tool("search " + h + " --from 2026-03-01 --camera 2 --csv");
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.out, "Дата и время,Камера,Номер,Снимок\r\n01.03.2026 09:30:05,2,В456ОР99,\r\n");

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
        if (const auto at = args.find("HOME"); at != std::string::npos) args.replace(at, 4, h);
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_EQ(run.out, "") << args;
    }

    const ToolRun help = run_tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: kiv2zolt-archive search --home DIR"), std::string::npos);
    const ToolRun version = run_tool("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("kiv2zolt-archive ", 0), 0u);
}

}  // namespace
