/*
 * Checks INI text first in memory and then on disk. The document tests parse a string, apply one
 * change and compare the exact serialized bytes, so layout, spelling and line ends all count. The
 * file tests run the same kinds of edit through IniFile on paths inside a temporary folder. They
 * look at the return value and also at what is left behind: contents, mode, inode, file type and
 * the folder's entries.
 */
#include "platform/ini_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "platform/atomic_file.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using TempDir = test_support::TempFolder;
using testing::ElementsAre;

// One edit: before is parsed, change is applied to the document, and after must equal the whole
// serialized text. Output lines end in CRLF even where before uses a bare LF, so after is spelled
// with \r\n throughout.
struct EditCase {
    const char* name;
    const char* before;
    std::function<void(IniDocument&)> change;
    const char* after;
};

TEST(IniDocument, EditsKeepTheFileLayout) {
    const EditCase cases[] = {
        {"replace in place keeps the other lines' order", "[S]\nA=1\nB=2\nC=3\n",
         [](IniDocument& d) { d.set("S", "B", "9"); }, "[S]\r\nA=1\r\nB=9\r\nC=3\r\n"},
        {"names match without regard to case; the file's spelling stays",
         "[Sec]\r\n  Key = old \r\n", [](IniDocument& d) { d.set("sEC", "kEY", "new"); },
         "[Sec]\r\nKey=new\r\n"},
        {"new key goes to the end of its section, before the blank separator",
         "[S]\nA=1\n\n[T]\nX=1\n", [](IniDocument& d) { d.set("s", "B", "2"); },
         "[S]\r\nA=1\r\nB=2\r\n\r\n[T]\r\nX=1\r\n"},
        {"new section goes to the end of the file", "[S]\nA=1",
         [](IniDocument& d) { d.set("T", "X", "1"); }, "[S]\r\nA=1\r\n\r\n[T]\r\nX=1\r\n"},
        {"first write into an empty file", "", [](IniDocument& d) { d.set("S", "A", "1"); },
         "[S]\r\nA=1\r\n"},
        {"comments and junk are kept", "; top\n[S]\n# note\njunk line\nA=1\n  ; A=5\n",
         [](IniDocument& d) { d.set("S", "A", "2"); },
         "; top\r\n[S]\r\n# note\r\njunk line\r\nA=2\r\n  ; A=5\r\n"},
        {"delete a section up to the next header", "[S]\nA=1\n\n[T]\nX=1\n[U]\nY=1\n",
         [](IniDocument& d) { d.remove_section("t"); }, "[S]\r\nA=1\r\n\r\n[U]\r\nY=1\r\n"},
        {"delete a missing section", "[S]\nA=1\n", [](IniDocument& d) { d.remove_section("X"); },
         "[S]\r\nA=1\r\n"},
        {"delete every occurrence of a repeated section", "[S]\nA=1\n[T]\nB=1\n[s]\nA=2\n",
         [](IniDocument& d) { d.remove_section("S"); }, "[T]\r\nB=1\r\n"},
        {"delete a key", "[S]\nA=1\nB=2\n[T]\nA=3\n",
         [](IniDocument& d) { d.remove_key("S", "a"); }, "[S]\r\nB=2\r\n[T]\r\nA=3\r\n"},
        {"the first of repeated keys is written", "[S]\nA=1\nA=2\n",
         [](IniDocument& d) { d.set("S", "A", "3"); }, "[S]\r\nA=3\r\nA=2\r\n"},
        {"the first of repeated sections is written", "[S]\nA=1\n[T]\n[S]\nB=1\n",
         [](IniDocument& d) { d.set("S", "B", "2"); },
         "[S]\r\nA=1\r\nB=2\r\n[T]\r\n[S]\r\nB=1\r\n"},
        {"a bracket without its end is no header", "[S]\nA=1\n[T\nB=1\n",
         [](IniDocument& d) { d.set("S", "B", "2"); }, "[S]\r\nA=1\r\n[T\r\nB=2\r\n"},
        {"values are bytes, never converted", "[S]\nA=1\n",
         [](IniDocument& d) { d.set("S", "Name", "\xCA\xE0\xEC\xE5\xF0\xE0 \xFF"); },
         "[S]\r\nA=1\r\nName=\xCA\xE0\xEC\xE5\xF0\xE0 \xFF\r\n"},
        {"an entry with a line break is not stored", "[S]\nA=1\n",
         [](IniDocument& d) {
             // Written out as it stands, this value would come back on the next parse as a new
             // [Evil] header with a key B, so the whole entry is dropped and A keeps 1.
             d.set("S", "A", "x\r\n[Evil]\r\nB=2");
             d.set("S", "K\n", "1");
             // A closing bracket inside the name would end the header early when the file is read
             // again.
             d.set("S]", "K", "1");
             // Lines are split at their first equals sign, so a stored K=1=1 would read back as
             // key K with the value 1=1.
             d.set("S", "K=1", "1");
             // Keys above the first header belong to no section, and an empty section name is no
             // way to reach them.
             d.set("", "K", "1");
         },
         "[S]\r\nA=1\r\n"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        IniDocument doc = IniDocument::parse(c.before);
        c.change(doc);
        // The comparison covers the full text, so a lost comment, a moved blank line or a changed
        // line end fails here as well as a wrong value.
        EXPECT_EQ(doc.serialize(), c.after);
    }
}

// Reads one text that holds the awkward forms together: padded names and values, a commented key,
// a line without an equals sign, a repeated key and a repeated section.
TEST(IniDocument, ReadsByTheClassicRules) {
    const char* text =
        "Loose=0\r\n"
        "; comment\r\n"
        "[ Server0 ]\r\n"
        "  Host =  10.0.0.1  \r\n"
        "Port=\t5001\r\n"
        "Empty=\r\n"
        "Odd=a=b\r\n"
        ";Port=7\r\n"
        "no equals sign\r\n"
        "Port=6\r\n"
        "[Other]\r\n"
        "Host=second\r\n"
        "[server0]\r\n"
        "Late=1\r\n";
    // Both variants are elements of the temporary array behind the braces, which lives as long as
    // the loop, so the reference stays valid.
    for (const std::string& file : {std::string(text), [&] {
                                        // The same file with LF line ends reads the same.
                                        std::string lf = text;
                                        // The search starts again from the front after each erase
                                        // and ends once find reports no carriage return.
                                        for (size_t at; (at = lf.find('\r')) != std::string::npos;)
                                            lf.erase(at, 1);
                                        return lf;
                                    }()}) {
        const IniDocument doc = IniDocument::parse(file);
        EXPECT_EQ(doc.get("SERVER0", "host"), "10.0.0.1");
        // The first Port line wins: the commented 7 is skipped and the later 6 is ignored. The tab
        // before 5001 is trimmed like a space.
        EXPECT_EQ(doc.get("Server0", "Port"), "5001");
        // A key with nothing after the equals sign is present with an empty value, which callers
        // can tell apart from the nullopt of an absent key.
        EXPECT_EQ(doc.get("Server0", "Empty"), "");
        // Only the first equals sign separates key and value; the rest stay in the value.
        EXPECT_EQ(doc.get("Server0", "Odd"), "a=b");
        EXPECT_EQ(doc.get("Other", "Host"), "second");
        EXPECT_EQ(doc.get("Server0", "Late"), std::nullopt);  // only the first section counts
        EXPECT_EQ(doc.get("Server0", "Missing"), std::nullopt);
        EXPECT_EQ(doc.get("Missing", "Host"), std::nullopt);
        // Loose stands above the first header, so no section name leads to it.
        EXPECT_EQ(doc.get("", "Loose"), std::nullopt);
        // Keys come in file order, trimmed, in the file's own spelling, and the repeated Port is
        // listed once. Late is absent because it sits under the second server0 header.
        EXPECT_THAT(doc.keys("server0"), ElementsAre("Host", "Port", "Empty", "Odd"));
        EXPECT_TRUE(doc.keys("Missing").empty());
        // Lines that no edit touched keep their inner spacing, such as the blanks around Host. The
        // LF variant must also give the CRLF text.
        EXPECT_EQ(doc.serialize(), text);  // nothing lost when written back
    }
}

// GoogleTest builds a new fixture object for each test, so each one starts in its own empty
// folder. The assertion in SetUp keeps a test body from running when that folder could not be
// made.
class IniFileTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    // Returns the file's text. A failed read is recorded with EXPECT because ASSERT needs a
    // function returning void; the test then goes on with whatever text was filled in.
    std::string contents(const std::string& path) {
        std::string text;
        EXPECT_TRUE(read_file(path, text));
        return text;
    }
    TempDir dir_;
};

