// A small access-control server for tests, the demonstration mode and
// integrators: accepts "LOGIN 1.8 <name> <password>" for its one operator,
// answers every further line with "OK", and can misbehave on purpose (see
// Mode). Runs its connections on the thread that calls run().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivsim {

enum class Mode {
    normal,       // answers the login and every line
    silent,       // never answers anything
    mute,         // answers the login, then nothing
    close_after,  // closes the connection after `close_after_lines` answers
    pieces,       // sends each answer as its first byte, then the rest after `piece_delay`
    oversized,    // each answer is followed by `oversize_bytes` filler bytes; its CR LF
                  // comes after `piece_delay`
};

// The mode for its command-line name ("normal", "silent", "mute",
// "close-after", "pieces", "oversized"); nullopt for any other name.
std::optional<Mode> parse_mode(std::string_view name);

// Texts are narrow (process code page), as they travel on the wire.
struct Options {
    std::string listen = "127.0.0.1";
    uint16_t port = 3312;  // 0 picks a free port
    std::string user = "operator";
    std::string pass;
    Mode mode = Mode::normal;
    int close_after_lines = 2;  // the login's answer counts
    std::chrono::milliseconds piece_delay{100};
    std::size_t oversize_bytes = 4096;
    std::string ok_reply = "OK";
    std::string refusal = "NO";
    bool close_on_refusal = true;
};

// What the server has seen so far. Login lines are kept with the password
// masked.
struct Record {
    std::vector<std::string> lines;
    int connections = 0;
    int closed_by_client = 0;
};

// "LOGIN 1.8 <name> ****": the password of a login line masked; other lines
// unchanged. `user` helps to find the end of a name that holds spaces.
std::string mask_password(std::string_view line, std::string_view user);

class Server {
  public:
    // Binds and listens at once; throws std::system_error when it cannot. Each
    // event is printed as a time-stamped UTF-8 line to `out` when it is given.
    explicit Server(Options options, std::ostream* out = nullptr);
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::string address() const;
    uint16_t port() const;

    // SIGINT and SIGTERM stop the server; call before run().
    void stop_on_signals();
    // Serves until stop() (or a stop signal); returns when every connection has
    // been closed.
    void run();
    // Closes the listener and every connection; any thread.
    void stop();

    Record record() const;
    // Waits until `done` holds for the record or `limit` has passed; returns
    // whether it holds.
    bool wait_for(const std::function<bool(const Record&)>& done,
                  std::chrono::milliseconds limit) const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivsim
