// The journal search: the plate matcher, the line parser and searches over
// journals that the real archive wrote.
#include "gateway/records/plate_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gateway/records/journal_format.h"
#include "gateway/records/plate_archive.h"
#include "platform/codepage.h"
#include "platform/ole_date.h"
#include "tests/gateway/records/temp_folder.h"
#include "tests/support/ole_time.h"

using namespace kiv2zolt;

namespace {

// The literals in these tests are UTF-8 while journals hold Windows-1251, so expected or handmade
// journal bytes pass through here.
std::string cp1251(std::string_view utf8) {
    return platform::convert(utf8, "UTF-8", "WINDOWS-1251");
}

using test_support::ole;

// The fragment stays in UTF-8, as a user types it; only the plate is converted before matching.
struct MatchCase {
    const char* fragment;
    const char* plate;  // UTF-8, stored as Windows-1251 like the journal
    bool matches;
};

TEST(PlateMatcherTest, LookAlikeLettersAndCaseAreTheSame) {
    // A fragment may stand anywhere in the plate, as "вс77" at the end shows. Only letters that
    // look the same in both alphabets are treated as equal, so Д and D stay apart although they
    // sound alike.
    const MatchCase cases[] = {
        {"a123", "А123ВС77", true},        // Latin a finds Cyrillic А
        {"А123ВС", "A123BC77", true},      // Cyrillic finds Latin
        {"вс77", "А123ВС77", true},        // case
        {"bC7", "а123вс77", true},         // mixed alphabets and case
        {"EKMHOPTYX", "ЕКМНОРТУХ", true},  // all twelve pairs
        {"ekmhoptyx", "ЕКМНОРТУХ", true},
        {"АВЕКМНОРСТУХ", "abekmhopctyx", true},
        {"ё", "Ё1", true},
        {"", "А123ВС77", true},  // no fragment: every plate
        {"124", "А123ВС77", false},
        {"Д", "A123BC77", false},  // no look-alike
        {"D", "Д123", false},
        {"Я", "R123", false},
        {"А123ВС77А", "А123ВС77", false},  // longer than the plate
        {"漢", "А123ВС77", false},         // not in the code page
    };
    const auto format = records::JournalFormat::for_codepage("WINDOWS-1251");
    // The format is dereferenced for each matcher below, so the test must stop here if the code
    // page is not available.
    ASSERT_TRUE(format.ok());
    for (const MatchCase& c : cases) {
        // A fragment with a letter outside the code page must match nothing. Merely dropping that
        // letter would leave an empty fragment, which matches every plate.
        const records::PlateMatcher matcher(c.fragment, *format);
        EXPECT_EQ(matcher.matches(cp1251(c.plate)), c.matches)
            << "\"" << c.fragment << "\" in \"" << c.plate << "\"";
    }
}

TEST(JournalLineTest, ParsesTheArchivesFormatAndNothingElse) {
    // A view that next_journal_line moves past the line it has read. The bytes under it therefore
    // stay in a named string for as long as it is used.
    std::string_view text;
    const std::string good = cp1251("31.01.2026 23:59:58 - Камера: 12 - Номер: А123ВС77\r\n");
    text = good;
    const records::JournalLine line = records::next_journal_line(text);
    ASSERT_EQ(line.kind, records::JournalLine::Kind::entry);
    EXPECT_TRUE(text.empty());
    // The key is year * 10000 + month * 100 + day, so keys compare in date order.
    EXPECT_EQ(line.entry.date_key(), 20260131);
    // 82800 + 3540 + 58 = 86398, two seconds before midnight.
    EXPECT_EQ(line.entry.seconds_of_day(), 23 * 3600 + 59 * 60 + 58);
    EXPECT_EQ(line.entry.camera, 12);
    // The plate is still in the journal's code page and has lost its line end.
    EXPECT_EQ(line.entry.plate, cp1251("А123ВС77"));

    // Each text breaks one part of the format. The last one is complete but for its line end: such
    // a line may still be in the middle of being written, so it does not count as an entry yet.
    const char* bad[] = {
        "31.01.2026 23:5\r\n",                                    // torn
        "hello world, this is not a journal line at all...\r\n",  // foreign
        "31.02.2026 10:00:00 - Камера: 1 - Номер: А1\r\n",        // no such day
        "31.01.2026 24:00:00 - Камера: 1 - Номер: А1\r\n",        // no such hour
        "31.01.2026 10:00:00 - Камера: x - Номер: А1\r\n",        // no camera
        "31.01.2026 10:00:00 - Камера: 1 - Номер: \r\n",          // no plate
        "31.01.2026 10:00:00 - Camera: 1 - Номер: А1\r\n",        // other words
        "31.01.2026 10:00:00 - Камера: 1 - Номер: А1\x01Б\r\n",   // control character
        "31.01.2026 10:00:00 - Камера: 1 - Номер: А1\rБ\r\n",     // lone CR
        "31.01.2026 10:00:00 - Камера: 1 - Номер: А1",            // no line end yet
    };
    for (const char* bad_line : bad) {
        const std::string bytes = cp1251(bad_line);
        text = bytes;
        EXPECT_EQ(records::next_journal_line(text).kind, records::JournalLine::Kind::bad)
            << bad_line;
        // A bad line is consumed like a good one; if it stayed in the view, the loop over a whole
        // journal below would never end.
        EXPECT_TRUE(text.empty()) << bad_line;
    }

    // A journal with every kind of line: each is read on its own.
    const std::string journal = cp1251(
        "01.02.2026 08:00:00 - Камера: 1 - Номер: А1\r\n"
        "garbage\r\n"
        "\r\n"
        "01.02.2026 08:00:01 - Камера: 2 - Номер: В2\n"
        "01.02.2026 08:0");
    text = journal;
    std::vector<records::JournalLine::Kind> kinds;
    while (!text.empty()) kinds.push_back(records::next_journal_line(text).kind);
    using Kind = records::JournalLine::Kind;
    // An empty line is told apart from a bad one, a lone line feed ends a line as well as CR LF
    // does, and the torn end is bad without harming the lines before it.
    EXPECT_EQ(kinds,
              (std::vector<Kind>{Kind::entry, Kind::bad, Kind::blank, Kind::entry, Kind::bad}));
}

// Searches run over a small archive that SetUp writes with the real PlateArchive: five entries on
// three days, plus things that a search has to pass over.
class PlateSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        records::PlateArchive archive(home_.path());
        // Across a month end, two cameras, not quite in time order.
        archive.save_text(1, ole(2026, 1, 31, 23, 50, 0), "А123ВС77");
        // Written after the 23:50 line but earlier in time, so hits in the order of the file would
        // be out of time order.
        archive.save_text(2, ole(2026, 1, 31, 8, 0, 0), "A123BC77");
        archive.save_text(1, ole(2026, 1, 31, 12, 0, 0), "Х777ХХ99");
        archive.save_text(1, ole(2026, 2, 1, 0, 5, 0), "а123вс77");
        archive.save_text(2, ole(2026, 2, 2, 9, 0, 0), "А123ВС77");
        // A picture for the first plate of February.
        const std::vector<unsigned char> pixels(16 * 8 * 3, 128);
        // The size is 16 * 8 * 3 = 384 bytes. Time, camera and plate equal those of the journal
        // line, which is what links the picture to its hit.
        archive.save_image(1, ole(2026, 2, 1, 0, 5, 0), "а123вс77", 16, 8, pixels,
                           static_cast<int>(pixels.size()));
        // A foreign line and a torn last line in January's journal.
        const std::string january = home_.path() + "plates/2026.01.31/plates.txt";
        // The old content is read in full before the file is written again. "garbage" has a line
        // end and the torn line has none, so they make two separate bad lines.
        write_bytes(january, read_bytes(january) + "garbage\r\n" + cp1251("31.01.2026 23:5"));
        // A folder that is no day, and a day with pictures only.
        std::filesystem::create_directories(home_.path() + "plates/notes");
        // The second folder has a valid day name but no journal, so it counts as a day and adds no
        // lines.
        std::filesystem::create_directories(home_.path() + "plates/2026.02.03");
    }

    // Runs a search with default threads and no cancelling, and joins the batches in the order in
    // which they arrive, so the order of the result is the order of delivery.
    std::vector<records::PlateHit> search(const records::PlateQuery& query,
                                          records::SearchSummary* summary = nullptr) {
        std::vector<records::PlateHit> hits;
        records::SearchCallbacks callbacks;
        // Each batch is handed over as an rvalue, so its hits can be moved out instead of copied.
        callbacks.hits = [&hits](std::vector<records::PlateHit>&& day) {
            for (auto& hit : day) hits.push_back(std::move(hit));
        };
        const records::SearchSummary result =
            records::search_plates(home_.path(), query, callbacks);
        if (summary != nullptr) *summary = result;
        return hits;
    }

    // Turns hits into short texts, so that a failed comparison prints readable lines. The plates
    // are compared with UTF-8 literals, which means that the search has already converted them
    // from the journal's code page.
    static std::vector<std::string> describe(const std::vector<records::PlateHit>& hits) {
        std::vector<std::string> texts;
        for (const auto& h : hits) {
            char stamp[64];
            std::snprintf(stamp, sizeof stamp, "%.2i.%.2i %.2i:%.2i cam %i ", h.day, h.month,
                          h.hour, h.minute, h.camera);
            texts.push_back(stamp + h.plate);
        }
        return texts;
    }

    TempFolder home_;
};

