/*
 * Prepares a gateway to run as a demonstration without real servers. It fills in the options left
 * open, starts helper simulators on the loopback address, and writes their ports into a settings
 * file in the demonstration's folder. Each helper is a child process that names its port on its
 * first output line; when no video server simulator can be used, a small in-process listener takes
 * its place. The helpers and the listener belong to the returned DemoMode object and stop when it
 * is destroyed, so it must be kept for as long as the gateway runs.
 */
#include "gateway/core/demo_mode.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <utility>

#include "gateway/records/settings_file.h"
#include "platform/file_descriptor.h"
#include "platform/program_paths.h"
#include "platform/single_instance.h"

extern char** environ;

namespace demo_mode {

namespace {

using platform::FileDescriptor;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kLocalHost[] = "127.0.0.1";
constexpr char kOperator[] = "operator";
constexpr char kVideoServerPassword[] = "demo";
constexpr char kPointId[] = "1";
constexpr int kDemoCamera = 1;
constexpr int kEntry = 2;
constexpr int kNewChannelFrameOffset = -1000;
// The timeout message in wait_for_port spells this figure out, so the two change together.
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(3);

// A variable that is set but empty counts as not set.
bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    // The regular-file test matters because a folder can pass the X_OK check too.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

bool is_local_host(const std::string& host) {
    return host == kLocalHost || host == "localhost";
}

std::string random_password() {
    std::random_device device;
    static const char digits[] = "0123456789abcdef";
    std::string password;
    // Each digit carries 4 bits, so the 20 digits hold 80. Hexadecimal digits also need no quoting
    // in the environment or the settings file.
    for (int i = 0; i < 20; ++i) password += digits[device() % 16];
    return password;
}

// "listening on 127.0.0.1:PORT" -> PORT, or 0.
int parse_listening_line(const std::string& line) {
    constexpr std::string_view prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0) return 0;
    const std::size_t colon = line.rfind(':');
    if (colon == std::string::npos) return 0;
    const int port = std::atoi(line.c_str() + colon + 1);
    return port > 0 && port < 65536 ? port : 0;
}

// Continues after partial writes and interruptions, and gives up silently on any other error. A
// log that cannot be written, or a descriptor of -1, therefore never stops the drain from emptying
// a helper's pipe.
void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Starts a thread that takes no asynchronous signal, so that SIGINT and
// SIGTERM reach the thread of the mode that waits for them.
template <typename Function>
std::thread start_quiet_thread(Function&& function) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // A new thread inherits the mask of its creator, so the signals are blocked before it is made
    // and the caller's own mask is put back afterwards. Blocking them inside the new thread would
    // leave a moment in which it could take one.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread thread(std::forward<Function>(function));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace

// A helper program with its standard output on a pipe. The first line tells
// the port it listens on; the rest goes to the log file on a thread of its own.
class ChildProcess {
  public:
    // Returns once the fork has succeeded, not once the helper is ready. A failed execve shows
    // only later, when the child exits with 127 and wait_for_port finds the pipe closed. Null with
    // `error` set means that no child was made.
    static std::unique_ptr<ChildProcess> start(const std::string& path,
                                               const std::vector<std::string>& args,
                                               const std::vector<std::string>& extra_env,
                                               int log_fd, std::string& error) {
        int pipe_fds[2];
        // Close-on-exec keeps these ends out of any other helper; a copy of the write end held
        // elsewhere would hide this helper's end of output.
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return nullptr;
        }
        FileDescriptor read_end(pipe_fds[0]);
        FileDescriptor write_end(pipe_fds[1]);
        FileDescriptor null_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));

        // Everything the child needs is prepared before fork: after it only
        // async-signal-safe calls are made.
        std::vector<std::string> argv_text{path};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<std::string> env_text;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const std::string_view item(*entry);
            const bool replaced =
                std::any_of(extra_env.begin(), extra_env.end(), [&](const std::string& e) {
                    const std::size_t eq = e.find('=');
                    // Compares names only, up to the first '='. An inherited "ZOLT_SIM_PASS=old"
                    // is left out when extra_env sets that name, so the child sees it once.
                    return item.substr(0, item.find('=')) == std::string_view(e).substr(0, eq);
                });
            if (!replaced) env_text.emplace_back(item);
        }
        env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> argv_ptrs;
        // The pointers refer into the strings of argv_text, which must not change from here until
        // execve; the same holds for env_text below.
        for (std::string& s : argv_text) argv_ptrs.push_back(s.data());
        argv_ptrs.push_back(nullptr);
        std::vector<char*> env_ptrs;
        for (std::string& s : env_text) env_ptrs.push_back(s.data());
        env_ptrs.push_back(nullptr);
        // Taken before the fork, so that the child can tell whether its parent has already gone.
        const pid_t parent = getpid();
        sigset_t no_signals;
        sigemptyset(&no_signals);

        const pid_t pid = fork();
        if (pid < 0) {
            error = std::string("fork: ") + std::strerror(errno);
            return nullptr;
        }
        if (pid == 0) {
            // The helper ends with the gateway, however the gateway ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the gateway died between fork and prctl, no signal would come any more; a changed
            // parent shows that case.
            if (getppid() != parent) _exit(127);
            // Whatever the forking thread blocked, the helper takes every signal.
            sigprocmask(SIG_SETMASK, &no_signals, nullptr);
            if (null_fd.get() >= 0) dup2(null_fd.get(), STDIN_FILENO);
            // The copies made by dup2 do not carry close-on-exec, so they survive execve while the
            // original descriptors close.
            dup2(write_end.get(), STDOUT_FILENO);
            if (log_fd >= 0) dup2(log_fd, STDERR_FILENO);
            execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
            // _exit skips the exit handlers and stream buffers copied from the parent, which must
            // not run twice.
            _exit(127);
        }
        // While the parent held its own write end, reads would never report the end of output
        // after the helper exits.
        write_end.reset();
        auto child =
            std::unique_ptr<ChildProcess>(new ChildProcess(pid, read_end.release(), log_fd));
        return child;
    }

    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads the first line and returns the port it names; 0 with `error` set
    // when the line does not come in time or names no port.
    int wait_for_port(std::string& error) {
        std::string buffer;
        // One deadline covers the whole line; a helper that sends it in small pieces gets no extra
        // time.
        const Clock::time_point deadline = Clock::now() + kStartTimeout;
        std::size_t newline = std::string::npos;
        while ((newline = buffer.find('\n')) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                error = "no answer within 10 seconds";
                return 0;
            }
            pollfd p{out_.get(), POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) {
                error = std::string("poll: ") + std::strerror(errno);
                return 0;
            }
            // A timeout or an interruption goes back to the top, where the time left is worked out
            // again.
            if (ready <= 0) continue;
            char chunk[512];
            const ssize_t n = read(out_.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = "it ended before it was ready (see demo-simulators.log)";
                return 0;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::string line = buffer.substr(0, newline);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const int port = parse_listening_line(line);
        if (port == 0) {
            error = "unexpected first line: " + line;
            return 0;
        }
        // A read may bring more than the first line. The surplus is logged here, before the drain
        // starts, so the log keeps the order of the output.
        const std::string rest = buffer.substr(newline + 1);
        write_all(log_.get(), line.data(), line.size());
        write_all(log_.get(), "\n", 1);
        write_all(log_.get(), rest.data(), rest.size());
        drain_ = start_quiet_thread([this] { drain(); });
        return port;
    }

  private:
    // Duplicates the log descriptor because the one passed in is closed when DemoMode::start
    // returns, while the drain goes on writing. Without a log it is -1, and the output is still
    // read and thrown away, so the helper cannot block on a full pipe.
    ChildProcess(pid_t pid, int out_fd, int log_fd)
        : pid_(pid), out_(out_fd), log_(log_fd >= 0 ? fcntl(log_fd, F_DUPFD_CLOEXEC, 0) : -1) {}

    // Copies the helper's output to the log until it ends or stop() asks.
    void drain() {
        while (!stopping_.load()) {
            pollfd p{out_.get(), POLLIN, 0};
            // The wait is short so that stopping_ is noticed within about 100 ms, even when a
            // process still holding the pipe open says nothing.
            const int ready = poll(&p, 1, 100);
            if (ready <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out_.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            write_all(log_.get(), chunk, static_cast<std::size_t>(n));
        }
    }

    // Ends the helper first and the drain second, so that output written during shutdown can still
    // reach the log. The drain is joined before the descriptors it uses are closed.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const Clock::time_point deadline = Clock::now() + kStopTimeout;
            bool reaped = false;
            while (Clock::now() < deadline) {
                const pid_t r = waitpid(pid_, nullptr, WNOHANG);
                // An error other than an interruption means there is no child left to wait for, so
                // it counts as reaped.
                if (r == pid_ || (r < 0 && errno != EINTR)) {
                    reaped = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!reaped) {
                // SIGKILL cannot be ignored, so the wait without a limit that follows ends, and no
                // zombie is left.
                kill(pid_, SIGKILL);
                while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            pid_ = -1;
        }
        stopping_.store(true);
        if (drain_.joinable()) drain_.join();
    }

    pid_t pid_;
    FileDescriptor out_;
    FileDescriptor log_;  // a copy of the log file's descriptor, for the drain
    std::atomic<bool> stopping_{false};
    std::thread drain_;
};

// Stands in for a video server when kiv-server-sim is not at hand: accepts
// connections on 127.0.0.1 and holds them open, which is all the simulated SDK
// needs to report the server as connected.
class LocalListener {
  public:
    static std::unique_ptr<LocalListener> start(std::string& error) {
        FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            error = std::string("socket: ") + std::strerror(errno);
            return nullptr;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname below reads back which one it
        // was.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd.get(), 16) != 0 ||
            getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            error = std::string("listen: ") + std::strerror(errno);
            return nullptr;
        }
        // A pipe is what lets the destructor end a poll() that has no timeout.
        int wake[2];
        if (pipe2(wake, O_CLOEXEC) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return nullptr;
        }
        return std::unique_ptr<LocalListener>(
            new LocalListener(fd.release(), ntohs(address.sin_port), wake[0], wake[1]));
    }

    ~LocalListener() {
        // Any byte will do: run() leaves its loop as soon as the wake pipe shows an event. The
        // join comes before the descriptors are closed.
        write_all(wake_write_.get(), "x", 1);
        if (thread_.joinable()) thread_.join();
    }
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    int port() const { return port_; }

  private:
    static constexpr std::size_t kMaxClients = 64;

    LocalListener(int fd, int port, int wake_read, int wake_write)
        : fd_(fd), port_(port), wake_read_(wake_read), wake_write_(wake_write) {
        // Started in the constructor's body, when the descriptors that run() uses are already in
        // place.
        thread_ = start_quiet_thread([this] { run(); });
    }

    void run() {
        std::vector<int> clients;
        for (;;) {
            std::vector<pollfd> fds{{wake_read_.get(), POLLIN, 0}, {fd_.get(), POLLIN, 0}};
            for (int c : clients) fds.push_back({c, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            if (fds[0].revents != 0) break;
            if (fds[1].revents & POLLIN) {
                const int client = accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0 && clients.size() < kMaxClients) {
                    clients.push_back(client);
                } else if (client >= 0) {
                    // Connections beyond kMaxClients are accepted and closed at once; left in the
                    // queue, they would make every poll() return immediately.
                    close(client);
                }
            }
            // Walks the poll list rather than clients, which shrinks inside the loop. A client
            // accepted in this round is not in the list yet and is looked at in the next one.
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                char chunk[1024];
                // Whatever a client sends is read and discarded; zero or an error means the
                // connection is over.
                if (read(fds[i].fd, chunk, sizeof chunk) <= 0) {
                    close(fds[i].fd);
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

bool display_available() {
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY") || env_set("QT_QPA_PLATFORM");
}

// The folder must end in '/', since the names are simply appended. With "/b/gateway/app/" the
// second candidate resolves to "/b/tools/NAME/NAME". A tool beside the executable wins; an empty
// result means that neither was found.
std::string find_demo_tool(const std::string& name, const std::string& executable_folder) {
    const std::string candidates[] = {
        executable_folder + name,
        executable_folder + "../../tools/" + name + "/" + name,
    };
    for (const std::string& path : candidates) {
        if (is_executable_file(path)) return fs::weakly_canonical(path).string();
    }
    return {};
}

std::string default_demo_home(const std::string& executable_folder) {
    std::error_code ec;
    const fs::path build = fs::path(executable_folder) / ".." / "..";
    // A CMakeCache.txt two levels up marks a build tree: for "/src/build/gateway/app/" the home
    // becomes "/src/demo-home/", beside the build folder, so it outlasts a deleted build.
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

DemoMode::DemoMode() = default;
// Defined here, where ChildProcess and LocalListener are complete types, as destroying the
// pointers to them requires.
DemoMode::~DemoMode() = default;

std::unique_ptr<DemoMode> DemoMode::start(GatewayOptions& options, std::string& error) {
    return start(options, error, platform::executable_folder());
}

// Fills only the options left empty and turns headless on when there is no display. Null with
// `error` set means that the folder or the settings could not be written; a missing simulator is
// no failure and only leaves a note.
std::unique_ptr<DemoMode> DemoMode::start(GatewayOptions& options, std::string& error,
                                          const std::string& executable_folder) {
    auto demo = std::unique_ptr<DemoMode>(new DemoMode());
    if (options.home.empty()) options.home = default_demo_home(executable_folder);
    if (options.sdk.empty()) options.sdk = simulated_sdk_path();
    if (!display_available()) options.headless = true;

    demo->home_ = options.home;
    if (demo->home_.back() != '/') demo->home_ += '/';
    std::error_code ec;
    fs::create_directories(demo->home_, ec);
    if (ec || !fs::is_directory(demo->home_)) {
        error = "cannot make the demonstration folder " + demo->home_ + ": " + ec.message();
        return nullptr;
    }

    // Another gateway of this user runs: leave its simulators and settings alone.
    if (!platform::SingleInstanceLock::acquire()) return demo;

    const std::string settings_path = demo->home_ + "settings.txt";
    // Decided before the file is opened, so that nothing open() does to the path can change the
    // answer.
    const bool first_run = !fs::exists(settings_path, ec);
    SettingsFile settings;
    settings.open(settings_path);

    std::vector<ZoltServer> zolt_servers =
        first_run ? std::vector<ZoltServer>{} : settings.load_zolt_servers();
    std::vector<KivServer> kiv_servers =
        first_run ? std::vector<KivServer>{} : settings.load_kiv_servers();
    if (zolt_servers.empty()) {
        ZoltServer server;
        server.host = kLocalHost;
        server.user_name = kOperator;
        server.user_pass = random_password();
        zolt_servers.push_back(server);
    }
    // Only the first access-control server counts, as it is the one the controller uses. If the
    // operator put a remote one there, no simulator is started.
    const bool local_zolt = is_local_host(zolt_servers.front().host);
    auto local_kiv = std::find_if(kiv_servers.begin(), kiv_servers.end(),
                                  [](const KivServer& s) { return is_local_host(s.host); });
    const bool add_kiv = first_run || kiv_servers.empty();

    const std::string log_path = demo->home_ + "demo-simulators.log";
    // Append mode lets the helpers' error output and the drain threads share the file without
    // overwriting each other. If it cannot be opened, the helpers run without a log.
    FileDescriptor log_fd(open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));

    if (local_zolt) {
        const std::string tool = find_demo_tool("zolt-server-sim", executable_folder);
        std::string why;
        if (tool.empty()) {
            why = "zolt-server-sim was not found (build the tools)";
        } else {
            const ZoltServer& server = zolt_servers.front();
            // The password travels in the environment because a command line can be read by other
            // users through the process list.
            demo->zolt_server_ = ChildProcess::start(
                tool, {"--listen", kLocalHost, "--port", "0", "--user", server.user_name},
                {"ZOLT_SIM_PASS=" + server.user_pass}, log_fd.get(), why);
            if (demo->zolt_server_) demo->zolt_port_ = demo->zolt_server_->wait_for_port(why);
            // A helper that started but named no port is stopped here; port 0 stands for "no
            // simulator" from now on.
            if (demo->zolt_port_ == 0) demo->zolt_server_.reset();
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
        const std::string tool = find_demo_tool("kiv-server-sim", executable_folder);
        std::string why;
        // A missing tool is not reported, since the listener below takes over.
        if (!tool.empty()) {
            demo->kiv_server_ = ChildProcess::start(tool, {"--port", "0"}, {}, log_fd.get(), why);
            if (demo->kiv_server_) demo->kiv_port_ = demo->kiv_server_->wait_for_port(why);
            if (demo->kiv_port_ == 0) demo->kiv_server_.reset();
        }
        if (demo->kiv_port_ == 0) {
            // Any listener will do for the simulated SDK.
            demo->listener_ = LocalListener::start(why);
            if (demo->listener_) demo->kiv_port_ = demo->listener_->port();
        }
        if (demo->kiv_port_ != 0) {
            demo->notes_.push_back("demo: video server " +
                                   std::string(demo->kiv_server_ ? "simulator" : "stand-in") +
                                   " on 127.0.0.1:" + std::to_string(demo->kiv_port_));
            if (add_kiv) {
                KivServer server;
                server.host = kLocalHost;
                server.password = kVideoServerPassword;
                server.port = demo->kiv_port_;
                // Adding may invalidate local_kiv, which is used only in the other branch.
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
    if (first_run || demo->zolt_port_ != 0) {
        // The save stands before `&& written` so that it is carried out even after an earlier one
        // failed; the saves below do the same.
        written = settings.save_zolt_servers(zolt_servers) && written;
    }
    // Helpers get a new port on each start, so the entry is rewritten every time; without one the
    // list is unchanged and stays as it is on disk.
    if (demo->kiv_port_ != 0) written = settings.save_kiv_servers(kiv_servers) && written;
    if (first_run) {
        // Written on the first run only, so later changes by the operator to the channels or
        // switches are kept.
        AvtoChannelData channel;
        channel.camera = kDemoCamera;
        channel.point_id = kPointId;
        channel.direction = kEntry;
        channel.frame_offset = kNewChannelFrameOffset;
        written = settings.save_channels({channel}) && written;
        AdditionalSettings switches;
        switches.save_plate_text = true;
        switches.save_plate_images = true;
        written = settings.save_additional_settings(switches) && written;
    }
    if (!written) {
        error = "cannot write the demonstration settings " + settings_path;
        // Dropping the object here also stops the helpers already started.
        return nullptr;
    }
    demo->notes_.push_back("demo: settings, plate archive and simulator log in " + demo->home_);
    return demo;
}

}  // namespace demo_mode
