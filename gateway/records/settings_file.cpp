/*
 * Turns the sections of one INI settings file into typed settings and writes them back. Numbered
 * lists of sections go through a Family descriptor, which load_family and save_family use to read
 * or rewrite a list as a whole; single sections have their own readers and writers. Text is UTF-8
 * in memory and in the narrow code page in the file, and passwords pass through a KeyCache that
 * loads the user's key on demand. Loading never creates a key, while saving a password may.
 * SettingsFile keeps only the path, so open() comes first and each later call works on the file
 * afresh; every method that writes asks may_save() before it touches the file.
 */
#include "gateway/records/settings_file.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "gateway/records/password_protection.h"
#include "platform/codepage.h"
#include "platform/diagnostics.h"
#include "platform/ini_file.h"
#include "platform/number_text.h"

namespace kiv2zolt::records {

using platform::IniDocument;
using platform::IniFile;
using platform::IniFileProblem;
using platform::IniLoadResult;

namespace {

// A section name is the prefix followed by an index from 0 to limit - 1, so the servers run from
// ZoltServer0 to ZoltServer30 and the channels from AvtoChannelData0 to AvtoChannelData31.
// Sections with higher numbers are neither read nor removed by the family functions.
constexpr std::string_view zolt_prefix = "ZoltServer";
constexpr std::string_view channel_prefix = "AvtoChannelData";
constexpr std::string_view kiv_prefix = "Server";
constexpr int zolt_limit = 31;
constexpr int channel_limit = 32;
constexpr int kiv_limit = 31;

// These stand in through number_or() when the key is missing, is not a number or holds 0.
constexpr int32_t default_zolt_port = 3312;
constexpr int32_t default_kiv_port = 5001;
constexpr int32_t default_kiv_traffic = 524288;

std::string section_name(std::string_view prefix, int index) {
    return std::string(prefix) + std::to_string(index);
}

// A fixed list instead of std::isspace, which depends on the locale and is undefined for negative
// char values, as bytes above 127 may be.
bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atoi without its undefined behaviour: out-of-range values are clamped.
int32_t parse_int(std::string_view text) {
    // Parsing stops at the first character that is no digit: " 12abc" gives 12, while "abc" and an
    // empty text give 0. There is no error result, so callers cannot tell a bad number from a real
    // 0.
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // This is 2147483648, one more than the largest int32_t, because the negative range reaches
    // one further than the positive one.
    constexpr int64_t magnitude_limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Clamping at every digit keeps the product far below the int64_t range however long the
        // text is; clamping only after the loop could overflow first.
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), magnitude_limit);
    }
    if (negative) return static_cast<int32_t>(-magnitude);
    // The positive side gives up the extra one: "2147483648" becomes 2147483647, whereas
    // "-2147483648" is returned exactly.
    return static_cast<int32_t>(std::min<int64_t>(magnitude, magnitude_limit - 1));
}

// Typed reads from one parsed copy of the file.
class SectionReader {
  public:
    // The document is held by reference and must outlive the reader; the section name is the
    // reader's own.
    SectionReader(const IniDocument& document, std::string section)
        : document_(document), section_(std::move(section)) {}
    // The value as UTF-8 (the file holds the narrow code page).
    std::string text(std::string_view key) const { return platform::narrow_to_utf8(raw(key)); }
    // The value's bytes as the file holds them.
    std::string raw(std::string_view key) const {
        // A missing key and an empty value both come back as an empty string, which number() then
        // turns into 0.
        return document_.get(section_, key).value_or(std::string());
    }
    int32_t number(std::string_view key) const { return parse_int(text(key)); }
    // A stored 0 counts as not set: with the fallback 3312, "Port=0" reads as 3312, just like a
    // missing Port.
    int32_t number_or(std::string_view key, int32_t fallback) const {
        const int32_t value = number(key);
        return value == 0 ? fallback : value;
    }

  private:
    const IniDocument& document_;
    std::string section_;
};

