/*
 * Drives records::SettingsFile and load_gateway_config against real files and checks the records
 * they return, the exact bytes they write and the diagnostics lines they cause. The fixture points
 * the settings file, the config folder that holds the secret key and the diagnostics sink at
 * places of its own, and puts the process-wide ones back afterwards. Tests go in two directions:
 * raw text is written behind file_ and then loaded, or records are saved and the file is read as
 * plain bytes. Loads must therefore follow what is on disk now, not what an earlier call saw. The
 * later tests add failing writes, the code page and passwords whose key is foreign, damaged or
 * gone.
 */
#include "gateway/records/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "gateway/records/password_protection.h"
#include "platform/codepage.h"
#include "platform/diagnostics.h"
#include "platform/ini_file.h"
#include "tests/gateway/records/temp_folder.h"

using namespace kiv2zolt;

namespace {

// Every test works on settings.txt in its own folder, with the user's secret
// key in a private config folder, never the real home.
class SettingsFileTest : public ::testing::Test {
  protected:
    // The environment is set before a test body can ask for a key, so a key made during the test
    // lands under config_. The folder is only named here, not created; the first test checks that
    // it still does not exist after loading.
    void SetUp() override {
        // getenv returns a pointer into the environment that a later setenv may invalidate, so the
        // text is copied first. A variable that is not set leaves the optional empty.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_config_ = old;
        config_ = folder_.path() + "config";
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        path_ = folder_.path() + "settings.txt";
        file_.open(path_);
        platform::diagnostics().clear_all();
        // The sink captures this and the line is only a view, so each line is copied into
        // diagnostics_, and the sink must be taken out before the fixture is destroyed.
        saved_sink_ = platform::diagnostics().set_sink(
            [this](std::string_view line) { diagnostics_.emplace_back(line); });
    }
    // Runs before the members are destroyed, which is why the old sink goes back here and first: a
    // line reported after that no longer reaches diagnostics_.
    void TearDown() override {
        platform::diagnostics().set_sink(saved_sink_);
        platform::diagnostics().clear_all();
        // A variable that was unset is removed again rather than set to an empty text, so unset
        // and empty stay distinct for whatever runs next in the process.
        if (saved_config_) {
            ::setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    // Goes round file_ on purpose: the bytes land on disk exactly as given, including missing line
    // ends and values that a save would not produce.
    void write_file(const std::string& text) { write_bytes(path_, text); }
    std::string file_text() const { return read_bytes(path_); }
    // Must name the same place the code under test derives from XDG_CONFIG_HOME, since tests
    // damage the key here and expect this path in the messages.
    std::string key_path() const { return config_ + "/kiv2zolt/secret.key"; }

    // Declared first and so destroyed last, after file_, which works on a path inside it.
    TempFolder folder_;
    std::vector<std::string> diagnostics_;
    platform::Diagnostics::Sink saved_sink_;
    std::optional<std::string> saved_config_;
    std::string config_;
    std::string path_;
    records::SettingsFile file_;
};

TEST_F(SettingsFileTest, AbsentFileLoadsDefaultsAndWritesNothing) {
    EXPECT_TRUE(file_.load_zolt_servers().empty());
    EXPECT_TRUE(file_.load_channels().empty());
    EXPECT_TRUE(file_.load_kiv_servers().empty());
    EXPECT_EQ(file_.load_additional_settings(), records::AdditionalSettings{});
    EXPECT_FALSE(file_.section_exists("ZoltServer0"));
    EXPECT_EQ(file_.read_text("Window", "xpos"), "");
    EXPECT_FALSE(std::filesystem::exists(path_));
    // Loading an absent file must not create the folder for the secret key either.
    EXPECT_FALSE(std::filesystem::exists(config_));
}

// Each state of the file is reported once, however often it is loaded, and
// again after the file was fine in between.
TEST_F(SettingsFileTest, AnUnusableFileIsReportedOncePerCause) {
    const std::string file = "settings file " + path_;
    // Nine loads per call, three rounds of three loaders, so a cause reported per call or per
    // loader would show up as extra lines.
    const auto load_all = [this] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(file_.load_zolt_servers().empty());
            EXPECT_TRUE(file_.load_channels().empty());
            EXPECT_TRUE(file_.load_kiv_servers().empty());
        }
    };
    // problem() returns the same words that the diagnostics line for this state carries, and an
    // empty text once the file can be used.
    EXPECT_EQ(file_.problem(), file + " is missing");
    load_all();
    write_file("");
    load_all();
    write_file("[ZoltServer0]\r\nHost=zolt\r\n");
    EXPECT_EQ(file_.problem(), "");
    EXPECT_EQ(file_.load_zolt_servers().size(), 1u);
    // The file starts with a valid section of 26 bytes, 15 for the header line and 11 for the host
    // line, and the semicolons add max_file_size more. That is where the + 26 in the expected
    // message comes from. The server in it must not be returned, because a file over the limit is
    // not read even in part.
    write_file("[ZoltServer0]\r\nHost=zolt\r\n" +
               std::string(platform::IniFile::max_file_size, ';'));
    load_all();
    std::filesystem::remove(path_);
    // Opening a pipe for reading waits until someone opens it for writing, so the kind of file has
    // to be checked before it is opened. mkfifo fails on an existing name, hence the removal
    // before it.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    load_all();  // would block here without the check
    // Saving refuses such a path as well, and adds no second line for the same cause.
    EXPECT_FALSE(file_.save_channels({{1, "1", 2, 0}}));

