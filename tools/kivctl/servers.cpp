/*
 * Opens one library slot per address, polls the slots' states until they settle or time runs out,
 * then asks the connected servers for their descriptions one after the other. The constructor does
 * all of this; afterwards the stored states are only as new as the last Refresh or Describe, and
 * AllReady and NotReadyText judge those stored values. The set names its steps through Doing, so
 * that a message at the deadline can say what was under way.
 */
#include "tools/kivctl/servers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tools/kivctl/display.h"
#include "tools/kivctl/supervisor.h"

namespace kivctl {
namespace {

// The first room for a journal entry; larger entries are read again.
constexpr size_t kEntryRoom = 4096;

// Time left at the supervisor's deadline to report what the wait found.
constexpr auto kReportMargin = std::chrono::milliseconds(250);

// Failure states count as settled too, so a server that has failed does not hold up the wait for
// the others.
bool Settled(TSocketState state) {
    return state != ssClosed && state != ssConnecting;
}

bool IsDottedAddress(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

// An entry of 6000 bytes does not fit the first 4096, so the buffer grows to 6000 and the entry is
// read again. The loop goes round once more if the announced size has grown meanwhile.
std::optional<std::vector<unsigned char>> ReadJournalEntry(int slot, int item) {
    std::vector<unsigned char> entry(kEntryRoom);
    for (;;) {
        // The call gets a pointer to the number; a fresh copy each round keeps a retry on the same
        // item.
        int asked = item;
        int size = 0;
        if (KivClient_ProtocolReadN(slot, &asked, entry.data(), static_cast<int>(entry.size()),
                                    &size) < 0) {
            return std::nullopt;
        }
        // A negative size would turn into a huge size_t below, so it counts as an empty entry.
        size = std::max(size, 0);
        if (static_cast<size_t>(size) <= entry.size()) {
            entry.resize(static_cast<size_t>(size));
            return entry;
        }
        entry.assign(static_cast<size_t>(size), 0);
    }
}

std::string NotReadyText(const Server& server) {
    if (server.slot < 0) return "no free slot (63 servers open)";
    if (server.state != ssConnected) return StateText(server.state);
    return "connected, but no description (no reply or a wrong reply to the data request)";
}

ServerSet::ServerSet(const std::vector<ServerAddress>& addresses, const Arguments& args,
                     Supervisor& supervisor, bool describe)
    : supervisor_(supervisor) {
    for (const ServerAddress& address : addresses) {
        Server server;
        server.address = address;
        const bool dotted = IsDottedAddress(address.host);
        supervisor_.Doing("opening " + address.text());
        server.slot = KivClient_OpenServerEx(
            dotted ? "" : address.host.c_str(), dotted ? address.host.c_str() : "", address.port,
            args.rateKB, 0, static_cast<unsigned short>(args.protocolVersion));
        servers_.push_back(server);
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(args.timeoutSeconds));
    const auto armed = supervisor_.deadline();
    // Stops the wait before the supervisor can end the process: armed for 5 s, it ends at most
    // 4.75 s after Arm.
    if (armed != Clock::time_point::max()) deadline = std::min(deadline, armed - kReportMargin);
    supervisor_.Doing("connecting");
    for (;;) {
        // Reading before testing the deadline gives each open slot one look even with a timeout of
        // 0.
        Refresh();
        bool settled = true;
        for (const Server& server : servers_) settled = settled && Settled(server.state);
        if (settled) break;
        if (Clock::now() >= deadline) {
            connectTimedOut_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!describe) return;
    for (Server& server : servers_) {
        if (server.state == ssConnected) Describe(server);
    }
}

ServerSet::~ServerSet() {
    supervisor_.Doing("closing the connections");
    KivClient_CloseAll();
}

bool ServerSet::Describe(Server& server) {
    supervisor_.Doing("waiting for " + server.address.text() + " to describe itself");
    const char tag[8] = {'k', 'i', 'v', 'c', 't', 'l', 0, 0};
    // The extra block, when the server sends one, is read and dropped.
    server.protocolVersion = KivClient_DataExN(&server.data, tag, server.slot, nullptr, 0, nullptr);
    // The connection may have changed while the call waited. The result below tells only whether a
    // description came, so callers test the state as well.
    KivClient_State(&server.state, server.slot);
    return server.described();
}

void ServerSet::Refresh() {
    for (Server& server : servers_) {
        if (server.slot > 0) KivClient_State(&server.state, server.slot);
    }
}

bool ServerSet::AllReady() const {
    bool ready = true;
    for (const Server& server : servers_) {
        if (server.slot > 0 && server.state == ssConnected && server.described()) continue;
        std::fprintf(stderr, "kivctl: %s: %s\n", server.address.text().c_str(),
                     NotReadyText(server).c_str());
        ready = false;
    }
    return ready;
}

}  // namespace kivctl