// Loads the user's key at most once per operation, and only when needed.
class KeyCache {
  public:
    // With `create` set, a missing key may be made, which only the saving paths ask for; the
    // loading paths pass false, so that reading settings does not produce a key.
    explicit KeyCache(bool create) : create_(create) {}
    // The pointer leads into this cache and is valid only as long as the cache lives. Null means
    // that there is no usable key.
    const SecretKey* get() {
        if (!tried_) {
            // Set before the attempt, so a failure is remembered too and later calls return null
            // without going back to the disk.
            tried_ = true;
            key_ = create_ ? load_or_create_secret_key() : load_secret_key();
        }
        return key_ ? &*key_ : nullptr;
    }

  private:
    bool create_;
    bool tried_ = false;
    std::optional<SecretKey> key_;
};

// An empty result means that the file is usable. A file that loads without a problem but has no
// bytes still counts as a problem, reported as empty.
std::string problem_text(const std::string& path, const IniLoadResult& loaded) {
    const std::string file = "settings file " + path;
    switch (loaded.problem) {
        case IniFileProblem::none:
            return loaded.size == 0 ? file + " is empty" : std::string();
        case IniFileProblem::missing:
            return file + " is missing";
        case IniFileProblem::unreadable:
            return file + " cannot be read: " + std::strerror(loaded.error);
        case IniFileProblem::not_regular:
            return file + " is not a regular file; it is not read";
        case IniFileProblem::too_large:
            return file + " is larger than 1 MiB (" + std::to_string(loaded.size) +
                   " bytes); it is not read";
    }
    return {};
}

// Reports what makes a loaded file unusable, once per cause.
void report_problem(const std::string& path, const std::string& problem) {
    // The cause holds only the path, not the kind of problem, so a later good load clears whatever
    // was reported for this file before.
    const std::string cause = "settings file " + path;
    if (problem.empty()) {
        platform::diagnostics().clear(cause);
    } else {
        platform::diagnostics().report(cause, problem);
    }
}

// Loads the file and reports what makes it unusable, once per cause.
IniDocument load_settings(const std::string& path) {
    // The document is handed on whatever the problem was; callers need no error path of their own,
    // since missing keys simply read as empty or default values.
    IniLoadResult loaded = IniFile(path).load_checked();
    report_problem(path, problem_text(path, loaded));
    return std::move(loaded.document);
}

// The password behind a stored value; nothing when it cannot be read with
// this user's key.
// The password in UTF-8 from its stored bytes; nullopt when it cannot be read.
std::optional<std::string> load_password(const std::string& stored, KeyCache& keys) {
    // A value that does not look protected is taken as the plain password. The key is asked for
    // only in the other case, so a file without protected passwords never causes a key to be
    // loaded.
    const std::optional<std::string> narrow =
        looks_protected(stored) ? read_stored_password(stored, keys.get()) : stored;
    if (!narrow) return std::nullopt;
    return platform::narrow_to_utf8(*narrow);
}

// Stores a UTF-8 password protected, in the narrow code page as before.
std::string protect_utf8_password(const std::string& password, const SecretKey& key) {
    // The reverse of load_password(): the code page conversion comes before the protection here
    // and after its removal there. Both orders have to match, or non-ASCII passwords would change
    // on a round trip.
    return protect_password(platform::utf8_to_narrow(password), key);
}

// Sets a key to a UTF-8 text, written in the file's narrow code page.
void set_text(IniDocument& document, const std::string& section, std::string_view key,
              const std::string& utf8) {
    document.set(section, key, platform::utf8_to_narrow(utf8));
}

