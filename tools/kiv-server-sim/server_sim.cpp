/*
 * Runs a TCP server that answers protocol requests from a scenario and can spoil its replies on
 * purpose. One thread accepts connections and each connection gets a thread running Serve, which
 * reads a request, takes the fault due for it, copies the handler and scenario under mutex_, and
 * lets the handler answer through a ConnectionSession. Sockets are non-blocking, and waits also
 * watch the wake_ descriptor, so the destructor can interrupt idle reads and stalled writes. Where
 * mutex_ and a connection's own mutex are both held, mutex_ is taken first.
 */
#include "tools/kiv-server-sim/server_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/socket_wait.h"

namespace kivsim {
namespace {

constexpr int kHeaderSize = static_cast<int>(sizeof(MessageHeader));
// Requests announcing more than this are not read; the connection is closed.
constexpr int kMaxPayload = 64 * 1024 * 1024;
constexpr int kBytePause = 1;    // milliseconds between bytes under kOneByteAtATime
constexpr int kDripPause = 100;  // milliseconds between bytes under kDrip
// How long ResetConnections waits for the connections to end.
constexpr std::chrono::seconds kResetWait{5};

struct FaultName_ {
    Fault fault;
    const char* name;
};
// Used in both directions: FaultName searches it by value and ParseFault by name.
constexpr FaultName_ kFaultNames[] = {
    {Fault::kNone, "none"},
    {Fault::kSilent, "silent"},
    {Fault::kCloseMidReply, "close-mid-reply"},
    {Fault::kOneByteAtATime, "one-byte"},
    {Fault::kDrip, "drip"},
    {Fault::kWrongMagic, "wrong-magic"},
    {Fault::kWrongCommand, "wrong-command"},
    {Fault::kOversized, "oversized"},
    {Fault::kReset, "reset"},
};

// Waits for fd (events) or the stop signal; true when fd is ready.
bool WaitReady(int fd, short events, int wake) {
    // A stop and a failed wait both come back as false, and the callers then give up on the
    // connection or the accept loop.
    return platform::wait_for(fd, events, platform::no_deadline, wake) ==
           platform::WaitResult::ready;
}

// Reads exactly n bytes, trying the socket first and waiting only when it has nothing to give.
// Returns false if the peer closes before the last byte, on an error, or when the server stops;
// dst may then be partly filled.
bool ReadExact(int fd, int wake, void* dst, size_t n) {
    auto* bytes = static_cast<unsigned char*>(dst);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::recv(fd, bytes + done, n - done, MSG_DONTWAIT);
        if (got > 0) {
            done += static_cast<size_t>(got);
            continue;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!WaitReady(fd, POLLIN, wake)) return false;
    }
    return true;
}

bool WriteAll(int fd, int wake, const unsigned char* bytes, size_t n) {
    size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE. Without it, SIGPIPE
        // would by default end the whole process.
        const ssize_t sent = ::send(fd, bytes + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, wake)) return false;
            continue;
        }
        return false;
    }
    return true;
}

// Writes the pieces in order without copying them together.
bool WriteVectors(int fd, int wake, std::vector<iovec> pieces) {
    // Index of the first piece not yet sent completely. The pieces are taken by value because
    // their start and length are moved along as data goes out.
    size_t first = 0;
    while (first < pieces.size()) {
        msghdr message{};
        message.msg_iov = pieces.data() + first;
        message.msg_iovlen = pieces.size() - first;
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, wake)) return false;
            continue;
        }
        if (sent <= 0) return false;
        // A send may stop inside a piece. With pieces of 72 and 100 bytes and 90 sent, the first
        // is dropped, 18 bytes remain to account for, and the second piece moves on by 18, leaving
        // 82 for the next round.
        while (first < pieces.size() && static_cast<size_t>(sent) >= pieces[first].iov_len) {
            sent -= static_cast<ssize_t>(pieces[first].iov_len);
            ++first;
        }
        if (first < pieces.size()) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + sent;
            pieces[first].iov_len -= static_cast<size_t>(sent);
        }
    }
    return true;
}

