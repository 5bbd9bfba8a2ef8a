#include "tools/kivctl/servers.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace kivctl {
namespace {

bool Settled(TSocketState state) {
    return state != ssClosed && state != ssConnecting;
}

bool IsDottedAddress(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

std::string StateText(TSocketState state) {
    switch (state) {
        case ssClosed:
            return "closed";
        case ssConnecting:
            return "still connecting";
        case ssClosing:
            return "closing";
        case ssConnected:
            return "connected";
        case ssHostNotFound:
            return "host not found";
        case ssRefused:
            return "connection refused";
        default:
            return "socket error " + std::to_string(state);
    }
}

ServerSet::ServerSet(const std::vector<ServerAddress>& addresses, const Arguments& args) {
    for (const ServerAddress& address : addresses) {
        Server server;
        server.address = address;
        const bool dotted = IsDottedAddress(address.host);
        server.slot = KivClient_OpenServerEx(
            dotted ? "" : address.host.c_str(), dotted ? address.host.c_str() : "", address.port,
            args.rateKB, 0, static_cast<unsigned short>(args.version));
        servers_.push_back(server);
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(args.timeoutSeconds * 1000));
    for (;;) {
        Refresh();
        bool settled = true;
        for (const Server& server : servers_) settled = settled && Settled(server.state);
        if (settled || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (Server& server : servers_) {
        if (server.state != ssConnected) continue;
        const char tag[8] = {'k', 'i', 'v', 'c', 't', 'l', 0, 0};
        server.protocolVersion = KivClient_DataEx(&server.data, tag, server.slot, nullptr);
        server.state = ssConnected;
        KivClient_State(&server.state, server.slot);
    }
}

ServerSet::~ServerSet() {
    KivClient_CloseAll();
}

void ServerSet::Refresh() {
    for (Server& server : servers_) {
        if (server.slot > 0) KivClient_State(&server.state, server.slot);
    }
}

bool ServerSet::AllReady() const {
    bool ready = true;
    for (const Server& server : servers_) {
        if (server.slot < 0) {
            std::fprintf(stderr, "kivctl: %s: too many servers\n", server.address.text().c_str());
            ready = false;
        } else if (server.state != ssConnected) {
            std::fprintf(stderr, "kivctl: cannot connect to %s: %s\n",
                         server.address.text().c_str(), StateText(server.state).c_str());
            ready = false;
        } else if (server.protocolVersion < 0) {
            std::fprintf(stderr,
                         "kivctl: %s does not describe itself (no reply to the data request)\n",
                         server.address.text().c_str());
            ready = false;
        }
    }
    return ready;
}

}  // namespace kivctl