// Reports (once per cause) the entries whose stored password this key cannot
// read; `what` names the kind of server.
template <typename T>
void report_unreadable_passwords(const std::vector<T>& entries, const std::string& path,
                                 const std::string& what, const std::string& consequence) {
    for (const T& entry : entries) {
        const std::string name = what + " " + entry.host + ":" + std::to_string(entry.port);
        const std::string cause = "password of " + name + " in " + path;
        // A password that can be read again withdraws the earlier report, so a later failure of
        // the same entry counts as new.
        if (!entry.password_unreadable) {
            platform::diagnostics().clear(cause);
            continue;
        }
        // A key that is there but cannot serve (short, not a file, unreadable)
        // says why; a readable key means another key or a damaged value.
        const platform::StatusOr<SecretKey> key = read_secret_key();
        // Stays empty when the key itself can be read; the message then gives no reason beyond the
        // failed password.
        std::string why;
        if (!key.ok()) {
            why = key.status().code() == platform::StatusCode::not_found
                      ? " (no key there)"
                      : " (" + key.status().reason() + ")";
        }
        platform::diagnostics().report(cause, "the password of " + name + " in " + path +
                                                  " cannot be read with the key " +
                                                  secret_key_path() + why + "; " + consequence);
    }
}

// The text to store for a password. Without a key the password is never
// written in the clear: the value stored before for an entry of the same host
// is kept (it is what the file held already), otherwise none is written.
// `complete` turns false in either case. A password that was loaded as
// unreadable and not replaced keeps its stored value the same way, so that
// saving other changes does not lose it.
std::optional<std::string> stored_password(const std::string& password, bool unreadable,
                                           const std::string& host, std::string_view prefix,
                                           int limit, std::string_view password_key,
                                           const IniDocument& before, KeyCache& keys,
                                           bool& complete) {
    // Looks through `before` for the first section of this family with the same host. The stored
    // bytes are compared, so the UTF-8 host is converted to the narrow code page first. A host
    // that was not in the file gives nullopt.
    const auto stored_before = [&]() -> std::optional<std::string> {
        for (int index = 0; index < limit; ++index) {
            const std::string section = section_name(prefix, index);
            if (before.get(section, "Host") == platform::utf8_to_narrow(host)) {
                return before.get(section, password_key);
            }
        }
        return std::nullopt;
    };
    // An empty password has two meanings. If it was loaded as unreadable, the stored value is kept
    // and `complete` stays as it is; otherwise the user has no password, and the empty string is
    // stored to replace the old one.
    if (password.empty()) return unreadable ? stored_before() : std::string();
    if (const SecretKey* key = keys.get()) return protect_utf8_password(password, *key);
    complete = false;
    return stored_before();
}

// Any number other than 0 switches a flag on, and a missing key leaves it off. The two amounts are
// forced into their range on reading, so a hand-edited keep_days=-5 becomes 0.
AdditionalSettings read_additional(const IniDocument& document) {
    const SectionReader read(document, "AdditionalSettings");
    AdditionalSettings settings;
    settings.save_plate_text = read.number("save_plate_text") != 0;
    settings.save_plate_images = read.number("save_plate_images") != 0;
    settings.keep_days = std::clamp(read.number("keep_days"), 0, AdditionalSettings::max_keep_days);
    settings.min_free_mb =
        std::clamp(read.number("min_free_mb"), 0, AdditionalSettings::max_min_free_mb);
    return settings;
}

// The address is passed on as the file holds it, without conversion or checking; an empty one
// stands for a missing key as well.
MetricsSettings read_metrics(const IniDocument& document) {
    return MetricsSettings{document.get("Metrics", "Listen").value_or(std::string())};
}

// Removes every possible index, not just those about to be rewritten. When a list shrinks from
// five entries to two, sections 2 to 4 would otherwise stay and be loaded again.
void remove_family(IniDocument& document, std::string_view prefix, int limit) {
    for (int index = 0; index < limit; ++index) {
        document.remove_section(section_name(prefix, index));
    }
}

// One numbered family of sections (prefix0 .. prefix<limit-1>): how an entry
// is read from its section and written to it, and where its password lies.
template <typename T>
struct Family {
    std::string_view prefix;
    int limit;
    // The password member and its key in the section; null and empty for a
    // family without passwords. `host` names the entry when a stored password
    // has to be kept.
    const std::string T::*password;
    // Set when an entry is loaded whose stored password could not be read; on saving it tells that
    // case apart from a password that is really empty.
    const bool T::*password_unreadable;
    const std::string T::*host;
    std::string_view password_key;
    // One section into an entry (nothing: the section is skipped).
    std::optional<T> (*read)(const SectionReader& read, KeyCache& keys);
    // One entry into its section, with its password as stored (if any), in
    // the order of the keys in the file.
    void (*write)(IniDocument& document, const std::string& section, const T& entry,
                  const std::optional<std::string>& stored);
};