TEST_F(IniFileTest, FirstWriteCreatesThePrivateFile) {
    IniFile ini(dir_.file("settings.txt"));
    // Reading before the file exists gives nullopt rather than an error.
    EXPECT_EQ(ini.read("S", "A"), std::nullopt);
    ASSERT_TRUE(ini.write("ZoltServer0", "Host", "10.0.0.1"));
    ASSERT_TRUE(ini.write("ZoltServer0", "Port", "3312"));
    // Differs from the first write only in case and value, so it must replace that line and keep
    // the spelling Host instead of adding a second section or key.
    ASSERT_TRUE(ini.write("zoltserver0", "HOST", "10.0.0.2"));
    EXPECT_EQ(contents(ini.path()), "[ZoltServer0]\r\nHost=10.0.0.2\r\nPort=3312\r\n");
    struct stat st {};
    ASSERT_EQ(stat(ini.path().c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permissions together with the set-id and
    // sticky bits. A newly created file must be open to its owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_THAT(ini.keys("ZoltServer0"), ElementsAre("Host", "Port"));
    EXPECT_THAT(dir_.entries(), ElementsAre("settings.txt"));  // no temporary file left
}

// Removing something that is not there counts as success, and an edit that leaves the document
// empty must not produce an empty file.
TEST_F(IniFileTest, DeletingFromAMissingFileCreatesNothing) {
    IniFile ini(dir_.file("settings.txt"));
    EXPECT_TRUE(ini.delete_section("Server0"));
    EXPECT_TRUE(ini.delete_key("Server0", "Host"));
    EXPECT_TRUE(ini.edit([](IniDocument& d) { d.remove_section("X"); }));
    EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(IniFileTest, UnchangedContentIsNotRewritten) {
    IniFile ini(dir_.file("settings.txt"));
    // The seed already has the CRLF ends that serialize() produces, so setting A to 1 again yields
    // exactly the same bytes.
    ASSERT_TRUE(write_file_atomically(ini.path(), "[S]\r\nA=1\r\n", 0644));
    struct stat before {};
    ASSERT_EQ(stat(ini.path().c_str(), &before), 0);
    EXPECT_TRUE(ini.write("S", "A", "1"));
    EXPECT_TRUE(ini.delete_section("T"));
    struct stat after {};
    ASSERT_EQ(stat(ini.path().c_str(), &after), 0);
    // A replacement file put in place of the old one would have another inode, so an equal number
    // shows that neither call swapped the file.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(IniFileTest, RewriteKeepsModeAndConvertsLineEnds) {
    IniFile ini(dir_.file("settings.txt"));
    ASSERT_TRUE(write_file_atomically(ini.path(), "[S]\nA=1\n; kept\n[T]\nB=2\n", 0644));
    // The edits apply in order within one call. C lands after the kept comment, the last line of
    // S; T then disappears; U is appended behind a blank separator line.
    ASSERT_TRUE(ini.edit([](IniDocument& d) {
        d.set("S", "C", "3");
        d.remove_section("T");
        d.set("U", "D", "4");
    }));
    EXPECT_EQ(contents(ini.path()), "[S]\r\nA=1\r\n; kept\r\nC=3\r\n\r\n[U]\r\nD=4\r\n");
    struct stat st {};
    ASSERT_EQ(stat(ini.path().c_str(), &st), 0);
    // An existing file keeps its own 0644 and does not fall back to the 0600 that a new file gets.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(IniFileTest, RefusedOrFailedWritesLeaveTheFileAlone) {
    IniFile ini(dir_.file("settings.txt"));
    const std::string original = "[S]\r\nA=1\r\n";
    ASSERT_TRUE(write_file_atomically(ini.path(), original));
    // The refusal reaches the caller as false, and the file must still match byte for byte.
    EXPECT_FALSE(ini.write("S", "A", "1\r\n[Injected]"));
    EXPECT_EQ(contents(ini.path()), original);

    // A path that exists but cannot be read as a file is never overwritten.
    ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0700), 0);
    IniFile folder(dir_.file("folder"));
    // Treating the failed load as an empty document would let the write go ahead, so a path that
    // exists but cannot be loaded has to stop it.
    EXPECT_FALSE(folder.write("S", "A", "1"));
    EXPECT_EQ(folder.read("S", "A"), std::nullopt);
    struct stat st {};
    ASSERT_EQ(stat(folder.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A missing folder: nothing can be created.
    EXPECT_FALSE(IniFile(dir_.file("missing/settings.txt")).write("S", "A", "1"));

    // Root passes the permission check, so the read would succeed and this case would prove
    // nothing.
    if (geteuid() != 0) {
        // Unreadable file: left as it is rather than replaced by one key.
        ASSERT_EQ(chmod(ini.path().c_str(), 0200), 0);
        EXPECT_FALSE(ini.write("S", "B", "2"));
        // The owner needs read permission again before contents() can look at the file.
        ASSERT_EQ(chmod(ini.path().c_str(), 0600), 0);
        EXPECT_EQ(contents(ini.path()), original);
    }
    // Nothing else may remain: no temporary file from the refused writes and no folder named
    // missing.
    EXPECT_THAT(dir_.entries(), ElementsAre("folder", "settings.txt"));
}

// What is not a regular file of at most 1 MiB is refused at once (a FIFO
// without a writer would otherwise block the open), reads as empty and is
// never replaced by a write.
TEST_F(IniFileTest, RefusesAnythingButASmallRegularFile) {
    // The names are made up front because the table below and the write checks after it use the
    // same paths.
    const std::string fifo = dir_.file("fifo.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir_.file("folder.txt");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string large = dir_.file("large.txt");
    // The header and key take 8 bytes, so this file is 8 bytes over the limit. The run of
    // semicolons forms one long comment line, leaving A readable if the size were accepted.
    ASSERT_TRUE(
        write_file_atomically(large, "[S]\nA=1\n" + std::string(IniFile::max_file_size, ';')));
    const std::string limit = dir_.file("limit.txt");
    // Taking those 8 bytes off the filler makes the file exactly max_file_size long, which is
    // still accepted.
    ASSERT_TRUE(
        write_file_atomically(limit, "[S]\nA=1\n" + std::string(IniFile::max_file_size - 8, ';')));
    const std::string dangling = dir_.file("dangling.txt");
    // The relative target is looked up in the temporary folder, where nothing has that name.
    ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);

    // A path and the problem its load must report; none means that the file loads and A reads as
    // 1.
    struct Case {
        std::string path;
        IniFileProblem problem;
    };
    const Case cases[] = {
        {fifo, IniFileProblem::not_regular},
        {folder, IniFileProblem::not_regular},
        {"/dev/null", IniFileProblem::not_regular},
        {large, IniFileProblem::too_large},
        {dir_.file("missing.txt"), IniFileProblem::missing},
        {dangling, IniFileProblem::missing},
        {limit, IniFileProblem::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // load_checked tells the reasons apart, while read turns each of these problems into the
        // same nullopt.
        const IniLoadResult loaded = IniFile(c.path).load_checked();
        EXPECT_EQ(loaded.problem, c.problem);
        EXPECT_EQ(IniFile(c.path).read("S", "A"), c.problem == IniFileProblem::none
                                                      ? std::optional<std::string>("1")
                                                      : std::nullopt);
    }
    // The size is reported for a refused file too: the limit plus the 8 bytes of header and key.
    EXPECT_EQ(IniFile(large).load_checked().size, IniFile::max_file_size + 8);

    // The dangling link loads as missing, yet a write to it is refused, unlike a write to a plain
    // missing path, which creates the file.
    for (const std::string& refused : {fifo, folder, large, dangling}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(IniFile(refused).write("S", "B", "2"));
    }
    struct stat info {};
    // lstat looks at the entry itself. With stat, the dangling link would fail instead of showing
    // that it is still a link.
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(lstat(dangling.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    std::string content;
    // read_file is not bound by IniFile's limit, so it can show that the large file kept its full
    // length.
    ASSERT_TRUE(read_file(large, content));
    EXPECT_EQ(content.size(), static_cast<size_t>(IniFile::max_file_size + 8));
}

TEST_F(IniFileTest, UnreadableFileIsReportedWithItsError) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    const std::string path = dir_.file("settings.txt");
    ASSERT_TRUE(write_file_atomically(path, "[S]\nA=1\n", 0000));
    const IniLoadResult loaded = IniFile(path).load_checked();
    EXPECT_EQ(loaded.problem, IniFileProblem::unreadable);
    // The system's error number is passed on beside the problem, so a caller can report why the
    // read failed.
    EXPECT_EQ(loaded.error, EACCES);
}

}  // namespace
}  // namespace platform
