// The commands of kiv2zolt-config, each given the words after its name.
// Each returns the exit status (0 done, 1 failed, 2 usage error).
#pragma once

#include <string>
#include <vector>

#include "gateway/records/settings_file.h"
#include "platform/status.h"
#include "tools/kiv2zolt-config/config_tool.h"

namespace kiv2zolt::config_tool {

struct ToolContext {
    ToolIo& io;
    std::string home;           // ends without '/'
    std::string settings_path;  // home + "/settings.txt"
    kiv2zolt::records::SettingsFile settings;

    // Prints "kiv2zolt-config: TEXT" on standard error and returns `status`.
    int fail(const std::string& text, int status = 1) const;
    // Hands a file written as root to the owner of the home folder.
    void hand_over(const std::string& path) const;
    // A password: one line of standard input with --stdin, else asked twice
    // on the terminal, turned into the narrow code page; or why there is none
    // (for fail()).
    platform::StatusOr<std::string> read_password(bool from_stdin, const std::string& what) const;
};

int command_show(ToolContext& context, const std::vector<std::string>& words);
int command_zolt(ToolContext& context, const std::vector<std::string>& words);
int command_zolt_password(ToolContext& context, const std::vector<std::string>& words);
int command_channel(ToolContext& context, const std::vector<std::string>& words);
int command_kiv(ToolContext& context, const std::vector<std::string>& words);
int command_archive(ToolContext& context, const std::vector<std::string>& words);
int command_check(ToolContext& context, const std::vector<std::string>& words);
// Needs no home folder.
int command_sdk(ToolIo& io, const std::vector<std::string>& words);
int command_metrics(ToolContext& context, const std::vector<std::string>& words);
#ifdef KIV_WITH_MQTT
int command_mqtt(ToolContext& context, const std::vector<std::string>& words);
#endif

// A text from the command line (UTF-8) as a setting; false when it holds a
// control character, which could not be stored on one line.
bool to_setting_text(const std::string& utf8, std::string& text);

}  // namespace kiv2zolt::config_tool