TEST_F(PlateSearchTest, FindsLookAlikesInTimeOrderAndCountsBadLines) {
    records::SearchSummary summary;
    // The query holds the fragment, the first and last day and the camera; a field left empty does
    // not restrict the search.
    const auto hits = search({"a123bc", {}, {}, {}, {}}, &summary);
    EXPECT_EQ(describe(hits), (std::vector<std::string>{
                                  "31.01 08:00 cam 2 A123BC77", "31.01 23:50 cam 1 А123ВС77",
                                  "01.02 00:05 cam 1 а123вс77", "02.02 09:00 cam 2 А123ВС77"}));
    // The three days with journals and 2026.02.03; the folder "notes" is no day.
    EXPECT_EQ(summary.days, 4u);
    // Counts the five valid entries, the plate that does not match included. The two bad lines are
    // counted apart.
    EXPECT_EQ(summary.lines, 5u);
    EXPECT_EQ(summary.skipped_lines, 2u);
    EXPECT_EQ(summary.hits, 4u);
    EXPECT_FALSE(summary.cancelled);
}

TEST_F(PlateSearchTest, DateRangeAcrossAMonthEndAndCamera) {
    const auto range = search(
        {"", records::parse_iso_date("2026-01-31"), records::parse_iso_date("2026-02-01"), {}, {}});
    // Both end days belong to the range: three entries from January 31 and one from February 1.
    EXPECT_EQ(range.size(), 4u);
    EXPECT_EQ(describe(range).back(), "01.02 00:05 cam 1 а123вс77");

    // Without a last day the range stays open, and the camera then removes the entry of February
    // 1.
    const auto camera = search({"", records::parse_iso_date("2026-02-01"), {}, 2, {}});
    EXPECT_EQ(describe(camera), (std::vector<std::string>{"02.02 09:00 cam 2 А123ВС77"}));

    // The range starts one day after the newest folder.
    EXPECT_TRUE(search({"", records::parse_iso_date("2026-02-04"), {}, {}, {}}).empty());
}

