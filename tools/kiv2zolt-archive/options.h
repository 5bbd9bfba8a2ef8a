// The command line of kiv2zolt-archive: what to do, or why it cannot be done.
#pragma once

#include <string>
#include <vector>

#include "gateway/records/plate_search.h"
#include "platform/status.h"

namespace kiv2zolt::archive_tool {

struct Options {
    enum class Action { search, help, version };
    Action action = Action::search;
    std::string home;
    kiv2zolt::records::PlateQuery query;
    bool csv = false;
};

// Fails (StatusCode::invalid_argument) with the usage error to print.
platform::StatusOr<Options> parse_options(const std::vector<std::string>& args);

extern const char kUsage[];

}  // namespace kiv2zolt::archive_tool
