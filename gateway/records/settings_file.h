// The gateway's configuration in settings.txt, an INI file, and the plain
// records it is loaded into. The running gateway reads it whole, in one read
// of the file, into one GatewayConfig (load_gateway_config) and hands values
// on, so that every part works from the same version of the file; the dialogs
// and the configuration tool save through a short-lived SettingsFile.
//
// A save never writes through a symbolic link: a settings.txt that is one is
// read, but every save refuses it (save_refusal() says why).
//
// Lists load at most 31 access-control servers ("ZoltServer0".."ZoltServer30"),
// 32 channels ("AvtoChannelData0".."AvtoChannelData31") and 31 video servers
// ("Server0".."Server30"), in section order with gaps closed up. Saving a list
// replaces the whole family in one atomic rewrite, numbered from 0. The two
// passwords are stored protected (see password_protection.h).
//
// Texts in the records, and those read_text and write_text take and give, are
// UTF-8; the file holds them in the narrow code page (platform/codepage.h),
// converted as they are read and written. Passwords are converted before they
// are protected, so stored values read the same as before.
//
// Nothing here throws; the save and write operations return whether the file
// was written as asked, and a failed write leaves the old file as it was.
// SettingsFile's loads report a file that is missing, unreadable, not a
// regular file, larger than 1 MiB or empty once per cause through
// platform::diagnostics() (standard error); load_gateway_config leaves that to
// its caller (GatewayConfig::problem). Such a file reads as empty. A password
// that cannot be read with this user's key is reported by both, once per cause.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv2zolt::records {

struct ZoltServer {
    std::string host;
    std::string user_name;
    std::string user_pass;
    int32_t port = 3312;
    // The stored password cannot be read with this key: user_pass is empty and
    // no login may be attempted with it.
    bool password_unreadable = false;
    bool operator==(const ZoltServer&) const = default;
};

struct AvtoChannelData {
    int32_t camera = 0;
    std::string point_id;
    int32_t direction = 0;  // 1 exit, 2 entry
    int32_t frame_offset = 0;
    bool operator==(const AvtoChannelData&) const = default;
};

struct KivServer {
    std::string host;
    std::string password;  // stored under the key "UserName"
    int32_t traffic = 524288;
    int32_t port = 5001;
    // As ZoltServer::password_unreadable; the server is not to be connected.
    bool password_unreadable = false;
    bool operator==(const KivServer&) const = default;
};

// The archive switches and its retention. keep_days keeps the day folders of
// the last N days, min_free_mb removes the oldest day folders while the
// archive's file system has less than N MiB free; 0 turns either rule off.
// Loading clamps them to 0..max (a negative value reads as 0).
struct AdditionalSettings {
    static constexpr int32_t max_keep_days = 36500;
    static constexpr int32_t max_min_free_mb = 1'000'000;
    bool save_plate_text = false;
    bool save_plate_images = false;
    int32_t keep_days = 0;
    int32_t min_free_mb = 0;
    bool operator==(const AdditionalSettings&) const = default;
};

struct WindowPlacement {
    int32_t xpos = 0, ypos = 0, xsize = 0, ysize = 0, maximized = 0;
    bool operator==(const WindowPlacement&) const = default;
};

// Where the metrics listener listens ("ADDR:PORT", "[V6ADDR]:PORT"); empty:
// no listener. The key "Listen" of the section "Metrics".
struct MetricsSettings {
    std::string listen;
    bool operator==(const MetricsSettings&) const = default;
};

// The broker of the plates' message output; the section "Mqtt". An empty
// broker: no output. The password is stored protected as the others are.
struct MqttSettings {
    static constexpr int32_t default_queue_limit = 10000;
    static constexpr int32_t max_queue_limit = 1'000'000;
    std::string broker;        // "mqtt://host:1883" or "mqtts://host:8883"
    std::string client_id;     // empty: made from the host name
    std::string topic_prefix;  // empty: "kiv2zolt/<host name>"
    std::string user_name;
    std::string user_pass;
    std::string ca_file;  // the CA certificates that vouch for an mqtts broker
    bool pictures = false;
    // Loading reads a missing or non-positive value as the default and caps
    // it at the maximum.
    int32_t queue_limit = default_queue_limit;
    // As ZoltServer::password_unreadable.
    bool password_unreadable = false;
    bool operator==(const MqttSettings&) const = default;
};

