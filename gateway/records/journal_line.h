// One line of the plate journal as the archive writes it, in Windows-1251:
//   "DD.MM.YYYY hh:mm:ss - Камера: <camera> - Номер: <plate>"
// and the matching of a plate against a searched fragment. Stateless after
// construction; safe to share between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv2zolt::records {

struct JournalEntry {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int camera = 0;
    std::string_view plate;  // Windows-1251 bytes, inside the parsed line

    // The date as one sortable number, YYYYMMDD.
    int date_key() const { return year * 10000 + month * 100 + day; }
    // The time of day in seconds.
    int seconds_of_day() const { return hour * 3600 + minute * 60 + second; }
};

// The line at the front of a journal text: an entry, a blank line, or a line
// in any other form (torn, foreign, an impossible date or time, an empty
// plate, a last line without its line end).
struct JournalLine {
    enum class Kind { entry, blank, bad };
    Kind kind = Kind::bad;
    JournalEntry entry;  // for Kind::entry
};

// Reads the line at the front of `text` (ended by CR LF or LF) and removes it
// with its line end from `text`. Does not look at the bytes of the following
// lines.
JournalLine next_journal_line(std::string_view& text);

// A case-insensitive fragment search over plate texts in which the twelve
// Cyrillic letters of Russian plates and their Latin look-alikes (А/A, В/B,
// Е/E, К/K, М/M, Н/H, О/O, Р/P, С/C, Т/T, У/Y, Х/X) are the same letter, as
// recognition returns either.
class PlateMatcher {
  public:
    // `fragment` in UTF-8; an empty fragment matches every plate. A fragment
    // with a character that Windows-1251 cannot hold matches nothing.
    explicit PlateMatcher(std::string_view fragment_utf8);

    bool matches(std::string_view plate_cp1251) const;

  private:
    std::array<unsigned char, 256> fold_{};
    std::string folded_fragment_;
    bool impossible_ = false;
};

// Windows-1251 text to UTF-8 (table driven; every byte has a character or
// becomes U+FFFD).
std::string cp1251_to_utf8(std::string_view text);

}  // namespace kiv2zolt::records
