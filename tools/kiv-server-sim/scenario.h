// What a simulated video server offers: its server data (camera range and the
// fields of the reply to command 1) and its cameras. Read from a scenario
// file of [section] blocks with "key = value" lines; see README.md.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "tools/kiv-server-sim/handlers/command_scenario.h"

namespace kivsim {

// The reply to command 1.
struct ServerDataConfig {
    int32_t firstCamera = 1;
    int32_t lastCamera = 16;
    int32_t cameraCount = 16;
    int32_t word28 = 0;         // returned by the client's data request
    bool offerVersion = false;  // word 40 = 1276192: the server offers a protocol version
    int32_t dataSize = 152;     // server-data bytes announced in word 24 and sent
    int32_t extraSize = 0;      // extra bytes announced in word 32 and sent
    std::array<unsigned char, 140> rest{};  // bytes 12..151 of the server data
};

struct CameraConfig {
    int32_t number = 0;
    std::string name;
    CameraCommandData commands;  // pictures, cruise, alarms, ...
};

struct Scenario {
    ServerDataConfig server;
    std::vector<CameraConfig> cameras;
    CommandScenario commands;  // what the command families answer
};

// Parses a scenario text. A failure's reason names the line ("line 4: unknown
// key 'x' in [server]").
platform::StatusOr<Scenario> ParseScenario(std::string_view text);

// Reads and parses a scenario file.
platform::StatusOr<Scenario> LoadScenarioFile(const std::string& path);

}  // namespace kivsim
