/*
 * Checks what the plate archive puts on disk: the exact bytes of journal lines, the names and
 * content of pictures, and what stays unwritten when input or folders are bad. Each test writes
 * through an archive rooted in its own temporary folder and then reads the files back, decoding
 * pictures with TurboJPEG independently of the archive's encoder. Most calls use one fixed
 * recognition time, so their output lands in a single day folder and picture names differ only by
 * camera and plate. The encoder is also tested alone and from several threads at once.
 */
#include "gateway/records/plate_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "gateway/records/jpeg_compressor.h"
#include "platform/ole_date.h"
#include "tests/gateway/records/archive_test_support.h"
#include "tests/gateway/records/temp_folder.h"

using namespace kiv2zolt;

namespace {

namespace fs = std::filesystem;
using archive_test::files_in;
using archive_test::ole;
using archive_test::recognised;
using archive_test::solid;

// The pixels are packed rows of red, green, blue from the top down, so pixel (x, y) starts at (y *
// width + x) * 3.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// Returns nothing for data that is no complete JPEG, so a test can assert on the result before it
// looks at the size or the pixels.
std::optional<Decoded> decode(const std::string& jpeg) {
    tjhandle handle = tjInitDecompress();
    if (handle == nullptr) return std::nullopt;
    Decoded out;
    int subsampling = 0, colorspace = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    // The header is read first, because its width and height decide how large the pixel buffer
    // must be.
    bool ok = tjDecompressHeader3(handle, data, jpeg.size(), &out.width, &out.height, &subsampling,
                                  &colorspace) == 0;
    if (ok) {
        // The cast comes before the multiplication, so the product is computed as size_t and
        // cannot overflow an int.
        out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
        // The 0 after the width is the row pitch and means rows without padding, which matches the
        // buffer size above.
        ok = tjDecompress2(handle, data, jpeg.size(), out.rgb.data(), out.width, 0, out.height,
                           TJPF_RGB, 0) == 0;
    }
    // Released before the result is looked at, so failure and success both free the handle.
    tjDestroy(handle);
    if (!ok) return std::nullopt;
    return out;
}

class PlateArchiveTest : public ::testing::Test {
  protected:
    // Ends with a slash so that file names can be appended, unlike the result of make_day_folder.
    std::string day_folder() const { return folder_.path() + "plates/2024.08.07/"; }

    TempFolder folder_;
    // Takes its root from folder_, which therefore has to be declared first.
    records::PlateArchive archive_{folder_.path()};
};

TEST_F(PlateArchiveTest, JournalLinesHaveTheirExactBytes) {
    archive_.save_text(3, recognised(), "A123BC");
    archive_.save_text(12, recognised(), "А123ВС");  // written in Windows-1251
    // The line break inside the plate becomes two underscores; kept as it is, it would let a plate
    // text add a journal line of its own.
    archive_.save_text(3, recognised(), "A1\r\nforged");
    EXPECT_EQ(
        read_bytes(day_folder() + "plates.txt"),
        "07.08.2024 16:47:25 - \xCA\xE0\xEC\xE5\xF0\xE0: 3 - \xCD\xEE\xEC\xE5\xF0: A123BC\r\n"
        "07.08.2024 16:47:25 - \xCA\xE0\xEC\xE5\xF0\xE0: 12 - \xCD\xEE\xEC\xE5\xF0: "
        "\xC0\x31\x32\x33\xC2\xD1\r\n"
        "07.08.2024 16:47:25 - \xCA\xE0\xEC\xE5\xF0\xE0: 3 - \xCD\xEE\xEC\xE5\xF0: A1__forged\r\n");
    // Saving text alone creates no picture and leaves nothing else in the folder.
    EXPECT_EQ(files_in(day_folder()), std::vector<std::string>{"plates.txt"});
}

TEST_F(PlateArchiveTest, PicturesAreNamedAfterTimeCameraAndPlate) {
    const auto pixels = solid(32, 16, 10, 20, 30);
    struct Case {
        std::string plate;
        std::string file;
    };
    // Characters that are special in paths and the tab each become one underscore. So does a
    // letter outside the code page, although it takes three bytes in UTF-8. Two dots stay, because
    // the text around them keeps them from being a path step. The literal with \x98 is split since
    // the digit 1 would otherwise be read as part of the escape.
    const Case cases[] = {
        {"A123BC", "07.08.2024_16-47-25_Camera_3_A123BC.jpg"},
        {"А123ВС", "07.08.2024_16-47-25_Camera_3_А123ВС.jpg"},
        {"A/1:2\\3*4?5\"6<7>8|9\t0", "07.08.2024_16-47-25_Camera_3_A_1_2_3_4_5_6_7_8_9_0.jpg"},
        {"..", "07.08.2024_16-47-25_Camera_3_...jpg"},
        {"B\x98"
         "1",
         "07.08.2024_16-47-25_Camera_3_B_1.jpg"},          // no UTF-8
        {"C漢1", "07.08.2024_16-47-25_Camera_3_C_1.jpg"},  // no such Windows-1251 letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        archive_.save_image(3, recognised(), c.plate, 32, 16, pixels,
                            static_cast<int>(pixels.size()));
        EXPECT_TRUE(fs::is_regular_file(day_folder() + c.file));
    }
    // As many files as cases means that no two plates fell onto one name, that no temporary
    // stayed, and that saving a picture writes no journal.
    EXPECT_EQ(files_in(day_folder()).size(), std::size(cases));
    // The journal keeps the text as delivered.
    archive_.save_text(3, recognised(), "A/1:2");
    EXPECT_NE(read_bytes(day_folder() + "plates.txt").find(": A/1:2\r\n"), std::string::npos);
}