void SetResetOnClose(int fd) {
    // Linger switched on with a timeout of zero makes close() drop unsent data and send a reset
    // instead of the normal end of stream.
    const linger reset{1, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

}  // namespace

const char* FaultName(Fault fault) {
    for (const auto& entry : kFaultNames) {
        if (entry.fault == fault) return entry.name;
    }
    return "none";
}

// Leaves *fault untouched when the name is unknown.
bool ParseFault(std::string_view name, Fault* fault) {
    for (const auto& entry : kFaultNames) {
        if (name == entry.name) {
            *fault = entry.fault;
            return true;
        }
    }
    return false;
}

// Starts a reply from the request's header, so fields not cleared here, such as command and
// camera, go back as they came. A handler sets the words it needs afterwards; Session::Reply fills
// in the final length.
MessageHeader ReplyHeader(const Request& request) {
    MessageHeader header = request.header;
    header.length = kHeaderSize;
    header.word24 = header.word28 = header.word32 = header.word36 = 0;
    header.word40 = header.word44 = header.word48 = header.word52 = 0;
    header.time56 = header.time64 = 0.0;
    return header;
}

// One accepted connection. Its thread owns fd; other threads only shut it
// down or mark it for a reset, under mutex, while it is open.
struct ServerSim::Connection {
    int id = 0;
    std::mutex mutex;
    // Becomes -1 once the connection is closed, which tells ResetConnections to pass it over.
    int fd = -1;
    bool resetRequested = false;
    // Set by Serve under the server's mutex_ after the socket is closed. From then on AcceptLoop
    // may join the thread and erase the entry.
    std::atomic<bool> done{false};
    std::thread thread;

    bool ResetRequested() {
        std::lock_guard lock(mutex);
        return resetRequested;
    }

    void Close(bool reset) {
        // Closing and clearing fd under one lock keeps ResetConnections from calling shutdown on a
        // descriptor number that the system has already given to something else.
        std::lock_guard lock(mutex);
        if (fd < 0) return;
        if (reset || resetRequested) SetResetOnClose(fd);
        ::close(fd);
        fd = -1;
    }
};

// Lives for one request and carries its own copy of the scenario, so an UpdateScenario during a
// handler changes nothing for the answer in progress. Once broken_ is set, further replies are
// dropped and Serve ends the connection.
class ServerSim::ConnectionSession : public Session {
  public:
    ConnectionSession(int fd, int wake, Scenario scenario, Fault fault)
        : fd_(fd), wake_(wake), scenario_(std::move(scenario)), fault_(fault) {}

    const Scenario& scenario() const override { return scenario_; }
    Fault fault() const override { return fault_; }
    bool broken() const { return broken_; }

    void Reply(MessageHeader header,
               std::initializer_list<std::span<const unsigned char>> payloads) override {
        if (broken_) return;
        size_t total = sizeof header;
        for (const auto& payload : payloads) total += payload.size();
        // The length is computed from the bytes to be sent and replaces whatever the handler put
        // there.
        header.length = static_cast<int32_t>(total);
        if (fault_ == Fault::kWrongMagic) header.magic += 1;
        if (fault_ == Fault::kWrongCommand)
            header.command = static_cast<uint16_t>(header.command + 1);
        const bool byteByByte = fault_ == Fault::kOneByteAtATime || fault_ == Fault::kDrip;
        // Whole replies are sent straight from the caller's memory. The other faults have to stop
        // or pause at arbitrary bytes, so they work on one joined copy below.
        if (!byteByByte && fault_ != Fault::kCloseMidReply) {
            std::vector<iovec> pieces{{&header, sizeof header}};
            for (const auto& payload : payloads) {
                if (payload.empty()) continue;
                pieces.push_back({const_cast<unsigned char*>(payload.data()), payload.size()});
            }
            if (!WriteVectors(fd_, wake_, std::move(pieces))) broken_ = true;
            return;
        }
        std::vector<unsigned char> bytes(total);
        std::memcpy(bytes.data(), &header, sizeof header);
        size_t position = sizeof header;
        for (const auto& payload : payloads) {
            if (!payload.empty())
                std::memcpy(bytes.data() + position, payload.data(), payload.size());
            position += payload.size();
        }
        // Half of the reply goes out, for example 100 of 200 bytes. Marking the session broken
        // then makes Serve close the connection.
        if (fault_ == Fault::kCloseMidReply) {
            (void)WriteAll(fd_, wake_, bytes.data(), std::max<size_t>(bytes.size() / 2, 1));
            broken_ = true;
            return;
        }
        // There is no pause before the first byte, so a reply of 152 bytes under kDrip takes 151
        // pauses of 100 ms, about 15 seconds.
        for (size_t i = 0; i < bytes.size() && !broken_; ++i) {
            if (i > 0) {
                // The pause doubles as the stop check.
                const auto pauseEnd =
                    std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(fault_ == Fault::kDrip ? kDripPause : kBytePause);
                if (platform::wait_for(wake_, POLLIN, pauseEnd) == platform::WaitResult::ready)
                    broken_ = true;
            }
            if (!broken_ && !WriteAll(fd_, wake_, &bytes[i], 1)) broken_ = true;
        }
    }

  private:
    int fd_;
    int wake_;
    Scenario scenario_;
    Fault fault_;
    bool broken_ = false;
};

ServerSim::ServerSim(Scenario scenario, const std::string& address, uint16_t port)
    : address_(address), scenario_(std::move(scenario)), handlers_(DefaultHandlers()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // Checked before a descriptor is opened, so this throw leaves nothing to close.
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    // The destructor writes to this once and nothing here reads it back, so it stays readable and
    // wakes all waiting threads, not just the first.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The listener is non-blocking because a client may vanish between the wait and accept4, which
    // would otherwise block and miss the stop signal.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (wake_ < 0 || listener_ < 0) {
        // Taken before the close calls, which may change errno.
        const std::string reason = std::strerror(errno);
        if (wake_ >= 0) ::close(wake_);
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("cannot create the listening socket: " + reason);
    }
    const int one = 1;
    (void)::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t size = sizeof local;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(listener_);
        ::close(wake_);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 reason);
    }
    // getsockname has replaced local with the bound address, so this is the real port even when 0
    // was asked for.
    port_ = ntohs(local.sin_port);
    // Started last, since AcceptLoop uses the descriptors set up above.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined first, so no connection can be added afterwards. The list is then
