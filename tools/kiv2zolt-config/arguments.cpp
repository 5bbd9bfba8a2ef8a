/*
 * Sorts command words into positional words, flags and options with values, using the two name
 * sets that the command passes in. parse fills the members and stops at the first error; value
 * then looks up what it stored. parse_switch stands apart and turns an on/off word into a bool.
 */
#include "tools/kiv2zolt-config/arguments.h"

namespace kiv2zolt::config_tool {

namespace {

platform::Status bad_command_line(std::string reason) {
    return platform::Status::failure(platform::StatusCode::invalid_argument, std::move(reason));
}

}  // namespace

platform::Status Arguments::parse(const std::vector<std::string>& words,
                                  const std::set<std::string>& with_value,
                                  const std::set<std::string>& flags) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A word such as "-x" or "-" is positional.
        if (word.size() < 2 || word.compare(0, 2, "--") != 0) {
            positional_.push_back(word);
            continue;
        }
        std::string name = word;
        std::optional<std::string> inline_value;
        // Split at the first '=', so "--sdk=/a=b" gives the value "/a=b". "--sdk=" gives an empty
        // value, which still counts as given.
        if (const auto equals = word.find('='); equals != std::string::npos) {
            name = word.substr(0, equals);
            inline_value = word.substr(equals + 1);
        }
        // --help is accepted without being listed in flags.
        if (name == "--help" || flags.count(name) != 0) {
            if (inline_value) {
                return bad_command_line("option " + name + " takes no value");
            }
            flags_.insert(name);
            continue;
        }
        if (with_value.count(name) == 0) {
            return bad_command_line("unknown option " + name);
        }
        if (values_.count(name) != 0) {
            return bad_command_line("option " + name + " given twice");
        }
        if (!inline_value) {
            if (i + 1 >= words.size()) {
                return bad_command_line("option " + name + " needs a value");
            }
            // The following word is taken even if it begins with "--".
            inline_value = words[++i];
        }
        values_[name] = *inline_value;
    }
    return platform::Status::success();
}

std::optional<std::string> Arguments::value(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::optional<bool> parse_switch(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

}  // namespace kiv2zolt::config_tool
