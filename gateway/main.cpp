// Kiv2Zolt: passes recognised licence plates from the video system to the
// access-control server. With a display it shows the operator window; with
// --headless (or without a display) it runs on the console; --demo runs it
// against simulators on this machine.
//
// The same source makes two programs. Kiv2Zolt has no window and links no
// GUI library, so that a service installs without one; when a window is
// wanted it replaces itself (same process, same arguments) with
// kiv2zolt-window from its own folder, which is built with the window.
// kiv2zolt-window runs on the console when the display cannot be opened.
//
// Every early exit is said through the diagnostics writer (at error priority
// in the journal); the exit statuses are those of gateway_usage().
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "gateway/console/console_mode.h"
#include "gateway/demo/demo_mode.h"
#include "gateway/program/gateway_options.h"
#include "gateway/program/plate_outputs.h"
#include "platform/codepage.h"
#include "platform/diagnostics.h"
#include "platform/program_paths.h"
#include "platform/version.h"
#ifdef KIV_WITH_UI
#include "gateway/ui/window_mode.h"
#endif

namespace {

using kiv2zolt::program::exit_failure;
using kiv2zolt::program::exit_usage;

int exit_early(const std::string& text, int status) {
    platform::diagnostics().say_error(text);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = kiv2zolt::program::parse_gateway_options(argc, argv);
    const std::string program = argc > 0 ? argv[0] : "Kiv2Zolt";
    if (!options.ok()) {
        return exit_early(options.status().reason() + " (see " + program + " --help)", exit_usage);
    }
    if (options->help) {
        std::fputs(kiv2zolt::program::gateway_usage(program).c_str(), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("Kiv2Zolt %s\n", platform::version);
        return 0;
    }
    // Texts in a code page iconv does not know could be neither read nor sent.
    if (const std::string codepage = platform::unknown_codepage_setting(); !codepage.empty()) {
        return exit_early(
            "KIV2ZOLT_CODEPAGE=" + codepage + " is not an encoding iconv knows (see iconv --list)",
            exit_usage);
    }
#ifndef KIV_WITH_UI
    // Before anything starts: the window program takes over this process.
    if (!options->headless && kiv2zolt::core::display_available()) {
        const std::string window = platform::executable_folder() + "kiv2zolt-window";
        if (access(window.c_str(), X_OK) == 0) {
            execv(window.c_str(), argv);
            platform::diagnostics().say("cannot start " + window + ": " + std::strerror(errno) +
                                        "; running on the console");
        } else {
            platform::diagnostics().say(
                "the window is not installed (package kiv2zolt-gui); running on the console");
        }
    }
#endif
    // The outputs of every plate besides the gateway's own (the MQTT output).
    options->outputs = kiv2zolt::program::program_outputs();
    // The demonstration chooses and creates its home folder, so it comes first.
    std::unique_ptr<kiv2zolt::demo::DemoMode> demo;
    if (options->demo) {
        auto started = kiv2zolt::demo::DemoMode::start(*options);
        if (!started.ok()) return exit_early(started.status().reason(), exit_failure);
        demo = std::move(*started);
        for (const auto& note : demo->notes()) platform::diagnostics().say(note);
    }
    if (!options->home.empty()) {
        struct stat info {};
        if (stat(options->home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return exit_early("the home folder " + options->home + " does not exist", exit_usage);
        }
        platform::set_home_override(options->home);
    }
#ifdef KIV_WITH_UI
    if (!options->headless && kiv2zolt::core::display_available()) {
        const std::string problem = kiv2zolt::ui::display_problem();
        if (problem.empty()) return kiv2zolt::ui::run_window_mode(*options, argc, argv);
        platform::diagnostics().say(problem + "; running on the console");
    }
#endif
    return kiv2zolt::console::run_console_mode(*options);
}