    // Four states with nine loads each make 36 failed loads, but just four lines, in the order in
    // which the states came up.
    EXPECT_EQ(diagnostics_,
              (std::vector<std::string>{file + " is missing", file + " is empty",
                                        file + " is larger than 1 MiB (" +
                                            std::to_string(platform::IniFile::max_file_size + 26) +
                                            " bytes); it is not read",
                                        file + " is not a regular file; it is not read"}));
}

// What keeps the plates of a readable file from going out as meant is named,
// with the section to look at; nothing is left out of the lists for it.
TEST_F(SettingsFileTest, AChannelWithoutAnAccessPointOrACutOffFileIsWarnedOf) {
    // Left open after the bracket so that each case can add its own section name; this text is the
    // start of a warning, while no_point is the end of one.
    const std::string cut_off =
        "settings file " + path_ + " ends in the middle of a line of section [";
    const std::string no_point = "has no access point (ZoltPointID): its plates are not sent";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> warnings;  // each the start or the end of one
    };
    // A last line without a line end counts as cut off even if it reads well: ZoltPointID=7 could
    // be what is left of 70. That case has an access point, so it gets one warning. In the last
    // case the key is cut to ZoltPoi, so the channel has no ZoltPointID either and gets two, the
    // one about the cut first.
    for (const Case& c : {
             Case{"complete", "[AvtoChannelData0]\r\nCamera=1\r\nZoltPointID=7\r\n", {}},
             Case{"LF line ends, none after the last",
                  "[AvtoChannelData0]\nCamera=1\nZoltPointID=7",
                  {cut_off + "AvtoChannelData0]"}},
             Case{"no ZoltPointID key",
                  "[AvtoChannelData3]\r\nCamera=5\r\n",
                  {"channel [AvtoChannelData3] (camera 5) in " + path_ + " " + no_point}},
             Case{"an empty one",
                  "[AvtoChannelData0]\r\nCamera=2\r\nZoltPointID=\r\n",
                  {"channel [AvtoChannelData0] (camera 2) in " + path_ + " " + no_point}},
             Case{"cut inside the key",
                  "[ZoltServer0]\r\nHost=h\r\n[AvtoChannelData0]\r\nCamera=1\r\nZoltPoi",
                  {cut_off + "AvtoChannelData0]",
                   "channel [AvtoChannelData0] (camera 1) in " + path_ + " " + no_point}},
         }) {
        SCOPED_TRACE(c.name);
        write_file(c.text);
        // Takes the path instead of file_ and hands the warnings back inside the config.
        const records::GatewayConfig config = records::load_gateway_config(path_);
        EXPECT_EQ(config.warnings.size(), c.warnings.size())
            << ::testing::PrintToString(config.warnings);
        // The size check above does not stop the test, so the loop runs to the shorter of the two
        // lists and cannot index past the end when they differ.
        for (std::size_t i = 0; i < std::min(c.warnings.size(), config.warnings.size()); ++i) {
            const std::string& said = config.warnings[i];
            EXPECT_TRUE(said.starts_with(c.warnings[i]) || said.ends_with(c.warnings[i])) << said;
        }
        EXPECT_EQ(config.channels.size(), 1u);
    }
    EXPECT_TRUE(diagnostics_.empty()) << "the caller says them";
}

