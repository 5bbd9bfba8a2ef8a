// The operator texts shared by the window and the console, and the command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <vector>

#include "gateway/console/console_view.h"
#include "gateway/core/event_log_text.h"
#include "gateway/program/gateway_options.h"
#include "platform/codepage.h"
#include "tests/gateway/core/test_support.h"

using namespace kiv2zolt;

namespace {

using core::StatusPoll;

// The stamp is day first and pads to two digits: month 3, day 5 becomes 05/03. The seventh field
// of `when`, 5, does not appear in it.
TEST(EventLogTextTest, LineIsStampDashText) {
    const platform::CalendarTime when{2021, 3, 5, 14, 7, 9, 5};
    EXPECT_EQ(core::event_log_stamp(when), "[05/03/2021, 14:07:09]");
    EXPECT_EQ(core::event_log_line(when, "Сервер KIV подключен."),
              "[05/03/2021, 14:07:09] - Сервер KIV подключен.");
}

// The lines that tell of a failure or a loss go to the journal at warning.
TEST(EventLogTextTest, FailuresAndLossesAreTold) {
    // The archive text gets a path and a reason added, as a real line would have, so an exact
    // comparison with the constant would not be enough to pass.
    for (const std::string& text :
         {std::string("Не отправлено: LPREVENT 1 2 0 A1 (Попыток: 2)"),
          std::string(core::backlog_full_text), core::backlog_resumed_line(3),
          core::abandoned_line(2), std::string(core::archive_write_failed_text) + "/p: full",
          std::string(core::video_disconnected_text), std::string(core::link_disconnected_text),
          std::string(core::no_link_server_text), std::string(core::unreadable_link_password_text),
          core::settings_kept_line("it is empty")}) {
        EXPECT_TRUE(core::reports_failure(text)) << text;
    }
    // Several of these are the good counterparts of lines above, such as connected against
    // disconnected, so a match on the shared words alone would fail here.
    for (const std::string& text :
         {std::string("Отправлено: LPREVENT 1 2 0 A1"), std::string("Камера: 1, Номер: A1"),
          std::string(core::video_connected_text), std::string(core::link_connected_text),
          std::string(core::archive_write_restored_text), core::archive_cleanup_line(1, 0)}) {
        EXPECT_FALSE(core::reports_failure(text)) << text;
    }
}

// One StatusPoll goes through all steps, so each row depends on the state the rows before it left;
// inserting or reordering rows changes what the later ones must expect.
TEST(StatusPollTest, LogsOnlyChangesStartingFromDown) {
    struct Step {
        bool query_ok, video, link;
        std::vector<std::string> lines;
        bool video_indicator, link_indicator;
    };
    // In the third step the query fails while passing video down and link up. Both values must be
    // ignored: the indicators stay at true and false, and the fourth step then reports the Zolt
    // link alone, because video was never taken as lost.
    const std::vector<Step> steps = {
        {true, false, false, {}, false, false},  // down from the start: nothing
        {true, true, false, {"Сервер KIV подключен."}, true, false},
        {false, false, true, {}, true, false},  // failed query changes nothing
        {true, true, true, {"Сервер Zolt подключен."}, true, true},
        {true, false, false, {"Сервер KIV отключен.", "Сервер Zolt отключен."}, false, false},
        {true, false, false, {}, false, false},
    };
    core::StatusPoll poll;
    int number = 0;
    for (const Step& step : steps) {
        // Numbers the step from 1 in failure output, as the rows have no names.
        SCOPED_TRACE(++number);
        const auto change = poll.update(step.query_ok, step.video, step.link);
        EXPECT_EQ(change.lines, step.lines);
        EXPECT_EQ(poll.video_up(), step.video_indicator);
        EXPECT_EQ(poll.link_up(), step.link_indicator);
    }
}

// Text and image writes share one streak, kept in a single report object across the rows. After
// the disk-full line, a failing image adds no second line even though its text was written, and
// only a round with a success and no failure ends the streak.
TEST(ArchiveWriteReportTest, OneLinePerStreakOfFailuresAndOneOnRecovery) {
    using Outcome = records::ArchiveWrite::Outcome;
    const records::ArchiveWrite written{Outcome::written, {}};
    // A default-built write stands for nothing attempted. Beside another skipped one it leaves the
    // streak open; beside a written one it does not prevent the recovery line.
    const records::ArchiveWrite skipped{};
    // from_errno builds the reason from the path and the system's text for ENOSPC, which is why
    // the expected line ends in "No space left on device".
    const records::ArchiveWrite full{
        Outcome::failed, platform::Status::from_errno("/h/plates/2025.12.09/plates.txt", ENOSPC)};
    const records::ArchiveWrite fifo{
        Outcome::failed,
        platform::Status::failure("/h/plates/2025.12.09/a.jpg: Not a regular file")};
    struct Step {
        records::ArchiveWrite text, image;
        std::optional<std::string> line;
    };
    const std::vector<Step> steps = {
        {written, written, std::nullopt},
        {full, written,
         "Ошибка записи архива: /h/plates/2025.12.09/plates.txt: "
         "No space left on device"},
        {written, fifo, std::nullopt},  // still failing: one line per streak
        {full, full, std::nullopt},
        {skipped, skipped, std::nullopt},  // nothing written proves nothing
        {written, skipped, "Запись архива восстановлена."},
        {written, written, std::nullopt},
        {skipped, fifo, "Ошибка записи архива: /h/plates/2025.12.09/a.jpg: Not a regular file"},
    };
    core::ArchiveWriteReport report;
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(++number);
        EXPECT_EQ(report.update({step.text, step.image}), step.line);
    }
}

