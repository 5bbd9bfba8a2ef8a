// Fixture of the command families' tests: the library starts and ends every
// test with no server open; servers are simulated on loopback and opened,
// connected and described (server data, protocol version) by Connect.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "client_library/commands/client_library.h"
#include "client_library/frame/now.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"
#include "tests/client_library/test_support.h"
#include "tools/kiv-server-sim/handlers/patterns.h"
#include "tools/kiv-server-sim/server_sim.h"

namespace kivtest {

using kivsim::Fault;
using kivsim::Request;
using kivsim::Scenario;
using kivsim::ServerSim;
using kivsim::Session;

// A double field of a packed wire record, copied out: the test macros bind
// references, which a packed field cannot give.
inline double Field(double value) {
    return value;
}

// A server for cameras first..last that offers protocol version 702 when
// v702 is set (Connect then negotiates it).
Scenario ServerFor(int first, int last, bool v702 = false);

// The reply header the simulator would send, for hand-written handlers.
MessageHeader ReplyTo(const Request& request);

class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override { KivClient_CloseAll(); }
    void TearDown() override {
        KivClient_CloseAll();
        kivdll::SetLibraryClock(nullptr);
    }

    // Makes the library read clock_, which stands still until the test moves
    // it; the system's clock is back after the test.
    void UseManualClock() { kivdll::SetLibraryClock(&clock_); }
    platform::ManualClock clock_;

    // Opens the next slot on sim, waits until connected and asks for the
    // server data with preset version 702. Returns the slot.
    static int Connect(const ServerSim& sim, int maxRateKB = 0, int streamParam = 0);

    // Requests the simulator received with the given command.
    static std::vector<Request> RequestsOf(const ServerSim& sim, uint16_t command);
    static kivdll::TServerDM& Record(int slot) { return *kivdll::Library().ServerTable.At(slot); }
};

}  // namespace kivtest