TEST_F(SettingsFileTest, GapsCloseUpAndSaveRenumbersFromZero) {
    write_file(
        "[ZoltServer3]\r\nHost=first\r\nUserName=op\r\nPort=4000\r\n"
        "[Other]\r\nKeep=yes\r\n"
        "[ZoltServer7]\r\nHost=second\r\n");
    // The loader goes on past missing numbers: 3 and 7 become entries 0 and 1, in the order of
    // their numbers. The second server has no Port key and takes 3312.
    const auto servers = file_.load_zolt_servers();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0], (records::ZoltServer{"first", "op", "", 4000}));
    EXPECT_EQ(servers[1], (records::ZoltServer{"second", "", "", 3312}));

    // Saving writes ZoltServer0 and ZoltServer1 and must also remove 3 and 7, or the next load
    // would return four servers. The section that stood between them belongs to someone else and
    // stays.
    ASSERT_TRUE(file_.save_zolt_servers(servers));
    EXPECT_TRUE(file_.section_exists("ZoltServer0"));
    EXPECT_TRUE(file_.section_exists("ZoltServer1"));
    EXPECT_FALSE(file_.section_exists("ZoltServer3"));
    EXPECT_FALSE(file_.section_exists("ZoltServer7"));
    EXPECT_EQ(file_.read_text("Other", "Keep"), "yes");
    EXPECT_EQ(file_.load_zolt_servers(), servers);
    // Keys in their fixed order.
    EXPECT_NE(
        file_text().find("[ZoltServer1]\r\nHost=second\r\nUserName=\r\nUserPass=\r\nPort=3312"),
        std::string::npos)
        << file_text();
}

TEST_F(SettingsFileTest, ServerWithoutHostIsSkipped) {
    // A server counts only if it has a host. ZoltServer0 has an empty Host and Server0 has no Host
    // key at all; both are passed over without ending the search.
    write_file(
        "[ZoltServer0]\r\nHost=\r\nUserName=ghost\r\n[ZoltServer1]\r\nHost=real\r\n"
        "[Server0]\r\nUserName=pw\r\n[Server4]\r\nHost=video\r\n");
    const auto zolt = file_.load_zolt_servers();
    ASSERT_EQ(zolt.size(), 1u);
    EXPECT_EQ(zolt[0].host, "real");
    EXPECT_EQ(zolt[0].user_name, "");
    const auto kiv = file_.load_kiv_servers();
    ASSERT_EQ(kiv.size(), 1u);
    // With only Host given, the traffic and port take their defaults and the password is empty.
    EXPECT_EQ(kiv[0], (records::KivServer{"video", "", 524288, 5001}));
}

TEST_F(SettingsFileTest, ZeroEmptyJunkOrMissingNumbersTakeTheirDefaults) {
    struct Case {
        const char* port_line;
        int32_t zolt_port;
        int32_t kiv_port;
    };
    // A port that reads as 0 takes the default, whatever made it 0: the digit itself, an empty
    // value, junk or a missing key. Other results are kept without a range check, so -1 stays -1.
    // In " 7000x" the leading blank is skipped and reading stops at the x, which gives 7000.
    const Case cases[] = {
        {"Port=0\r\n", 3312, 5001}, {"Port=\r\n", 3312, 5001}, {"Port=junk\r\n", 3312, 5001},
        {"", 3312, 5001},           {"Port=-1\r\n", -1, -1},   {"Port= 7000x\r\n", 7000, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port_line);
        // The same port line goes into both kinds of section, so one text shows both defaults,
        // 3312 and 5001.
        write_file(std::string("[ZoltServer0]\r\nHost=h\r\n") + c.port_line +
                   "[Server0]\r\nHost=h\r\nTraffic=0\r\n" + c.port_line);
        const auto zolt = file_.load_zolt_servers();
        const auto kiv = file_.load_kiv_servers();
        ASSERT_EQ(zolt.size(), 1u);
        ASSERT_EQ(kiv.size(), 1u);
        EXPECT_EQ(zolt[0].port, c.zolt_port);
        EXPECT_EQ(kiv[0].port, c.kiv_port);
        EXPECT_EQ(kiv[0].traffic, 524288);
    }
}

