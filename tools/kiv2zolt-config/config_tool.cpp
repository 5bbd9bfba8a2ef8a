/*
 * Turns the tool's argument list into one command run. Global options are read up to the first
 * word that is not one of them; that word picks a function, and the words after it are handed on
 * as they are. Before a function from the table runs, the code page and the home folder are
 * checked, the key folder and the diagnostics sink are set, and the settings are opened in a
 * ToolContext. The key folder has to be set before a command touches a password. The sdk command
 * leaves this path early with only the streams.
 */
#include "tools/kiv2zolt-config/config_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <map>
#include <ostream>

#include "gateway/records/password_protection.h"
#include "platform/codepage.h"
#include "platform/diagnostics.h"
#include "platform/version.h"
#include "tools/kiv2zolt-config/arguments.h"
#include "tools/kiv2zolt-config/commands.h"
#include "tools/kiv2zolt-config/file_owner.h"

namespace kiv2zolt::config_tool {

namespace {

constexpr const char* default_home = "/var/lib/kiv2zolt";

constexpr const char* usage =
    "Usage: kiv2zolt-config [--home DIR] [--key-dir DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "Edits and checks the settings of the Kiv2Zolt gateway (DIR/settings.txt).\n"
    "\n"
    "Commands:\n"
    "  show                         print the settings, passwords masked\n"
    "  zolt --host H --port P --user U\n"
    "                               set the access-control server\n"
    "  zolt-password [--stdin]      set the operator's password\n"
    "  channel add --camera N --point ID --direction entry|exit\n"
    "  channel remove N             remove the channel of camera N\n"
    "  channel list                 list the recognition channels\n"
    "  kiv add --host H [--port P]  add a video server\n"
    "  kiv password N [--stdin]     set the password of video server N\n"
    "  kiv remove N                 remove video server N\n"
    "  archive [--text on|off] [--images on|off]\n"
    "                               switch the plate journal and pictures\n"
    "  check [--sdk PATH] [--timeout SECONDS]\n"
    "                               check the settings, the passwords, the login\n"
    "                               at the access-control server and the SDK\n"
    "  sdk --install FILE           put the vendor's video SDK library where the\n"
    "                               gateway loads it\n"
    "  metrics --listen ADDR:PORT | --off\n"
    "                               serve the metrics for monitoring, or not\n"
    "  mqtt show|set|password|off|check\n"
    "                               publish the plates to an MQTT broker\n"
    "\n"
    "Options:\n"
    "  --home DIR     the gateway's home folder (default /var/lib/kiv2zolt)\n"
    "  --key-dir DIR  the folder of secret.key, the key that protects the\n"
    "                 passwords. Default: where the gateway of this user finds it\n"
    "                 ($XDG_CONFIG_HOME/kiv2zolt or ~/.config/kiv2zolt); run as\n"
    "                 root on a home folder of another user (the service's), the\n"
    "                 key of that user (/var/lib/kiv2zolt/.config/kiv2zolt).\n"
    "  --help         show this text; COMMAND --help shows the command's\n"
    "  --version      show the release\n"
    "\n"
    "Texts are taken as UTF-8 and stored in the gateway's code page. Exit status:\n"
    "0 done, 1 failed (check: a finding), 2 usage error.\n";

using Command = int (*)(ToolContext&, const std::vector<std::string>&);

// The command sdk is not in this table because it takes a ToolIo instead of a ToolContext;
// run_config_tool() handles it before the lookup.
const std::map<std::string, Command>& commands() {
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid.
    static const std::map<std::string, Command> table = {
        {"show", command_show},
        {"zolt", command_zolt},
        {"zolt-password", command_zolt_password},
        {"channel", command_channel},
        {"kiv", command_kiv},
        {"archive", command_archive},
        {"check", command_check},
        {"metrics", command_metrics},
#ifdef KIV_WITH_MQTT
        {"mqtt", command_mqtt},
#endif
    };
    return table;
}

// Returns the exit status for usage errors, so a caller can print and leave in one statement.
int usage_error(ToolIo& io, const std::string& text) {
    io.err << "kiv2zolt-config: " << text << "\nTry 'kiv2zolt-config --help'.\n";
    return 2;
}

}  // namespace

int run_config_tool(const std::vector<std::string>& arguments, ToolIo& io) {
    // Global options come before the command.
    std::string home = default_home;
    // Empty means that --key-dir was not given; a fallback is looked up further down.
    std::string key_dir;
    std::size_t index = 0;
    // Stops at the first word that is not a global option, so a --home placed after the command
    // belongs to the command's own words.
    for (; index < arguments.size(); ++index) {
        const std::string& word = arguments[index];
        if (word == "--help" || word == "-h") {
            io.out << usage;
            return 0;
        }
        if (word == "--version") {
            io.out << "kiv2zolt-config " << platform::version << "\n";
            return 0;
        }
        // Stays null for a word that is not --home or --key-dir, which ends the loop with index on
        // the command.
        std::string* target = nullptr;
        std::string name = word;
        std::optional<std::string> value;
        // Splits at the first '=' only: "--home=/srv/a=b" gives the name "--home" and the value
        // "/srv/a=b".
        if (const auto equals = word.find('=');
            word.starts_with("--") && equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
        }
        if (name == "--home") target = &home;
        if (name == "--key-dir") target = &key_dir;
        if (target == nullptr) break;
        if (!value) {
            if (index + 1 >= arguments.size()) return usage_error(io, name + " needs a value");
            // Takes the next word as the value and steps over it, so that the loop does not read
            // it as an option or a command.
            value = arguments[++index];
        }
        // Refuses "--home=" and an empty separate word alike. An empty key folder would otherwise
        // look like an option that was not given.
        if (value->empty()) return usage_error(io, name + " needs a value");
        *target = *value;
    }
    if (index >= arguments.size()) return usage_error(io, "no command given");
    const std::string& name = arguments[index];
    // Runs before the code page and home folder checks, so the library can be installed while the
    // home folder does not exist yet.
    if (name == "sdk") {
        return command_sdk(
            io, std::vector<std::string>(arguments.begin() + static_cast<long>(index) + 1,
                                         arguments.end()));
    }
    const auto command = commands().find(name);
    if (command == commands().end()) {
        // An unknown global option also ends up here, as the loop above took it for the command;
        // the leading '-' picks the fitting message.
        return usage_error(
            io, name.starts_with("-") ? "unknown option " + name : "unknown command " + name);
    }
    const std::vector<std::string> words(arguments.begin() + static_cast<long>(index) + 1,
                                         arguments.end());

    // Checked before the settings are opened, so that no text is read or stored under an encoding
    // that cannot be converted.
    if (const std::string codepage = platform::unknown_codepage_setting(); !codepage.empty()) {
        io.err << "kiv2zolt-config: KIV2ZOLT_CODEPAGE=" << codepage
               << " is not an encoding iconv knows (see iconv --list)\n";
        return 2;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    struct stat info {};
    // Help for a command must work without a home folder, so --help anywhere among its words skips
    // the check below. By now trailing slashes are gone: "/srv/gw//" has become "/srv/gw", while a
    // lone "/" stays.
    const bool asks_help = std::find(words.begin(), words.end(), "--help") != words.end();
    if (!asks_help && (::stat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
        io.err << "kiv2zolt-config: the home folder " << home
               << " does not exist (is the kiv2zolt package installed? --home DIR names "
                  "another)\n";
        return 2;
    }
    // An explicit --key-dir wins. The lookup gives a folder only to root working on another user's
    // home; otherwise the result is empty and the settings layer keeps its own default.
    if (key_dir.empty()) key_dir = home_owner_key_folder(home);
    if (!key_dir.empty()) {
        if (key_dir.front() != '/') {
            // With a null buffer, getcwd allocates the result, which has to be freed here; free
            // accepts the null of a failed call. Run in /root, "keys" becomes "/root/keys".
            char* cwd = ::getcwd(nullptr, 0);
            if (cwd != nullptr) key_dir = std::string(cwd) + "/" + key_dir;
            ::free(cwd);
        }
        records::set_secret_key_folder(key_dir);
    }

    // Diagnostics of the settings layer go to the tool's error output; a
    // missing file is no news to a tool that creates it.
    const platform::Diagnostics::Sink saved_sink =
        platform::diagnostics().set_sink([&io](std::string_view text) {
            // Filters by the end of the text, so a diagnostic worded differently about a missing
            // file would be printed.
            if (!text.ends_with(" is missing")) io.err << "kiv2zolt-config: " << text << "\n";
        });
    // Puts the previous sink back on return. The lambda above holds io by reference and must not
    // outlive this call. The struct refers to saved_sink, so it has to be declared after it, to be
    // destroyed first.
    struct RestoreSink {
        const platform::Diagnostics::Sink& sink;
        ~RestoreSink() { platform::diagnostics().set_sink(sink); }
    } restore{saved_sink};

    ToolContext context{io, home, home + "/settings.txt", records::SettingsFile()};
    // Commands expect the settings to be open already, with the key folder and the sink in place.
    context.settings.open(context.settings_path);
    return command->second(context, words);
}

}  // namespace kiv2zolt::config_tool
