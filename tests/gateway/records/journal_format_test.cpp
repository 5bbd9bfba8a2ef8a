// The journal's one format on both sides: plates the archive writes in a code
// page are found again, with their pictures, by the search reading in that
// code page; and journals of the old writer are still found.
#include "gateway/records/journal_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gateway/records/plate_archive.h"
#include "gateway/records/plate_search.h"
#include "platform/codepage.h"
#include "tests/gateway/records/temp_folder.h"
#include "tests/support/ole_time.h"

using namespace kiv2zolt;

namespace {

using test_support::ole;

std::vector<records::PlateHit> find(const std::string& home, records::PlateQuery query) {
    std::vector<records::PlateHit> found;
    records::SearchCallbacks callbacks;
    callbacks.hits = [&found](std::vector<records::PlateHit>&& hits) {
        for (auto& hit : hits) found.push_back(std::move(hit));
    };
    records::search_plates(home, query, callbacks, nullptr, 1);
    return found;
}

// Every character that a byte from 0x80 up stands for in `codepage` (UTF-8:
// a sample of two-, three- and four-byte characters), in plates of at most
// 12 characters, so that picture names stay within a file name's length.
std::vector<std::string> plates_of_every_character(const std::string& codepage) {
    std::vector<std::string> characters;
    if (codepage == "UTF-8") {
        characters = {"Ж", "ё", "é", "Ω", "漢", "字", "€", "😀"};
    } else {
        for (int b = 0x80; b < 0x100; ++b) {
            const char byte = static_cast<char>(b);
            const std::string utf8 =
                platform::convert(std::string_view(&byte, 1), codepage.c_str(), "UTF-8", "");
            if (!utf8.empty()) characters.push_back(utf8);
        }
    }
    std::vector<std::string> plates;
    for (std::size_t i = 0; i < characters.size(); i += 12) {
        std::string plate = std::to_string(i).insert(0, 1, 'P');
        for (std::size_t k = i; k < std::min(i + 12, characters.size()); ++k)
            plate += characters[k];
        plates.push_back(plate);
    }
    return plates;
}

class CodepageRoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CodepageRoundTripTest, PlatesAndPicturesAreFoundAgain) {
    const std::string codepage = GetParam();
    const auto format = records::JournalFormat::for_codepage(codepage);
    ASSERT_TRUE(format.ok()) << format.status().reason();
    TempFolder home;
    records::PlateArchive archive(home.path(), platform::default_file_system(), *format);
    const std::vector<unsigned char> pixels(8 * 8 * 3, 77);
    std::vector<std::string> plates = plates_of_every_character(codepage);
    ASSERT_GE(plates.size(), 1u);
    plates.push_back("А123ВС77");  // Cyrillic, found by its Latin look-alikes below
    int second = 0;
    for (const std::string& plate : plates) {
        const double time = ole(2026, 3, 1, 10, 0, second++);
        ASSERT_EQ(archive.save_text(4, time, plate).outcome,
                  records::ArchiveWrite::Outcome::written)
            << plate;
        ASSERT_EQ(archive.save_image(4, time, plate, 8, 8, pixels, static_cast<int>(pixels.size()))
                      .outcome,
                  records::ArchiveWrite::Outcome::written)
            << plate;
    }

    const std::vector<records::PlateHit> hits = find(home.path(), {"", {}, {}, {}, *format});
    ASSERT_EQ(hits.size(), plates.size());
    for (std::size_t i = 0; i < plates.size(); ++i) {
        EXPECT_EQ(hits[i].plate, plates[i]);
        EXPECT_FALSE(hits[i].picture.empty()) << plates[i];
        EXPECT_TRUE(std::filesystem::is_regular_file(hits[i].picture)) << hits[i].picture;
    }
    const std::vector<records::PlateHit> look_alikes =
        find(home.path(), {"a123bc", {}, {}, {}, *format});
    ASSERT_EQ(look_alikes.size(), 1u);
    EXPECT_EQ(look_alikes[0].plate, "А123ВС77");

    // The plate's bytes are in the code page; the fixed words are those every
    // journal has.
    const std::string journal = read_bytes(home.path() + "plates/2026.03.01/plates.txt");
    const std::string expected_end =
        platform::convert(" - Камера: 4 - Номер: ", "UTF-8", "WINDOWS-1251") +
        platform::convert("А123ВС77", "UTF-8", codepage.c_str()) + "\r\n";
    EXPECT_TRUE(journal.ends_with(expected_end));
}

INSTANTIATE_TEST_SUITE_P(Codepages, CodepageRoundTripTest,
                         ::testing::Values("WINDOWS-1251", "KOI8-R", "CP866", "ISO-8859-5",
                                           "UTF-8"));

TEST(JournalFormatTest, AnOldJournalWithABytePastTheCodePageFindsItsPicture) {
    // The writer before took the SDK's bytes as they came: 0x98 is no
    // Windows-1251 character, and the picture's name has '_' for it.
    TempFolder home;
    const std::string day = home.path() + "plates/2025.11.02/";
    std::filesystem::create_directories(day);
    write_bytes(
        day + "plates.txt",
        platform::convert("02.11.2025 07:08:09 - Камера: 2 - Номер: ", "UTF-8", "WINDOWS-1251") +
            "B\x98"
            "1\r\n");
    write_bytes(day + "02.11.2025_07-08-09_Camera_2_B_1.jpg", "picture");
    const auto format = records::JournalFormat::for_codepage("WINDOWS-1251");
    ASSERT_TRUE(format.ok());
    const std::vector<records::PlateHit> hits = find(home.path(), {"b", {}, {}, {}, *format});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].plate,
              "B\xEF\xBF\xBD"
              "1");
    EXPECT_EQ(hits[0].picture, day + "02.11.2025_07-08-09_Camera_2_B_1.jpg");
}

TEST(JournalFormatTest, AnUnknownCodePageIsRefused) {
    const auto format = records::JournalFormat::for_codepage("NO-SUCH-CODEPAGE");
    ASSERT_FALSE(format.ok());
    EXPECT_NE(format.status().reason().find("NO-SUCH-CODEPAGE"), std::string::npos);
}

}  // namespace