TEST_F(SettingsFileTest, ChannelsLoadEverySectionAndRoundTrip) {
    write_file("[AvtoChannelData2]\r\nCamera=5\r\n");
    // Unlike a server, a channel has no other defaults for missing keys: the texts become empty
    // and the numbers 0.
    EXPECT_EQ(file_.load_channels(), (std::vector<records::AvtoChannelData>{{5, "", 0, 0}}));

    const std::vector<records::AvtoChannelData> channels = {{1, "Gate-1", 2, -1000},
                                                            {7, "", 1, -1000}};
    ASSERT_TRUE(file_.save_channels(channels));
    EXPECT_EQ(file_.load_channels(), channels);
    EXPECT_FALSE(file_.section_exists("AvtoChannelData2"));
    EXPECT_EQ(file_.read_text("AvtoChannelData0", "FrameOffset"), "-1000");
    EXPECT_NE(
        file_text().find("[AvtoChannelData0]\r\nCamera=1\r\nZoltPointID=Gate-1\r\nDirection=2\r\n"
                         "FrameOffset=-1000\r\n"),
        std::string::npos)
        << file_text();
}

TEST_F(SettingsFileTest, SectionsPastTheLimitsAreNeverReadNorDeleted) {
    // The highest number read is 30 for both kinds of server and 31 for channels, so each pair
    // puts one section on the last number and one just past it.
    write_file(
        "[ZoltServer30]\r\nHost=z30\r\n[ZoltServer31]\r\nHost=z31\r\n"
        "[Server30]\r\nHost=s30\r\n[Server31]\r\nHost=s31\r\n"
        "[AvtoChannelData31]\r\nCamera=31\r\n[AvtoChannelData32]\r\nCamera=32\r\n");
    EXPECT_EQ(file_.load_zolt_servers().size(), 1u);
    EXPECT_EQ(file_.load_kiv_servers().size(), 1u);
    ASSERT_EQ(file_.load_channels().size(), 1u);
    EXPECT_EQ(file_.load_channels()[0].camera, 31);

    // Saving an empty list deletes the sections within the range that loading covers and no more.
    // Deleting number 31 of the servers would destroy an entry that no load had ever returned.
    ASSERT_TRUE(file_.save_zolt_servers({}));
    ASSERT_TRUE(file_.save_kiv_servers({}));
    ASSERT_TRUE(file_.save_channels({}));
    EXPECT_EQ(file_text(),
              "[ZoltServer31]\r\nHost=z31\r\n[Server31]\r\nHost=s31\r\n"
              "[AvtoChannelData32]\r\nCamera=32\r\n");
}

TEST_F(SettingsFileTest, ListsLongerThanTheLimitAreCutAndReported) {
    std::vector<records::AvtoChannelData> channels(33);
    // Different camera numbers make the comparison below show which channel was dropped, not just
    // that one was.
    for (int i = 0; i < 33; ++i) channels[i].camera = i + 1;
    // False does not mean that nothing was written. The first 32 channels go into sections 0 to
    // 31, and only the last one, camera 33, is left out.
    EXPECT_FALSE(file_.save_channels(channels));
    channels.pop_back();
    EXPECT_EQ(file_.load_channels(), channels);
    EXPECT_FALSE(file_.section_exists("AvtoChannelData32"));
}

TEST_F(SettingsFileTest, SwitchesWriteOneOrZeroInPlaceAndTouchNothingElse) {
    const std::string before =
        "; hand-written note\r\n[Window]\r\nxpos=5\r\n"
        "[AdditionalSettings]\r\nsave_plate_text=0\r\nother=x\r\nsave_plate_images=1\r\n"
        "[ZoltServer0]\r\nHost=h\r\n";
    write_file(before);
    EXPECT_EQ(file_.load_additional_settings(), (records::AdditionalSettings{false, true}));
    // Keys that exist get their new value where they stand, with the foreign key other=x still
    // between them. Keys that are missing are added at the end of their own section, before
    // [ZoltServer0], not at the end of the file.
    ASSERT_TRUE(file_.save_additional_settings({true, false}));
    EXPECT_EQ(file_text(),
              "; hand-written note\r\n[Window]\r\nxpos=5\r\n"
              "[AdditionalSettings]\r\nsave_plate_text=1\r\nother=x\r\nsave_plate_images=0\r\n"
              "keep_days=0\r\nmin_free_mb=0\r\n"
              "[ZoltServer0]\r\nHost=h\r\n");
    EXPECT_EQ(file_.load_additional_settings(), (records::AdditionalSettings{true, false}));
}

