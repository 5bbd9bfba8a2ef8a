/*
 * Turns the command families' part of a scenario file into a CommandScenario that the handlers
 * later read. Open() stores the section's kind and argument and, for dio and action sections,
 * appends the record that the following keys fill; Key() then picks a branch by that stored kind.
 * Keys therefore belong to the latest Open(), and Finish() has to run after the last key. Errors
 * travel as return text, with an empty string for success. ParseCameraCommandKey() works without
 * this state and writes straight into one camera's data.
 */
#include "tools/kiv-server-sim/handlers/command_scenario.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "platform/ole_date.h"
#include "tools/kiv-server-sim/scenario_text.h"

namespace kivsim {
namespace {

// Splits "a, b, c" at commas (fields trimmed).
std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    // Empty fields are kept: "a,,b" gives three fields and an empty text gives one, so callers can
    // insist on an exact count. The views point into the caller's text and must not outlive it.
    for (;;) {
        const auto comma = text.find(',');
        fields.push_back(Trim(text.substr(0, comma)));
        if (comma == std::string_view::npos) return fields;
        text = text.substr(comma + 1);
    }
}

// Splits at blanks.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    text = Trim(text);
    // Relies on Trim() to remove the blanks in front of the rest. If one stayed there,
    // find_first_of would return 0 and the loop would push empty words without end. An empty text
    // gives no words.
    while (!text.empty()) {
        const auto blank = text.find_first_of(" \t");
        words.push_back(text.substr(0, blank));
        if (blank == std::string_view::npos) break;
        text = Trim(text.substr(blank));
    }
    return words;
}

std::string NumberError(std::string_view key) {
    return std::string("'").append(key).append("' must be a number");
}

// The frame is built in a local and appended only after every check, so a refused line leaves the
// archive as it was. The field count is tested first because the later tests index up to
// fields[3].
std::string ParseFrame(std::string_view value, ArchiveConfig& archive) {
    const auto fields = Fields(value);
    ArchiveFrame frame;
    if (fields.size() != 4 || !ParseSimTime(fields[0], &frame.time) ||
        !ParseNumber(fields[1], &frame.camera) || !ParseNumber(fields[2], &frame.size1) ||
        !ParseNumber(fields[3], &frame.size2) || frame.size1 < 0 || frame.size2 < 0) {
        return "frame = TIME, CAMERA, SIZE1, SIZE2 expected";
    }
    archive.frames.push_back(frame);
    return "";
}

// series = START, COUNT, SECONDS, CAMERA, SIZE1, SIZE2: COUNT frames SECONDS
// apart from START.
std::string ParseSeries(std::string_view value, ArchiveConfig& archive) {
    const auto fields = Fields(value);
    double start = 0.0;
    double seconds = 0.0;
    int count = 0;
    ArchiveFrame frame;
    // Bounds the memory that a single series line can claim.
    constexpr int kMaxSeries = 1000000;
    // COUNT may be 0, which adds no frames, but SECONDS must be above 0.
    if (fields.size() != 6 || !ParseSimTime(fields[0], &start) || !ParseNumber(fields[1], &count) ||
        !ParseNumber(fields[2], &seconds) || !ParseNumber(fields[3], &frame.camera) ||
        !ParseNumber(fields[4], &frame.size1) || !ParseNumber(fields[5], &frame.size2) ||
        count < 0 || count > kMaxSeries || seconds <= 0.0 || frame.size1 < 0 || frame.size2 < 0) {
        return "series = START, COUNT, SECONDS, CAMERA, SIZE1, SIZE2 expected";
    }
    for (int i = 0; i < count; ++i) {
        // Times are in days, hence the division by the 86400 seconds of a day: START 45000, COUNT
        // 3, SECONDS 21600 gives 45000, 45000.25 and 45000.5. Each time is computed from START, so
        // rounding errors do not add up over a long series.
        frame.time = start + i * seconds / 86400.0;
        archive.frames.push_back(frame);
    }
    return "";
}