// Gaps in the numbering are allowed and closed up: ZoltServer0 and ZoltServer2 give a list of two,
// which a save writes back as 0 and 1. A position in the result is therefore not the section's
// number.
template <typename T>
std::vector<T> load_family(const IniDocument& document, const Family<T>& family, KeyCache& keys) {
    std::vector<T> entries;
    for (int index = 0; index < family.limit; ++index) {
        const std::string section = section_name(family.prefix, index);
        if (document.keys(section).empty()) continue;
        if (std::optional<T> entry = family.read(SectionReader(document, section), keys)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Replaces the whole family with `entries` (at most `limit` of them); false
// when the file could not be written or not everything could be stored.
template <typename T>
bool save_family(const std::string& path, const std::vector<T>& entries, const Family<T>& family) {
    // Entries beyond the limit are not written. The first `limit` ones still are, but `complete`
    // starts as false, so the caller learns that the list was cut.
    const std::size_t count = std::min<std::size_t>(entries.size(), family.limit);
    const auto end = entries.begin() + static_cast<std::ptrdiff_t>(count);
    // Only the entries that will be written count, so a list without passwords does not cause a
    // key to be made.
    const bool any_password =
        family.password != nullptr && std::any_of(entries.begin(), end, [&](const T& entry) {
            return !(entry.*family.password).empty();
        });
    KeyCache keys(true);
    if (any_password) keys.get();  // outside the rewrite: making a key may touch the disk
    bool complete = count == entries.size();
    const bool written = IniFile(path).edit([&](IniDocument& document) {
        // All stored passwords are worked out before any section is removed, because
        // stored_password() may have to fetch the old value from this same document. Merging the
        // two loops would lose the passwords that are to be kept.
        std::vector<std::optional<std::string>> passwords(count);
        // The null test keeps a family without passwords out of the loop; its member pointers are
        // null and must not be followed. Its entries get nullopt, which its writer ignores.
        for (std::size_t i = 0; family.password != nullptr && i < count; ++i) {
            passwords[i] =
                stored_password(entries[i].*family.password, entries[i].*family.password_unreadable,
                                entries[i].*family.host, family.prefix, family.limit,
                                family.password_key, document, keys, complete);
        }
        remove_family(document, family.prefix, family.limit);
        for (std::size_t i = 0; i < count; ++i) {
            family.write(document, section_name(family.prefix, static_cast<int>(i)), entries[i],
                         passwords[i]);
        }
    });
    // False does not mean that the file is unchanged: the rewrite may have succeeded with some
    // entries cut or a new password not stored.
    return written && complete;
}

const Family<ZoltServer> zolt_family{
    zolt_prefix,
    zolt_limit,
    &ZoltServer::user_pass,
    &ZoltServer::password_unreadable,
    &ZoltServer::host,
    "UserPass",
    [](const SectionReader& read, KeyCache& keys) -> std::optional<ZoltServer> {
        ZoltServer server;
        server.host = read.text("Host");
        // The host is what makes a section an entry. Without one the section is skipped, and the
        // next save of the list, which removes the whole family first, drops it.
        if (server.host.empty()) return std::nullopt;
        server.user_name = read.text("UserName");
        // The raw bytes are needed here; text() would convert the code page of a value that may
        // still be protected.
        const auto password = load_password(read.raw("UserPass"), keys);
        server.user_pass = password.value_or(std::string());
        // An unreadable password leaves user_pass empty, so this flag is the only sign that
        // something is stored.
        server.password_unreadable = !password;
        server.port = read.number_or("Port", default_zolt_port);
        return server;
    },
    [](IniDocument& document, const std::string& section, const ZoltServer& server,
       const std::optional<std::string>& stored) {
        set_text(document, section, "Host", server.host);
        set_text(document, section, "UserName", server.user_name);
        // Nullopt leaves the key out altogether, while an empty string writes an empty value.
        if (stored) document.set(section, "UserPass", *stored);
        document.set(section, "Port", std::to_string(server.port));
    }};

// Channels carry no password, hence the null members. Every section with at least one key becomes
// an entry, even without a ZoltPointID; load_gateway_config() adds a warning for those.
const Family<AvtoChannelData> channel_family{
    channel_prefix,
    channel_limit,
    nullptr,
    nullptr,
    nullptr,
    {},
    [](const SectionReader& read, KeyCache&) -> std::optional<AvtoChannelData> {
        AvtoChannelData channel;
        channel.camera = read.number("Camera");
        channel.point_id = read.text("ZoltPointID");
        channel.direction = read.number("Direction");
        channel.frame_offset = read.number("FrameOffset");
        return channel;
    },
    [](IniDocument& document, const std::string& section, const AvtoChannelData& channel,
       const std::optional<std::string>&) {
        document.set(section, "Camera", std::to_string(channel.camera));
        set_text(document, section, "ZoltPointID", channel.point_id);
        document.set(section, "Direction", std::to_string(channel.direction));
        document.set(section, "FrameOffset", std::to_string(channel.frame_offset));
    }};

// The video server's password is kept under the key "UserName".
const Family<KivServer> kiv_family{
    kiv_prefix,
    kiv_limit,
    &KivServer::password,
    &KivServer::password_unreadable,
    &KivServer::host,
    "UserName",
    [](const SectionReader& read, KeyCache& keys) -> std::optional<KivServer> {
        KivServer server;
        server.host = read.text("Host");
        if (server.host.empty()) return std::nullopt;
        // The key name follows the file's layout for this family and must match password_key
        // above, or a kept password would be looked up under another key than the one it is read
        // from.
        const auto password = load_password(read.raw("UserName"), keys);
        server.password = password.value_or(std::string());
        server.password_unreadable = !password;
        server.traffic = read.number_or("Traffic", default_kiv_traffic);
        server.port = read.number_or("Port", default_kiv_port);
        return server;
    },
    [](IniDocument& document, const std::string& section, const KivServer& server,
       const std::optional<std::string>& stored) {
        set_text(document, section, "Host", server.host);
        if (stored) document.set(section, "UserName", *stored);
        document.set(section, "Traffic", std::to_string(server.traffic));
        document.set(section, "Port", std::to_string(server.port));
    }};

}  // namespace

bool parse_listen_address(const std::string& text, std::string& address, uint16_t& port) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:9100"
    // splits into "[::1]" and "9100".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size()) return false;
    std::string host = text.substr(0, colon);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    // Sized for the larger IPv6 form, so it holds either result; only the success of the
    // conversion matters, not the bytes.
    unsigned char binary[sizeof(in6_addr)];
    // Only numeric addresses pass, so "localhost:9100" and ":9100" are refused. Brackets decide
    // the family: "::1:9100" is tried as IPv4 and fails.
    const bool v4 = !bracketed && ::inet_pton(AF_INET, host.c_str(), binary) == 1;
    const bool v6 = bracketed && ::inet_pton(AF_INET6, host.c_str(), binary) == 1;
    if (!v4 && !v6) return false;
    const std::string digits = text.substr(colon + 1);
    // The length limit and the digit test come before the conversion, so signs, spaces and
    // zero-padded forms such as "009100" are refused.
    if (digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const std::optional<int> number = platform::parse_decimal(digits, 1, 65535);
    if (!number) return false;
    // The outputs are assigned only once everything has passed; after a false return the caller's
    // values are untouched. The address is given without its brackets.
    address = host;
    port = static_cast<uint16_t>(*number);
    return true;
}

// Only the first server in the list is considered; a later one does not step in when the first is
// incomplete. An empty password is accepted, an unreadable one is not. The pointer leads into
// zolt_servers and becomes invalid when that list changes.
const ZoltServer* GatewayConfig::usable_zolt_server() const {
    if (zolt_servers.empty()) return nullptr;
    const ZoltServer& first = zolt_servers.front();
    if (first.host.empty() || first.user_name.empty() || first.password_unreadable) return nullptr;
    return &first;
}

namespace {

// The [Mqtt] section; reports a password this key cannot read once.
MqttSettings read_mqtt(const IniDocument& document, KeyCache& keys, const std::string& path) {
    const SectionReader read(document, "Mqtt");
    MqttSettings settings;
    settings.broker = read.text("Broker");
    // Without a broker the rest of the section is ignored and the defaults are returned, so no
    // password is read and no key is needed.
    if (settings.broker.empty()) return settings;
    settings.client_id = read.text("ClientId");
    settings.topic_prefix = read.text("TopicPrefix");
    settings.user_name = read.text("UserName");
    const auto password = load_password(read.raw("UserPass"), keys);
    settings.user_pass = password.value_or(std::string());
    settings.password_unreadable = !password;
    settings.ca_file = read.text("CaFile");
    settings.pictures = read.number("Pictures") != 0;
    // Missing, zero and negative limits all become the default, and a value that is too large is
    // cut to the maximum.
    const int32_t queue_limit = read.number("QueueLimit");
    settings.queue_limit = queue_limit <= 0 ? MqttSettings::default_queue_limit
                                            : std::min(queue_limit, MqttSettings::max_queue_limit);
    // The cause leaves out the broker's address, so a report is still cleared after the address
    // has been changed.
    const std::string cause = "password of the MQTT broker in " + path;
    if (settings.password_unreadable) {
        platform::diagnostics().report(cause, "the password of the MQTT broker in " + path +
                                                  " cannot be read with the key " +
                                                  secret_key_path() + "; no login is attempted");
    } else {
        platform::diagnostics().clear(cause);
    }
    return settings;
}

}  // namespace

// Everything comes from a single load, so all parts of the result describe the same state of the
// file. The file's problem is returned in the result instead of being reported through diagnostics
// here, and one KeyCache serves all the lists and the MQTT section.
GatewayConfig load_gateway_config(const std::string& path) {
    const IniLoadResult loaded = IniFile(path).load_checked();
    const IniDocument& document = loaded.document;
    KeyCache keys(false);
    GatewayConfig config;
    config.problem = problem_text(path, loaded);
    config.zolt_servers = load_family(document, zolt_family, keys);
    report_unreadable_passwords(config.zolt_servers, path, "access-control server",
                                "no login is attempted");
    config.channels = load_family(document, channel_family, keys);
    config.kiv_servers = load_family(document, kiv_family, keys);
    report_unreadable_passwords(config.kiv_servers, path, "video server",
                                "the server is not connected");
    config.additional = read_additional(document);
    config.metrics = read_metrics(document);
    if (loaded.ends_mid_line) {
        // A cut-off file ends in its last section, which is where values may be missing; the name
        // is left out when there is no section.
        const std::string section = document.last_section();
        config.warnings.push_back(
            "settings file " + path + " ends in the middle of a line" +
            (section.empty() ? std::string() : " of section [" + section + "]") +
            ": it may have been cut off while written");
    }
    // Goes over the sections again instead of config.channels, because the list no longer knows
    // the section numbers that the warning has to name.
    for (int index = 0; index < channel_limit; ++index) {
        const std::string section = section_name(channel_prefix, index);
        if (document.keys(section).empty()) continue;
        const SectionReader read(document, section);
        if (!read.text("ZoltPointID").empty()) continue;
        config.warnings.push_back("channel [" + section + "] (camera " +
                                  std::to_string(read.number("Camera")) + ") in " + path +
                                  " has no access point (ZoltPointID): its plates are not sent");
    }
    config.mqtt = read_mqtt(document, keys, path);
    return config;
}

MetricsSettings SettingsFile::load_metrics() {
    return read_metrics(IniFile(path_).load());
}

// The temporary document lives until the whole return expression has been evaluated, so the
// references read_mqtt() takes to it stay valid.
MqttSettings SettingsFile::load_mqtt() {
    KeyCache keys(false);
    return read_mqtt(load_settings(path_), keys, path_);
}

bool SettingsFile::save_mqtt(const MqttSettings& settings) {
    if (!may_save()) return false;
    // An empty broker means that MQTT is not set up; the whole section goes, including its stored
    // password.
    if (settings.broker.empty()) return IniFile(path_).delete_section("Mqtt");
    KeyCache keys(true);
    if (!settings.user_pass.empty()) keys.get();  // outside the rewrite, as for the lists
    bool complete = true;
    const bool written = IniFile(path_).edit([&](IniDocument& document) {
        // Three outcomes: a new password is protected with the key; without a key, or when the old
        // one was unreadable and not replaced, the stored value is carried over; in the remaining
        // case it stays empty and no UserPass is written. Only a new password that could not be
        // protected turns `complete` false.
        std::optional<std::string> stored;
        if (!settings.user_pass.empty()) {
            if (const SecretKey* key = keys.get()) {
                stored = protect_utf8_password(settings.user_pass, *key);
            } else {
                complete = false;
                stored = document.get("Mqtt", "UserPass");
            }
        } else if (settings.password_unreadable) {
            stored = document.get("Mqtt", "UserPass");
        }
        // The section is rebuilt from nothing, so fields that are now empty leave no old key
        // behind. The old password has to be fetched before this point.
        document.remove_section("Mqtt");
        set_text(document, "Mqtt", "Broker", settings.broker);
        if (!settings.client_id.empty()) set_text(document, "Mqtt", "ClientId", settings.client_id);
        if (!settings.topic_prefix.empty()) {
            set_text(document, "Mqtt", "TopicPrefix", settings.topic_prefix);
        }
        if (!settings.user_name.empty()) set_text(document, "Mqtt", "UserName", settings.user_name);
        if (stored && !stored->empty()) document.set("Mqtt", "UserPass", *stored);
        if (!settings.ca_file.empty()) set_text(document, "Mqtt", "CaFile", settings.ca_file);
        document.set("Mqtt", "Pictures", settings.pictures ? "1" : "0");
        document.set("Mqtt", "QueueLimit", std::to_string(settings.queue_limit));
    });
    return written && complete;
}

bool SettingsFile::save_metrics(const MetricsSettings& settings) {
    if (!may_save()) return false;
    // An empty address removes the section, which load_metrics() then reads as an empty address
    // again.
    if (settings.listen.empty()) return IniFile(path_).delete_section("Metrics");
    return IniFile(path_).write("Metrics", "Listen", settings.listen);
}

std::string SettingsFile::save_refusal() const {
    // lstat looks at the link itself, where stat would follow it. When the file does not exist
    // yet, the call fails and there is no refusal, so a first save can go ahead.
    struct stat status {};
    if (::lstat(path_.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        return "settings file " + path_ +
               " is a symbolic link; it is not saved, so that nothing outside the home folder "
               "is written";
    }
    return {};
}

// Has to be called first by each method that changes the file; a refusal is also said through
// diagnostics, so callers only return false.
bool SettingsFile::may_save() const {
    const std::string refusal = save_refusal();
    if (refusal.empty()) return true;
    platform::diagnostics().say(refusal);
    return false;
}

// Reads nothing and cannot fail; a missing or unusable file shows only in problem() and in the
// later loads.
void SettingsFile::open(const std::string& path) {
    path_ = path;
}

// Loads the file anew to judge its present state, and leaves the diagnostics alone.
std::string SettingsFile::problem() const {
    return problem_text(path_, IniFile(path_).load_checked());
}

std::vector<ZoltServer> SettingsFile::load_zolt_servers() {
    KeyCache keys(false);
    // The entries are copied out of the temporary document, so nothing in the list refers to it
    // afterwards.
    std::vector<ZoltServer> servers = load_family(load_settings(path_), zolt_family, keys);
    report_unreadable_passwords(servers, path_, "access-control server", "no login is attempted");
    return servers;
}

std::vector<AvtoChannelData> SettingsFile::load_channels() {
    KeyCache keys(false);
    return load_family(load_settings(path_), channel_family, keys);
}

std::vector<KivServer> SettingsFile::load_kiv_servers() {
    KeyCache keys(false);
    std::vector<KivServer> servers = load_family(load_settings(path_), kiv_family, keys);
    report_unreadable_passwords(servers, path_, "video server", "the server is not connected");
    return servers;
}

AdditionalSettings SettingsFile::load_additional_settings() {
    return read_additional(IniFile(path_).load());
}

// The list replaces all stored servers, and its order becomes the numbering. An entry left out is
// deleted from the file together with its password.
bool SettingsFile::save_zolt_servers(const std::vector<ZoltServer>& servers) {
    if (!may_save()) return false;
    return save_family(path_, servers, zolt_family);
}

bool SettingsFile::save_channels(const std::vector<AvtoChannelData>& channels) {
    if (!may_save()) return false;
    return save_family(path_, channels, channel_family);
}

bool SettingsFile::save_kiv_servers(const std::vector<KivServer>& servers) {
    if (!may_save()) return false;
    return save_family(path_, servers, kiv_family);
}

bool SettingsFile::save_additional_settings(const AdditionalSettings& settings) {
    if (!may_save()) return false;
    // Sets just these four keys and removes nothing. The amounts are written as given; their range
    // is enforced when they are read.
    return IniFile(path_).edit([&](IniDocument& document) {
        document.set("AdditionalSettings", "save_plate_text", settings.save_plate_text ? "1" : "0");
        document.set("AdditionalSettings", "save_plate_images",
                     settings.save_plate_images ? "1" : "0");
        document.set("AdditionalSettings", "keep_days", std::to_string(settings.keep_days));
        document.set("AdditionalSettings", "min_free_mb", std::to_string(settings.min_free_mb));
    });
}

bool SettingsFile::save_window_placement(const WindowPlacement& placement) {
    if (!may_save()) return false;
    return IniFile(path_).edit([&](IniDocument& document) {
        document.set("Window", "xpos", std::to_string(placement.xpos));
        document.set("Window", "ypos", std::to_string(placement.ypos));
        document.set("Window", "xsize", std::to_string(placement.xsize));
        document.set("Window", "ysize", std::to_string(placement.ysize));
        document.set("Window", "maximized", std::to_string(placement.maximized));
    });
}

// A section header without any keys counts as absent, the same rule the list loaders follow.
bool SettingsFile::section_exists(const std::string& section) {
    return !IniFile(path_).keys(section).empty();
}

bool SettingsFile::delete_section(const std::string& section) {
    if (!may_save()) return false;
    return IniFile(path_).delete_section(section);
}

std::string SettingsFile::read_text(const std::string& section, const std::string& key) {
    return platform::narrow_to_utf8(IniFile(path_).read(section, key).value_or(std::string()));
}

// The result is 0 for a missing key, an empty value and a text without a number. The optional
// `non_empty` tells the first two from the last: "abc" gives 0 with the flag true.
int32_t SettingsFile::read_int(const std::string& section, const std::string& key,
                               bool* non_empty) {
    const std::string text = read_text(section, key);
    if (non_empty != nullptr) *non_empty = !text.empty();
    return parse_int(text);
}

bool SettingsFile::write_text(const std::string& section, const std::string& key,
                              const std::string& value) {
    if (!may_save()) return false;
    // Converts in the opposite direction to read_text(), so a text that the code page can hold
    // reads back the same.
    return IniFile(path_).write(section, key, platform::utf8_to_narrow(value));
}

bool SettingsFile::write_int(const std::string& section, const std::string& key, int32_t value) {
    if (!may_save()) return false;
    return IniFile(path_).write(section, key, std::to_string(value));
}

}  // namespace kiv2zolt::records