TEST_F(SettingsFileTest, RetentionKeysRoundTripAndLoadClampedToTheirRanges) {
    ASSERT_TRUE(file_.save_additional_settings({true, true, 30, 512}));
    EXPECT_EQ(file_.read_text("AdditionalSettings", "keep_days"), "30");
    EXPECT_EQ(file_.read_text("AdditionalSettings", "min_free_mb"), "512");
    EXPECT_EQ(file_.load_additional_settings(), (records::AdditionalSettings{true, true, 30, 512}));

    struct Case {
        const char* keep_days;
        const char* min_free_mb;
        int32_t expected_days;
        int32_t expected_mb;
    };
    // The ranges are 0 to 36500 for keep_days and 0 to 1000000 for min_free_mb. -5 is raised to 0,
    // 99999 is lowered to 36500, and the limits themselves pass unchanged. Text that is no number
    // reads as 0.
    for (const Case& c :
         {Case{"7", "0", 7, 0}, Case{"-5", "-1", 0, 0}, Case{"99999", "2000000", 36500, 1'000'000},
          Case{"x", "", 0, 0}, Case{"36500", "1000000", 36500, 1'000'000}}) {
        // Written as plain text, so that values outside the ranges reach the file and the clamping
        // on load is what gets tested.
        ASSERT_TRUE(file_.write_text("AdditionalSettings", "keep_days", c.keep_days));
        ASSERT_TRUE(file_.write_text("AdditionalSettings", "min_free_mb", c.min_free_mb));
        const records::AdditionalSettings loaded = file_.load_additional_settings();
        EXPECT_EQ(loaded.keep_days, c.expected_days) << c.keep_days;
        EXPECT_EQ(loaded.min_free_mb, c.expected_mb) << c.min_free_mb;
    }
}

TEST_F(SettingsFileTest, WindowPlacementIsAppendedAsFiveKeys) {
    // There is no file yet, so this save creates it, and the whole content is the one section. A
    // negative position is kept as it is.
    ASSERT_TRUE(file_.save_window_placement({10, -20, 800, 600, 1}));
    EXPECT_EQ(file_text(),
              "[Window]\r\nxpos=10\r\nypos=-20\r\nxsize=800\r\nysize=600\r\nmaximized=1\r\n");
}

TEST_F(SettingsFileTest, NamesMatchWithoutRegardToCase) {
    write_file(
        "[zoltserver0]\r\nHOST=h\r\nport=4100\r\n[additionalsettings]\r\nSAVE_PLATE_TEXT=1\r\n");
    const auto servers = file_.load_zolt_servers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].port, 4100);
    EXPECT_TRUE(file_.load_additional_settings().save_plate_text);
    EXPECT_TRUE(file_.section_exists("ZOLTSERVER0"));

    // The old section must be found despite its lower-case name; otherwise the file would hold two
    // sections that count as the same. The old spelling is gone afterwards, so a list save does
    // not keep the header it found.
    ASSERT_TRUE(file_.save_zolt_servers({{"new", "", "", 1}}));
    EXPECT_EQ(file_.load_zolt_servers().size(), 1u);
    EXPECT_EQ(file_text().find("zoltserver0"), std::string::npos) << file_text();
}

