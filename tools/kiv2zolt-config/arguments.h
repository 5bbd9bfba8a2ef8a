// The command line of one kiv2zolt-config command: positional words and
// "--name VALUE" (or "--name=VALUE") options, each allowed once.
// Not thread-safe; one parse per object.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/status.h"

namespace kiv2zolt::config_tool {

class Arguments {
  public:
    // `with_value` lists the options that take a value, `flags` those that
    // do not. Fails (StatusCode::invalid_argument) on an unknown or repeated
    // option or a missing value.
    platform::Status parse(const std::vector<std::string>& words,
                           const std::set<std::string>& with_value,
                           const std::set<std::string>& flags);

    const std::vector<std::string>& positional() const { return positional_; }
    std::optional<std::string> value(const std::string& name) const;
    bool flag(const std::string& name) const { return flags_.count(name) != 0; }
    bool help() const { return flag("--help"); }

  private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
};

// "on" or "off"; nothing otherwise.
std::optional<bool> parse_switch(const std::string& text);

}  // namespace kiv2zolt::config_tool