TEST_F(PlateArchiveTest, SameSecondGivesTwoLinesAndOnePicture) {
    const auto first = solid(16, 16, 0, 0, 0);
    const auto second = solid(48, 32, 255, 255, 255);
    // The loop runs over pointers so that the address tells which picture is due: 16 x 16 first,
    // then 48 x 32. The different sizes show later which one survived.
    for (const auto* pixels : {&first, &second}) {
        archive_.save_text(5, recognised(), "X777XX");
        archive_.save_image(5, recognised(), "X777XX", pixels == &first ? 16 : 48,
                            pixels == &first ? 16 : 32, *pixels, static_cast<int>(pixels->size()));
    }
    const std::string journal = read_bytes(day_folder() + "plates.txt");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2);
    // One journal and one picture, since camera, second and plate are the same for both and so is
    // the file name.
    ASSERT_EQ(files_in(day_folder()).size(), 2u);
    const auto picture =
        decode(read_bytes(day_folder() + "07.08.2024_16-47-25_Camera_5_X777XX.jpg"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 48);  // the later picture replaced the earlier one
}

TEST_F(PlateArchiveTest, TheDayIsTheRecognitionTimesDay) {
    // The time is a count of days with the time of day as its fraction, here about 0.99999.
    // Rounding it up anywhere would put the line into the folder of August 8.
    const double last_second = ole(2024, 8, 7, 23, 59, 59);
    EXPECT_EQ(archive_.make_day_folder(last_second), folder_.path() + "plates/2024.08.07");
    archive_.save_text(1, last_second, "LATE1");
    EXPECT_NE(read_bytes(day_folder() + "plates.txt").find("07.08.2024 23:59:59"),
              std::string::npos);
    EXPECT_EQ(files_in(folder_.path() + "plates"), std::vector<std::string>{"2024.08.07"});
}

TEST_F(PlateArchiveTest, NothingIsWrittenForEmptyPlatesOrInvalidTimes) {
    const auto pixels = solid(8, 8, 1, 2, 3);
    const int size = static_cast<int>(pixels.size());
    // The calls run in the order written. NaN is no time at all, and 1e9 days lies far beyond the
    // year 9999.
    for (const records::ArchiveWrite& result :
         {archive_.save_text(1, recognised(), ""),
          archive_.save_image(1, recognised(), "", 8, 8, pixels, size),
          archive_.save_text(1, std::nan(""), "A1"),
          archive_.save_image(1, 1e9, "A1", 8, 8, pixels, size)}) {
        EXPECT_EQ(result.outcome, records::ArchiveWrite::Outcome::skipped);
    }
    // Even the "plates" folder is missing, so the input is checked before any folder is made.
    EXPECT_FALSE(fs::exists(folder_.path() + "plates"));
}

