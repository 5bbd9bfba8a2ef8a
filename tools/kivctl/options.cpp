/*
 * Turns the command line's words into Arguments, checking each value against its range on the way.
 * main first takes out the command and splits "--opt=value" into two words; ParseArguments then
 * walks the list, sends times and camera lists to their own parsers and stops at the first error,
 * returning its reason for main to print. Server addresses stay among the positional words and are
 * parsed later, when a command asks for them, because only then is the default from --port
 * settled. Nothing here prints or exits.
 */
#include "tools/kivctl/options.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/number_text.h"
#include "platform/ole_date.h"

namespace kivctl {
namespace {

// Cameras are numbered 0..2047; this is both the size of the mask and the bound of the numbers in
// a list.
constexpr int kCameras = 2048;

// A lone "-" is an ordinary word, not an option.
bool IsOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

}  // namespace

// main and ParseArguments both ask this to decide whether the next word belongs to the option. A
// new flag must be added here and also get its own assignment in ParseArguments, which sets json
// for whatever passes this test.
bool IsFlag(const std::string& word) {
    return word == "--json";
}

std::optional<ServerAddress> ParseAddress(const std::string& text, int defaultPort) {
    ServerAddress address;
    address.port = defaultPort;
    const auto colon = text.rfind(':');
    // Without a colon, npos makes substr take the whole text and the default port stays.
    // "cam:5002" gives host "cam" and port 5002.
    address.host = text.substr(0, colon);
    if (colon != std::string::npos) {
        const auto port = platform::parse_decimal(text.substr(colon + 1), 1, 65535);
        if (!port) return std::nullopt;
        address.port = *port;
    }
    // Catches an empty word as well as a port on its own, such as ":5001".
    if (address.host.empty()) return std::nullopt;
    return address;
}

namespace {

// "YYYY-MM-DDTHH:MM:SS[.fff](Z|+HH:MM|-HH:MM)", as --json prints times:
// the date number of that moment in local time.
std::optional<double> ParseIsoTime(const std::string& text) {
    std::tm fields{};
    int consumed = 0;
    // %n stores how many characters were read but is not counted in the result, so a full match is
    // 6. The remainder, fraction and zone, is parsed by hand from that position.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &fields.tm_year, &fields.tm_mon,
                    &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec,
                    &consumed) != 6) {
        return std::nullopt;
    }
    std::string_view rest(text);
    rest.remove_prefix(static_cast<size_t>(consumed));
    double fraction = 0.0;
    if (!rest.empty() && rest.front() == '.') {
        // Counts the dot too, so 1 means a dot without digits, which is refused. For ".250" it
        // ends at 4, and "0" put in front makes "0.250".
        size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        std::string number = "0";
        number.append(rest.substr(0, digits));
        const auto value = platform::parse_decimal<double>(number);
        if (digits == 1 || !value) return std::nullopt;
        fraction = *value;
        rest.remove_prefix(digits);
    }
    long offsetMinutes = 0;
    if (rest == "Z") {
        offsetMinutes = 0;
    } else {
        int hours = 0;
        int minutes = 0;
        char sign = 0;
        char tail = 0;
        // The tail character is there to fail: a clean "+02:00" fills three fields, while anything
        // after it fills the fourth and the text is refused.
        if (std::sscanf(std::string(rest).c_str(), "%c%2d:%2d%c", &sign, &hours, &minutes, &tail) !=
                3 ||
            (sign != '+' && sign != '-') || hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offsetMinutes = (sign == '-' ? -1 : 1) * (hours * 60L + minutes);
    }
    if (fields.tm_year < 1900 || fields.tm_mon < 1 || fields.tm_mon > 12 || fields.tm_mday < 1 ||
        fields.tm_mday > 31 || fields.tm_hour > 23 || fields.tm_min > 59 || fields.tm_sec > 59) {
        return std::nullopt;
    }
    // Kept because timegm normalises its argument in place: 31 February 2023 comes back as 3
    // March, and the comparison after the call notices it.
    const int year = fields.tm_year;
    const int month = fields.tm_mon;
    const int day = fields.tm_mday;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    // The text's clock is ahead of UTC by the offset, so the offset is taken off: 12:00:00+02:00
    // is 10:00:00 UTC.
    const std::time_t instant = ::timegm(&fields) - offsetMinutes * 60;
    if (fields.tm_year != year - 1900 || fields.tm_mon != month - 1 || fields.tm_mday != day) {
        return std::nullopt;  // 31 February and the like
    }
    std::tm local{};
    if (::localtime_r(&instant, &local) == nullptr) return std::nullopt;
    platform::CalendarTime time;
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    time.second = local.tm_sec;
    // The calendar fields hold whole seconds, so the fraction is added here as a part of a day; .5
    // adds 0.5/86400.
    return platform::calendar_to_ole(time) + fraction / 86400.0;
}

}  // namespace

