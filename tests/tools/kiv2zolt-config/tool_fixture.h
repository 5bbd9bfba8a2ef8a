// Runs kiv2zolt-config in-process on a fresh home folder with its own key
// folder, capturing its output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/records/password_protection.h"
#include "platform/diagnostics.h"
#include "tools/kiv2zolt-config/config_tool.h"

// What one run of the tool left behind. The status starts at -1, which no test expects, so a
// result that was never filled in cannot pass for success.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

class ConfigToolTest : public ::testing::Test {
  protected:
    // Makes a new folder for each test, with the home in it. The key folder is only named, not
    // created, so making it is left to the tool.
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kiv-config-XXXXXX";
        // mkdtemp replaces the X characters in place, so root_ may be taken from pattern only
        // after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        home_ = root_ + "/home";
        keys_ = root_ + "/keys/kiv2zolt";
        std::filesystem::create_directories(home_);
    }
    void TearDown() override {
        // The key folder is a setting of the whole process, and a test may have set it directly.
        kiv2zolt::records::set_secret_key_folder("");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Runs the tool with --home and --key-dir set; `input` is its standard
    // input, `terminal` the answers to password prompts (none: no terminal).
    ToolRun run(std::initializer_list<std::string> arguments, const std::string& input = "",
                std::vector<std::string> terminal = {}) {
        std::vector<std::string> all = {"--home", home_, "--key-dir", keys_};
        all.insert(all.end(), arguments);
        return run_plain(all, input, std::move(terminal));
    }
    // Runs the tool once in this process, with string streams for its input and output.
    ToolRun run_plain(const std::vector<std::string>& arguments, const std::string& input = "",
                      std::vector<std::string> terminal = {}) {
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        std::size_t asked = 0;
        kiv2zolt::config_tool::ToolIo io{in, out, err,
                                         [&](const std::string&) -> std::optional<std::string> {
                                             // Each prompt takes the next answer; once they run
                                             // out the prompt gets nothing. With no answers the
                                             // very first prompt fails, as it would without a
                                             // terminal.
                                             if (asked >= terminal.size()) return std::nullopt;
                                             return terminal[asked++];
                                         }};
        ToolRun result;
        platform::diagnostics().clear_all();  // each run reports as a new process would
        result.status = kiv2zolt::config_tool::run_config_tool(arguments, io);
        result.out = out.str();
        result.err = err.str();
        // Keeps the folder chosen by this run from reaching the next one or the test itself.
        kiv2zolt::records::set_secret_key_folder("");
        return result;
    }

    std::string settings_path() const { return home_ + "/settings.txt"; }
    // Returns the exact bytes, CR LF included. A file that cannot be opened gives an empty text.
    std::string settings_text() const {
        std::ifstream in(settings_path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string root_;
    std::string home_;
    std::string keys_;
};
