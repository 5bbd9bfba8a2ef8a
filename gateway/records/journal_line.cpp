/*
 * Takes journal text apart one line at a time and searches the plates found in it.
 * next_journal_line shortens the caller's view by one line per call, and the plate of an entry
 * points into that same text, so the text must outlive the entry. PlateMatcher folds the fragment
 * once, and matches folds each plate byte through the same table, so both sides must keep using
 * one table. cp1251_to_utf8 has its own table, built on first use, and takes plate bytes unfolded.
 */
#include "gateway/records/journal_line.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/codepage.h"

namespace kiv2zolt::records {

namespace {

// " - Камера: " and " - Номер: " in Windows-1251.
constexpr std::string_view kCameraWords = "\x20\x2d\x20\xca\xe0\xec\xe5\xf0\xe0\x3a\x20";
constexpr std::string_view kPlateWords = "\x20\x2d\x20\xcd\xee\xec\xe5\xf0\x3a\x20";
// starts_with_word depends on these bounds: under 8 bytes its tail offset would wrap around, and
// over 16 the middle bytes would go uncompared.
static_assert(kCameraWords.size() >= 8 && kCameraWords.size() <= 16);
static_assert(kPlateWords.size() >= 8 && kPlateWords.size() <= 16);
constexpr std::size_t kStampLength = 19;  // "DD.MM.YYYY hh:mm:ss"

// Reads exactly `count` decimal digits at `at`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    // There is no bounds check here; the caller makes sure that at + count lies within the text.
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// memcpy allows a read from any alignment; 8 bytes must be readable at p.
std::uint64_t load8(const char* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Compares a fixed word of 8 to 16 bytes as two overlapping 8-byte words.
bool starts_with_word(const char* p, std::string_view word) {
    // For the 11-byte camera words the tail is 3, so bytes 0-7 and 3-10 are compared. The caller
    // must have checked that the whole word fits before the end of the text.
    const std::size_t tail = word.size() - 8;
    return load8(p) == load8(word.data()) && load8(p + tail) == load8(word.data() + tail);
}

// The table allows February 29 days, and the last line takes the 29th back outside leap years:
// 29.02.2000 passes, 29.02.1900 does not. The month is checked before it serves as an index.
bool valid_date(int year, int month, int day) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day <= 28 || leap;
}

// Windows-1251 bytes of the upper-case Cyrillic look-alikes, by Latin letter.
struct LookAlike {
    char latin;
    unsigned char cyrillic;
};
constexpr LookAlike kLookAlikes[] = {{'A', 0xC0}, {'B', 0xC2}, {'E', 0xC5}, {'K', 0xCA},
                                     {'M', 0xCC}, {'H', 0xCD}, {'O', 0xCE}, {'P', 0xD0},
                                     {'C', 0xD1}, {'T', 0xD2}, {'Y', 0xD3}, {'X', 0xD5}};

// Look-alikes fold towards the Cyrillic capital and are set last, as they overwrite the plain
// Latin capitals: 'a', 'A', 0xE0 and 0xC0 all end as 0xC0, while 'd' becomes 'D'.
std::array<unsigned char, 256> fold_table() {
    std::array<unsigned char, 256> fold{};
    for (int b = 0; b < 256; ++b) fold[b] = static_cast<unsigned char>(b);
    for (int b = 'a'; b <= 'z'; ++b) fold[b] = static_cast<unsigned char>(b - 'a' + 'A');
    for (int b = 0xE0; b <= 0xFF; ++b) fold[b] = static_cast<unsigned char>(b - 0x20);  // а..я
    fold[0xB8] = 0xA8;                                                                  // ё
    for (const LookAlike& pair : kLookAlikes) {
        fold[static_cast<unsigned char>(pair.latin)] = pair.cyrillic;
        fold[static_cast<unsigned char>(pair.latin - 'A' + 'a')] = pair.cyrillic;
    }
    return fold;
}

// The UTF-8 form of every Windows-1251 byte, taken once from iconv.
struct Cp1251Table {
    std::array<std::string, 256> utf8;
    Cp1251Table() {
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            utf8[b] = b < 0x80 ? std::string(1, byte)
                               : platform::convert(std::string_view(&byte, 1), "WINDOWS-1251",
                                                   "UTF-8", "\xEF\xBF\xBD");
        }
    }
};

}  // namespace