std::string ParseEntry(std::string_view value, JournalConfig& journal) {
    // Only the first comma separates, so the text may hold more of them: "45000.5, Door, open"
    // becomes the text "Door, open".
    const auto comma = value.find(',');
    JournalEntry entry;
    if (comma == std::string_view::npos ||
        !ParseSimTime(Trim(value.substr(0, comma)), &entry.time)) {
        return "entry = TIME, TEXT expected";
    }
    entry.text = std::string(Trim(value.substr(comma + 1)));
    // Entries stay in the order of their lines, as Finish() sorts only archive frames. The
    // position here plus the journal's start item is the number clients see.
    journal.entries.push_back(std::move(entry));
    return "";
}

// A new section kind needs a name here as well as a branch in Key(); without the name Handles()
// denies it.
const std::set<std::string_view, std::less<>>& SectionKinds() {
    static const std::set<std::string_view, std::less<>> kinds = {
        "live",    "archive", "journal",  "config", "mask",
        "program", "answers", "schedule", "dio",    "action"};
    return kinds;
}

}  // namespace

bool ParseSimTime(std::string_view text, double* time) {
    text = Trim(text);
    // A date number is tried first. This needs ParseNumber() to refuse text with a tail, or the
    // year of "2024-05-01 12:00:00" would pass as a date number.
    if (ParseNumber(text, time)) return true;
    platform::CalendarTime calendar;
    // Catches a character after the seconds. A complete time converts six fields, "2024-05-01
    // 12:00:00x" converts seven and a time without seconds five, so the test for exactly six
    // refuses both.
    char tail = 0;
    // sscanf needs a terminating NUL, which a string_view does not promise.
    const std::string copy(text);
    const int fields =
        std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &calendar.year, &calendar.month,
                    &calendar.day, &calendar.hour, &calendar.minute, &calendar.second, &tail);
    if (fields != 6 || calendar.month < 1 || calendar.month > 12 || calendar.day < 1 ||
        calendar.day > 31 || calendar.hour > 23 || calendar.minute > 59 || calendar.second > 59) {
        return false;
    }
    *time = platform::calendar_to_ole(calendar);
    return true;
}

bool CommandSectionParser::Handles(std::string_view kind) {
    return SectionKinds().contains(kind);
}

// Kind and argument are stored before the argument is checked, so a section answered with an error
// text must not be given keys: archive_, dio_ or action_ may not fit it.
std::string CommandSectionParser::Open(std::string_view kind, std::string_view argument) {
    kind_ = std::string(kind);
    argument_ = std::string(argument);
    const bool named = kind == "config" || kind == "mask" || kind == "program";
    // The name stays in argument_, where Key() uses it as the map key for the section's data.
    if (named) return argument.empty() ? "[" + kind_ + " NAME] needs a name" : "";
    if (kind == "archive") {
        // Key() indexes the array of four archives with this number and does not check it again.
        if (!ParseNumber(argument, &archive_) || archive_ < 0 || archive_ > 3) {
            return "[archive K] needs a kind 0..3";
        }
        return "";
    }
    if (kind == "dio") {
        const auto words = Words(argument);
        DioParam param;
        if (words.size() != 2 || !ParseNumber(words[0], &param.a) ||
            !ParseNumber(words[1], &param.b)) {
            return "[dio A B] needs two numbers";
        }
        target_.dio.push_back(param);
        // The pointer stays valid while the section is open, because the vector grows only in
        // Open(), which then points dio_ at the new record. Repeated [dio A B] sections add
        // further records, and the read handler answers with the first match.
        dio_ = &target_.dio.back();
        return "";
    }
    if (kind == "action") {
        ActionConfig action;
        if (!ParseNumber(argument, &action.number)) return "[action N] needs a number";
        target_.actions.push_back(action);
        // Set anew after each push_back for the same reason as dio_. Actions are sent to clients
        // in the order of their sections.
        action_ = &target_.actions.back();
        return "";
    }
    // What remains are the kinds without an argument. An unknown kind also gets through here, so
    // Handles() has to be asked first.
    return argument.empty() ? "" : "[" + kind_ + "] takes no argument";
}

