/*
 * Builds the demonstration in one pass through DemoMode::start: it fills in missing options, makes
 * the home folder, gives way to a running gateway, loads or invents the servers, starts the
 * simulators and only then writes the settings. That order matters, because the simulators get
 * their ports from the system and those ports must be in the server lists before they are saved.
 * start_simulator launches a child process and learns its port, and LocalListener is the fallback
 * for the video server. A port still at 0 means that nothing came up, and the later steps choose
 * their notes and saves by it.
 */
#include "gateway/demo/demo_mode.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "gateway/core/instance_lock.h"
#include "gateway/demo/simulator_paths.h"
#include "gateway/records/settings_file.h"
#include "platform/fd_io.h"
#include "platform/file_descriptor.h"
#include "platform/number_text.h"
#include "platform/program_paths.h"

namespace kiv2zolt::demo {

namespace {

using platform::FileDescriptor;

namespace fs = std::filesystem;

constexpr char local_host[] = "127.0.0.1";
constexpr char operator_name[] = "operator";
constexpr char video_server_password[] = "demo";
constexpr char point_id[] = "1";
constexpr int demo_camera = 1;
constexpr int entry = 2;
constexpr int new_channel_frame_offset = -1000;
constexpr int keep_days = 30;
constexpr int min_free_mb = 1024;
// The failure text in start_simulator spells this limit out as "10 seconds", so change both
// together.
constexpr std::chrono::milliseconds start_timeout{10'000};
constexpr std::chrono::milliseconds stop_timeout{3'000};

// A variable set to the empty string counts as unset, so XDG_DATA_HOME="" falls through to HOME
// instead of giving a path that starts at the root.
bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Compares text only, without a lookup: a server written as "::1" or by the machine's own name
// counts as the operator's, and its port is left alone.
bool is_local_host(const std::string& host) {
    return host == local_host || host == "localhost";
}

// Twenty hexadecimal digits carry 80 bits. Taking the device's value modulo 16 favours no digit,
// since 16 divides the range of a 32-bit number evenly.
std::string random_password() {
    std::random_device device;
    static const char digits[] = "0123456789abcdef";
    std::string password;
    for (int i = 0; i < 20; ++i) password += digits[device() % 16];
    return password;
}

// "listening on 127.0.0.1:PORT" -> PORT, or 0.
int parse_listening_line(const std::string& line) {
    constexpr std::string_view prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0) return 0;
    const std::size_t colon = line.rfind(':');
    if (colon == std::string::npos) return 0;
    return platform::parse_decimal(std::string_view(line).substr(colon + 1), 1, 65535).value_or(0);
}

// Starts a thread that takes no asynchronous signal, so that SIGINT and
// SIGTERM reach the thread of the mode that waits for them.
template <typename Function>
std::thread start_quiet_thread(Function&& function) {
    sigset_t all;
    sigset_t previous;
    // A new thread inherits the signal mask of its creator, so the signals are blocked before the
    // thread exists and the caller's own mask is put back afterwards. Blocking them inside the
    // thread would leave a moment in which it could still take one.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread thread(std::forward<Function>(function));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace

struct StartedSimulator {
    std::unique_ptr<platform::ChildProcess> process;
    int port = 0;
};

// Starts a simulator and reads the port from its first line; its further
// output and its standard error go to the log. Fails with the reason when it
// does not come up.
platform::StatusOr<StartedSimulator> start_simulator(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::map<std::string, std::optional<std::string>>& environment, int log_fd) {
    platform::ChildOptions options;
    options.arguments = {path};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = environment;
    options.stderr_fd = log_fd;
    options.end_with_parent = true;
    options.stop_grace = stop_timeout;
    auto started = platform::ChildProcess::start(options);
    if (!started.ok()) return started.status();
    // From here the child belongs to this function: each early return below destroys the process
    // object, and only success hands it to the caller.
    std::unique_ptr<platform::ChildProcess> child = std::move(*started);
    // The predicate accepts whatever line comes first, so a simulator that prints anything before
    // its port is turned down by the parse below rather than waited for.
    const auto first = child->wait_for_line([](const std::string&) { return true; }, start_timeout);
    if (!first) {
        return platform::Status::failure(platform::StatusCode::timed_out,
                                         "no answer within 10 seconds (see demo-simulators.log)");
    }
    std::string line = *first;
    // Keeps a CR LF line end out of both the port's text and the log.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const int port = parse_listening_line(line);
    if (port == 0) return platform::Status::failure("unexpected first line: " + line);
    if (log_fd >= 0) {
        // wait_for_line has already taken this line from the child's output, so it is written by
        // hand, before the copying starts, to stand first in the log. A failed write is ignored:
        // the log is no condition for running.
        [[maybe_unused]] const platform::Status logged = platform::write_all(log_fd, line + "\n");
        child->copy_output_to(log_fd);
    }
    return StartedSimulator{std::move(child), port};
}

// Stands in for a video server when kiv-server-sim is not at hand: accepts
// connections on 127.0.0.1 and holds them open, which is all the simulated SDK
// needs to report the server as connected.
class LocalListener {
  public:
    static platform::StatusOr<std::unique_ptr<LocalListener>> start() {
        FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return platform::Status::from_errno("socket", errno);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free one. getsockname then overwrites `address` with the
        // real port, which is what ntohs reads below.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd.get(), 16) != 0 ||
            getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return platform::Status::from_errno("listen", errno);
        }
        // The pipe lets the destructor end a poll that has no timeout.
        int wake[2];
        if (pipe2(wake, O_CLOEXEC) != 0) return platform::Status::from_errno("pipe", errno);
        return std::unique_ptr<LocalListener>(
            new LocalListener(fd.release(), ntohs(address.sin_port), wake[0], wake[1]));
    }

    // The byte in the pipe wakes run(), and the join waits until it has returned. The descriptors
    // are members and close only after this body, so the thread never polls one that is already
    // closed.
    ~LocalListener() {
        [[maybe_unused]] const platform::Status woken = platform::write_all(wake_write_.get(), "x");
        if (thread_.joinable()) thread_.join();
    }
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    int port() const { return port_; }

  private:
    static constexpr std::size_t max_clients = 64;

    LocalListener(int fd, int port, int wake_read, int wake_write)
        : fd_(fd), port_(port), wake_read_(wake_read), wake_write_(wake_write) {
        // Started in the body, when every descriptor member is initialised, because run() may use
        // them at once.
        thread_ = start_quiet_thread([this] { run(); });
    }

    void run() {
        std::vector<int> clients;
        for (;;) {
            // Rebuilt on each turn: index 0 is the wake pipe, 1 the listening socket, and the
            // clients follow from 2. When a signal interrupts poll, all revents are still 0 and
            // the loop simply comes round again.
            std::vector<pollfd> fds{{wake_read_.get(), POLLIN, 0}, {fd_.get(), POLLIN, 0}};
            for (int c : clients) fds.push_back({c, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            if (fds[0].revents != 0) break;
            if (fds[1].revents & POLLIN) {
                // Accepting comes before the reads below, while the clients in `fds` are all still
                // open, so the new descriptor cannot share a number with one that is closed in
                // this turn.
                const int client = accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0 && clients.size() < max_clients) {
                    clients.push_back(client);
                } else if (client >= 0) {
                    // With 64 clients held, the next one is accepted and closed at once. Left in
                    // the queue, it would make poll return immediately on every turn.
                    close(client);
                }
            }
            // Runs over `fds`, not `clients`: a client accepted in this turn has no entry yet and
            // is polled on the next.
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                char chunk[1024];
                // What clients send is read and thrown away, as unread data would keep poll from
                // sleeping. A result of 0 (the peer closed) or an error ends the client.
                if (read(fds[i].fd, chunk, sizeof chunk) <= 0) {
                    close(fds[i].fd);
                    // Searched by value, because earlier removals in this loop and `fds` keeping
                    // its old length make the two indexes drift apart.
                    clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
                }
            }
        }
        for (int c : clients) close(c);
    }

    FileDescriptor fd_;
    int port_;
    FileDescriptor wake_read_;
    FileDescriptor wake_write_;
    std::thread thread_;
};

std::string default_demo_home(const std::string& executable_folder) {
    std::error_code ec;
    // For an executable in /src/build/bin/ this is /src/build/bin/.., and a CMakeCache.txt there
    // marks a build tree. Its canonical form /src/build has the parent /src, so the result is
    // /src/demo-home/.
    const fs::path build = fs::path(executable_folder) / "..";
    if (!executable_folder.empty() && fs::exists(build / "CMakeCache.txt", ec)) {
        const fs::path canonical_build = fs::weakly_canonical(build, ec);
        if (!ec) return (canonical_build.parent_path() / "demo-home").string() + "/";
    }
    std::string data_home;
    if (env_set("XDG_DATA_HOME")) {
        data_home = std::getenv("XDG_DATA_HOME");
    } else if (env_set("HOME")) {
        data_home = std::string(std::getenv("HOME")) + "/.local/share";
    } else {
        data_home = "/tmp";
    }
    return data_home + "/Kiv2Zolt/demo-home/";
}

// Both are defined here, where LocalListener is a complete type; the header only declares it, and
// its unique_ptr could not delete it there.
DemoMode::DemoMode() = default;
DemoMode::~DemoMode() = default;

platform::StatusOr<std::unique_ptr<DemoMode>> DemoMode::start(core::GatewayOptions& options) {
    return start(options, platform::executable_folder());
}

platform::StatusOr<std::unique_ptr<DemoMode>> DemoMode::start(
    core::GatewayOptions& options, const std::string& executable_folder) {
    auto demo = std::unique_ptr<DemoMode>(new DemoMode());
    if (options.home.empty()) options.home = default_demo_home(executable_folder);
    if (options.sdk.empty()) options.sdk = simulated_sdk_path(executable_folder);
    // Only ever switches the console mode on; a caller who asked for it keeps it even when a
    // display exists.
    if (!core::display_available()) options.headless = true;

    demo->home_ = options.home;
    // The paths below are made by plain appending, so home_ must end in a slash. It cannot be
    // empty here, as the default was filled in above; options.home keeps the caller's spelling.
    if (demo->home_.back() != '/') demo->home_ += '/';
    std::error_code ec;
    fs::create_directories(demo->home_, ec);
    if (ec || !fs::is_directory(demo->home_)) {
        return platform::Status::failure("cannot make the demonstration folder " + demo->home_ +
                                         ": " + ec.message());
    }

    // Another gateway of this user or this home runs: leave its simulators
    // and settings alone.
    if (!core::InstanceLock::acquire(demo->home_).ok()) return demo;

    const std::string settings_path = demo->home_ + "settings.txt";
    // Asked before the settings file is opened, so that the answer describes what an earlier run
    // left behind.
    const bool first_run = !fs::exists(settings_path, ec);
    records::SettingsFile settings;
    settings.open(settings_path);

    records::GatewayConfig existing =
        first_run ? records::GatewayConfig{} : records::load_gateway_config(settings_path);
    std::vector<records::ZoltServer> zolt_servers = std::move(existing.zolt_servers);
    std::vector<records::KivServer> kiv_servers = std::move(existing.kiv_servers);
    if (zolt_servers.empty()) {
        records::ZoltServer server;
        server.host = local_host;
        server.user_name = operator_name;
        server.user_pass = random_password();
        zolt_servers.push_back(server);
    }
    // Only the first access-control server decides. If the operator has put a remote one there, no
    // simulator is started and its port stays as it is.
    const bool local_zolt = is_local_host(zolt_servers.front().host);
    auto local_kiv =
        std::find_if(kiv_servers.begin(), kiv_servers.end(),
                     [](const records::KivServer& s) { return is_local_host(s.host); });
    // Later runs with video servers that are all remote leave this false and local_kiv at the end,
    // so the whole video part is skipped and the operator's list is not saved again.
    const bool add_kiv = first_run || kiv_servers.empty();

    const std::string log_path = demo->home_ + "demo-simulators.log";
    // Append mode keeps the logs of earlier runs and lets both simulators write to one file
    // without overwriting each other. Only the owner may read it.
    FileDescriptor log_fd(open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));

    if (local_zolt) {
        const std::string tool = find_simulator("zolt-server-sim", executable_folder);
        std::string why;
        if (tool.empty()) {
            why = "zolt-server-sim was not found (build the tools)";
        } else {
            const records::ZoltServer& server = zolt_servers.front();
            auto started = start_simulator(
                tool, {"--listen", local_host, "--port", "0", "--user", server.user_name},
                {{"ZOLT_SIM_PASS", server.user_pass}}, log_fd.get());
            if (started.ok()) {
                demo->zolt_server_ = std::move(started->process);
                demo->zolt_port_ = started->port;
            } else {
                why = started.status().reason();
            }
        }
        if (demo->zolt_port_ != 0) {
            zolt_servers.front().port = demo->zolt_port_;
            demo->notes_.push_back("demo: access-control server simulator on 127.0.0.1:" +
                                   std::to_string(demo->zolt_port_));
        } else {
            demo->notes_.push_back("demo: no access-control server simulator: " + why +
                                   "; deliveries will be reported as not sent");
        }
    }

    if (add_kiv || local_kiv != kiv_servers.end()) {
        const std::string tool = find_simulator("kiv-server-sim", executable_folder);
        std::string why;
        if (!tool.empty()) {
            auto started = start_simulator(tool, {"--port", "0"}, {}, log_fd.get());
            if (started.ok()) {
                demo->kiv_server_ = std::move(started->process);
                demo->kiv_port_ = started->port;
            } else {
                why = started.status().reason();
            }
        }
        // Reached when the tool is missing as well as when it failed to start. If the listener
        // fails too, its reason replaces the earlier one in the note.
        if (demo->kiv_port_ == 0) {
            // Any listener will do for the simulated SDK.
            auto listening = LocalListener::start();
            if (listening.ok()) {
                demo->listener_ = std::move(*listening);
                demo->kiv_port_ = demo->listener_->port();
            } else {
                why = listening.status().reason();
            }
        }
        if (demo->kiv_port_ != 0) {
            demo->notes_.push_back("demo: video server " +
                                   std::string(demo->kiv_server_ ? "simulator" : "stand-in") +
                                   " on 127.0.0.1:" + std::to_string(demo->kiv_port_));
            // The two branches must stay apart: push_back may move the list's storage and so
            // invalidate local_kiv, which is used only when nothing is added.
            if (add_kiv) {
                records::KivServer server;
                server.host = local_host;
                server.password = video_server_password;
                server.port = demo->kiv_port_;
                kiv_servers.push_back(server);
            } else {
                local_kiv->port = demo->kiv_port_;
            }
        } else {
            demo->notes_.push_back("demo: no video server: " + why);
        }
    }

    // Only what the demonstration owns is rewritten: the operator's own
    // servers and every other setting stay as they are.
    bool written = true;
    // When no simulator came up on a later run, the list is not saved, so a server invented above
    // with its random password is dropped again.
    if (first_run || demo->zolt_port_ != 0) {
        written = settings.save_zolt_servers(zolt_servers) && written;
    }
    // The save stands to the left of &&, so it runs even after an earlier one failed, and
    // `written` still remembers that failure.
    if (demo->kiv_port_ != 0) written = settings.save_kiv_servers(kiv_servers) && written;
    // Written once only, so that the operator's later changes to the channel and the archive
    // survive.
    if (first_run) {
        records::AvtoChannelData channel;
        channel.camera = demo_camera;
        channel.point_id = point_id;
        channel.direction = entry;
        channel.frame_offset = new_channel_frame_offset;
        written = settings.save_channels({channel}) && written;
        // Both archive switches on; a month of plates, and never the last GB.
        records::AdditionalSettings archive;
        archive.save_plate_text = true;
        archive.save_plate_images = true;
        archive.keep_days = keep_days;
        archive.min_free_mb = min_free_mb;
        written = settings.save_additional_settings(archive) && written;
    }
    if (!written) {
        return platform::Status::failure(
            platform::StatusCode::io_error,
            "cannot write the demonstration settings " + settings_path);
    }
    demo->notes_.push_back("demo: settings, plate archive and simulator log in " + demo->home_);
    return demo;
}

}  // namespace kiv2zolt::demo
