/*
 * Builds scenarios for simulated servers and picks out the requests they received. Connect opens
 * such a server on loopback, waits for the slot to settle and asks for the server data, so the
 * commands a test sends next run on a described slot.
 */
#include "tests/client_library/commands/command_fixture.h"

namespace kivtest {

Scenario ServerFor(int first, int last, bool v702) {
    Scenario scenario;
    scenario.server.firstCamera = first;
    scenario.server.lastCamera = last;
    // Both ends count: cameras 9..16 give 16 - 9 + 1 = 8.
    scenario.server.cameraCount = last - first + 1;
    scenario.server.offerVersion = v702;
    return scenario;
}

MessageHeader ReplyTo(const Request& request) {
    return kivsim::ReplyHeader(request);
}

int CommandTest::Connect(const ServerSim& sim, int maxRateKB, int streamParam) {
    const int slot =
        KivClient_OpenServerEx("", "127.0.0.1", sim.port(), maxRateKB, streamParam, 702);
    EXPECT_EQ(WaitSettled(slot), ssConnected);
    TServerData data{};
    const char tag[8] = {'c', 'o', 'm', 'm', 'a', 'n', 'd', 's'};
    EXPECT_GE(KivClient_DataEx(&data, tag, slot, nullptr), 0);
    return slot;
}

std::vector<Request> CommandTest::RequestsOf(const ServerSim& sim, uint16_t command) {
    std::vector<Request> found;
    for (Request& request : sim.Requests()) {
        if (request.header.command == command) found.push_back(std::move(request));
    }
    return found;
}

}  // namespace kivtest