TEST_F(PlateSearchTest, HitsNameTheirPictureWhenItExists) {
    const auto hits = search({"123",
                              records::parse_iso_date("2026-02-01"),
                              records::parse_iso_date("2026-02-02"),
                              {},
                              {}});
    ASSERT_EQ(hits.size(), 2u);
    // The path has the plate in small Cyrillic letters, just as it was saved, and not in the form
    // used for matching.
    EXPECT_EQ(hits[0].picture,
              home_.path() + "plates/2026.02.01/01.02.2026_00-05-00_Camera_1_а123вс77.jpg");
    EXPECT_TRUE(std::filesystem::is_regular_file(hits[0].picture));
    // No picture was saved for this entry, and the search leaves the path empty instead of naming
    // a file that is not there.
    EXPECT_EQ(hits[1].picture, "");
}

TEST_F(PlateSearchTest, ManyDaysArriveInDateOrderOnEveryThreadCount) {
    records::PlateArchive archive(home_.path());
    // 28 days of another year, each with one line, give several threads enough journals to finish
    // out of order.
    for (int day = 1; day <= 28; ++day) {
        archive.save_text(3, ole(2025, 2, day, 10, 0, 0), "М555ММ55");
    }
    for (unsigned threads : {1u, 2u, 5u}) {
        // The callbacks fill these variables without a lock, so the test relies on the search
        // never calling them from two threads at once.
        std::vector<int> days;
        std::size_t last_done = 0;
        records::SearchCallbacks callbacks;
        callbacks.hits = [&days](std::vector<records::PlateHit>&& hits) {
            for (const auto& h : hits) days.push_back(h.year * 10000 + h.month * 100 + h.day);
        };
        callbacks.progress = [&last_done](std::size_t done, std::size_t total) {
            // Progress may repeat a value but must not go back, even when a later day is finished
            // first.
            EXPECT_GE(done, last_done);
            EXPECT_LE(done, total);
            last_done = done;
        };
        // The small Latin m finds the Cyrillic М, and camera 3 appears only in the 28 new days.
        records::search_plates(home_.path(), {"m555", {}, {}, 3, {}}, callbacks, nullptr, threads);
        ASSERT_EQ(days.size(), 28u) << threads;
        EXPECT_TRUE(std::is_sorted(days.begin(), days.end())) << threads;
        // 28 new folders and the 4 from SetUp. A day without a hit counts as progress too.
        EXPECT_EQ(last_done, 32u);  // every day folder, the others included
    }
}