// The result stays Kind::bad until a whole line has been accepted. An empty text also gives bad
// and removes nothing, so a reading loop needs its own test for the end.
JournalLine next_journal_line(std::string_view& text) {
    JournalLine result;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    // Everything up to and including the next LF goes; without one, the rest.
    const auto consume_rest = [&](const char* from) {
        // The search may start at `from` because each caller has already found the bytes before it
        // to be free of LF; otherwise two lines could be dropped as one.
        const void* lf = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
        const char* next = lf != nullptr ? static_cast<const char*>(lf) + 1 : end;
        text.remove_prefix(static_cast<std::size_t>(next - begin));
        return result;
    };
    if (p != end && *p == '\n') {
        result.kind = JournalLine::Kind::blank;
        text.remove_prefix(1);
        return result;
    }
    if (end - p >= 2 && p[0] == '\r' && p[1] == '\n') {
        result.kind = JournalLine::Kind::blank;
        text.remove_prefix(2);
        return result;
    }
    // 19 + 11 + 1 + 10 + 1 = 42 bytes, with one digit of camera and one of plate. This is what
    // lets the fixed positions below be read without further checks.
    constexpr std::size_t kShortest =
        kStampLength + kCameraWords.size() + 1 + kPlateWords.size() + 1;
    if (static_cast<std::size_t>(end - p) < kShortest) return consume_rest(p);

    std::string_view line(p, static_cast<std::size_t>(end - p));
    JournalEntry& e = result.entry;
    if (!digits(line, 0, 2, e.day) || line[2] != '.' || !digits(line, 3, 2, e.month) ||
        line[5] != '.' || !digits(line, 6, 4, e.year) || line[10] != ' ' ||
        !digits(line, 11, 2, e.hour) || line[13] != ':' || !digits(line, 14, 2, e.minute) ||
        line[16] != ':' || !digits(line, 17, 2, e.second) || !valid_date(e.year, e.month, e.day) ||
        e.hour > 23 || e.minute > 59 || e.second > 59) {
        return consume_rest(p);
    }
    p += kStampLength;
    if (!starts_with_word(p, kCameraWords)) return consume_rest(p);
    p += kCameraWords.size();
    // The camera number has no fixed width, so parsing goes on from where from_chars stopped. A
    // number too large for int makes the line bad.
    const auto [camera_end, error] = std::from_chars(p, end, e.camera);
    if (error != std::errc() || camera_end == p) return consume_rest(p);
    p = camera_end;
    // Equality is refused too, as at least one plate byte must follow the words.
    if (static_cast<std::size_t>(end - p) <= kPlateWords.size() ||
        !starts_with_word(p, kPlateWords)) {
        return consume_rest(p);
    }
    p += kPlateWords.size();
    // The plate runs to the line end; the archive never writes control
    // characters into it.
    const char* plate_end = p;
    while (plate_end != end && static_cast<unsigned char>(*plate_end) >= 0x20) ++plate_end;
    // Reaching the end of the text means that the line end is missing; such a tail is consumed as
    // bad and not left for a later call.
    if (plate_end == p || plate_end == end) return consume_rest(plate_end);
    const char* next = nullptr;
    // A tab, a lone CR or another control character ends the plate without ending the line, which
    // makes the line bad.
    if (*plate_end == '\n') {
        next = plate_end + 1;
    } else if (*plate_end == '\r' && end - plate_end >= 2 && plate_end[1] == '\n') {
        next = plate_end + 2;
    } else {
        return consume_rest(plate_end);
    }
    e.plate = std::string_view(p, static_cast<std::size_t>(plate_end - p));
    result.kind = JournalLine::Kind::entry;
    text.remove_prefix(static_cast<std::size_t>(next - begin));
    return result;
}

PlateMatcher::PlateMatcher(std::string_view fragment_utf8) : fold_(fold_table()) {
    // Converted strictly: a character outside the code page cannot occur in
    // any journal, so nothing can match it.
    const std::string narrow =
        platform::convert(fragment_utf8, "UTF-8", "WINDOWS-1251", std::string_view("\0", 1));
    // NUL stands for each character that could not be converted, so a fragment that itself holds a
    // NUL matches nothing either.
    impossible_ = narrow.find('\0') != std::string::npos;
    folded_fragment_.reserve(narrow.size());
    for (char c : narrow)
        folded_fragment_ += static_cast<char>(fold_[static_cast<unsigned char>(c)]);
}

// Tries every start position and folds plate bytes as it goes, without allocating. The fragment
// "a12" is held as C0 31 32 and is found at position 1 of "MA123".
bool PlateMatcher::matches(std::string_view plate) const {
    if (impossible_) return false;
    const std::size_t n = folded_fragment_.size();
    if (n == 0) return true;
    if (plate.size() < n) return false;
    // Bytes from 0x80 up would be negative indexes where char is signed.
    const auto* p = reinterpret_cast<const unsigned char*>(plate.data());
    const auto* f = reinterpret_cast<const unsigned char*>(folded_fragment_.data());
    for (std::size_t start = 0; start + n <= plate.size(); ++start) {
        std::size_t i = 0;
        while (i < n && fold_[p[start + i]] == f[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

std::string cp1251_to_utf8(std::string_view text) {
    static const Cp1251Table table;
    std::string out;
    // Cyrillic letters take two bytes in UTF-8; three-byte characters such as U+FFFD can still
    // make the string grow.
    out.reserve(text.size() * 2);
    for (char c : text) out += table.utf8[static_cast<unsigned char>(c)];
    return out;
}

}  // namespace kiv2zolt::records
