// The command line of kiv2zolt-archive: what to do, or why it cannot be done.
#pragma once

#include <string>
#include <vector>

#include "gateway/records/plate_search.h"

namespace archive_tool {

struct Options {
    enum class Action { search, help, version, usage_error };
    Action action = Action::usage_error;
    std::string error;  // for usage_error
    std::string home;
    records::PlateQuery query;
    bool csv = false;
};

Options parse_options(const std::vector<std::string>& args);

extern const char kUsage[];

}  // namespace archive_tool
