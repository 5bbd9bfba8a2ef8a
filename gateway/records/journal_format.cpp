/*
 * Writes and reads the lines of the plate journal, names the pictures and searches plates
 * regardless of case and look-alike letters. for_codepage() asks iconv once about each byte and
 * keeps the answers in a table that the methods look up; code pages with characters of several
 * bytes convert whole texts instead. next_journal_line() takes one line at a time off the front of
 * the text and needs no JournalFormat, because the fixed words are the same bytes that line()
 * writes. PlateMatcher folds its fragment once and compares each plate in the same folded form.
 */
#include "gateway/records/journal_format.h"

#include <iconv.h>

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"
#include "platform/printable_text.h"

namespace kiv2zolt::records {

namespace {

// " - Камера: " and " - Номер: " in Windows-1251.
constexpr std::string_view kCameraWords = "\x20\x2d\x20\xca\xe0\xec\xe5\xf0\xe0\x3a\x20";
constexpr std::string_view kPlateWords = "\x20\x2d\x20\xcd\xee\xec\xe5\xf0\x3a\x20";
// starts_with_word() depends on these bounds: below 8 bytes its tail offset would wrap around,
// above 16 the two loads would leave bytes in the middle unchecked.
static_assert(kCameraWords.size() >= 8 && kCameraWords.size() <= 16);
static_assert(kPlateWords.size() >= 8 && kPlateWords.size() <= 16);
constexpr std::size_t kStampLength = 19;  // "DD.MM.YYYY hh:mm:ss"

// Stands for a byte that the code page does not map; never a character.
constexpr char32_t kUnmapped = 0x110000;

// Reads exactly `count` decimal digits at `at`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    // Does not check the length: the caller makes sure that the text reaches at + count, as
    // next_journal_line() does with kShortest.
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::uint64_t load8(const char* p) {
    std::uint64_t value;
    // A copy, because p may have any alignment. The value is in the machine's byte order.
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Compares a fixed word of 8 to 16 bytes as two overlapping 8-byte words.
bool starts_with_word(const char* p, std::string_view word) {
    // For the 11 bytes of kCameraWords the tail is 3, so the loads cover bytes 0 to 7 and 3 to 10.
    // At least word.size() bytes must be readable at p.
    const std::size_t tail = word.size() - 8;
    return load8(p) == load8(word.data()) && load8(p + tail) == load8(word.data() + tail);
}

bool valid_date(int year, int month, int day) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes kDays. The table allows February 29 days and the last
    // line limits that to leap years: 29.02.2000 passes, 29.02.1900 does not.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day <= 28 || leap;
}

// One character in the matcher's form: upper case (Latin, Latin-1 and
// Cyrillic letters), and the twelve Cyrillic look-alikes as their Latin
// letters.
char32_t fold(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    // 0xF7 is the division sign, which sits among the small letters.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1 small letters
    // The Cyrillic cases do not return, so that a small а first becomes А and then, in the switch,
    // Latin A. A ё becomes Ё, which has no case there and stays different from Е.
    if (c >= 0x430 && c <= 0x44F) c -= 0x20;                   // а..я
    if (c >= 0x450 && c <= 0x45F) c -= 0x50;                   // ѐ..џ
    switch (c) {
        case U'А':
            return U'A';
        case U'В':
            return U'B';
        case U'Е':
            return U'E';
        case U'К':
            return U'K';
        case U'М':
            return U'M';
        case U'Н':
            return U'H';
        case U'О':
            return U'O';
        case U'Р':
            return U'P';
        case U'С':
            return U'C';
        case U'Т':
            return U'T';
        case U'У':
            return U'Y';
        case U'Х':
            return U'X';
        default:
            return c;
    }
}

// A file name cannot hold these; the archive has always written '_'.
bool file_name_unsafe(unsigned char byte) {
    // strchr also finds the terminating zero, so a NUL byte counts as unsafe.
    return platform::is_control_byte(byte, platform::Controls::c0) ||
           std::strchr("\\/:*?\"<>|", static_cast<char>(byte)) != nullptr;
}

// Decodes UTF-8 into code points; a byte that starts no valid character
// becomes U+FFFD.
std::u32string utf8_code_points(std::string_view utf8) {
    std::u32string out;
    const std::wstring wide = platform::utf8_to_wide(utf8);
    out.reserve(wide.size());
    // wchar_t is 32 bits wide on Linux, so each one holds a whole code point.
    for (wchar_t c : wide) out += static_cast<char32_t>(c);
    return out;
}

}  // namespace

// What each byte of a single-byte code page stands for, taken once from
// iconv; empty tables for a code page with characters of several bytes.
struct JournalFormat::Tables {
    std::string codepage;
    bool single_byte = true;
    std::array<char32_t, 256> code_point{};  // kUnmapped where none
    std::array<char32_t, 256> folded{};
    std::array<std::string, 256> utf8;  // empty where none
};

JournalFormat::JournalFormat() {
    // The narrow code page is always one iconv knows (see platform/codepage.h).
    platform::StatusOr<JournalFormat> format = for_codepage(platform::narrow_codepage());
    if (!format.ok()) format = for_codepage("WINDOWS-1251");
    tables_ = format->tables_;
}

JournalFormat::JournalFormat(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}

platform::StatusOr<JournalFormat> JournalFormat::for_codepage(const std::string& codepage) {
    iconv_t cd = iconv_open("UTF-32LE", codepage.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return platform::Status::failure(platform::StatusCode::invalid_argument,
                                         "unknown code page '" + codepage + "'");
    }
    auto tables = std::make_shared<Tables>();
    tables->codepage = codepage;
    for (int b = 0; b < 256 && tables->single_byte; ++b) {
        // Puts the converter back into its initial state, so that a failed or shifting byte does
        // not affect the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char byte = static_cast<char>(b);
        char* in = &byte;
        std::size_t in_left = 1;
        unsigned char out[16];
        char* out_at = reinterpret_cast<char*>(out);
        std::size_t out_left = sizeof out;
        const std::size_t done = iconv(cd, &in, &in_left, &out_at, &out_left);
        // EINVAL reports an incomplete character. A byte that the code page does not have fails
        // with EILSEQ instead and stays kUnmapped.
        if (done == static_cast<std::size_t>(-1) && errno == EINVAL) {
            tables->single_byte = false;  // the first byte of a longer character
            break;
        }
        char32_t c = kUnmapped;
        // UTF-32LE comes without a byte order mark, so a single character is exactly 4 bytes. They
        // are put together one by one, which works in either machine byte order.
        if (done != static_cast<std::size_t>(-1) && sizeof out - out_left == 4) {
            c = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
        }
        // The journal's digits, separators and line ends are ASCII.
        if (b < 0x80 && c != static_cast<char32_t>(b)) tables->single_byte = false;
        tables->code_point[b] = c;
        // Each unmapped byte gets a value of its own above the Unicode range, so it equals neither
        // a character of a search fragment nor another unmapped byte.
        tables->folded[b] = c == kUnmapped ? kUnmapped + b : fold(c);
        if (c != kUnmapped) {
            tables->utf8[b] = platform::wide_to_utf8(std::wstring(1, static_cast<wchar_t>(c)));
        }
    }
    iconv_close(cd);
    return JournalFormat(std::move(tables));
}

const std::string& JournalFormat::codepage() const {
    return tables_->codepage;
}

bool JournalFormat::single_byte() const {
    return tables_->single_byte;
}

char32_t JournalFormat::fold_byte(unsigned char byte) const {
    // Meant for single-byte code pages only; PlateMatcher asks single_byte() first.
    return tables_->folded[byte];
}

std::string JournalFormat::plate_from_utf8(std::string_view utf8) const {
    return platform::printable(platform::convert(utf8, "UTF-8", tables_->codepage.c_str(), "?"),
                               platform::journal_field);
}

std::string JournalFormat::line(const JournalEntry& e) const {
    char stamp[64];
    // The precision pads with zeros: 5 March 2024 gives "05.03.2024", which keeps the fixed
    // columns that next_journal_line() reads.
    std::snprintf(stamp, sizeof stamp, "%.2i.%.2i.%.4i %.2i:%.2i:%.2i", e.day, e.month, e.year,
                  e.hour, e.minute, e.second);
    std::string text = stamp;
    text += kCameraWords;
    text += std::to_string(e.camera);
    text += kPlateWords;
    platform::append_printable(text, e.plate, platform::journal_field);
    text += "\r\n";
    return text;
}

std::string JournalFormat::picture_name(const JournalEntry& e) const {
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%.2i.%.2i.%.4i_%.2i-%.2i-%.2i_Camera_%i_", e.day, e.month,
                  e.year, e.hour, e.minute, e.second, e.camera);
    std::string name = stamp;
    // Works byte by byte: the plate "A/1" gives "A_1", and a byte without a character gives '_' as
    // well.
    if (tables_->single_byte) {
        for (const char c : e.plate) {
            const auto byte = static_cast<unsigned char>(c);
            const std::string& utf8 = tables_->utf8[byte];
            if (file_name_unsafe(byte) || utf8.empty()) {
                name += '_';
            } else {
                name += utf8;
            }
        }
    } else {
        std::string plate(e.plate);
        for (char& c : plate) {
            if (file_name_unsafe(static_cast<unsigned char>(c))) c = '_';
        }
        name += platform::convert(plate, tables_->codepage.c_str(), "UTF-8", "_");
    }
    return name + ".jpg";
}

