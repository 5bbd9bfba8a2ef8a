// The simulator's scenario sections of the command families, as integrators
// write them, and their errors.
#include <gtest/gtest.h>

#include <string>

#include "platform/ole_date.h"
#include "tools/kiv-server-sim/scenario.h"

namespace {

// Feeds scenario text to the parser and compares the outcome with fixed expectations. This test
// parses one text with many kinds of section and follows the values into the camera entry and the
// scenario-wide command data, including the order of archive frames. The other test gives one
// faulty text at a time and expects the parse to fail with an exact message that starts with the
// line number.
TEST(CommandScenarioTest, ReadsEverySection) {
    const char* text =
        "[camera 3]\n"
        "name = Gate\n"
        "picture = 20:1500 36:40\n"
        "setup = 100 50\n"
        "setup_info = 1 2 3\n"
        "cruise = route\n"
        "detector = on\n"
        "alarm = 9\n"
        "[live]\n"
        "word28 = -1\n"
        "[archive 2]\n"
        "frame = 2024-05-01 10:00:02, 3, 1000, 10\n"
        "frame = 45000.25, 3, 10, 0\n"
        "series = 2024-05-01 10:00:00, 3, 0.5, 4, 20, 0\n"
        "[journal]\n"
        "start_item = 7\n"
        "entry = 2024-05-01 09:00:00, Door opened\n"
        "marker = no\n"
        "[config Day]\n"
        "data = day settings\n"
        "[schedule]\n"
        "text2 = weekdays\n"
        "[dio 1 2]\n"
        "value = 5\n"
        "text = contact\n"
        "[action 12]\n"
        "name = Open gate\n"
        "[answers]\n"
        "run_config = Main\n"
        "cams_status = 64 8\n"
        "dgio = no\n";
    const auto parsed = kivsim::ParseScenario(text);
    // Stops here on a parse error, since the result is dereferenced next and the reason is the
    // useful output.
    ASSERT_TRUE(parsed.ok()) << parsed.status().reason();
    const kivsim::Scenario& scenario = *parsed;
    ASSERT_EQ(scenario.cameras.size(), 1u);
    const auto& camera = scenario.cameras[0].commands;
    EXPECT_EQ(scenario.cameras[0].name, "Gate");
    EXPECT_EQ(camera.pictureParts.at(20), 1500);
    EXPECT_EQ(camera.pictureParts.at(36), 40);
    EXPECT_EQ(camera.setupSecond, 50);
    EXPECT_EQ(camera.setupInfo[2], 3);
    EXPECT_EQ(camera.cruise, "route");
    EXPECT_EQ(camera.detector, 1);
    EXPECT_EQ(camera.alarm, 9);

    const auto& commands = scenario.commands;
    EXPECT_EQ(commands.liveWord28, -1);
    const auto& frames = commands.archives[2].frames;
    // Two frame lines plus a series of three, the series' second field being its count, make five.
    ASSERT_EQ(frames.size(), 5u);  // sorted by time
    // Written second but sorted first: day 45000 lies before 2024-05-01, which is day 45413.
    EXPECT_EQ(frames[0].time, 45000.25);
    const double tenOClock = platform::calendar_to_ole({2024, 5, 1, 10, 0, 0, 0});
    EXPECT_DOUBLE_EQ(frames[1].time, tenOClock);
    EXPECT_EQ(frames[1].camera, 4);
    // OLE dates count in days, so two seconds are 2 / 86400. The tolerance of 1e-9 days is under
    // 0.1 ms and allows for rounding in the conversion.
    EXPECT_NEAR(frames[4].time, tenOClock + 2.0 / 86400.0, 1e-9);
    EXPECT_EQ(frames[4].size1, 1000);
    EXPECT_EQ(commands.journal.startItem, 7);
    ASSERT_EQ(commands.journal.entries.size(), 1u);
    EXPECT_EQ(commands.journal.entries[0].text, "Door opened");
    EXPECT_FALSE(commands.journal.marker);
    EXPECT_EQ(commands.configs.at("Day"), "day settings");
    // The keys count from 1 and the array from 0, so text2 lands in texts[1].
    EXPECT_EQ(commands.schedule.texts[1], "weekdays");
    ASSERT_EQ(commands.dio.size(), 1u);
    EXPECT_EQ(commands.dio[0].b, 2);
    EXPECT_EQ(commands.dio[0].text, "contact");
    ASSERT_EQ(commands.actions.size(), 1u);
    EXPECT_EQ(commands.actions[0].number, 12);
    EXPECT_EQ(commands.runConfig, "Main");
    EXPECT_EQ(commands.camsExtraSize, 8);
    EXPECT_FALSE(commands.dgio);
}

TEST(CommandScenarioTest, BadLinesNameTheirLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[archive 4]\n", "line 1: [archive K] needs a kind 0..3"},
        {"[archive 0]\nframe = 10.0, 1, 5\n",
         "line 2: frame = TIME, CAMERA, SIZE1, SIZE2 expected"},
        {"[archive 0]\nframe = tomorrow, 1, 5, 0\n",
         "line 2: frame = TIME, CAMERA, SIZE1, SIZE2 expected"},
        {"[camera 1]\npicture = 21:100\n",
         "line 2: picture = PART:SIZE ... expected (parts 16 20 36 40 44 64)"},
        {"[camera 1]\ncolour = red\n", "line 2: unknown key 'colour' in [camera 1]"},
        {"[journal]\nentry = no comma\n", "line 2: entry = TIME, TEXT expected"},
        {"[config]\n", "line 1: [config NAME] needs a name"},
        {"[answers]\ndgio = maybe\n", "line 2: 'dgio' must be yes or no"},
        {"[live 3]\n", "line 1: [live] takes no argument"},
        {"[dio 1]\n", "line 1: [dio A B] needs two numbers"},
    };
    for (const auto& c : cases) {
        const auto parsed = kivsim::ParseScenario(c.text);
        // A text that parses by mistake is reported without stopping the loop, so the remaining
        // cases still run.
        EXPECT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.status().reason(), c.error) << c.text;
    }
}

}  // namespace
