// A search over the plate archive's daily journals
// (<home>/plates/YYYY.MM.DD/plates.txt, see journal_format.h): every plate
// that contains a fragment (see PlateMatcher), optionally within a date range
// and for one camera, in time order, each naming its picture when that file
// exists. Lines that do not parse (torn, foreign) are skipped and counted.
//
// The journals are read, not mapped: a journal that is cut short, grows or is
// replaced while it is searched is read to a consistent end (the size it had
// when opened, or where it was cut off, which the summary names). Hits stream
// out in batches as they are found, so memory stays bounded whatever the size
// of the archive; within a day they are put in time order over a window of
// kOrderWindow hits (a journal is appended as plates arrive, nearly in time
// order already).
//
// Threads: search_plates() runs on the calling thread and on helper threads of
// its own (one per further core); the sink and the progress callback are
// called one at a time, from any of these threads, with the days in date
// order. search_plates() returns only when all of them have ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gateway/records/journal_format.h"

namespace kiv2zolt::records {

// A calendar date as YYYYMMDD.
using DateKey = int;

// "YYYY-MM-DD" as a date key, or nothing when it is no valid date.
std::optional<DateKey> parse_iso_date(const std::string& text);

struct PlateQuery {
    std::string fragment;         // UTF-8; empty: every plate
    std::optional<DateKey> from;  // first day, included
    std::optional<DateKey> to;    // last day, included
    std::optional<int> camera;    // only this camera
    // The journals' code page; the process's narrow code page when empty.
    std::optional<JournalFormat> format;
};

struct PlateHit {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int camera = 0;
    std::string plate;    // UTF-8
    std::string picture;  // full path of the plate's picture, empty when there is none
};

struct SearchSummary {
    std::size_t days = 0;           // journals read
    std::size_t lines = 0;          // lines that parsed
    std::size_t skipped_lines = 0;  // lines that did not
    std::size_t hits = 0;
    std::size_t unreadable_days = 0;  // journals that could not be opened or read
    // Journals that became shorter while they were read (read up to where
    // they were cut off).
    std::vector<std::string> changed_journals;
    bool cancelled = false;
};

// Within a day, hits are sorted over this many hits at a time.
inline constexpr std::size_t kOrderWindow = 16384;

struct SearchCallbacks {
    // The next hits: in time order within a day, the days in date order; a
    // day's hits may come in several batches.
    std::function<void(std::vector<PlateHit>&&)> hits;
    // Days searched so far and the number of days to search.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// The day folders of <home>/plates within the query's dates, in date order.
std::vector<std::string> journal_days(const std::string& home, const PlateQuery& query);

// Searches; `cancel` (may be null) ends the search early, and the summary then
// says so. `threads` 0 means one per core.
SearchSummary search_plates(const std::string& home, const PlateQuery& query,
                            const SearchCallbacks& callbacks,
                            const std::atomic<bool>* cancel = nullptr, unsigned threads = 0);

}  // namespace kiv2zolt::records