std::string CommandSectionParser::Key(std::string_view key, std::string_view value) {
    // Prepared up front because each section's branch ends with it.
    const std::string unknown = "unknown key '" + std::string(key) + "' in [" + kind_ + "]";
    const auto number = [&](int32_t* target) {
        return ParseNumber(value, target) ? "" : NumberError(key);
    };
    const auto onOff = [&](bool* target) {
        return ParseSwitch(value, target)
                   ? ""
                   : std::string("'").append(key).append("' must be yes or no");
    };
    if (kind_ == "live") {
        if (key == "word28") return number(&target_.liveWord28);
        if (key == "word52") return number(&target_.liveWord52);
        if (key == "setup_word52") return number(&target_.setupWord52);
        return unknown;
    }
    if (kind_ == "archive") {
        // The index is within 0..3 once Open() has accepted the section.
        ArchiveConfig& archive = target_.archives[static_cast<size_t>(archive_)];
        if (key == "open") return onOff(&archive.open);
        if (key == "frame") return ParseFrame(value, archive);
        if (key == "series") return ParseSeries(value, archive);
        return unknown;
    }
    if (kind_ == "journal") {
        JournalConfig& journal = target_.journal;
        if (key == "start_item") return number(&journal.startItem);
        if (key == "entry") return ParseEntry(value, journal);
        if (key == "event") {
            // Even an empty value sets the optional, and the event reply then carries an empty
            // text instead of the last entry's.
            journal.eventText = std::string(value);
            return "";
        }
        if (key == "marker") return onOff(&journal.marker);
        return unknown;
    }
    if (kind_ == "config" || kind_ == "mask" || kind_ == "program") {
        // The three maps share one type, so the choice yields a reference to the scenario's own
        // map and the write below is not lost in a copy.
        auto& items = kind_ == "config" ? target_.configs
                      : kind_ == "mask" ? target_.masks
                                        : target_.programs;
        if (key == "data") {
            // A second data line for the same name replaces the first. A section without a data
            // line creates no item at all.
            items[argument_] = std::string(value);
            return "";
        }
        return unknown;
    }
    if (kind_ == "schedule") {
        static constexpr std::string_view kBlocks[3] = {"block1", "block2", "block3"};
        static constexpr std::string_view kTexts[3] = {"text1", "text2", "text3"};
        // The same index serves both name tables and both arrays: "text2" matches at i = 1 and
        // fills texts[1].
        for (size_t i = 0; i < 3; ++i) {
            if (key == kBlocks[i]) target_.schedule.blocks[i] = std::string(value);
            if (key == kTexts[i]) target_.schedule.texts[i] = std::string(value);
            if (key == kBlocks[i] || key == kTexts[i]) return "";
        }
        return unknown;
    }
    if (kind_ == "dio") {
        // dio_ is not null here, since Open() accepts a dio section only after setting it.
        if (key == "value") return number(&dio_->value);
        if (key == "text") {
            dio_->text = std::string(value);
            return "";
        }
        return unknown;
    }
    if (kind_ == "action") {
        if (key == "name") {
            action_->name = std::string(value);
            return "";
        }
        return unknown;
    }
    if (kind_ == "answers") {
        if (key == "run_config") {
            target_.runConfig = std::string(value);
            return "";
        }
        if (key == "camset") return onOff(&target_.camSetAccept);
        if (key == "dgio") return onOff(&target_.dgio);
        if (key == "tele_result") return number(&target_.teleResult);
        if (key == "switch_result") return number(&target_.switchResult);
        if (key == "point_result") return number(&target_.pointResult);
        if (key == "external_event_result") return number(&target_.externalEventResult);
        if (key == "cams_status") {
            // Both sizes must be given and neither may be negative; 0 is allowed.
            const auto words = Words(value);
            if (words.size() != 2 || !ParseNumber(words[0], &target_.camsStatusSize) ||
                !ParseNumber(words[1], &target_.camsExtraSize) || target_.camsStatusSize < 0 ||
                target_.camsExtraSize < 0) {
                return "cams_status = STATUS_SIZE EXTRA_SIZE expected";
            }
            return "";
        }
        return unknown;
    }
    return unknown;
}

