// The servers one kivctl run talks to: opened in the library's slots,
// waited for, described (camera range, protocol version), and closed again
// when the set goes away. Used from the supervisor's worker thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client_library/include/KivDll.h"
#include "tools/kivctl/options.h"

namespace kivctl {

class Supervisor;

struct Server {
    ServerAddress address;
    int slot = 0;
    TSocketState state = ssClosed;
    int protocolVersion = -1;  // -1 until described
    TServerData data{};
    bool described() const { return protocolVersion >= 0; }
};

class ServerSet {
  public:
    // Opens every address and waits until each one is connected or has
    // failed, at most --timeout and never past the supervisor's deadline;
    // connected servers are then described unless describe is false.
    ServerSet(const std::vector<ServerAddress>& addresses, const Arguments& args,
              Supervisor& supervisor, bool describe = true);
    ~ServerSet();
    ServerSet(const ServerSet&) = delete;
    ServerSet& operator=(const ServerSet&) = delete;

    std::vector<Server>& servers() { return servers_; }
    // True when the wait for connections ended with a server still
    // connecting.
    bool connectTimedOut() const { return connectTimedOut_; }
    // True when every server is connected and described; otherwise prints
    // one error line per server that is not.
    bool AllReady() const;
    // Reads every slot's state again.
    void Refresh();
    // Asks a connected server for its description; false when it gave none.
    bool Describe(Server& server);

  private:
    std::vector<Server> servers_;
    Supervisor& supervisor_;
    bool connectTimedOut_ = false;
};

// Journal entry item of the slot's server, its bytes as long as the server
// announced them (the room grows to that size when the first read was too
// small); nullopt when the server gave none.
std::optional<std::vector<unsigned char>> ReadJournalEntry(int slot, int item);

// Why a server is not ready: its state in words, or that it gave no
// description.
std::string NotReadyText(const Server& server);

}  // namespace kivctl