TEST_F(PlateArchiveTest, PicturesThatDoNotFitTheBufferAreSkipped) {
    const auto pixels = solid(20, 10, 1, 2, 3);  // 600 bytes
    struct Case {
        int width, height, data_size;
    };
    // The size needed is width * height * 3: a width of 21 needs 630 bytes and a height of 11
    // needs 660, while the buffer has 600. A stated data size of 0 does not get around this check.
    const Case cases[] = {
        {20, 10, 601},  // more data than buffer
        {0, 10, 600},   {20, 0, 600},  {-20, 10, 600},
        {20, -10, 600}, {21, 10, 600},  // rows would be read past the buffer's end
        {20, 11, 0},
    };
    // A camera number of its own gives each case its own file name, so a picture written by
    // mistake could not hide behind another.
    int camera = 0;
    for (const Case& c : cases) {
        archive_.save_image(++camera, recognised(), "A1", c.width, c.height, pixels, c.data_size);
    }
    // The line brings the day folder into being, and its journal must then be the only entry.
    archive_.save_text(1, recognised(), "A1");
    EXPECT_EQ(files_in(day_folder()), std::vector<std::string>{"plates.txt"});
    // The same picture within its buffer is written.
    archive_.save_image(99, recognised(), "A1", 20, 10, pixels, 600);
    EXPECT_EQ(files_in(day_folder()).size(), 2u);
}

TEST_F(PlateArchiveTest, FolderFailuresWriteNothingAndDoNotThrow) {
    const auto pixels = solid(8, 8, 1, 2, 3);
    // A missing folder above the archive.
    records::PlateArchive missing(folder_.path() + "no/such/folder/");
    // An empty path is how make_day_folder reports failure.
    EXPECT_EQ(missing.make_day_folder(recognised()), "");
    const records::ArchiveWrite text = missing.save_text(1, recognised(), "A1");
    EXPECT_EQ(text.outcome, records::ArchiveWrite::Outcome::failed);
    EXPECT_EQ(text.status.code(), platform::StatusCode::not_found);
    // The archive creates "plates" and the day below it but not its own root, so the first step
    // fails and the reason names that step.
    EXPECT_EQ(text.status.reason(),
              folder_.path() + "no/such/folder/plates: " + std::strerror(ENOENT));
    // 192 is the full buffer, 8 * 8 * 3, so the call fails because of the folder and is not
    // skipped for its size.
    EXPECT_EQ(missing.save_image(1, recognised(), "A1", 8, 8, pixels, 192).outcome,
              records::ArchiveWrite::Outcome::failed);
    EXPECT_FALSE(fs::exists(folder_.path() + "no"));

    // "plates" is a file: the folders cannot be made, the file opens fail.
    const std::string blocked = folder_.path() + "blocked/";
    fs::create_directory(blocked);
    write_bytes(blocked + "plates", "");
    records::PlateArchive archive(blocked);
    const records::ArchiveWrite journal = archive.save_text(1, recognised(), "A1");
    EXPECT_EQ(journal.outcome, records::ArchiveWrite::Outcome::failed);
    // Unlike the missing root above, the reason names the full journal path, and the error says
    // that a part of that path is no folder.
    EXPECT_EQ(journal.status.reason(),
              blocked + "plates/2024.08.07/plates.txt: " + std::strerror(ENOTDIR));
    EXPECT_EQ(archive.save_image(1, recognised(), "A1", 8, 8, pixels, 192).outcome,
              records::ArchiveWrite::Outcome::failed);
    EXPECT_EQ(files_in(blocked), std::vector<std::string>{"plates"});
    EXPECT_EQ(read_bytes(blocked + "plates"), "");
}

TEST_F(PlateArchiveTest, ReadOnlyFolderWritesNothing) {
    // Root may write regardless of the permission bits, so the test would prove nothing there.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const std::string read_only = folder_.path() + "ro/";
    fs::create_directory(read_only);
    // Read and execute stay set so that files_in can still list the folder; without the write bit
    // nothing can be created in it.
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    records::PlateArchive archive(read_only);
    const auto pixels = solid(8, 8, 1, 2, 3);
    EXPECT_NO_THROW(archive.save_text(1, recognised(), "A1"));
    EXPECT_NO_THROW(archive.save_image(1, recognised(), "A1", 8, 8, pixels, 192));
    EXPECT_TRUE(files_in(read_only).empty());
}