void CommandSectionParser::Finish() {
    for (ArchiveConfig& archive : target_.archives) {
        // A stable sort keeps frames with equal times, such as those of two cameras, in the order
        // they were added.
        std::stable_sort(
            archive.frames.begin(), archive.frames.end(),
            [](const ArchiveFrame& a, const ArchiveFrame& b) { return a.time < b.time; });
    }
}

std::optional<std::string> ParseCameraCommandKey(CameraCommandData& camera, std::string_view key,
                                                 std::string_view value) {
    const auto words = Words(value);
    if (key == "picture") {
        // picture = PART:SIZE ..., PART one of 16, 20, 36, 40, 44, 64
        camera.pictureParts.clear();
        // The parts were cleared above, so a later picture line replaces an earlier one and an
        // empty value leaves no parts. "36:1000 40:500" stores size 1000 for part 36 and 500 for
        // part 40. The order of the words does not matter, and for a repeated part the last size
        // counts.
        for (const std::string_view word : words) {
            const auto colon = word.find(':');
            int part = 0;
            int32_t size = 0;
            if (colon == std::string_view::npos || !ParseNumber(word.substr(0, colon), &part) ||
                !ParseNumber(word.substr(colon + 1), &size) ||
                std::find(kLivePartOrder.begin(), kLivePartOrder.end(), part) ==
                    kLivePartOrder.end()) {
                return "picture = PART:SIZE ... expected (parts 16 20 36 40 44 64)";
            }
            camera.pictureParts[part] = size;
        }
        return "";
    }
    if (key == "setup") {
        if (words.size() != 2 || !ParseNumber(words[0], &camera.setupFirst) ||
            !ParseNumber(words[1], &camera.setupSecond)) {
            return "setup = FIRST_SIZE SECOND_SIZE expected";
        }
        return "";
    }
    if (key == "setup_block") {
        return ParseNumber(value, &camera.setupBlock) ? "" : NumberError(key);
    }
    if (key == "setup_arrays") {
        return ParseNumber(value, &camera.setupArrays) ? "" : NumberError(key);
    }
    if (key == "setup_info") {
        if (words.size() != 3 || !ParseNumber(words[0], &camera.setupInfo[0]) ||
            !ParseNumber(words[1], &camera.setupInfo[1]) ||
            !ParseNumber(words[2], &camera.setupInfo[2])) {
            return "setup_info = A B C expected";
        }
        return "";
    }
    if (key == "cruise") {
        camera.cruise = std::string(value);
        return "";
    }
    if (key == "params") {
        camera.params = std::string(value);
        return "";
    }
    if (key == "detector") {
        bool on = false;
        if (!ParseSwitch(value, &on)) return std::string("'detector' must be on or off");
        // "off" stores 0, which still counts as set; only leaving the key out keeps the optional
        // empty.
        camera.detector = on ? 1 : 0;
        return "";
    }
    if (key == "alarm") {
        // Parsed into a local first, so a bad number leaves the alarm unset rather than set to 0.
        int32_t alarm = 0;
        if (!ParseNumber(value, &alarm)) return NumberError(key);
        camera.alarm = alarm;
        return "";
    }
    // Tells the caller that the key is still free to be matched elsewhere, unlike an error text,
    // which means a known key with a bad value.
    return std::nullopt;
}

}  // namespace kivsim
