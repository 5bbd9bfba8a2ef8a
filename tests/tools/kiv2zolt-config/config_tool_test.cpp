/*
 * Exercises the kiv2zolt-config tool end to end: each test runs commands against the fixture's
 * fresh home folder and then checks exit status, output and the files left on disk. State passes
 * from one command to the next only through those files, so the order of the run calls within a
 * test matters. The helper run adds the fixture's home and key folders, while run_plain passes the
 * arguments as they are, for tests that need other folders or none. Refusals are checked twice
 * over, by their message and by comparing what was on disk before and after.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "gateway/records/settings_file.h"
#include "tests/tools/kiv2zolt-config/tool_fixture.h"

using namespace kiv2zolt;

namespace {

using testing::HasSubstr;
using testing::Not;

// One long sequence builds up a whole settings file, so each step relies on the ones before it.
// The result is then checked three ways: as printed by show, as raw bytes, and as loaded through
// records::SettingsFile.
TEST_F(ConfigToolTest, EditsEverySettingAndShowsThemMasked) {
    EXPECT_EQ(run({"zolt", "--host", "127.0.0.1", "--port", "3400", "--user", "operator"}).status,
              0);
    // The password comes from the first line of standard input; the load further down expects it
    // without the line end.
    EXPECT_EQ(run({"zolt-password", "--stdin"}, "Secret word 1\n").status, 0);
    EXPECT_EQ(run({"channel", "add", "--camera", "1", "--point", "Въезд-1", "--direction", "entry"})
                  .status,
              0);
    // Options are also taken in the --name=value form, mixed freely with the two-word form used
    // around it.
    EXPECT_EQ(run({"channel", "add", "--camera=2", "--point=7", "--direction=exit"}).status, 0);
    // This channel exists only to be removed by the next command, which names it by its camera
    // number.
    EXPECT_EQ(
        run({"channel", "add", "--camera", "3", "--point", "9", "--direction", "exit"}).status, 0);
    EXPECT_EQ(run({"channel", "remove", "3"}).status, 0);
    EXPECT_EQ(run({"kiv", "add", "--host", "video-1"}).status, 0);
    // Two video servers are needed here: the password goes to number 2, and removing number 1
    // afterwards must move video-2 up to number 1 with its password intact.
    EXPECT_EQ(run({"kiv", "add", "--host", "video-2", "--port", "5002"}).status, 0);
    // The two terminal answers are the password and its repetition; they must agree for the
    // command to succeed.
    EXPECT_EQ(run({"kiv", "password", "2"}, "", {"Video pass", "Video pass"}).status, 0);
    EXPECT_EQ(run({"kiv", "remove", "1"}).status, 0);
    // The two archive commands set different options, and show must report all four, so the second
    // may not reset what the first one set.
    EXPECT_EQ(run({"archive", "--text", "on", "--images", "off"}).status, 0);
    EXPECT_EQ(run({"archive", "--keep-days", "90", "--min-free-mb=500"}).status, 0);
    EXPECT_EQ(run({"zolt", "--port", "3401"}).status, 0);  // the rest, password too, stays

    const ToolRun show = run({"show"});
    EXPECT_EQ(show.status, 0) << show.err;
    // The whole output is compared, so a change to the wording or order of show has to be made
    // here too. Neither password appears, and the port is 3401 from the last zolt command, not the
    // 3400 given first.
    EXPECT_EQ(show.out, "settings file: " + settings_path() + "\npassword key: " + keys_ +
                            "/secret.key\n"
                            "access-control server: 127.0.0.1:3401, operator operator, password "
                            "********\n"
                            "channel: camera 1, access point Въезд-1, entry\n"
                            "channel: camera 2, access point 7, exit\n"
                            "video server 1: video-2:5002, password ********\n"
                            "archive: text on, images off, keep days 90, min free MiB 500\n"
                            "metrics: off\n");

    // Stored as the gateway reads it: passwords protected with the key, texts
    // in the code page.
    const std::string text = settings_text();
    EXPECT_THAT(text, Not(HasSubstr("Secret")));
    EXPECT_THAT(text, Not(HasSubstr("Video pass")));
    // These are the Windows-1251 bytes of Въезд, where the command line gave UTF-8. The line ends
    // in CR LF.
    EXPECT_THAT(text, HasSubstr("ZoltPointID=\xC2\xFA\xE5\xE7\xE4-1\r\n"));
    // run_plain clears the key folder after every run, so it has to be set again before the test
    // itself loads the passwords.
    records::set_secret_key_folder(keys_);
    records::SettingsFile settings;
    settings.open(settings_path());
    const auto zolt = settings.load_zolt_servers();
    ASSERT_EQ(zolt.size(), 1u);
    // The password must come back exactly, inner spaces included, together with the changed port
    // 3401.
    EXPECT_EQ(zolt[0], (records::ZoltServer{"127.0.0.1", "operator", "Secret word 1", 3401}));
    const auto kiv = settings.load_kiv_servers();
    ASSERT_EQ(kiv.size(), 1u);
    // 524288 was not given on any command line; it is the value a server gets when added without
    // one.
    EXPECT_EQ(kiv[0], (records::KivServer{"video-2", "Video pass", 524288, 5002}));
    struct stat key {};
    ASSERT_EQ(::stat((keys_ + "/secret.key").c_str(), &key), 0);
    // The mask drops the file type bits and leaves the permissions: only the owner may read or
    // write the key.
    EXPECT_EQ(key.st_mode & 0777, 0600u);
}

// A password stored with one key is looked at with a key folder that holds none. show must still
// succeed and say so, both as a warning on standard error and in place of the masked password.
TEST_F(ConfigToolTest, AnotherKeyCannotReadThePasswords) {
    ASSERT_EQ(run({"zolt", "--host", "h", "--user", "u"}).status, 0);
    ASSERT_EQ(run({"zolt-password", "--stdin"}, "pw\n").status, 0);
    // run_plain is used because run would add --key-dir with the right folder.
    std::vector<std::string> other = {"--home", home_, "--key-dir", root_ + "/other", "show"};
    const ToolRun show = run_plain(other);
    EXPECT_EQ(show.status, 0);
    // The server was set without a port, so the message shows the default, 3312.
    EXPECT_EQ(show.err, "kiv2zolt-config: the password of access-control server h:3312 in " +
                            settings_path() + " cannot be read with the key " + root_ +
                            "/other/secret.key (no key there); no login is attempted\n");
    EXPECT_THAT(show.out,
                HasSubstr("password (cannot be read with the key " + root_ + "/other/secret.key)"));
}

// One refused command line. Status 2 goes with a command line that is itself wrong, such as port
// 0; status 1 with a well-formed command that cannot be carried out, such as removing a channel
// that is not there. The message need only be part of what is printed.
struct ErrorCase {
    std::vector<std::string> arguments;
    int status;
    const char* message;
};

// Errors are told on standard error and change nothing.
TEST_F(ConfigToolTest, BadCommandsAreRefusedAndChangeNothing) {
    // The starting settings hold a server and a channel for camera 1, so that adding camera 1
    // again has something to clash with.
    ASSERT_EQ(run({"zolt", "--host", "h", "--user", "u"}).status, 0);
    ASSERT_EQ(
        run({"channel", "add", "--camera", "1", "--point", "1", "--direction", "entry"}).status, 0);
    const std::string before = settings_text();
    // As no case may change the file, each one starts from the same settings and their order does
    // not matter. Several sit just past a limit: port 0, port 65536, -1 days. The address ::1:9464
    // is refused for want of brackets; the listener test shows [::1]:9464 accepted.
    const ErrorCase cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"--verbose", "show"}, 2, "unknown option --verbose"},
        {{"show", "extra"}, 2, "too many arguments"},
        {{"zolt"}, 2, "nothing to set"},
        {{"zolt", "--port", "0"}, 2, "--port needs a number from 1 to 65535"},
        {{"zolt", "--port", "12ab"}, 2, "--port needs a number from 1 to 65535"},
        {{"zolt", "--host", "a\nb"}, 2, "--host needs a host name"},
        {{"zolt", "--user", "two words"}, 2, "--user needs an operator name"},
        {{"zolt", "--host", "h", "--host", "g"}, 2, "option --host given twice"},
        {{"zolt", "--host"}, 2, "option --host needs a value"},
        {{"channel"}, 2, "add, remove or list?"},
        {{"channel", "add", "--camera", "2", "--point", "1"}, 2, "add needs --camera"},
        {{"channel", "add", "--camera", "2", "--point", "1", "--direction", "in"},
         2,
         "--direction is entry or exit"},
        {{"channel", "add", "--camera", "1", "--point", "5", "--direction", "exit"},
         1,
         "camera 1 has a channel already"},
        {{"channel", "remove", "4"}, 1, "camera 4 has no channel"},
        {{"kiv", "remove", "1"}, 1, "there is no video server 1"},
        {{"kiv", "password", "x"}, 2, "N is the number"},
        {{"archive", "--text", "yes"}, 2, "--text is on or off"},
        {{"archive", "--keep-days", "-1"}, 2, "--keep-days needs 0 to 36500"},
        {{"archive", "--min-free-mb", "x"}, 2, "--min-free-mb needs 0 to 1000000"},
        {{"zolt-password"}, 1, "no terminal to ask the password on"},
        {{"zolt-password", "--stdin"}, 1, "no password on standard input"},
        {{"metrics"}, 2, "give either --listen or --off"},
        {{"metrics", "--listen", "127.0.0.1:1", "--off"}, 2, "give either --listen or --off"},
        {{"metrics", "--listen", "localhost:9464"}, 2, "numeric address"},
        {{"metrics", "--listen", "127.0.0.1:65536"}, 2, "numeric address"},
        {{"metrics", "--listen", "::1:9464"}, 2, "numeric address"},
    };
    for (const ErrorCase& c : cases) {
        // The folder options stand before the command. For the empty case this leaves options
        // alone, which is what "no command given" needs.
        std::vector<std::string> arguments = {"--home", home_, "--key-dir", keys_};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun result = run_plain(arguments);
        // Names the arguments of the current case in any failure reported below it in the loop.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(result.status, c.status);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        // Compared after every case, not once at the end, so that a command that did write is the
        // one named.
        EXPECT_EQ(settings_text(), before);
    }
    // Two different answers on the terminal.
    EXPECT_EQ(run({"zolt-password"}, "", {"one", "two"}).status, 1);
    EXPECT_EQ(settings_text(), before);
}

TEST_F(ConfigToolTest, MetricsListenerIsSetAndRemoved) {
    ASSERT_EQ(run({"metrics", "--listen", "[::1]:9464"}).status, 0);
    // The address is stored in its own section with the brackets kept, since they separate the
    // IPv6 address from the port.
    EXPECT_THAT(settings_text(), HasSubstr("[Metrics]\r\nListen=[::1]:9464\r\n"));
    EXPECT_THAT(run({"show"}).out, HasSubstr("\nmetrics: http://[::1]:9464/metrics\n"));
    ASSERT_EQ(run({"metrics", "--off"}).status, 0);
    // Turning the listener off takes the section heading away too, not just the Listen line.
    EXPECT_THAT(settings_text(), Not(HasSubstr("Metrics")));
}

// A symlinked settings file is read, but never written through: the link's
// target may lie outside the home folder.
TEST_F(ConfigToolTest, ASymlinkedSettingsFileIsNeverSaved) {
    // The target lies beside the home folder, not in it.
    const std::string target = root_ + "/elsewhere.txt";
    {
        // The inner block closes the stream, so the text is on disk before the tool reads it.
        std::ofstream out(target);
        out << "[ZoltServer0]\nHost=h\nUserName=u\n";
    }
    ASSERT_EQ(::symlink(target.c_str(), settings_path().c_str()), 0);
    // Reading through the link is allowed; only the saving command below is refused.
    EXPECT_EQ(run({"show"}).status, 0);
    const ToolRun refused = run({"archive", "--text", "on"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("is a symbolic link; it is not saved"));
    std::ifstream in(target);
    // The target keeps its plain line feeds. The tool writes CR LF, so even a save with unchanged
    // values would show up here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "[ZoltServer0]\nHost=h\nUserName=u\n");
    struct stat info {};
    // lstat looks at the link itself, where stat would follow it to the target. This proves the
    // link was not replaced by a regular file.
    ASSERT_EQ(::lstat(settings_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(ConfigToolTest, HomeFolderAndSettingsFileAreChecked) {
    // run_plain lets the test name a home folder that does not exist; the fixture's own always
    // does.
    const ToolRun missing = run_plain({"--home", root_ + "/nowhere", "show"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr("the home folder " + root_ + "/nowhere does not exist"));

    // A FIFO in place of the settings file: refused at once, never replaced.
    ASSERT_EQ(::mkfifo(settings_path().c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here. A tool that
    // opened it that way would hang this test instead of failing it.
    const ToolRun fifo = run({"archive", "--text", "on"});
    EXPECT_EQ(fifo.status, 1);
    EXPECT_THAT(fifo.err, HasSubstr("settings file " + settings_path() +
                                    " is not a regular file; it is not read; nothing changed"));
    struct stat info {};
    ASSERT_EQ(::lstat(settings_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Root editing the settings of another user's home (the service's) leaves
// every file it writes to that user, who must read them.
TEST_F(ConfigToolTest, FilesWrittenByRootBelongToTheHomeOwner) {
    // Giving a folder to another user takes root's rights, so an ordinary test run skips this.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    constexpr uid_t owner = 65534;
    // The home must change hands before the first command, because its owner decides who gets the
    // files.
    ASSERT_EQ(::chown(home_.c_str(), owner, owner), 0);
    // The key folder is placed inside the home, where neither .config nor kiv2zolt exists yet, so
    // the folders made on the way are covered as well as the files.
    const std::vector<std::string> arguments = {
        "--home", home_, "--key-dir", home_ + "/.config/kiv2zolt", "zolt-password", "--stdin"};
    ASSERT_EQ(run_plain({"--home", home_, "--key-dir", home_ + "/.config/kiv2zolt", "zolt",
                         "--host", "h", "--user", "u"})
                  .status,
              0);
    ASSERT_EQ(run_plain(arguments, "pw\n").status, 0);
    for (const std::string& path :
         {settings_path(), home_ + "/.config", home_ + "/.config/kiv2zolt",
          home_ + "/.config/kiv2zolt/secret.key"}) {
        SCOPED_TRACE(path);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, owner);
        // Group and others must have no rights at all: 0700 and 0600 pass, while 0755 would leave
        // 055.
        EXPECT_EQ(info.st_mode & 077, 0u);
    }
}

TEST_F(ConfigToolTest, HelpAndVersion) {
    for (const char* command :
         {"show", "zolt", "zolt-password", "channel", "kiv", "archive", "check"}) {
        SCOPED_TRACE(command);
        // Each command answers --help by itself, without the options it otherwise requires.
        const ToolRun help = run({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_THAT(help.out, HasSubstr(std::string("Usage: kiv2zolt-config ") + command));
    }
    // General help and the version need no home folder, so none is given.
    const ToolRun help = run_plain({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("zolt-password [--stdin]"));
    const ToolRun version = run_plain({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, testing::StartsWith("kiv2zolt-config 1."));
}

// The vendor's library goes into the SDK folder under the name the gateway
// loads, readable by all, and a new copy replaces the file rather than
// writing into it (a running gateway has the old one mapped).
TEST_F(ConfigToolTest, SdkInstallCopiesTheLibraryUnderTheGatewaysName) {
    // None of these folders exists yet below root_; the install has to create them.
    const std::string folder = root_ + "/lib/kiv2zolt/sdk";
    const std::string target = folder + "/libKivSdkDll.so";
    // The simulated SDK stands in for the vendor's library, being a real shared library under a
    // different file name.
    ToolRun install = run_plain({"sdk", "--install", KIV_SDK_SIM_PATH, "--dir", folder});
    ASSERT_EQ(install.status, 0) << install.err;
    EXPECT_EQ(install.out, std::string("installed ") + KIV_SDK_SIM_PATH + " as " + target + "\n");
    struct stat first {};
    ASSERT_EQ(::stat(target.c_str(), &first), 0);
    // The wider mask also covers the set-user-ID, set-group-ID and sticky bits, which must be off.
    EXPECT_EQ(first.st_mode & 07777, 0644u);
    EXPECT_EQ(first.st_size, std::filesystem::file_size(KIV_SDK_SIM_PATH));
    struct stat made {};
    ASSERT_EQ(::stat(folder.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0755u);

    install = run_plain({"sdk", "--install", KIV_SDK_SIM_PATH, "--dir", folder});
    ASSERT_EQ(install.status, 0) << install.err;
    struct stat second {};
    ASSERT_EQ(::stat(target.c_str(), &second), 0);
    // A different inode number means that a new file took over the name. Writing into the old file
    // would have kept its number.
    EXPECT_NE(second.st_ino, first.st_ino);

    // Refused without touching the installed copy: not a library, not a
    // file, no file named.
    const std::string text = root_ + "/notes.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is offered for install.
    std::ofstream(text) << "not a library\n";
    // root_ serves as the path that exists but is a folder. The first two are well-formed commands
    // that fail, status 1; the last two are wrong command lines, status 2.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } refused[] = {
        {{"sdk", "--install", text, "--dir", folder}, 1, text + " is not a shared library"},
        {{"sdk", "--install", root_, "--dir", folder}, 1, root_ + " is not a readable file"},
        {{"sdk", "--dir", folder}, 2, "--install FILE is needed"},
        {{"sdk", "--install", text, "extra"}, 2, "too many arguments"},
    };
    for (const auto& entry : refused) {
        const ToolRun run = run_plain(entry.arguments);
        EXPECT_EQ(run.status, entry.status) << entry.error;
        EXPECT_THAT(run.err, HasSubstr(entry.error));
    }
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // Still the inode of the second install, so none of the refusals replaced the file.
    EXPECT_EQ(after.st_ino, second.st_ino);
}

}  // namespace
