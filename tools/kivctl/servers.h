// The servers one kivctl run talks to: opened in the library's slots,
// waited for, described (camera range, protocol version), and closed again
// when the set goes away.
#pragma once

#include <string>
#include <vector>

#include "client_library/include/KivDll.h"
#include "tools/kivctl/options.h"

namespace kivctl {

struct Server {
    ServerAddress address;
    int slot = 0;
    TSocketState state = ssClosed;
    int protocolVersion = -1;  // -1 until described
    TServerData data{};
};

class ServerSet {
  public:
    // Opens every address and waits (at most the timeout) until each one is
    // connected or has failed; connected servers are then described.
    ServerSet(const std::vector<ServerAddress>& addresses, const Arguments& args);
    ~ServerSet();
    ServerSet(const ServerSet&) = delete;
    ServerSet& operator=(const ServerSet&) = delete;

    std::vector<Server>& servers() { return servers_; }
    // True when every server is connected and described; otherwise prints
    // one error line per server that is not.
    bool AllReady() const;
    // Reads every slot's state again.
    void Refresh();

  private:
    std::vector<Server> servers_;
};

// "connected", "refused", "host not found", "socket error 10054", ...
std::string StateText(TSocketState state);

}  // namespace kivctl