std::string JournalFormat::plate_to_utf8(std::string_view plate) const {
    if (!tables_->single_byte) {
        return platform::convert(plate, tables_->codepage.c_str(), "UTF-8", "\xEF\xBF\xBD");
    }
    std::string out;
    // Two bytes of UTF-8 for each plate byte are enough for Latin and Cyrillic letters; longer
    // characters just make the string grow.
    out.reserve(plate.size() * 2);
    for (const char c : plate) {
        const std::string& utf8 = tables_->utf8[static_cast<unsigned char>(c)];
        out += utf8.empty() ? std::string_view("\xEF\xBF\xBD") : std::string_view(utf8);
    }
    return out;
}

void JournalFormat::fold_plate(std::string_view plate, std::u32string& out) const {
    out.clear();
    if (tables_->single_byte) {
        for (const char c : plate) out += tables_->folded[static_cast<unsigned char>(c)];
        return;
    }
    // A byte is not a character here, so the plate is decoded first and folded by code point.
    for (const char32_t c : utf8_code_points(plate_to_utf8(plate))) out += fold(c);
}

JournalLine next_journal_line(std::string_view& text) {
    // Every path returns `result` itself, so that it is made in place: a copy
    // of it per line costs more than the rest of the parse.
    JournalLine result;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    // Everything up to and including the next LF goes; without one, the rest.
    const auto skip_rest = [&](const char* from) {
        // Callers pass a position that has no LF between begin and it, so the LF found is the one
        // that ends the current line.
        const void* lf = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
        const char* next = lf != nullptr ? static_cast<const char*>(lf) + 1 : end;
        text.remove_prefix(static_cast<std::size_t>(next - begin));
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
    // 19 + 11 + 1 + 10 + 1 = 42 bytes: the stamp, both fixed words, a one-digit camera and a
    // one-byte plate. This is compared with all the text left, not with the line, so that the
    // fixed positions below can be read without further checks.
    constexpr std::size_t kShortest =
        kStampLength + kCameraWords.size() + 1 + kPlateWords.size() + 1;
    if (static_cast<std::size_t>(end - p) < kShortest) {
        skip_rest(p);
        return result;
    }

    std::string_view line(p, static_cast<std::size_t>(end - p));
    JournalEntry& e = result.entry;
    // A line that is too short but followed by others fails here or at the words below, because an
    // LF is neither a digit nor one of the expected separators.
    if (!digits(line, 0, 2, e.day) || line[2] != '.' || !digits(line, 3, 2, e.month) ||
        line[5] != '.' || !digits(line, 6, 4, e.year) || line[10] != ' ' ||
        !digits(line, 11, 2, e.hour) || line[13] != ':' || !digits(line, 14, 2, e.minute) ||
        line[16] != ':' || !digits(line, 17, 2, e.second) || !valid_date(e.year, e.month, e.day) ||
        e.hour > 23 || e.minute > 59 || e.second > 59) {
        skip_rest(p);
        return result;
    }
    p += kStampLength;
    if (!starts_with_word(p, kCameraWords)) {
        skip_rest(p);
        return result;
    }
    p += kCameraWords.size();
    // Stops at the first character that is no digit. A missing number or one too large for the
    // field makes the line invalid.
    const auto [camera_end, error] = std::from_chars(p, end, e.camera);
    if (error != std::errc() || camera_end == p) {
        skip_rest(p);
        return result;
    }
    p = camera_end;
    // A camera number of several digits uses up bytes that kShortest did not count, so the length
    // is tested again before the 8-byte loads. It must exceed the words, as the plate needs at
    // least one byte.
    if (static_cast<std::size_t>(end - p) <= kPlateWords.size() ||
        !starts_with_word(p, kPlateWords)) {
        skip_rest(p);
        return result;
    }
    p += kPlateWords.size();
    // The plate runs to the line end; the archive never writes control
    // characters into it. Eight bytes at a time while none is below 0x20.
    // The lowest byte the mask marks is the first one below 0x20 (bytes
    // above it may be marked wrongly through the borrow).
    const char* plate_end = p;
    bool found = false;
    while (end - plate_end >= 8) {
        const std::uint64_t word = load8(plate_end);
        constexpr std::uint64_t kBlanks = 0x2020202020202020;
        constexpr std::uint64_t kHighBits = 0x8080808080808080;
        // A byte below 0x20 gets its high bit set by the subtraction: CR gives 0x0D - 0x20 = 0xED.
        // The ~word part drops bytes from 0x80 up, such as Cyrillic letters, whose high bit was
        // set before.
        const std::uint64_t below = (word - kBlanks) & ~word & kHighBits;
        if (below != 0) {
            // On a little-endian machine a CR in the third byte sets bit 23 as the lowest one, and
            // 23 / 8 = 2 steps over the two plate bytes before it.
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(below)
                                                                       : std::countl_zero(below);
            plate_end += bit / 8;
            found = true;
            break;
        }
        plate_end += 8;
    }
    // Handles the last bytes of the text, fewer than 8, where a full load would read past the end.
    while (!found && plate_end != end && static_cast<unsigned char>(*plate_end) >= 0x20) {
        ++plate_end;
    }
    const char* next = nullptr;
    // An empty plate is no entry, nor is a last line without its line end, since its plate may be
    // cut short. Any control character other than LF or CR LF after the plate leaves next null as
    // well.
    if (plate_end == p || plate_end == end) {
        next = nullptr;
    } else if (*plate_end == '\n') {
        next = plate_end + 1;
    } else if (*plate_end == '\r' && end - plate_end >= 2 && plate_end[1] == '\n') {
        next = plate_end + 2;
    }
    if (next == nullptr) {
        // plate_end is at the first control character or at the end of the text, so no LF has been
        // passed yet.
        skip_rest(plate_end);
        e = JournalEntry{};
        return result;
    }
    e.plate = std::string_view(p, static_cast<std::size_t>(plate_end - p));
    result.kind = JournalLine::Kind::entry;
    text.remove_prefix(static_cast<std::size_t>(next - begin));
    return result;
}

PlateMatcher::PlateMatcher(std::string_view fragment_utf8, JournalFormat format)
    : format_(std::move(format)) {
    for (const char32_t c : utf8_code_points(fragment_utf8)) folded_fragment_ += fold(c);
    if (format_.single_byte()) {
        // Filled only for single-byte code pages; matches() takes an empty fold_ as the sign to
        // decode each plate.
        fold_.resize(256);
        for (int b = 0; b < 256; ++b) fold_[b] = format_.fold_byte(static_cast<unsigned char>(b));
    }
}

bool PlateMatcher::matches(std::string_view plate) const {
    const std::size_t n = folded_fragment_.size();
    // An empty fragment matches every plate.
    if (n == 0) return true;
    const char32_t* f = folded_fragment_.data();
    if (!fold_.empty()) {
        if (plate.size() < n) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(plate.data());
        const char32_t* fold = fold_.data();
        // Folds while comparing, so nothing is allocated. A fragment of 3 characters in a plate of
        // 8 bytes is tried at the starts 0 to 5. In Windows-1251 a Cyrillic "ав1" finds a Latin
        // "AB1", as both fold to the same characters.
        for (std::size_t start = 0; start + n <= plate.size(); ++start) {
            std::size_t i = 0;
            while (i < n && fold[p[start + i]] == f[i]) ++i;
            if (i == n) return true;
        }
        return false;
    }
    // Bytes and characters differ in number here, so the whole plate is folded before the search.
    std::u32string folded;
    format_.fold_plate(plate, folded);
    return folded.find(folded_fragment_) != std::u32string::npos;
}

}  // namespace kiv2zolt::records
