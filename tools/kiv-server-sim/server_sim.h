// ServerSim: a simulated video server on a TCP port, for tests (in-process)
// and for integrators (the kiv-server-sim program). Each connection is
// served by its own thread: it reads a request (80-byte header plus the
// payload its length field announces), logs it, and answers through the
// handler registered for the command code, unless a fault mode says
// otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client_library/include/KivDll.h"
#include "tools/kiv-server-sim/scenario.h"

namespace kivsim {

// Ways the server misbehaves, for the requests that follow.
enum class Fault {
    kNone,
    kSilent,          // reads the request and never answers
    kCloseMidReply,   // sends half of the reply, then closes the connection
    kOneByteAtATime,  // sends the reply byte by byte with short pauses
    kWrongMagic,      // the reply header carries a wrong magic value
    kWrongCommand,    // the reply header carries another command code
    kOversized,       // announces more data than the client takes (see handlers)
    kReset,           // answers the request with a connection reset
    kDrip,            // sends the reply one byte every 100 ms
};

// Text names as used on the command line ("silent", "close-mid-reply", ...).
const char* FaultName(Fault fault);
bool ParseFault(std::string_view name, Fault* fault);

// Extra bytes that a handler adds to an announcement under kOversized.
inline constexpr int kOversizeExtra = 64;

struct Request {
    int connection = 0;  // 1 for the first accepted connection, and so on
    MessageHeader header{};
    std::vector<unsigned char> payload;
};

// The connection a handler answers on.
class Session {
  public:
    virtual ~Session() = default;
    // The scenario as it stood when the request arrived.
    virtual const Scenario& scenario() const = 0;
    virtual Fault fault() const = 0;
    // Sends header + payloads (length is filled in), as the fault mode says.
    virtual void Reply(MessageHeader header,
                       std::initializer_list<std::span<const unsigned char>> payloads = {}) = 0;
};

using Handler = std::function<void(Session&, const Request&)>;

// A reply header that starts as a copy of the request's (magic, command,
// version, camera, time, tag) with every command-specific word zero.
MessageHeader ReplyHeader(const Request& request);

// The handlers of the protocol's commands, keyed by command code. Commands
// without a handler get ReplyHeader alone.
std::map<uint16_t, Handler> DefaultHandlers();

class ServerSim {
  public:
    // Listens on address:port (port 0 picks a free one) and starts serving.
    // Throws std::runtime_error when the address cannot be used.
    explicit ServerSim(Scenario scenario = {}, const std::string& address = "127.0.0.1",
                       uint16_t port = 0);
    // Stops accepting, closes every connection and joins all threads.
    ~ServerSim();
    ServerSim(const ServerSim&) = delete;
    ServerSim& operator=(const ServerSim&) = delete;

    uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }

    // Fault mode for the next `count` requests (all when count < 0).
    void SetFault(Fault fault, int count = -1);
    // Adds or replaces the handler of a command.
    void SetHandler(uint16_t command, Handler handler);
    // Changes the scenario for the requests that follow.
    void UpdateScenario(const std::function<void(Scenario&)>& change);

    // Requests received so far, oldest first (while recording is on).
    std::vector<Request> Requests() const;
    // Number of requests received, recorded or not.
    size_t RequestCount() const;
    // Keeps (default) or stops keeping the received requests; long runs
    // turn it off.
    void SetRecordRequests(bool record);
    // Waits until at least n requests have arrived; false on time-out.
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
    int ConnectionCount() const;
    // Closes every open connection with a reset, and returns once the
    // reset is sent (or after a few seconds, if a handler is still busy).
    void ResetConnections();

    // Prints each request to stderr (for the program).
    void SetVerbose(bool verbose) { verbose_ = verbose; }

  private:
    struct Connection;
    class ConnectionSession;

    void AcceptLoop();
    void Serve(Connection& connection);
    // The fault for the request just read, counting it down.
    Fault TakeFault();

    std::string address_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int wake_ = -1;  // eventfd that ends every wait when the simulator stops
    std::atomic<bool> stopping_{false};
    std::atomic<bool> verbose_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable requestArrived_;
    std::condition_variable connectionEnded_;
    Scenario scenario_;
    std::map<uint16_t, Handler> handlers_;
    Fault fault_ = Fault::kNone;
    int faultCount_ = -1;
    std::vector<Request> requests_;
    size_t requestCount_ = 0;
    bool recordRequests_ = true;
    std::list<std::unique_ptr<Connection>> connections_;
    int connectionsAccepted_ = 0;

    std::thread acceptThread_;
};

}  // namespace kivsim