// 5 MiB and 600 KiB are about 5.59 MiB, which rounds to 6; cutting off the fraction would give 5.
TEST(ArchiveWriteReportTest, CleanupLineRoundsToMebibytes) {
    EXPECT_EQ(core::archive_cleanup_line(3, 5 * 1024 * 1024 + 600 * 1024),
              "Архив: удалено папок: 3, освобождено МБ: 6");
    EXPECT_EQ(core::archive_cleanup_line(1, 0), "Архив: удалено папок: 1, освобождено МБ: 0");
}

TEST(PlateDisplayTest, CaptionAndListLine) {
    // The time makes a round trip through a floating-point day count, so an uncorrected rounding
    // error could show up as 16:47:24 in the caption.
    const double time = platform::calendar_to_ole({2024, 8, 7, 16, 47, 25, 0});
    const auto shown = core::plate_display(3, time, "А123ВС77");
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->caption, "07.08.2024 16:47:25   К. 3   А123ВС77");
    EXPECT_EQ(shown->list_line, "Камера: 3, Номер: А123ВС77");
}

TEST(PlateDisplayTest, HandOversThatShowNothing) {
    struct Case {
        int camera;
        double time;
        std::string plate;
    };
    // Each row spoils one argument and keeps the others valid, so a pass shows that this argument
    // alone is enough to refuse the plate.
    const std::vector<Case> cases = {
        {0, 45000.5, "A1"},      {-1, 45000.5, "A1"}, {1, 45000.5, ""},
        {1, std::nan(""), "A1"}, {1, 1e9, "A1"},  // no valid date
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(core::plate_display(c.camera, c.time, c.plate).has_value())
            << c.camera << " " << c.time << " '" << c.plate << "'";
    }
    // A time of 1 or less is a date of December 1899, shown as it is.
    const auto early = core::plate_display(1, 0.5, "A1");
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->caption, "30.12.1899 12:00:00   К. 1   A1");
}

TEST(ConsoleTextTest, ControlCharactersNeverReachTheConsole) {
    // Each control character becomes one question mark, so ESC, CR, TAB and DEL give four. U+009B
    // takes two bytes in UTF-8 yet gives a single mark, and the no-break space has the same first
    // byte, so the check must look at whole characters. That literal is split because "\x9b31"
    // would be read as one longer hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Камера: 1, Номер: А123ВС77", "Камера: 1, Номер: А123ВС77"},
        {"A1\nforged line", "A1?forged line"},
        {"\x1b[2J\r\t\x7f", "?[2J???"},
        {"\xc2\x9b"
         "31m \xc2\xa0",
         "?31m \xc2\xa0"},  // C1 CSI replaced, NBSP kept
    };
    for (const auto& [input, printed] : cases) {
        EXPECT_EQ(console::make_printable(input), printed);
    }
}

// Puts a program name in front, as argv[0] would be, and turns the result into an optional.
// `error` is written on failure only and is not cleared on success.
std::optional<core::GatewayOptions> parse(std::vector<const char*> args, std::string& error) {
    args.insert(args.begin(), "Kiv2Zolt");
    auto options = program::parse_gateway_options(static_cast<int>(args.size()), args.data());
    if (!options.ok()) {
        error = options.status().reason();
        return std::nullopt;
    }
    return std::move(*options);
}

TEST(GatewayOptionsTest, AcceptedCommandLines) {
    std::string error;
    // Covers both ways to give a value: as the next argument and after an equals sign.
    auto options = parse({"--headless", "--home", "/var/lib/kiv2zolt", "--sdk=/opt/sdk.so"}, error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_TRUE(options->headless);
    EXPECT_FALSE(options->demo);
    EXPECT_EQ(options->home, "/var/lib/kiv2zolt");
    EXPECT_EQ(options->sdk, "/opt/sdk.so");

    options = parse({"--demo", "--help", "--home=/tmp/h"}, error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_TRUE(options->demo);
    EXPECT_TRUE(options->help);
    EXPECT_EQ(options->home, "/tmp/h");

    // No arguments at all is a valid command line and leaves headless off.
    options = parse({}, error);
    ASSERT_TRUE(options.has_value());
    EXPECT_FALSE(options->headless);
}

TEST(GatewayOptionsTest, RejectedCommandLines) {
    // A value may be missing or empty in either form, and a bare word without dashes is no option.
    // Each row needs at least one argument, because the failure message prints args[0].
    const std::vector<std::vector<const char*>> cases = {
        {"--bogus"}, {"--home"}, {"--sdk"}, {"--home="}, {"--home", ""}, {"headless"},
    };
    for (const auto& args : cases) {
        // Fresh for each case, so a reason left by an earlier one cannot satisfy the check below.
        std::string error;
        EXPECT_FALSE(parse(args, error).has_value()) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