// moved out under the lock but joined without it: Serve takes mutex_ as it ends, and joining while
// holding it would deadlock. A handler that does not return keeps the destructor waiting.
ServerSim::~ServerSim() {
    stopping_ = true;
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (acceptThread_.joinable()) acceptThread_.join();
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) {
        if (connection->thread.joinable()) connection->thread.join();
    }
    ::close(listener_);
    ::close(wake_);
}

// A positive count limits the fault to that many requests, counted over all connections; with zero
// or less it stays until it is changed.
void ServerSim::SetFault(Fault fault, int count) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    faultCount_ = count;
}

// Requests whose handler was already looked up finish with the old one.
void ServerSim::SetHandler(uint16_t command, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[command] = std::move(handler);
}

// The change runs with mutex_ held, so it must not call back into methods of this server that take
// the lock.
void ServerSim::UpdateScenario(const std::function<void(Scenario&)>& change) {
    std::lock_guard lock(mutex_);
    change(scenario_);
}

std::vector<Request> ServerSim::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Waits for the total since the server started, not for n further requests. It works with
// recording switched off too, because requestCount_ is kept separately from requests_.
bool ServerSim::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return requestArrived_.wait_for(lock, timeout, [&] { return requestCount_ >= n; });
}

size_t ServerSim::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requestCount_;
}

void ServerSim::SetRecordRequests(bool record) {
    std::lock_guard lock(mutex_);
    recordRequests_ = record;
}

// Counts the connections accepted so far, including those that have ended.
int ServerSim::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return connectionsAccepted_;
}

// Marks the open connections, wakes their threads and waits until they have closed. Holding mutex_
// and then a connection's mutex is possible because Serve never holds the two together.
void ServerSim::ResetConnections() {
    std::unique_lock lock(mutex_);
    std::vector<int> reset;
    for (auto& connection : connections_) {
        std::lock_guard connectionLock(connection->mutex);
        if (connection->fd < 0) continue;
        connection->resetRequested = true;
        // Ids are kept instead of pointers because the wait below releases mutex_, and AcceptLoop
        // may then erase connections that have ended.
        reset.push_back(connection->id);
        // Wakes the connection's thread without sending anything.
        ::shutdown(connection->fd, SHUT_RD);
    }
    // The reset has gone out when this returns: a request the client sends
    // afterwards meets it, and is never answered by the old connection. A
    // handler that does not return in time leaves its connection to end
    // later.
    (void)connectionEnded_.wait_for(lock, kResetWait, [&] {
        // A connection missing from the list counts as ended, and one accepted during the wait is
        // ignored because its id was not collected.
        return std::none_of(connections_.begin(), connections_.end(), [&](const auto& c) {
            return !c->done && std::find(reset.begin(), reset.end(), c->id) != reset.end();
        });
    });
}