TEST_F(SettingsFileTest, WriteReplacesInPlaceAndReadIntParsesLikeAtoi) {
    write_file("[A]\r\nfirst=1\r\nvalue=old\r\nlast=3\r\n[B]\r\nx=y\r\n");
    // Finds [A] and value despite the different case and changes the value only: the spelling in
    // the file stays. The new key below goes to the end of [A], before [B].
    ASSERT_TRUE(file_.write_text("a", "VALUE", "new"));
    ASSERT_TRUE(file_.write_int("A", "added", -42));
    EXPECT_EQ(file_text(), "[A]\r\nfirst=1\r\nvalue=new\r\nlast=3\r\nadded=-42\r\n[B]\r\nx=y\r\n");

    struct Case {
        const char* text;
        int32_t value;
        bool non_empty;
    };
    // non_empty tells whether there was any text, not whether it was a number: "abc" gives 0 and
    // true. A sign must be followed directly by a digit, so "- 3" gives 0. Numbers beyond 32 bits
    // stop at the nearest limit instead of wrapping round, a case that atoi itself leaves
    // undefined.
    const Case cases[] = {
        {"", 0, false},
        {"42", 42, true},
        {"-17x", -17, true},
        {"+5", 5, true},
        {"abc", 0, true},
        {"- 3", 0, true},
        {"2147483647", std::numeric_limits<int32_t>::max(), true},
        {"99999999999999999999", std::numeric_limits<int32_t>::max(), true},
        {"-2147483648", std::numeric_limits<int32_t>::min(), true},
        {"-99999999999999999999", std::numeric_limits<int32_t>::min(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(file_.write_text("N", "k", c.text));
        // Starts as the opposite of the expected value, so the check also fails if read_int leaves
        // the flag untouched.
        bool non_empty = !c.non_empty;
        EXPECT_EQ(file_.read_int("N", "k", &non_empty), c.value);
        EXPECT_EQ(non_empty, c.non_empty);
    }
    bool non_empty = true;
    EXPECT_EQ(file_.read_int("N", "missing", &non_empty), 0);
    EXPECT_FALSE(non_empty);
    EXPECT_TRUE(file_.delete_section("B"));
    // Deleting a section that is not there counts as success, since the wanted state already
    // holds.
    EXPECT_TRUE(file_.delete_section("Missing"));
    EXPECT_FALSE(file_.section_exists("B"));
}

// Makes every file write past `bytes` fail, as a full disk or a crash in the
// middle of the rewrite would.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Without this, the first write past the limit would end the process with SIGXFSZ. With
        // the signal ignored, the write fails with an error instead, which is the case to be
        // tested. It has to come before the limit is lowered.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. A process may raise that again up to its hard limit,
        // while a lowered hard limit could not be undone without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the limit goes up first, so no write can hit it once the signal
    // has its old effect again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(SettingsFileTest, AFailedRewriteLeavesTheOldFile) {
    ASSERT_TRUE(file_.save_kiv_servers({{"old-host", "", 1, 2}}));
    const std::string before = file_text();
    // Twenty servers are below the limit for the list, so a false result must come from the failed
    // write and not from a list cut short. Empty passwords keep the secret key out of this test.
    std::vector<records::KivServer> many(
        20, records::KivServer{"a-much-longer-host-name.example", "", 524288, 5001});
    {
        // The limit is the size of the current file, so both longer versions fail partway. It
        // holds for the whole process and is therefore kept to this block.
        FileSizeLimit limit(before.size());
        EXPECT_FALSE(file_.save_kiv_servers(many));
        EXPECT_FALSE(file_.write_text("Other", "key", std::string(before.size(), 'x')));
    }
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(file_.load_kiv_servers().size(), 1u);
}

TEST_F(SettingsFileTest, PasswordsAreStoredProtectedAndSurviveASaveAndLoad) {
    // The trailing blank here, and the equals sign and semicolon in the other password, are
    // characters that a plain ini value could lose or misread. Both passwords contain "Secret", so
    // one search of the file covers them.
    const std::vector<records::ZoltServer> zolt = {{"zolt", "operator", "Zolt-Secret 1 ", 3312}};
    const std::vector<records::KivServer> kiv = {{"video", "Video=Secret;2", 524288, 5001}};
    ASSERT_TRUE(file_.save_zolt_servers(zolt));
    ASSERT_TRUE(file_.save_kiv_servers(kiv));

    const std::string text = file_text();
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
    EXPECT_TRUE(file_.read_text("ZoltServer0", "UserPass").starts_with("enc1:"));
    // For the video servers the password is stored under UserName, and UserPass is written empty.
    // Tests that prepare a [Server] section by hand have to do the same.
    EXPECT_TRUE(file_.read_text("Server0", "UserName").starts_with("enc1:"));
    EXPECT_EQ(file_.read_text("Server0", "UserPass"), "");
    EXPECT_EQ(file_.load_zolt_servers(), zolt);
    EXPECT_EQ(file_.load_kiv_servers(), kiv);

    // The key file is private and is never replaced by later saves.
    struct stat key_info {};
    ASSERT_EQ(::stat(key_path().c_str(), &key_info), 0);
    EXPECT_EQ(key_info.st_mode & 0777, 0600u);
    EXPECT_EQ(key_info.st_size, 32);
    struct stat folder_info {};
    ASSERT_EQ(::stat((config_ + "/kiv2zolt").c_str(), &folder_info), 0);
    EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
    // A new key on a later save would make the values already protected with the old one
    // unreadable, so the key bytes are compared before and after.
    const std::string key = read_bytes(key_path());
    ASSERT_TRUE(file_.save_zolt_servers(file_.load_zolt_servers()));
    EXPECT_EQ(read_bytes(key_path()), key);
    EXPECT_EQ(file_.load_zolt_servers(), zolt);
}

// The records hold UTF-8; the file holds the narrow code page, as files
// written before hold it, passwords included (protected from those bytes).
TEST_F(SettingsFileTest, TextsAreUtf8InTheRecordsAndTheCodePageInTheFile) {
    const std::string operator_name = "Дежурный";  // UTF-8
    const std::string password = "пароль 1";
    const std::string point = "Въезд-Ю";
    const std::string prefix = "завод/ворота";
    const std::string narrow_operator = platform::utf8_to_narrow(operator_name);
    // If the conversion changed nothing, the checks below could not tell the two encodings apart.
    ASSERT_NE(narrow_operator, operator_name);
    // Made in the private config folder, so load_gateway_config finds this same key when it opens
    // the password protected with it below.
    const auto key = records::load_or_create_secret_key();
    ASSERT_TRUE(key);
    write_file(
        "[ZoltServer0]\r\nHost=zolt\r\nUserName=" + narrow_operator +
        "\r\nUserPass=" + records::protect_password(platform::utf8_to_narrow(password), *key) +
        "\r\n[Server0]\r\nHost=video\r\nUserName=" + platform::utf8_to_narrow(password) +
        "\r\n[AvtoChannelData0]\r\nCamera=3\r\nZoltPointID=" + platform::utf8_to_narrow(point) +
        "\r\nDirection=2\r\n[Mqtt]\r\nBroker=mqtt://b\r\n" +
        "TopicPrefix=" + platform::utf8_to_narrow(prefix) + "\r\n");

    const records::GatewayConfig config = records::load_gateway_config(path_);
    ASSERT_EQ(config.zolt_servers.size(), 1u);
    EXPECT_EQ(config.zolt_servers[0].user_name, operator_name);
    // The protected bytes are in the code page, so the value has to be opened first and converted
    // to UTF-8 after that.
    EXPECT_EQ(config.zolt_servers[0].user_pass, password);
    ASSERT_EQ(config.kiv_servers.size(), 1u);
    EXPECT_EQ(config.kiv_servers[0].password, password);  // stored plain before
    ASSERT_EQ(config.channels.size(), 1u);
    EXPECT_EQ(config.channels[0].point_id, point);
    EXPECT_EQ(config.mqtt.topic_prefix, prefix);
    // read_text converts as well, so single keys come back in the same encoding as the records.
    EXPECT_EQ(file_.read_text("AvtoChannelData0", "ZoltPointID"), point);

    // Saved back: the same bytes in the file, the passwords protected from
    // their narrow form.
    ASSERT_TRUE(file_.save_zolt_servers(config.zolt_servers));
    ASSERT_TRUE(file_.save_channels(config.channels));
    ASSERT_TRUE(file_.save_kiv_servers(config.kiv_servers));
    ASSERT_TRUE(file_.save_mqtt(config.mqtt));
    ASSERT_TRUE(file_.write_text("Extra", "Name", operator_name));
    const std::string text = file_text();
    EXPECT_EQ(text.find(operator_name), std::string::npos);
    EXPECT_EQ(text.find(point), std::string::npos);
    EXPECT_NE(text.find("UserName=" + narrow_operator + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ZoltPointID=" + platform::utf8_to_narrow(point)), std::string::npos);
    EXPECT_NE(text.find("TopicPrefix=" + platform::utf8_to_narrow(prefix)), std::string::npos);
    EXPECT_NE(text.find("Name=" + narrow_operator), std::string::npos);
    // Reading the key directly and opening it by hand shows which bytes were protected: the result
    // must equal the narrow form, not the UTF-8 text held in the record.
    const std::string stored = file_.read_text("ZoltServer0", "UserPass");
    EXPECT_EQ(records::read_stored_password(stored, &*key), platform::utf8_to_narrow(password));
    const records::GatewayConfig again = records::load_gateway_config(path_);
    EXPECT_EQ(again.zolt_servers, config.zolt_servers);
    EXPECT_EQ(again.kiv_servers, config.kiv_servers);
    EXPECT_EQ(again.channels, config.channels);
    EXPECT_EQ(again.mqtt, config.mqtt);
}

// A protected value that this key cannot open is never used as a password:
// the server is flagged (no login), the cause reported once, and a save of
// the loaded list keeps the stored value.
TEST_F(SettingsFileTest, PlainPasswordsAreUsedAndUnreadableOnesFlagged) {
    // A key for this user exists, but one value was protected with another key.
    ASSERT_TRUE(records::load_or_create_secret_key());
    records::SecretKey other;
    other.data()[0] = 1;
    const std::string foreign = records::protect_password("elsewhere", other);
    // One password typed by hand, one protected with the other key and one that is not valid
    // base64 after its prefix. The last two must end the same way, with an empty password and the
    // flag set.
    write_file(
        "[ZoltServer0]\r\nHost=zolt\r\nUserPass=hand-typed\r\n[Server0]\r\nHost="
        "video\r\nUserName=" +
        foreign + "\r\n[Server1]\r\nHost=v2\r\nUserName=enc1:not base64!\r\n");
    const auto zolt = file_.load_zolt_servers();
    const auto kiv = file_.load_kiv_servers();
    ASSERT_EQ(zolt.size(), 1u);
    ASSERT_EQ(kiv.size(), 2u);
    EXPECT_EQ(zolt[0].user_pass, "hand-typed");
    EXPECT_FALSE(zolt[0].password_unreadable);
    for (const records::KivServer& server : kiv) {
        EXPECT_EQ(server.password, "");
        EXPECT_TRUE(server.password_unreadable);
    }
    // A further load of the same values must add no lines to the two checked below.
    file_.load_kiv_servers();
    const std::string tail = " in " + path_ + " cannot be read with the key " + key_path() +
                             "; the server is not connected";
    EXPECT_EQ(diagnostics_,
              (std::vector<std::string>{"the password of video server video:5001" + tail,
                                        "the password of video server v2:5001" + tail}));

    // The flagged records carry an empty password. Writing that would wipe a value that may still
    // be readable with the right key, so the stored text has to come back byte for byte, even the
    // malformed one.
    ASSERT_TRUE(file_.save_kiv_servers(kiv));
    EXPECT_EQ(file_.read_text("Server0", "UserName"), foreign);
    EXPECT_EQ(file_.read_text("Server1", "UserName"), "enc1:not base64!");
    // The plain password was accepted on load, and this save replaces it with its protected form,
    // so the typed text disappears from the file.
    ASSERT_TRUE(file_.save_zolt_servers(zolt));
    EXPECT_EQ(file_text().find("hand-typed"), std::string::npos);
    EXPECT_EQ(file_.load_zolt_servers(), zolt);
}

TEST_F(SettingsFileTest, AKeyThatCannotServeIsNamedWithItsReason) {
    ASSERT_TRUE(file_.save_zolt_servers({{"zolt", "op", "first", 3312}}));
    // The length is wrong, so the load has to flag the server and say why, which is a different
    // reason from a key that does not exist.
    write_bytes(key_path(), "short");  // five bytes: damaged, not missing
    const auto loaded = file_.load_zolt_servers();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].password_unreadable);
    ASSERT_EQ(diagnostics_.size(), 1u);
    EXPECT_NE(diagnostics_[0].find("is 5 bytes long; a key is 32 bytes"), std::string::npos);
    EXPECT_EQ(diagnostics_[0].find("no key there"), std::string::npos);
}

TEST_F(SettingsFileTest, WithoutAKeyNoPasswordIsWrittenInTheClear) {
    ASSERT_TRUE(file_.save_zolt_servers({{"zolt", "op", "first", 3312}}));
    const std::string stored = file_.read_text("ZoltServer0", "UserPass");
    ASSERT_TRUE(stored.starts_with("enc1:"));

    // The key is gone and no new one can be made: kiv2zolt is a file now.
    std::filesystem::remove_all(config_ + "/kiv2zolt");
    write_bytes(config_ + "/kiv2zolt", "");
    const auto loaded = file_.load_zolt_servers();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].user_pass, "");  // never the stored text
    EXPECT_TRUE(loaded[0].password_unreadable);
    EXPECT_EQ(diagnostics_,
              (std::vector<std::string>{"the password of access-control server zolt:3312 in " +
                                        path_ + " cannot be read with the key " + key_path() +
                                        " (no key there); no login is attempted"}));

    // Unchanged value of the same host: kept; a new host's password: left out.
    EXPECT_FALSE(file_.save_zolt_servers({loaded[0], {"other", "op", "second", 3312}}));
    // The false result above reports the one password that could not be protected; the rest of the
    // list is saved all the same. The first server keeps its stored value, and the second is
    // written with its host and an empty UserPass.
    EXPECT_EQ(file_.read_text("ZoltServer0", "UserPass"), stored);
    EXPECT_EQ(file_.read_text("ZoltServer1", "UserPass"), "");
    EXPECT_EQ(file_.read_text("ZoltServer1", "Host"), "other");
    // A password that needs protecting makes the save report failure when there is no key, and the
    // two searches below check that neither new password reached the file.
    EXPECT_FALSE(file_.save_kiv_servers({{"video", "third", 524288, 5001}}));
    EXPECT_EQ(file_text().find("second"), std::string::npos);
    EXPECT_EQ(file_text().find("third"), std::string::npos);
    // An empty password needs no key.
    EXPECT_TRUE(file_.save_kiv_servers({{"video", "", 524288, 5001}}));
}

}  // namespace
