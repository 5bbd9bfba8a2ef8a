// The plate journal of the archive in one place, for the writer
// (PlateArchive) and the searches alike:
//   plates/YYYY.MM.DD/plates.txt, one line per plate, CR LF ended:
//     "DD.MM.YYYY hh:mm:ss - Камера: <camera> - Номер: <plate>"
//   plates/YYYY.MM.DD/DD.MM.YYYY_hh-mm-ss_Camera_<camera>_<plate>.jpg, the
//     plate's picture, the name in UTF-8.
// The fixed words are Windows-1251 bytes in every journal, as they always
// were; the plate is in the journal's code page, the process's narrow code
// page (KIV2ZOLT_CODEPAGE) unless one is named. Writer and search must use the
// same code page: it is what the plate bytes and the picture names mean.
//
// JournalFormat is immutable after construction and cheap to copy; share it
// between threads freely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kiv2zolt::records {

struct JournalEntry {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int camera = 0;
    std::string_view plate;  // bytes in the journal's code page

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
    JournalEntry entry;  // for Kind::entry; its plate points into the text
};

// Reads the line at the front of `text` (ended by CR LF or LF) and removes it
// with its line end from `text`. Does not look at the bytes of the following
// lines.
JournalLine next_journal_line(std::string_view& text);

class JournalFormat {
  public:
    // The process's narrow code page.
    JournalFormat();
    // A named code page (an iconv name such as "KOI8-R"); fails when iconv
    // does not know it.
    static platform::StatusOr<JournalFormat> for_codepage(const std::string& codepage);

    const std::string& codepage() const;

    // The plate as the journal holds it: converted from UTF-8 (a character
    // the code page lacks becomes '?'), control characters shown as '_' so
    // that no plate splits or forges a line.
    std::string plate_from_utf8(std::string_view utf8) const;
    // The whole line with its CR LF; the plate as plate_from_utf8 made it.
    std::string line(const JournalEntry& entry) const;
    // The picture's file name with ".jpg", in UTF-8: the characters a file
    // name cannot hold and the bytes the code page does not map become '_'.
    std::string picture_name(const JournalEntry& entry) const;

    // A plate of the journal in UTF-8 for showing; a byte the code page does
    // not map becomes U+FFFD.
    std::string plate_to_utf8(std::string_view plate) const;

    // The plate's characters (Unicode code points) in the matcher's folded
    // form; see PlateMatcher.
    void fold_plate(std::string_view plate, std::u32string& out) const;
    // True when every byte of the code page is one character on its own, so
    // that fold_byte serves.
    bool single_byte() const;
    char32_t fold_byte(unsigned char byte) const;

    struct Tables;

  private:
    explicit JournalFormat(std::shared_ptr<const Tables> tables);
    std::shared_ptr<const Tables> tables_;
};

// A case-insensitive fragment search over plate texts in which the twelve
// Cyrillic letters of Russian plates and their Latin look-alikes (А/A, В/B,
// Е/E, К/K, М/M, Н/H, О/O, Р/P, С/C, Т/T, У/Y, Х/X) are the same letter, as
// recognition returns either. Works in any code page of the journal.
class PlateMatcher {
  public:
    // `fragment` in UTF-8; an empty fragment matches every plate.
    PlateMatcher(std::string_view fragment_utf8, JournalFormat format);

    bool matches(std::string_view plate) const;

  private:
    JournalFormat format_;
    std::u32string folded_fragment_;
    // Per byte of a single-byte code page, its folded character.
    std::vector<char32_t> fold_;
};

}  // namespace kiv2zolt::records
