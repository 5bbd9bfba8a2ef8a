// The commands that show and edit settings.txt.
#include <istream>
#include <ostream>
#include <utility>

#include "gateway/records/password_protection.h"
#include "platform/number_text.h"
#include "platform/printable_text.h"
#include "tools/kiv2zolt-config/arguments.h"
#include "tools/kiv2zolt-config/commands.h"
#include "tools/kiv2zolt-config/file_owner.h"

namespace kiv2zolt::config_tool {

namespace {

// The usage texts go to the output stream for --help and to the error stream, after the message,
// when a command is misused. They repeat limits and defaults that the code enforces elsewhere,
// such as the port range 1-65535, so both must change together.
constexpr const char* zolt_usage =
    "Usage: kiv2zolt-config zolt [--host H] [--port P] [--user U]\n"
    "Sets the access-control server (the first one in settings.txt): its host\n"
    "name or address, TCP port (1-65535, default 3312) and operator name. A\n"
    "new server needs --host and --user; the password is kept.\n";
constexpr const char* zolt_password_usage =
    "Usage: kiv2zolt-config zolt-password [--stdin]\n"
    "Sets the operator's password at the access-control server, stored\n"
    "protected. It is asked twice on the terminal without echo, or read as one\n"
    "line from standard input with --stdin.\n";
constexpr const char* channel_usage =
    "Usage: kiv2zolt-config channel add --camera N --point ID --direction entry|exit\n"
    "       kiv2zolt-config channel remove N\n"
    "       kiv2zolt-config channel list\n"
    "A recognition channel sends the plates of camera N to access point ID as\n"
    "an entry or an exit. One channel per camera, at most 32.\n";
constexpr const char* kiv_usage =
    "Usage: kiv2zolt-config kiv add --host H [--port P]\n"
    "       kiv2zolt-config kiv password N [--stdin]\n"
    "       kiv2zolt-config kiv remove N\n"
    "Video servers, numbered from 1 as 'show' lists them (at most 31); the port\n"
    "defaults to 5001. The password is asked as for zolt-password.\n";
constexpr const char* archive_usage =
    "Usage: kiv2zolt-config archive [--text on|off] [--images on|off]\n"
    "                               [--keep-days N] [--min-free-mb N]\n"
    "Switches the daily plate journal plates.txt and the picture of each plate\n"
    "in HOME/plates; keeps the day folders of the last N days and removes the\n"
    "oldest while fewer than N MiB are free (0 turns either rule off).\n";
constexpr const char* metrics_usage =
    "Usage: kiv2zolt-config metrics --listen ADDR:PORT | --off\n"
    "Serves the gateway's metrics for a monitoring server at\n"
    "http://ADDR:PORT/metrics (ADDR a numeric IPv4 address, or an IPv6 address in\n"
    "brackets, e.g. 127.0.0.1:9464 or [::1]:9464), or stops serving them. The\n"
    "gateway applies it when it reloads its settings.\n";
constexpr const char* show_usage =
    "Usage: kiv2zolt-config show\n"
    "Prints the settings; passwords are shown as set, not set or unreadable.\n";

// Checked only when a channel is added. The channel usage text repeats the number.
constexpr int channel_limit = 32;
// As the settings dialog writes for a new channel.
constexpr int32_t new_channel_frame_offset = -1000;
// Caps both the number of video servers that can be added and the N that password and remove
// accept. The kiv usage text repeats it.
constexpr int kiv_limit = 31;

// Takes the password only to tell whether it is empty; a set one prints as eight asterisks
// whatever its length, so the output does not give the length away.
std::string password_state(const std::string& password, bool unreadable) {
    // Tested before emptiness, so a stored password that could not be read is never reported as
    // not set.
    if (unreadable) return "(cannot be read with the key " + records::secret_key_path() + ")";
    return password.empty() ? "(not set)" : "********";
}

// The stored codes are 2 for entry and 1 for exit, the same pair command_channel writes. Another
// value, such as 0, prints as unknown instead of being taken for one of the two.
const char* direction_name(int32_t direction) {
    return direction == 2 ? "entry" : direction == 1 ? "exit" : "unknown";
}

// Returns the exit status 2, so a command can report and leave in one statement. Commands call it
// only before saving, so a usage error leaves settings.txt as it was.
int usage_error(const ToolContext& context, const std::string& text, const char* usage) {
    context.io.err << "kiv2zolt-config: " << text << "\n" << usage;
    return 2;
}

// Parses the words of a command; prints the usage for --help (returns 0) or
// on a usage error (returns 2); -1 when the command goes on.
int parse(const ToolContext& context, const std::vector<std::string>& words, Arguments& args,
          const std::set<std::string>& with_value, const std::set<std::string>& flags,
          const char* usage) {
    // A parse failure is reported before --help is looked at, so the two cannot both print.
    if (const platform::Status parsed = args.parse(words, with_value, flags); !parsed.ok()) {
        return usage_error(context, parsed.reason(), usage);
    }
    if (args.help()) {
        context.io.out << usage;
        return 0;
    }
    // Lies outside the exit statuses 0 and 2; callers go on only when the result is negative.
    return -1;
}

// Wraps the result of a save and passes it through unchanged. After a successful save it hands the
// files to the owner of the home directory, so that running the tool under another account does
// not leave them with that account. A failed hand-over is printed but the command still succeeds,
// because the settings are already written.
bool saved(const ToolContext& context, bool ok) {
    if (ok) context.hand_over(context.settings_path);
    // Done after every successful save, not just after a password change. An empty path means
    // there is nothing to hand over.
    if (ok && !records::secret_key_path().empty()) context.hand_over(records::secret_key_path());
    return ok;
}

// Why a rewrite failed: the file's own problem when it has one.
int write_failed(const ToolContext& context) {
    // A refusal by the settings object comes first, since it says why the save was not done; the
    // state of the file is looked at only without one.
    if (const std::string refusal = context.settings.save_refusal(); !refusal.empty()) {
        return context.fail(refusal + "; nothing changed");
    }
    // A missing or empty file does not explain why writing failed, so those two texts, and no text
    // at all, give way to "cannot write" with the path. Another problem is printed as it stands.
    // The test goes by the end of the message, so it depends on the wording of problem().
    std::string problem = context.settings.problem();
    if (problem.empty() || problem.ends_with(" is missing") || problem.ends_with(" is empty")) {
        problem = "cannot write " + context.settings_path;
    }
    return context.fail(problem + "; nothing changed");
}

// Shared by show and channel list, so both print a channel in the same form. An empty list prints
// one line saying none.
void print_channels(const ToolContext& context,
                    const std::vector<records::AvtoChannelData>& channels) {
    if (channels.empty()) context.io.out << "channels: none\n";
    for (const records::AvtoChannelData& channel : channels) {
        context.io.out << "channel: camera " << channel.camera << ", access point "
                       << channel.point_id << ", " << direction_name(channel.direction) << "\n";
    }
}

}  // namespace

// Returns the status it is given, which lets callers write the message and the exit status as one
// return statement.
int ToolContext::fail(const std::string& text, int status) const {
    io.err << "kiv2zolt-config: " << text << "\n";
    return status;
}

// Reports a failure but drops the status from fail(), so callers carry on.
void ToolContext::hand_over(const std::string& path) const {
    if (!hand_to_home_owner(home, path)) {
        fail("cannot hand " + path + " to the owner of " + home);
    }
}

// Copies the text only when it holds no control byte (0x00 to 0x1F, or 0x7F), and leaves the
// target untouched otherwise. Empty text and blanks are not refused here; callers that mind them
// test for them first.
bool to_setting_text(const std::string& utf8, std::string& text) {
    if (platform::has_control_byte(utf8, platform::Controls::c0_and_del)) return false;
    text = utf8;
    return true;
}

// Gets a password from one of two sources, then puts it through the same checks. It stores
// nothing: the caller receives the password or a failure whose reason it prints.
platform::StatusOr<std::string> ToolContext::read_password(bool from_stdin,
                                                           const std::string& what) const {
    const auto refused = [](std::string reason) {
        return platform::Status::failure(platform::StatusCode::invalid_argument, std::move(reason));
    };
    std::string line;
    if (from_stdin) {
        // Fails only when the input ends before a single character. A last line without a newline
        // is accepted, and an empty line gets through to the check for an empty password below.
        if (!std::getline(io.in, line)) return refused("no password on standard input");
        // Input with CRLF line ends leaves a carriage return after getline: "abc\r" becomes "abc".
        // Without this the control character check would refuse the password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
    } else {
        const auto first = io.ask_password("Password for " + what + ": ");
        // No value means the terminal could not be used, which is different from an empty answer;
        // hence the separate status and the hint at --stdin.
        if (!first) {
            return platform::Status::failure(
                platform::StatusCode::unavailable,
                "no terminal to ask the password on; give it on standard input with --stdin");
        }
        const auto second = io.ask_password("Again: ");
        // A second prompt that gives no answer counts as a mismatch, so a password is never
        // accepted on a single entry.
        if (!second || *second != *first) {
            return refused("the two passwords differ; nothing changed");
        }
        line = *first;
    }
    // Needed for both sources: two empty answers on the terminal match each other and would pass
    // the comparison above.
    if (line.empty()) return refused("the password is empty; nothing changed");
    std::string password;
    if (!to_setting_text(line, password)) {
        return refused("the password holds a control character; nothing changed");
    }
    return password;
}

// Only reads and prints, and returns 0 even when settings.txt is missing; each section then shows
// whatever the load calls return. The sections follow a fixed order: servers, channels, video
// servers, archive, metrics.
int command_show(ToolContext& context, const std::vector<std::string>& words) {
    Arguments args;
    if (const int status = parse(context, words, args, {}, {}, show_usage); status >= 0) {
        return status;
    }
    if (!args.positional().empty()) return usage_error(context, "too many arguments", show_usage);
    std::ostream& out = context.io.out;
    const std::string problem = context.settings.problem();
    // Recognises a missing file by the end of the message, as write_failed does, so rewording it
    // in problem() affects both places.
    out << "settings file: " << context.settings_path
        << (problem.ends_with(" is missing") ? " (missing)" : "") << "\n";
    out << "password key: " << records::secret_key_path() << "\n";
    const auto servers = context.settings.load_zolt_servers();
    if (servers.empty()) out << "access-control server: none\n";
    // Lists every server, although the zolt and zolt-password commands edit only the first.
    for (const records::ZoltServer& server : servers) {
        out << "access-control server: " << server.host << ":" << server.port << ", operator "
            << server.user_name << ", password "
            << password_state(server.user_pass, server.password_unreadable) << "\n";
    }
    print_channels(context, context.settings.load_channels());
    const auto kiv = context.settings.load_kiv_servers();
    if (kiv.empty()) out << "video servers: none\n";
    for (std::size_t i = 0; i < kiv.size(); ++i) {
        // Prints the index plus one: the entry at index 0 is video server 1, the N that kiv
        // password and kiv remove expect.
        out << "video server " << i + 1 << ": " << kiv[i].host << ":" << kiv[i].port
            << ", password " << password_state(kiv[i].password, kiv[i].password_unreadable) << "\n";
    }
    const records::AdditionalSettings archive = context.settings.load_additional_settings();
    out << "archive: text " << (archive.save_plate_text ? "on" : "off") << ", images "
        << (archive.save_plate_images ? "on" : "off") << ", keep days " << archive.keep_days
        << ", min free MiB " << archive.min_free_mb << "\n";
    const records::MetricsSettings metrics = context.settings.load_metrics();
    // An empty listen address is how the settings express that metrics are off.
    out << "metrics: "
        << (metrics.listen.empty() ? std::string("off") : "http://" + metrics.listen + "/metrics")
        << "\n";
    return 0;
}

// Loads the whole list, changes the given fields of the first server and writes the list back, so
// the other servers and the fields not named, the password among them, keep their loaded values.
int command_zolt(ToolContext& context, const std::vector<std::string>& words) {
    Arguments args;
    if (const int status =
            parse(context, words, args, {"--host", "--port", "--user"}, {}, zolt_usage);
        status >= 0) {
        return status;
    }
    if (!args.positional().empty()) return usage_error(context, "too many arguments", zolt_usage);
    if (!args.value("--host") && !args.value("--port") && !args.value("--user")) {
        return usage_error(context, "nothing to set", zolt_usage);
    }
    std::vector<records::ZoltServer> servers = context.settings.load_zolt_servers();
    if (servers.empty()) {
        // Checked before a server is created. The port may be left out, in which case the new
        // entry keeps the one ZoltServer starts with.
        if (!args.value("--host") || !args.value("--user")) {
            return usage_error(context, "no access-control server yet: give --host and --user",
                               zolt_usage);
        }
        servers.emplace_back();
    }
    // A reference into the vector, so the edits below reach the list that is saved. Adding or
    // removing servers after this point could leave it dangling.
    records::ZoltServer& server = servers.front();
    if (const auto host = args.value("--host")) {
        // The copy into server.host comes last in the condition, after the empty and blank tests.
        // If a later option is refused, as in "--host a --port 0", the new host exists only in
        // memory and nothing is written.
        if (host->empty() || host->find(' ') != std::string::npos ||
            !to_setting_text(*host, server.host)) {
            return usage_error(context, "--host needs a host name or address", zolt_usage);
        }
    }
    if (const auto port = args.value("--port")) {
        // Gives no value for text that is not a number in this range, so 0 and 65536 are both
        // refused.
        const auto number = platform::parse_decimal<int>(*port, 1, 65535);
        if (!number)
            return usage_error(context, "--port needs a number from 1 to 65535", zolt_usage);
        server.port = *number;
    }
    if (const auto user = args.value("--user")) {
        if (user->empty() || user->find(' ') != std::string::npos ||
            !to_setting_text(*user, server.user_name)) {
            return usage_error(context, "--user needs an operator name without blanks", zolt_usage);
        }
    }
    if (!saved(context, context.settings.save_zolt_servers(servers))) {
        return write_failed(context);
    }
    return 0;
}

// Replaces the password of the first server and saves the whole list. That server must exist
// already, since the prompt names its operator and there is nothing to attach a password to
// otherwise.
int command_zolt_password(ToolContext& context, const std::vector<std::string>& words) {
    Arguments args;
    if (const int status = parse(context, words, args, {}, {"--stdin"}, zolt_password_usage);
        status >= 0) {
        return status;
    }
    if (!args.positional().empty()) {
        return usage_error(context, "too many arguments", zolt_password_usage);
    }
    std::vector<records::ZoltServer> servers = context.settings.load_zolt_servers();
    if (servers.empty()) {
        return context.fail(
            "no access-control server yet; set it first: kiv2zolt-config zolt --host H --user U");
    }
    // Asked only after the server is known to exist, so nobody types a password that cannot be
    // stored.
    platform::StatusOr<std::string> password =
        context.read_password(args.flag("--stdin"), "the operator " + servers[0].user_name);
    if (!password.ok()) return context.fail(password.status().reason());
    servers[0].user_pass = std::move(*password);
    // The mark belonged to the password just replaced and must not stay on the new one.
    servers[0].password_unreadable = false;
    if (!saved(context, context.settings.save_zolt_servers(servers))) {
        // Has its own message instead of write_failed, because storing a password also depends on
        // the key, and the text points the user there.
        return context.fail("cannot store the password in " + context.settings_path +
                            " (is the key folder " + records::secret_key_path() + " writable?)");
    }
    return 0;
}

// The list action prints and returns. Add and remove each change the loaded copy and then meet at
// the one save at the end, so a return before that point leaves the file unchanged.
int command_channel(ToolContext& context, const std::vector<std::string>& words) {
    Arguments args;
    if (const int status =
            parse(context, words, args, {"--camera", "--point", "--direction"}, {}, channel_usage);
        status >= 0) {
        return status;
    }
    const auto& positional = args.positional();
    if (positional.empty()) return usage_error(context, "add, remove or list?", channel_usage);
    std::vector<records::AvtoChannelData> channels = context.settings.load_channels();
    const std::string& action = positional[0];
    if (action == "list") {
        if (positional.size() != 1)
            return usage_error(context, "too many arguments", channel_usage);
        print_channels(context, channels);
        return 0;
    }
    if (action == "add") {
        const auto camera = args.value("--camera");
        const auto point = args.value("--point");
        const auto direction = args.value("--direction");
        // All three options are required, and "add" must be the only positional word: the camera
        // is given with --camera, not as a bare number as for remove.
        if (positional.size() != 1 || !camera || !point || !direction) {
            return usage_error(context, "add needs --camera, --point and --direction",
                               channel_usage);
        }
        records::AvtoChannelData channel;
        const auto number = platform::parse_decimal<int>(*camera, 1, 1'000'000);
        if (!number) return usage_error(context, "--camera needs a camera number", channel_usage);
        channel.camera = *number;
        if (point->empty() || point->find(' ') != std::string::npos ||
            !to_setting_text(*point, channel.point_id)) {
            return usage_error(context, "--point needs an access point without blanks",
                               channel_usage);
        }
        if (*direction != "entry" && *direction != "exit") {
            return usage_error(context, "--direction is entry or exit", channel_usage);
        }
        // These codes are read back by direction_name: entry is 2 and exit is 1. The check above
        // has already ruled out other words, so the else branch can only mean exit.
        channel.direction = *direction == "entry" ? 2 : 1;
        channel.frame_offset = new_channel_frame_offset;
        // Keeps to one channel per camera. Remove identifies a channel by its camera number alone,
        // so a second one for the same camera could not be removed separately.
        for (const records::AvtoChannelData& existing : channels) {
            if (existing.camera == channel.camera) {
                return context.fail("camera " + std::to_string(channel.camera) +
                                    " has a channel already; remove it first");
            }
        }
        // Tested before the push: with 31 channels the new one becomes the 32nd and is accepted,
        // with 32 it is refused.
        if (static_cast<int>(channels.size()) >= channel_limit) {
            return context.fail("there are " + std::to_string(channel_limit) +
                                " channels already, the most the gateway reads");
        }
        channels.push_back(channel);
    } else if (action == "remove") {
        if (positional.size() != 2) return usage_error(context, "remove needs N", channel_usage);
        const auto camera = platform::parse_decimal<int>(positional[1], 1, 1'000'000);
        if (!camera) return usage_error(context, "N is a camera number", channel_usage);
        const auto before = channels.size();
        // Drops every channel of the camera, so duplicates already in the file go together. An
        // unchanged size afterwards means that none matched, and the command fails without
        // rewriting the file.
        std::erase_if(channels,
                      [&](const records::AvtoChannelData& c) { return c.camera == *camera; });
        if (channels.size() == before) {
            return context.fail("camera " + positional[1] + " has no channel");
        }
    } else {
        return usage_error(context, "unknown action " + action, channel_usage);
    }
    if (!saved(context, context.settings.save_channels(channels))) {
        return write_failed(context);
    }
    return 0;
}

// Add has its own save because it reports the new number afterwards; password and remove share the
// checks on N and the save at the end.
int command_kiv(ToolContext& context, const std::vector<std::string>& words) {
    Arguments args;
    if (const int status =
            parse(context, words, args, {"--host", "--port"}, {"--stdin"}, kiv_usage);
        status >= 0) {
        return status;
    }
    const auto& positional = args.positional();
    if (positional.empty()) return usage_error(context, "add, password or remove?", kiv_usage);
    std::vector<records::KivServer> servers = context.settings.load_kiv_servers();
    const std::string& action = positional[0];
    if (action == "add") {
        const auto host = args.value("--host");
        if (positional.size() != 1 || !host)
            return usage_error(context, "add needs --host", kiv_usage);
        records::KivServer server;
        if (host->empty() || host->find(' ') != std::string::npos ||
            !to_setting_text(*host, server.host)) {
            return usage_error(context, "--host needs a host name or address", kiv_usage);
        }
        if (const auto port = args.value("--port")) {
            const auto number = platform::parse_decimal<int>(*port, 1, 65535);
            if (!number)
                return usage_error(context, "--port needs a number from 1 to 65535", kiv_usage);
            // Without --port the new entry keeps the port KivServer starts with.
            server.port = *number;
        }
        if (static_cast<int>(servers.size()) >= kiv_limit) {
            return context.fail("there are " + std::to_string(kiv_limit) +
                                " video servers already, the most the gateway reads");
        }
        servers.push_back(server);
        if (!saved(context, context.settings.save_kiv_servers(servers))) {
            return write_failed(context);
        }
        // The server was appended, so its number equals the new size: with two servers before, the
        // new one is video server 3.
        context.io.out << "video server " << servers.size() << ": " << *host << "\n";
        return 0;
    }
    // Rejects unknown actions before N is examined. From here on, an action other than remove can
    // only be password.
    if (action != "password" && action != "remove") {
        return usage_error(context, "unknown action " + action, kiv_usage);
    }
    if (positional.size() != 2) return usage_error(context, action + " needs N", kiv_usage);
    // N is checked in two steps. With three servers, 40 is outside 1 to 31 and is a usage error,
    // while 5 is a valid number without a server and fails in the next check.
    const auto number = platform::parse_decimal<int>(positional[1], 1, kiv_limit);
    if (!number) return usage_error(context, "N is the number 'show' lists", kiv_usage);
    if (*number > static_cast<int>(servers.size())) {
        return context.fail("there is no video server " + positional[1]);
    }
    // Turns the number counted from 1 into an index; the checks above guarantee that it lies
    // inside the list.
    const auto index = static_cast<std::size_t>(*number - 1);
    if (action == "remove") {
        // The servers behind the removed one move up: after removing 1 of 3, the former video
        // server 2 answers to number 1.
        servers.erase(servers.begin() + static_cast<long>(index));
    } else {
        platform::StatusOr<std::string> password =
            context.read_password(args.flag("--stdin"), "video server " + servers[index].host);
        if (!password.ok()) return context.fail(password.status().reason());
        servers[index].password = std::move(*password);
        servers[index].password_unreadable = false;
    }
    if (!saved(context, context.settings.save_kiv_servers(servers))) {
        return write_failed(context);
    }
    return 0;
}

// Starts from the stored settings and overwrites only the options given, so "archive --text on"
// leaves the images and both cleanup rules alone. All options are checked before the single save;
// one bad value means none is applied.
int command_archive(ToolContext& context, const std::vector<std::string>& words) {
    Arguments args;
    if (const int status =
            parse(context, words, args, {"--text", "--images", "--keep-days", "--min-free-mb"}, {},
                  archive_usage);
        status >= 0) {
        return status;
    }
    if (!args.positional().empty())
        return usage_error(context, "too many arguments", archive_usage);
    if (!args.value("--text") && !args.value("--images") && !args.value("--keep-days") &&
        !args.value("--min-free-mb")) {
        return usage_error(context, "nothing to set", archive_usage);
    }
    records::AdditionalSettings archive = context.settings.load_additional_settings();
    if (const auto text = args.value("--text")) {
        const auto on = parse_switch(*text);
        // Tests whether the word was understood, not which way the switch points: "off" is a valid
        // answer holding false.
        if (!on) return usage_error(context, "--text is on or off", archive_usage);
        archive.save_plate_text = *on;
    }
    if (const auto images = args.value("--images")) {
        const auto on = parse_switch(*images);
        if (!on) return usage_error(context, "--images is on or off", archive_usage);
        archive.save_plate_images = *on;
    }
    if (const auto days = args.value("--keep-days")) {
        // The lower bound is 0, not 1, because 0 turns the rule off. The upper bound comes from
        // the settings type and is repeated in the message, so the two cannot drift apart.
        const auto number =
            platform::parse_decimal<int>(*days, 0, records::AdditionalSettings::max_keep_days);
        if (!number) {
            return usage_error(context,
                               "--keep-days needs 0 to " +
                                   std::to_string(records::AdditionalSettings::max_keep_days),
                               archive_usage);
        }
        archive.keep_days = *number;
    }
    if (const auto megabytes = args.value("--min-free-mb")) {
        const auto number = platform::parse_decimal<int>(
            *megabytes, 0, records::AdditionalSettings::max_min_free_mb);
        if (!number) {
            return usage_error(context,
                               "--min-free-mb needs 0 to " +
                                   std::to_string(records::AdditionalSettings::max_min_free_mb),
                               archive_usage);
        }
        archive.min_free_mb = *number;
    }
    if (!saved(context, context.settings.save_additional_settings(archive))) {
        return write_failed(context);
    }
    return 0;
}

// Unlike the archive command it does not load the old settings first: the new MetricsSettings
// replaces them entirely.
int command_metrics(ToolContext& context, const std::vector<std::string>& words) {
    Arguments args;
    if (const int status = parse(context, words, args, {"--listen"}, {"--off"}, metrics_usage);
        status >= 0) {
        return status;
    }
    if (!args.positional().empty())
        return usage_error(context, "too many arguments", metrics_usage);
    const auto listen = args.value("--listen");
    const bool off = args.flag("--off");
    // True when both or neither are given: with both it compares true with true, with neither
    // false with false. Exactly one option gets past.
    if (listen.has_value() == off) {
        return usage_error(context, "give either --listen or --off", metrics_usage);
    }
    records::MetricsSettings metrics;
    if (listen) {
        // The address and port are parsed only to validate the text and are then dropped; the
        // setting keeps the text as the user typed it.
        std::string address;
        uint16_t port = 0;
        if (!records::parse_listen_address(*listen, address, port)) {
            return usage_error(context, "--listen needs ADDR:PORT with a numeric address",
                               metrics_usage);
        }
        metrics.listen = *listen;
    }
    if (!saved(context, context.settings.save_metrics(metrics))) return write_failed(context);
    return 0;
}

}  // namespace kiv2zolt::config_tool