TEST_F(PlateArchiveTest, PicturesDecodeToTheirSizeAndColours) {
    // Four quadrants: blue, green / red, white, given in blue-green-red order.
    const int width = 64, height = 48;
    std::vector<unsigned char> pixels(width * height * 3);
    const unsigned char colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The two comparisons give 0 or 1 and together the quadrant. For x = 40, y = 10 the
            // index is 0 * 2 + 1 = 1, green; for x = 10, y = 30 it is 1 * 2 + 0 = 2, red.
            const auto* c = colours[(y >= height / 2) * 2 + (x >= width / 2)];
            std::copy(c, c + 3, &pixels[(y * width + x) * 3]);
        }
    }
    archive_.save_image(7, recognised(), "B1", width, height, pixels,
                        static_cast<int>(pixels.size()));
    const auto picture = decode(read_bytes(day_folder() + "07.08.2024_16-47-25_Camera_7_B1.jpg"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, width);
    EXPECT_EQ(picture->height, height);
    // One point in the middle of each quadrant, away from the borders where JPEG mixes
    // neighbouring colours. The expected values are in red, green, blue order, so the first
    // quadrant, given as 255, 0, 0, must come back as 0, 0, 255. Swapped channels would show here.
    const struct {
        int x, y;
        int r, g, b;
    } probes[] = {
        {16, 12, 0, 0, 255}, {48, 12, 0, 255, 0}, {16, 36, 255, 0, 0}, {48, 36, 255, 255, 255}};
    for (const auto& p : probes) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        const unsigned char* rgb = &picture->rgb[(p.y * width + p.x) * 3];
        // JPEG is lossy, so each channel may be off by up to 12.
        EXPECT_NEAR(rgb[0], p.r, 12);
        EXPECT_NEAR(rgb[1], p.g, 12);
        EXPECT_NEAR(rgb[2], p.b, 12);
    }
}

// Calls the encoder directly with a width of 0, an input that the archive itself turns away
// earlier.
TEST(JpegCompressorTest, ReportsFailureAsMinus999) {
    records::JpegCompressor compressor;
    std::vector<unsigned char> out(records::JpegCompressor::buffer_size(8, 8));
    const auto pixels = solid(8, 8, 0, 0, 0);
    unsigned long size = out.size();
    EXPECT_EQ(compressor.compress(pixels.data(), 0, 8, out.data(), size, 82), -999);
    // The size is set to the full capacity again, so the second call does not depend on what the
    // failed one left in it.
    size = out.size();
    EXPECT_EQ(compressor.compress(pixels.data(), 8, 8, out.data(), size, 82), 0);
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, out.size());
}

TEST_F(PlateArchiveTest, SeveralThreadsShareTheEncoder) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, because the loop changes it while the threads are already
        // running.
        threads.emplace_back([this, t] {
            // Each thread has its own picture size, from 16 x 8 for t = 0 to 64 x 32 for t = 3, so
            // a picture can be traced back to its thread.
            const int width = 16 * (t + 1), height = 8 * (t + 1);
            const auto pixels = solid(width, height, 0, 0, static_cast<unsigned char>(60 * t));
            for (int i = 0; i < 5; ++i) {
                archive_.save_text(t, recognised(), "T" + std::to_string(i));
                archive_.save_image(t, recognised(), "T" + std::to_string(i), width, height, pixels,
                                    static_cast<int>(pixels.size()));
            }
        });
    }
    // Destroying the threads joins them, so all writes are finished before the files are read.
    threads.clear();
    const std::string journal = read_bytes(day_folder() + "plates.txt");
    // Four threads with five lines each; a lower count would mean that appends had overwritten one
    // another.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 20);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 5; ++i) {
            const auto picture =
                decode(read_bytes(day_folder() + "07.08.2024_16-47-25_Camera_" + std::to_string(t) +
                                  "_T" + std::to_string(i) + ".jpg"));
            ASSERT_TRUE(picture);
            // The width must be that of the thread in the file name, for example 48 for t = 2.
            // Another width would mean that threads had mixed up their pictures in the shared
            // encoder.
            EXPECT_EQ(picture->width, 16 * (t + 1));
        }
    }
}

}  // namespace
