// What a simulated video server offers to the command families beyond its
// server data: live and set-up pictures, archives, its journal, its
// configuration, the answers of the control commands and its status. Filled
// from the scenario file's sections (see README.md) or directly by tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivsim {

// Part offsets of a live-picture record, in the order the parts are sent.
inline constexpr std::array<int, 6> kLivePartOrder = {36, 40, 20, 16, 44, 64};

// Per camera (inside a [camera N] section).
struct CameraCommandData {
    std::map<int, int32_t> pictureParts;  // live picture: part offset -> size
    // Set-up pictures (command 244): the two pictures, the block and the size
    // of each of the three arrays; info goes to words 40, 44 and 48.
    int32_t setupFirst = 0;
    int32_t setupSecond = 0;
    int32_t setupBlock = 0;
    int32_t setupArrays = 0;
    std::array<int32_t, 3> setupInfo{};
    std::string cruise;  // the cruise route's bytes
    std::string params;  // current parameters in set-up mode
    // The watchdog reports an alarm record for the camera when either is set.
    std::optional<int> detector;   // byte 0 of the record
    std::optional<int32_t> alarm;  // bytes 4..7 of the record
};

struct ArchiveFrame {
    double time = 0.0;
    int32_t camera = 0;
    int32_t size1 = 0;  // part announced in word 40
    int32_t size2 = 0;  // part announced in word 44
};

struct ArchiveConfig {
    bool open = true;                  // the open command is accepted
    std::vector<ArchiveFrame> frames;  // kept sorted by time
};

struct JournalEntry {
    double time = 0.0;
    std::string text;
};

struct JournalConfig {
    int32_t startItem = 1;  // number of the first entry
    std::vector<JournalEntry> entries;
    std::optional<std::string> eventText;  // latest event text; default the last entry's
    bool marker = true;                    // the watchdog reports the newest entry
};

struct ScheduleConfig {
    std::array<std::string, 3> blocks;
    std::array<std::string, 3> texts;
};

struct DioParam {
    int32_t a = 0;
    int32_t b = 0;
    int32_t value = 0;
    std::string text;
};

struct ActionConfig {
    int32_t number = 0;
    std::string name;
};

struct CommandScenario {
    // Reply words of live (243) and set-up (244) replies.
    int32_t liveWord28 = 0;
    int32_t liveWord52 = 0;
    int32_t setupWord52 = 0;

    std::array<ArchiveConfig, 4> archives;  // archive kinds 0..3
    JournalConfig journal;

    std::string runConfig;
    std::map<std::string, std::string> configs;
    std::map<std::string, std::string> masks;
    std::map<std::string, std::string> programs;
    ScheduleConfig schedule;
    std::vector<DioParam> dio;
    bool camSetAccept = true;

    int32_t teleResult = 0;           // word 28 of camera-control replies
    int32_t switchResult = 0;         // word 28 of external-console replies
    int32_t pointResult = 0;          // word 24 of point-of-interest replies
    int32_t externalEventResult = 1;  // word 24 of external-event replies
    std::vector<ActionConfig> actions;

    int32_t camsStatusSize = 0;  // camera status block (word 24)
    int32_t camsExtraSize = 0;   // its extra block (word 36)
    bool dgio = true;            // digital input/output status is sent
};

// Parses the command families' sections of a scenario file. Open() starts a
// section ("" when accepted, an error text otherwise); Key() takes one of
// its "key = value" lines. Handles(kind) tells which section kinds are ours.
class CommandSectionParser {
  public:
    explicit CommandSectionParser(CommandScenario& target) : target_(target) {}

    static bool Handles(std::string_view kind);
    std::string Open(std::string_view kind, std::string_view argument);
    std::string Key(std::string_view key, std::string_view value);
    // Sorts what needs an order (archive frames by time).
    void Finish();

  private:
    CommandScenario& target_;
    std::string kind_;
    std::string argument_;
    int archive_ = 0;
    DioParam* dio_ = nullptr;
    ActionConfig* action_ = nullptr;
};

// A key of a [camera N] section for the command families: nullopt when the
// key is none of theirs, "" when taken, an error text for a bad value.
std::optional<std::string> ParseCameraCommandKey(CameraCommandData& camera, std::string_view key,
                                                 std::string_view value);

// A time as "YYYY-MM-DD HH:MM:SS" (local time) or as a date number (days
// since 1899-12-30); false when it is neither.
bool ParseSimTime(std::string_view text, double* time);

}  // namespace kivsim
