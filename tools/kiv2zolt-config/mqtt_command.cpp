// kiv2zolt-config mqtt: the broker that the gateway publishes its plates to
// (the [Mqtt] section of settings.txt).
#include <ostream>

#include "gateway/mqtt/broker_check.h"
#include "gateway/mqtt/plate_message.h"
#include "gateway/records/password_protection.h"
#include "platform/number_text.h"
#include "tools/kiv2zolt-config/arguments.h"
#include "tools/kiv2zolt-config/commands.h"
#include "tools/kiv2zolt-config/file_owner.h"

namespace kiv2zolt::config_tool {

namespace {

constexpr const char* mqtt_usage =
    "Usage: kiv2zolt-config mqtt show\n"
    "       kiv2zolt-config mqtt set [--broker URL] [--client-id ID] [--topic-prefix P]\n"
    "                                [--user U] [--ca-file FILE] [--pictures on|off]\n"
    "                                [--queue-limit N]\n"
    "       kiv2zolt-config mqtt password [--stdin]\n"
    "       kiv2zolt-config mqtt off\n"
    "       kiv2zolt-config mqtt check [--timeout SECONDS]\n"
    "Publishes every plate to an MQTT broker: URL is mqtt://HOST[:PORT] (1883)\n"
    "or mqtts://HOST[:PORT] (8883, checked against the CA certificates of\n"
    "--ca-file, else the system's). The client id defaults to kiv2zolt-<host\n"
    "name>, the topic prefix to kiv2zolt/<host name>; at most N plates (default\n"
    "10000) wait on disk while the broker is away. The password is asked as\n"
    "for zolt-password. 'check' logs in once and reports. The gateway applies\n"
    "the settings when it reloads them.\n";

// Used by check when --timeout is not given.
constexpr int default_timeout_seconds = 10;

// Unlike the helper in config_tool.cpp, this prints the whole mqtt usage after the message.
int usage_error(const ToolContext& context, const std::string& text) {
    context.io.err << "kiv2zolt-config: " << text << "\n" << mqtt_usage;
    return 2;
}

// Writes the settings, then hands over the settings file and the key file, since a run as root may
// leave either owned by root and out of the service's reach. A failed write returns before any
// ownership is changed.
bool save(ToolContext& context, const records::MqttSettings& settings) {
    if (!context.settings.save_mqtt(settings)) return false;
    context.hand_over(context.settings_path);
    // An empty path means there is no key file to hand over.
    if (!records::secret_key_path().empty()) context.hand_over(records::secret_key_path());
    return true;
}

// Prefers the settings layer's own reason for refusing to save; without one, the write itself is
// blamed and the key folder is named as a likely cause.
int save_failed(const ToolContext& context) {
    if (const std::string refusal = context.settings.save_refusal(); !refusal.empty()) {
        return context.fail(refusal + "; nothing changed");
    }
    return context.fail("cannot write " + context.settings_path + " (is the key folder " +
                        records::secret_key_path() + " writable?)");
}

void show(const ToolContext& context, const records::MqttSettings& settings) {
    std::ostream& out = context.io.out;
    // An empty broker is how "off" is stored, so the remaining fields are not printed.
    if (settings.broker.empty()) {
        out << "mqtt: off\n";
        return;
    }
    // Puts a note in place of an empty field, telling which default applies.
    const auto text = [](const std::string& value, const char* none) {
        return value.empty() ? std::string(none) : value;
    };
    // The password itself is not printed: it shows as unreadable, not set, or a fixed row of eight
    // asterisks that does not give away its length.
    out << "mqtt broker: " << text(settings.broker, "") << "\n"
        << "mqtt client id: " << text(settings.client_id, "(from the host name)") << "\n"
        << "mqtt topic prefix: " << text(settings.topic_prefix, "(kiv2zolt/<host name>)") << "\n"
        << "mqtt user: " << text(settings.user_name, "(none)") << "\n"
        << "mqtt password: "
        << (settings.password_unreadable
                ? "(cannot be read with the key " + records::secret_key_path() + ")"
            : settings.user_pass.empty() ? std::string("(not set)")
                                         : std::string("********"))
        << "\n"
        << "mqtt CA file: " << text(settings.ca_file, "(the system's)") << "\n"
        << "mqtt pictures: " << (settings.pictures ? "on" : "off") << "\n"
        << "mqtt queue limit: " << settings.queue_limit << "\n";
}

}  // namespace

// Parses the words, loads the current settings into a local copy and branches on the action. The
// actions off, password and set change that copy and end in save(), so an error on the way leaves
// the file as it was; show and check only read it.
int command_mqtt(ToolContext& context, const std::vector<std::string>& words) {
    Arguments args;
    const platform::Status parsed =
        args.parse(words,
                   {"--broker", "--client-id", "--topic-prefix", "--user", "--ca-file",
                    "--pictures", "--queue-limit", "--timeout"},
                   {"--stdin"});
    if (!parsed.ok()) return usage_error(context, parsed.reason());
    if (args.help()) {
        context.io.out << mqtt_usage;
        return 0;
    }
    const auto& positional = args.positional();
    // Exactly one action word is allowed: both "mqtt" alone and "mqtt show off" are usage errors.
    if (positional.size() != 1) return usage_error(context, "show, set, password, off or check?");
    const std::string& action = positional[0];
    records::MqttSettings settings = context.settings.load_mqtt();

    if (action == "show") {
        show(context, settings);
        return 0;
    }
    if (action == "off") {
        // Only the broker is cleared; the other fields go to save() as they were loaded.
        settings.broker.clear();
        return save(context, settings) ? 0 : save_failed(context);
    }
    if (action == "password") {
        // A password without a broker has nothing to belong to, so this is refused before anything
        // is asked.
        if (settings.broker.empty()) {
            return context.fail(
                "no MQTT broker yet; set it first: kiv2zolt-config mqtt set "
                "--broker URL");
        }
        auto password = context.read_password(args.flag("--stdin"), "the MQTT broker");
        if (!password.ok()) return context.fail(password.status().reason());
        settings.user_pass = std::move(*password);
        // The new password replaces one that the key could not open, so the mark set for the old
        // one no longer applies.
        settings.password_unreadable = false;
        return save(context, settings) ? 0 : save_failed(context);
    }
    if (action == "check") {
        int seconds = default_timeout_seconds;
        if (const auto timeout = args.value("--timeout")) {
            // Accepts 1 to 600; "0", "601" or a text that is no number ends as a usage error with
            // status 2.
            const auto number = platform::parse_decimal<int>(*timeout, 1, 600);
            if (!number) return usage_error(context, "--timeout needs seconds from 1 to 600");
            seconds = *number;
        }
        // Findings of the check go to standard output with status 1, as results of the command,
        // and not to the error stream.
        if (settings.broker.empty()) {
            context.io.out << "FAIL: no MQTT broker is set\n";
            return 1;
        }
        // On success the value holds the text that is printed after "ok".
        const auto reached = mqtt::check_broker(settings, std::chrono::seconds(seconds));
        if (!reached.ok()) {
            context.io.out << "FAIL: MQTT broker " << settings.broker << ": "
                           << reached.status().reason() << "\n";
            return 1;
        }
        context.io.out << "ok: MQTT broker " << *reached << "\n";
        return 0;
    }
    if (action != "set") return usage_error(context, "unknown action " + action);

    // Copies one option into its field. An option that was not given counts as success and leaves
    // the loaded value alone, so set changes only what is named. False means the value was
    // refused.
    const auto text_option = [&](const char* name, std::string& target, bool blanks) {
        const auto value = args.value(name);
        if (!value) return true;
        // Blanks are allowed for the CA file alone: "/etc/my ca.pem" passes, while a user "a b" is
        // refused.
        return (blanks || value->find(' ') == std::string::npos) && to_setting_text(*value, target);
    };
    bool any = false;
    // The options --timeout and --stdin are parsed for every action but are not in this list, so
    // "mqtt set --timeout 5" still has nothing to set.
    for (const char* name : {"--broker", "--client-id", "--topic-prefix", "--user", "--ca-file",
                             "--pictures", "--queue-limit"}) {
        any = any || args.value(name).has_value();
    }
    if (!any) return usage_error(context, "nothing to set");
    // Stops at the first refused value. Fields before it may have changed by then, but only in the
    // local copy.
    if (!text_option("--broker", settings.broker, false) ||
        !text_option("--client-id", settings.client_id, false) ||
        !text_option("--topic-prefix", settings.topic_prefix, false) ||
        !text_option("--user", settings.user_name, false) ||
        !text_option("--ca-file", settings.ca_file, true)) {
        return usage_error(context, "a value holds a blank or a control character");
    }
    // Tested after the options are applied, so a broker already stored is enough when only other
    // fields are set.
    if (settings.broker.empty()) return usage_error(context, "no broker yet: give --broker");
    if (const auto pictures = args.value("--pictures")) {
        const auto on = parse_switch(*pictures);
        if (!on) return usage_error(context, "--pictures is on or off");
        settings.pictures = *on;
    }
    // The upper bound comes from the settings type and appears in the message too, so both follow
    // a change there.
    if (const auto limit = args.value("--queue-limit")) {
        const auto number =
            platform::parse_decimal<int>(*limit, 1, records::MqttSettings::max_queue_limit);
        if (!number) {
            return usage_error(context, "--queue-limit needs a number from 1 to " +
                                            std::to_string(records::MqttSettings::max_queue_limit));
        }
        settings.queue_limit = *number;
    }
    // The same rules as the gateway's, so that a bad URL is told now.
    if (auto resolved = mqtt::resolve_broker_settings(settings, "host"); !resolved.ok()) {
        // Only the verdict of the resolving is used; the resolved settings are dropped, and the
        // values as given are what gets saved.
        return usage_error(context, resolved.status().reason());
    }
    return save(context, settings) ? 0 : save_failed(context);
}

}  // namespace kiv2zolt::config_tool