Fault ServerSim::TakeFault() {
    std::lock_guard lock(mutex_);
    const Fault fault = fault_;
    // With a count of 2, two requests get the fault: the second call lowers the count to zero and
    // restores kNone, but still returns the fault it read before.
    if (faultCount_ > 0 && --faultCount_ == 0) fault_ = Fault::kNone;
    return fault;
}

void ServerSim::AcceptLoop() {
    while (!stopping_) {
        if (!WaitReady(listener_, POLLIN, wake_)) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        // Small writes go out without being held back, which the byte-by-byte faults rely on.
        const int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        // Connections that have ended are joined here, so a long run keeps
        // only the live ones.
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Joining with mutex_ held cannot deadlock, because a thread that has set done needs
            // the lock no more and just sends its last notification.
            if ((*it)->done) {
                (*it)->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        auto connection = std::make_unique<Connection>();
        connection->id = ++connectionsAccepted_;
        connection->fd = fd;
        // The thread keeps this reference. It stays valid because the Connection is held by
        // pointer and is erased only after its thread has been joined.
        Connection& ref = *connection;
        connections_.push_back(std::move(connection));
        ref.thread = std::thread([this, &ref] { Serve(ref); });
    }
}

// Handles the requests of one connection in order until the peer closes, an error or fault ends
// it, a reset is asked for or the server stops. All these ways out lead to the close and the done
// mark at the end.
void ServerSim::Serve(Connection& connection) {
    const int fd = connection.fd;  // only this thread closes it
    bool reset = false;
    for (;;) {
        Request request;
        request.connection = connection.id;
        if (!ReadExact(fd, wake_, &request.header, sizeof request.header)) break;
        // Requests already on their way when the reset was asked for are
        // not answered.
        if (connection.ResetRequested()) break;
        // The header's length includes the header itself. A length equal to or below the header
        // size means that no payload is read.
        const int payloadSize = request.header.length - kHeaderSize;
        if (payloadSize > kMaxPayload) break;
        if (payloadSize > 0) {
            request.payload.resize(static_cast<size_t>(payloadSize));
            if (!ReadExact(fd, wake_, request.payload.data(), request.payload.size())) break;
        }
        // Taken once per request, after the payload is complete, so a request that breaks off
        // midway does not use up a counted fault.
        const Fault fault = TakeFault();
        Handler handler;
        Scenario scenario;
        {
            // Handler and scenario are copied here so that the handler can run without the lock; a
            // slow one then does not block other connections or calls to SetHandler and
            // UpdateScenario.
            std::lock_guard lock(mutex_);
            if (recordRequests_) requests_.push_back(request);
            ++requestCount_;
            const auto found = handlers_.find(request.header.command);
            if (found != handlers_.end()) handler = found->second;
            scenario = scenario_;
        }
        requestArrived_.notify_all();
        if (verbose_) {
            std::fprintf(stderr, "connection %d: command %u, %d bytes, fault %s\n", connection.id,
                         request.header.command, request.header.length, FaultName(fault));
        }
        if (fault == Fault::kReset) {
            reset = true;
            break;
        }
        // The request has been counted and recorded but gets no answer, and the connection stays
        // open for the next one.
        if (fault == Fault::kSilent) continue;
        ConnectionSession session(fd, wake_, std::move(scenario), fault);
        Session& answer = session;
        if (handler) {
            handler(answer, request);
        } else {
            // A command without a handler is answered with a bare header whose reply words are
            // zero.
            answer.Reply(ReplyHeader(request));
        }
        if (session.broken()) break;
    }
    // Closing comes before done is set, so when ResetConnections sees the mark, the reset has
    // already been sent.
    connection.Close(reset);
    {
        // done is atomic, but setting it under mutex_ keeps ResetConnections from missing the
        // notification between checking its condition and going to sleep.
        std::lock_guard lock(mutex_);
        connection.done = true;
    }
    connectionEnded_.notify_all();
}

}  // namespace kivsim