// Tries a plain date number first, then the ISO form if there is a T, then the two local layouts.
// The ISO form has its own zone and is converted to local time; the other two are taken as local
// already.
std::optional<double> ParseTime(const std::string& text) {
    if (const auto number = platform::parse_decimal<double>(text)) return number;
    if (text.find('T') != std::string::npos) return ParseIsoTime(text);
    platform::CalendarTime time;
    char tail = 0;
    // As in the zone above, the last %c makes trailing text count as a seventh field, so only
    // exactly 6 is a match.
    int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &time.year, &time.month,
                             &time.day, &time.hour, &time.minute, &time.second, &tail);
    if (fields != 6) {
        // The failed first attempt may have left values in time, but a match here overwrites all
        // six fields.
        fields = std::sscanf(text.c_str(), "%2d.%2d.%4d %2d:%2d:%2d%c", &time.day, &time.month,
                             &time.year, &time.hour, &time.minute, &time.second, &tail);
    }
    if (fields != 6 || time.year < 100 || time.month < 1 || time.month > 12 || time.day < 1 ||
        time.day > 31 || time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 ||
        time.second < 0 || time.second > 59) {
        return std::nullopt;
    }
    // 31 February and the like do not survive the way back.
    const double date = platform::calendar_to_ole(time);
    const auto back = platform::ole_to_calendar(date);
    if (!back || back->year != time.year || back->month != time.month || back->day != time.day) {
        return std::nullopt;
    }
    return date;
}

// Gives a mask indexed by camera number: "1,3,5-8" sets 1, 3, 5, 6, 7 and 8. Repeated or
// overlapping items simply set the same entry again, and a reversed range such as 8-5 is refused.
std::optional<std::vector<bool>> ParseCameraList(const std::string& text) {
    std::vector<bool> mask(kCameras, false);
    size_t start = 0;
    // <= rather than <, so that the empty item after a trailing comma, or an empty text, is still
    // parsed and not skipped.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        const size_t dash = item.find('-');
        const auto low = platform::parse_decimal(item.substr(0, dash), 0, kCameras - 1);
        // A single number is a range whose ends are equal.
        const auto high = dash == std::string::npos
                              ? low
                              : platform::parse_decimal(item.substr(dash + 1), 0, kCameras - 1);
        if (!low || !high || *high < *low) return std::nullopt;
        for (int camera = *low; camera <= *high; ++camera) mask[static_cast<size_t>(camera)] = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return mask;
}

// An option given twice keeps its last value. Optional fields such as kind and last stay unset
// when their option is absent, which lets a command choose its own default, as RunJournal does
// with 10.
platform::StatusOr<Arguments> ParseArguments(const std::vector<std::string>& words) {
    const auto usage = [](std::string reason) {
        return platform::Status::failure(platform::StatusCode::invalid_argument, std::move(reason));
    };
    Arguments args;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!IsOption(word)) {
            args.positional.push_back(word);
            continue;
        }
        if (IsFlag(word)) {
            args.json = true;
            continue;
        }
        // main leaves "--json=1" in one piece because its name is a flag, so it arrives here whole
        // and gets a clearer message than "unknown option".
        if (IsFlag(word.substr(0, word.find('=')))) {
            return usage(word.substr(0, word.find('=')) + " takes no value");
        }
        // Every option that is not known gets the same words, whether a
        // value follows it or not.
        static const char* const kValued[] = {
            "-o",     "--output", "--port", "--timeout", "--protocol-version", "--rate", "--kind",
            "--from", "--to",     "--last", "--count",   "--cameras"};
        // The list and the chain of branches below must agree: a name missing here is refused as
        // unknown, and one without a branch would have its value read and dropped.
        if (std::find(std::begin(kValued), std::end(kValued), word) == std::end(kValued)) {
            return usage("unknown option '" + word + "'");
        }
        if (i + 1 >= words.size()) return usage("missing value after " + word);
        // Taken as it stands, even with a leading dash, so "-o -" works. Advancing i keeps the
        // value from being read as a word of its own.
        const std::string& value = words[++i];
        const auto bad = [&](const std::string& what) {
            return usage(word + " needs " + what + ", not '" + value + "'");
        };
        if (word == "-o" || word == "--output") {
            args.output = value;
        } else if (word == "--port") {
            const auto port = platform::parse_decimal(value, 1, 65535);
            if (!port) return bad("a port 1..65535");
            args.port = *port;
        } else if (word == "--timeout") {
            const auto seconds = platform::parse_decimal(value, 0.1, 3600.0);
            if (!seconds) return bad("a number of seconds 0.1..3600");
            args.timeoutSeconds = *seconds;
        } else if (word == "--protocol-version") {
            const auto version = platform::parse_decimal(value, 0, 65535);
            if (!version) return bad("a protocol version 0..65535");
            args.protocolVersion = *version;
        } else if (word == "--rate") {
            const auto rate = platform::parse_decimal(value, 0, 1 << 20);
            if (!rate) return bad("kilobytes per second (0 = unlimited)");
            args.rateKB = *rate;
        } else if (word == "--kind") {
            args.kind = platform::parse_decimal(value, 0, 3);
            if (!args.kind) return bad("an archive kind 0..3");
        } else if (word == "--from" || word == "--to") {
            const auto time = ParseTime(value);
            if (!time) return bad("a time \"YYYY-MM-DD HH:MM:SS\" or a date number");
            (word == "--from" ? args.from : args.to) = time;
        } else if (word == "--last") {
            args.last = platform::parse_decimal(value, 1, 1000000);
            if (!args.last) return bad("a number of entries 1..1000000");
        } else if (word == "--count") {
            args.count = platform::parse_decimal(value, 1, 100000000);
            if (!args.count) return bad("a number of polls");
        } else if (word == "--cameras") {
            // Parsed only to check it: the mask is dropped and the text is what Arguments carries.
            if (!ParseCameraList(value)) return bad("a camera list such as 1,3,5-8 (0..2047)");
            args.cameras = value;
        }
    }
    return args;
}

}  // namespace kivctl