TEST_F(PlateSearchTest, ACancelledSearchSaysSo) {
    // Set before the search starts, so no hit is found although the empty query would match every
    // entry. The callbacks are left empty as well, which the search accepts.
    std::atomic<bool> cancel{true};
    const records::SearchSummary summary = records::search_plates(home_.path(), {}, {}, &cancel);
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.hits, 0u);
}

// One day whose journal is far larger than what the search reads at a time,
// and what happens to it when the search hands on its first hits.
class ChangingJournalTest : public ::testing::Test {
  protected:
    // At 50 bytes a line this makes a journal of 10,000,000 bytes.
    static constexpr int kLines = 200000;

    void write_journal() {
        const auto format = records::JournalFormat::for_codepage("WINDOWS-1251");
        ASSERT_TRUE(format.ok());
        std::filesystem::create_directories(home_.path() + "plates/2026.04.05");
        std::string text;
        for (int i = 0; i < kLines; ++i) {
            // Runs from K100000 to K299999, so every line matches the fragment "k" and all lines
            // are equally long.
            const std::string plate = std::to_string(100000 + i).insert(0, 1, 'K');
            // One line per second: i = 3661 gives 01:01:01. After 86400 lines the hour wraps to 0
            // and the times start over, which keeps each entry valid.
            records::JournalEntry entry{2026, 4, 5, i / 3600 % 24, i / 60 % 60, i % 60, 1, plate};
            text += format->line(entry);
        }
        write_bytes(journal(), text);
    }