// Splits "ADDR:PORT" or "[V6ADDR]:PORT" into a numeric IP address (no names:
// nothing is looked up) and a port 1..65535; false when it is not one.
bool parse_listen_address(const std::string& text, std::string& address, uint16_t& port);

// Everything the running gateway takes from the settings file, read at once.
struct GatewayConfig {
    std::vector<ZoltServer> zolt_servers;
    std::vector<AvtoChannelData> channels;
    std::vector<KivServer> kiv_servers;
    AdditionalSettings additional;
    MetricsSettings metrics;
    MqttSettings mqtt;
    // Why the file cannot serve (SettingsFile::problem()); empty when it can.
    std::string problem;
    // What in a readable file keeps plates from being sent as meant, one
    // plain-English sentence each: a channel without an access point
    // (ZoltPointID), a file that ends in the middle of a line (cut off while
    // written). Nothing is left out of the lists for them.
    std::vector<std::string> warnings;
    // The first access-control server when it can be logged in to (a host, an
    // operator name and a readable password); null otherwise.
    const ZoltServer* usable_zolt_server() const;
};

// Reads the file once. Reports nothing about the file itself (see problem).
GatewayConfig load_gateway_config(const std::string& path);

class SettingsFile {
  public:
    // Remembers the path; nothing is read or written yet.
    void open(const std::string& path);

    // Why the file cannot serve as settings, in one plain-English sentence
    // ("settings file PATH is missing", "... is empty", ...); empty when it
    // can. Reports nothing.
    std::string problem() const;

    std::vector<ZoltServer> load_zolt_servers();
    std::vector<AvtoChannelData> load_channels();
    std::vector<KivServer> load_kiv_servers();
    AdditionalSettings load_additional_settings();
    MetricsSettings load_metrics();
    MqttSettings load_mqtt();

    // Why a save would be refused ("settings file PATH is a symbolic link; it
    // is not saved"); empty when saving may go ahead. Reports nothing.
    std::string save_refusal() const;

    // A list longer than its family's limit is written up to the limit (the
    // rest could never be read back) and the save reports false. A password
    // that cannot be protected (no key can be read or made) is never written
    // in the clear: the entry keeps the value stored before for the same host,
    // or no password, and the save reports false.
    bool save_zolt_servers(const std::vector<ZoltServer>& servers);
    bool save_channels(const std::vector<AvtoChannelData>& channels);
    bool save_kiv_servers(const std::vector<KivServer>& servers);
    bool save_additional_settings(const AdditionalSettings& settings);
    bool save_window_placement(const WindowPlacement& placement);
    bool save_metrics(const MetricsSettings& settings);
    // An empty broker removes the section. A password that cannot be
    // protected keeps the value stored before, and the save reports false.
    bool save_mqtt(const MqttSettings& settings);

    // True when the section holds at least one key.
    bool section_exists(const std::string& section);
    // A missing section is no error.
    bool delete_section(const std::string& section);
    // Empty when the key is missing.
    std::string read_text(const std::string& section, const std::string& key);
    // Parses like atoi (leading white space, optional sign, digits; no digits
    // give 0; out-of-range values are clamped). `non_empty` tells whether the
    // text was not empty.
    int32_t read_int(const std::string& section, const std::string& key, bool* non_empty = nullptr);
    bool write_text(const std::string& section, const std::string& key, const std::string& value);
    bool write_int(const std::string& section, const std::string& key, int32_t value);

  private:
    // False, saying the refusal once on standard error, when a save must not go ahead.
    bool may_save() const;

    std::string path_;
};

}  // namespace kiv2zolt::records
