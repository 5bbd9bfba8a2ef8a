// check: loads everything the gateway would and prints one line per finding.
#include <ostream>

#include "gateway/core/sdk_binding.h"
#include "gateway/link/login_check.h"
#include "gateway/records/password_protection.h"
#include "platform/codepage.h"
#include "platform/diagnostics.h"
#include "platform/number_text.h"
#include "platform/printable_text.h"
#include "tools/kiv2zolt-config/arguments.h"
#include "tools/kiv2zolt-config/commands.h"

namespace kiv2zolt::config_tool {

namespace {

// The default of 5 seconds named here is set in command_check; change both together.
constexpr const char* check_usage =
    "Usage: kiv2zolt-config check [--sdk PATH] [--timeout SECONDS]\n"
    "Checks what the gateway needs, one line per finding (\"ok: ...\" or\n"
    "\"FAIL: ...\"): the settings file (a channel without an access point, a\n"
    "file cut off in the middle of a line), every password with this key, the\n"
    "access-control server (one connection and login, then closed; at most\n"
    "SECONDS per step, default 5) and the video SDK library (--sdk PATH, else\n"
    "libKivSdkDll.so found as the gateway finds it, first in its SDK folder),\n"
    "naming the file loaded. Exit status 0 when all is well, 1 otherwise.\n";

// Collects the findings and remembers whether any failed.
class Findings {
  public:
    // Only a reference is kept, so the stream must outlive this object.
    explicit Findings(std::ostream& out) : out_(out) {}
    void ok(const std::string& text) { out_ << "ok: " << text << "\n"; }
    // Nothing sets failed_ back, so one failure decides the exit status however many ok lines
    // follow.
    void fail(const std::string& text) {
        out_ << "FAIL: " << text << "\n";
        failed_ = true;
    }
    bool failed() const { return failed_; }