    std::string journal() const { return home_.path() + "plates/2026.04.05/plates.txt"; }

    TempFolder home_;
};

TEST_F(ChangingJournalTest, IsReadToAConsistentEndOrReported) {
    enum class Change { shrinks, grows, is_replaced };
    for (const Change change : {Change::shrinks, Change::grows, Change::is_replaced}) {
        SCOPED_TRACE(static_cast<int>(change));
        // Written anew in each round, since the round before has cut, extended or replaced the
        // file.
        write_journal();
        std::size_t batches = 0;
        std::size_t hits = 0;
        records::SearchCallbacks callbacks;
        callbacks.hits = [&](std::vector<records::PlateHit>&& batch) {
            hits += batch.size();
            // Only the first batch sets off the change, at a moment when most of the journal is
            // still unread.
            if (batches++ != 0) return;
            switch (change) {
                case Change::shrinks:
                    // 100 bytes are the first two lines, so the search meets the end of the file
                    // long before the length it found at the start.
                    std::filesystem::resize_file(journal(), 100);
                    break;
                case Change::grows: {
                    std::ofstream out(journal(), std::ios::binary | std::ios::app);
                    out << cp1251("05.04.2026 23:59:59 - Камера: 1 - Номер: LATE1\r\n");
                    break;
                }
                case Change::is_replaced:
                    // The new file is written beside the journal and then renamed over it. The
                    // search keeps reading the old file that it has open, while the name already
                    // leads to the new one.
                    write_bytes(journal() + ".new", "replaced\r\n");
                    std::filesystem::rename(journal() + ".new", journal());
                    break;
            }
        };
        const records::SearchSummary summary =
            records::search_plates(home_.path(), {"k", {}, {}, {}, {}}, callbacks, nullptr, 1);
        // The hits stream: many batches, the first long before the end.
        EXPECT_GT(batches, 1u);
        // The summary counts just the hits that were handed on, also when the journal broke off
        // early.
        EXPECT_EQ(summary.hits, hits);
        EXPECT_FALSE(summary.cancelled);
        if (change == Change::shrinks) {
            // Hits found before the cut stay delivered, and the journal is listed by its path so
            // that the caller knows the result is incomplete.
            EXPECT_EQ(summary.changed_journals, std::vector<std::string>{journal()});
            EXPECT_LT(hits, std::size_t{kLines});
        } else {
            // What the journal held when it was opened, no more and no less.
            EXPECT_TRUE(summary.changed_journals.empty());
            EXPECT_EQ(hits, std::size_t{kLines});
            // The replacement's only line is no valid entry, so reading it would show up here as a
            // skipped line.
            EXPECT_EQ(summary.skipped_lines, 0u);
        }
    }
}

TEST(PlateSearchDatesTest, IsoDates) {
    // The result is the same kind of key as a journal entry's date_key, 2024 * 10000 + 2 * 100 +
    // 29. 2024 is a leap year, so the day exists, while the same day in 2023 is refused below.
    EXPECT_EQ(records::parse_iso_date("2024-02-29"), 20240229);
    for (const char* bad :
         {"2023-02-29", "2024-13-01", "2024-1-01", "01.02.2024", "", "2024-04-31"}) {
        // Month and day need two digits each and must exist in the calendar; an empty text is
        // refused and does not stand for an open range.
        EXPECT_FALSE(records::parse_iso_date(bad)) << bad;
    }
}

// An archive folder that does not exist gives an empty summary and no exception, and it is not
// mistaken for a cancelled search.
TEST(PlateSearchMissingTest, AMissingArchiveFindsNothing) {
    const records::SearchSummary summary = records::search_plates("/nonexistent/kiv", {}, {});
    EXPECT_EQ(summary.days, 0u);
    EXPECT_FALSE(summary.cancelled);
}

}  // namespace
