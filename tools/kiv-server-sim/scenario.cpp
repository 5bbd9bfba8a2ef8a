/*
 * Turns scenario text into a Scenario, one line at a time. A section header goes through
 * OpenSection, which checks it and prepares its target; the key lines after it go to the handler
 * that KeyHandlers lists for that section kind. One Parser carries the state between lines, and
 * the first error text ends the parse with its line number added. After the last line the command
 * sections are finished and the camera range and count are derived, because both depend on the
 * whole text.
 */
#include "tools/kiv-server-sim/scenario.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "tools/kiv-server-sim/scenario_text.h"

namespace kivsim {
namespace {

// State of one parse: the section being read and what it has set.
struct Parser {
    // Must stay declared before commands, which is constructed from a part of it.
    Scenario scenario;
    std::string section;
    // Points into scenario.cameras at the camera whose section was opened last. Adding a camera
    // can move the vector's elements, so OpenSection sets it anew after each push_back.
    CameraConfig* camera = nullptr;
    // Set when [server] gives either end of the range. DeriveCameraRange then leaves both ends
    // alone, so first_camera = 5 on its own keeps last_camera at its default of 16.
    bool rangeGiven = false;
    bool countGiven = false;
    CommandSectionParser commands{scenario.commands};  // the command families' sections
};

// Handles one "key = value" line of a section kind; returns an error text or
// an empty string.
using KeyHandler =
    std::function<std::string(Parser&, std::string_view key, std::string_view value)>;

std::string ServerKey(Parser& parser, std::string_view key, std::string_view value) {
    ServerDataConfig& server = parser.scenario.server;
    // Maps each key to the field it sets, so that a plain integer key needs nothing more than a
    // new entry.
    const std::map<std::string_view, int32_t*> integers = {
        {"first_camera", &server.firstCamera}, {"last_camera", &server.lastCamera},
        {"camera_count", &server.cameraCount}, {"word28", &server.word28},
        {"data_size", &server.dataSize},       {"extra_size", &server.extraSize},
    };
    if (key == "offer_version") {
        return ParseSwitch(value, &server.offerVersion) ? "" : "offer_version must be yes or no";
    }
    const auto found = integers.find(key);
    if (found == integers.end())
        return std::string("unknown key '").append(key).append("' in [server]");
    if (!ParseNumber(value, found->second))
        return std::string("'").append(key).append("' must be a number");
    if (key == "first_camera" || key == "last_camera") parser.rangeGiven = true;
    if (key == "camera_count") parser.countGiven = true;
    // The value is already stored at this point, but the error ends the parse and the scenario is
    // dropped with it. Both sizes are byte counts.
    if ((key == "data_size" || key == "extra_size") && *found->second < 0) {
        return std::string("'").append(key).append("' must not be negative");
    }
    return "";
}

std::string CameraKey(Parser& parser, std::string_view key, std::string_view value) {
    if (key == "name") {
        parser.camera->name = std::string(value);
        return "";
    }
    // An empty result means that the key is not one of the command families' camera keys.
    // Otherwise it holds the outcome: an error text, or an empty string for success.
    if (auto taken = ParseCameraCommandKey(parser.camera->commands, key, value)) return *taken;
    return "unknown key '" + std::string(key) + "' in [" + parser.section + "]";
}

// Keys of the command families' sections ([live], [archive K], ...).
std::string CommandKey(Parser& parser, std::string_view key, std::string_view value) {
    return parser.commands.Key(key, value);
}

// Section kinds by their first word; "[camera 3]" is kind "camera" with
// argument "3". New kinds go here.
std::string OpenSection(Parser& parser, std::string_view kind, std::string_view argument) {
    // A second [server] section is accepted and adds to the first; a repeated key takes the later
    // value.
    if (kind == "server") {
        return argument.empty() ? "" : "[server] takes no number";
    }
    if (kind == "camera") {
        int32_t number = 0;
        // Camera number 0 is accepted; negative numbers are not.
        if (!ParseNumber(argument, &number) || number < 0)
            return "[camera N] needs a camera number";
        auto& cameras = parser.scenario.cameras;
        if (std::any_of(cameras.begin(), cameras.end(),
                        [&](const CameraConfig& c) { return c.number == number; })) {
            return "camera " + std::to_string(number) + " appears twice";
        }
        cameras.push_back(CameraConfig{number, {}, {}});
        parser.camera = &cameras.back();
        return "";
    }
    if (CommandSectionParser::Handles(kind)) return parser.commands.Open(kind, argument);
    return "unknown section [" + std::string(kind) + "]";
}

// Key handlers by section kind. Each kind that OpenSection accepts needs an entry here, since
// ParseScenario uses the result of the lookup without checking it. The table is built once, on
// first use.
const std::map<std::string, KeyHandler, std::less<>>& KeyHandlers() {
    static const std::map<std::string, KeyHandler, std::less<>> handlers = {
        {"server", ServerKey},   {"camera", CameraKey},   {"live", CommandKey},
        {"archive", CommandKey}, {"journal", CommandKey}, {"config", CommandKey},
        {"mask", CommandKey},    {"program", CommandKey}, {"schedule", CommandKey},
        {"dio", CommandKey},     {"action", CommandKey},  {"answers", CommandKey},
    };
    return handlers;
}

// Camera range and count follow the [camera N] sections unless [server]
// gives them.
void DeriveCameraRange(Parser& parser) {
    auto& scenario = parser.scenario;
    // With no cameras there is nothing to derive, and the defaults or the values from [server]
    // stand.
    if (scenario.cameras.empty()) return;
    const auto [low, high] = std::minmax_element(
        scenario.cameras.begin(), scenario.cameras.end(),
        [](const CameraConfig& a, const CameraConfig& b) { return a.number < b.number; });
    // Sections for cameras 7, 2 and 4, in that order, give the range 2 to 7 and a count of 3. Gaps
    // in the numbering widen the range but not the count.
    if (!parser.rangeGiven) {
        scenario.server.firstCamera = low->number;
        scenario.server.lastCamera = high->number;
    }
    if (!parser.countGiven) {
        scenario.server.cameraCount = static_cast<int32_t>(scenario.cameras.size());
    }
}

}  // namespace

platform::StatusOr<Scenario> ParseScenario(std::string_view text) {
    Parser parser;
    std::string kind;
    int lineNumber = 0;
    auto fail = [&](const std::string& message) {
        return platform::Status::failure(platform::StatusCode::invalid_argument,
                                         "line " + std::to_string(lineNumber) + ": " + message);
    };
    while (!text.empty()) {
        // Counted before blank lines and comments are skipped, so the number in an error matches
        // the one an editor shows.
        ++lineNumber;
        const auto end = text.find('\n');
        // For a last line without a newline, end is npos and substr takes all that is left. Trim
        // also removes the CR of files with Windows line ends.
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Comments are recognised only at the start of a line; a '#' after a value belongs to the
        // value.
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            // A line holding just "[" fails here as well, so the substr below always has both
            // brackets to remove.
            if (line.back() != ']') return fail("section header without ']'");
            const std::string_view inner = Trim(line.substr(1, line.size() - 2));
            const auto space = inner.find_first_of(" \t");
            // For "[camera 3]" the head is "camera" and the argument "3". Without a blank, space
            // is npos and the whole inner text is the head.
            const std::string_view head = inner.substr(0, space);
            const std::string_view argument =
                space == std::string_view::npos ? std::string_view{} : Trim(inner.substr(space));
            if (std::string message = OpenSection(parser, head, argument); !message.empty()) {
                return fail(message);
            }
            // Set after OpenSection has accepted the header, so key lines are never handed to an
            // unknown kind.
            kind = std::string(head);
            parser.section = std::string(inner);
            continue;
        }
        // The split is at the first '=', so a value may contain further ones.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return fail("expected 'key = value'");
        if (kind.empty()) return fail("'key = value' before the first [section]");
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        const auto handler = KeyHandlers().find(kind);
        if (std::string message = handler->second(parser, key, value); !message.empty()) {
            return fail(message);
        }
    }
    parser.commands.Finish();
    DeriveCameraRange(parser);
    return std::move(parser.scenario);
}

platform::StatusOr<Scenario> LoadScenarioFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return platform::Status::failure(platform::StatusCode::not_found, "cannot open " + path);
    std::ostringstream text;
    text << file.rdbuf();
    platform::StatusOr<Scenario> scenario = ParseScenario(text.str());
    if (!scenario.ok()) {
        return platform::Status::failure(scenario.status().code(),
                                         path + ": " + scenario.status().reason());
    }
    return scenario;
}

}  // namespace kivsim