  private:
    std::ostream& out_;
    bool failed_ = false;
};

// Zero takes the plural form too: "0 channels", "1 channel", "2 channels".
std::string plural(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The diagnostics of the settings layer stay quiet while check reports.
class QuietDiagnostics {
  public:
    // set_sink hands back the sink it replaces; it is kept here and the destructor puts it back. A
    // copy would restore it a second time, hence the deleted copy operations.
    QuietDiagnostics() : saved_(platform::diagnostics().set_sink(nullptr)) {}
    ~QuietDiagnostics() { platform::diagnostics().set_sink(std::move(saved_)); }
    QuietDiagnostics(const QuietDiagnostics&) = delete;
    QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;

  private:
    platform::Diagnostics::Sink saved_;
};

// Reports exactly one finding on each path: password unreadable, no answer, accepted or refused.
void check_login(Findings& findings, const records::ZoltServer& server,
                 std::chrono::milliseconds limit) {
    const std::string name =
        "access-control server " + server.host + ":" + std::to_string(server.port);
    // Without a readable password a login could tell nothing about the server, so no connection is
    // made.
    if (server.password_unreadable) {
        findings.fail(name + ": no login attempted, the password cannot be read");
        return;
    }
    const auto answer =
        link::check_login(server.host, server.port, server.user_name, server.user_pass, limit);
    // An answer that is not ok means no reply to judge, and its status holds the reason. With a
    // reply at hand, accepted separates the two remaining cases.
    if (!answer) {
        findings.fail(name + " unreachable: " + answer.status().reason());
    } else if (answer->accepted) {
        findings.ok(name + " reachable, login of " + server.user_name + " accepted");
    } else {
        // The reply comes from outside: its control characters are not shown.
        findings.fail(
            name + " refused the login: " +
            platform::printable(platform::narrow_to_utf8(answer->reply), platform::shown_reply));
    }
}

// An empty password that is not marked unreadable gives no line at all, since there is nothing to
// confirm.
void check_password(Findings& findings, const std::string& name, const std::string& password,
                    bool unreadable) {
    if (unreadable) {
        findings.fail("the password of " + name + " cannot be read with the key " +
                      records::secret_key_path() + "; store it again");
    } else if (!password.empty()) {
        findings.ok("the password of " + name + " is readable");
    }
}

// The binding is local, so it lasts only for this check. An empty path stands for the default
// library, and name is then the default file name, used in the message if the binding reports no
// file.
void check_sdk(Findings& findings, const std::string& path) {
    controller::SdkBinding sdk;
    const std::string name =
        path.empty() ? std::string(controller::SdkBinding::default_library_name) : path;
    // Has to come before file(), which is asked which file this load settled on.
    const platform::Status loaded = sdk.load(path);
    // The file the gateway would load, whichever way it was found.
    const std::string file = sdk.file().empty() ? name : sdk.file();
    if (loaded.ok()) {
        findings.ok("video SDK " + file + " loaded with all its entry points");
    } else {
        findings.fail("video SDK " + file + " not usable: " + loaded.reason());
    }
}

}  // namespace

// Returns 0 when every finding is ok or help was asked for, 1 when at least one failed, and 2 for
// a bad command line. The whole command line is judged before anything is loaded or connected.
int command_check(ToolContext& context, const std::vector<std::string>& words) {
    Arguments args;
    if (const platform::Status parsed = args.parse(words, {"--sdk", "--timeout"}, {});
        !parsed.ok()) {
        context.io.err << "kiv2zolt-config: " << parsed.reason() << "\n" << check_usage;
        return 2;
    }
    // Tested after parsing, so --help next to an unknown option ends with the error and status 2.
    if (args.help()) {
        context.io.out << check_usage;
        return 0;
    }
    // Holds the default until --timeout replaces it. Text that is no number from 1 to 600, such as
    // "0" or "601", leaves it empty, and the next check turns that into a usage error.
    std::optional<int> seconds = 5;
    if (const auto timeout = args.value("--timeout"))
        seconds = platform::parse_decimal<int>(*timeout, 1, 600);
    // Past this point seconds has a value, which the login check below relies on. If both things
    // are wrong, the message is about the timeout.
    if (!args.positional().empty() || !seconds) {
        context.io.err << "kiv2zolt-config: "
                       << (seconds ? "too many arguments" : "--timeout needs 1 to 600 seconds")
                       << "\n"
                       << check_usage;
        return 2;
    }
    // Needs a name: a temporary would put the old sink back at the end of this line. As a local it
    // keeps diagnostics quiet until the function returns, the SDK check included.
    const QuietDiagnostics quiet;
    Findings findings(context.io.out);

    // One read, as the gateway reads it.
    const records::GatewayConfig config = records::load_gateway_config(context.settings_path);
    // With a problem in the settings, the server, channel and password checks are skipped, while
    // the SDK check below still runs because it does not use them.
    if (!config.problem.empty()) {
        findings.fail(config.problem);
    } else {
        const auto& zolt = config.zolt_servers;
        const auto& channels = config.channels;
        const auto& kiv = config.kiv_servers;
        // This line says that the file was read and what it holds; missing entries and warnings
        // still follow as separate failures.
        findings.ok("settings file " + context.settings_path + ": " +
                    plural(zolt.size(), "access-control server", "access-control servers") + ", " +
                    plural(channels.size(), "channel", "channels") + ", " +
                    plural(kiv.size(), "video server", "video servers"));
        if (zolt.empty()) {
            findings.fail("no access-control server: plates are not sent");
        } else {
            // The first server alone is checked, though the line above counts all of them. The
            // empty list went to the other branch, so front() is valid.
            const records::ZoltServer& server = zolt.front();
            check_password(findings, "access-control server " + server.host, server.user_pass,
                           server.password_unreadable);
            // An unreadable password gives two FAIL lines, one from check_password and one from
            // here saying that no login was tried.
            check_login(findings, server, std::chrono::seconds(*seconds));
        }
        if (channels.empty()) findings.fail("no recognition channel: plates are not sent");
        for (const std::string& warning : config.warnings) {
            findings.fail(warning);
        }
        // Video servers get a password check but no login. They are numbered from 1, so kiv[0] is
        // shown as "video server 1 (host)".
        for (std::size_t i = 0; i < kiv.size(); ++i) {
            check_password(findings,
                           "video server " + std::to_string(i + 1) + " (" + kiv[i].host + ")",
                           kiv[i].password, kiv[i].password_unreadable);
        }
    }
    // Without --sdk the path is empty, which selects the default library.
    check_sdk(findings, args.value("--sdk").value_or(std::string()));
    return findings.failed() ? 1 : 0;
}

}  // namespace kiv2zolt::config_tool
