// Camera control and operator actions against simulated servers.
#include <cstring>
#include <memory>
#include <string>

#include "tests/client_library/commands/command_fixture.h"

namespace kivtest {
namespace {

// Offers count actions with consecutive numbers from number on, each named after its number: count
// 30 and number 1000 give 1000..1029.
Scenario WithActions(int first, int last, int count, int number = 5) {
    Scenario scenario = ServerFor(first, last);
    for (int i = 0; i < count; ++i) {
        scenario.commands.actions.push_back({number + i, "action " + std::to_string(number + i)});
    }
    return scenario;
}

class ControlTest : public CommandTest {};

// Routes count from 0 for the caller and from 1 in word 24, so route 0 is sent as 1. The cruise
// calls take a camera number and no slot; the library finds the server by its camera range.
TEST_F(ControlTest, CruiseRoutesCountFromOneOnTheWire) {
    Scenario scenario = ServerFor(1, 8);
    kivsim::CameraConfig camera;
    camera.number = 3;
    camera.commands.cruise = "route of camera 3";
    scenario.cameras.push_back(camera);
    ServerSim sim(scenario);
    Connect(sim);

    ASSERT_EQ(KivClient_WriteCamCruiseCurrent(3, 0), 1);
    const auto sent = RequestsOf(sim, kivdll::kCmdWriteCamCruiseCurrent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.word24, 1);
    EXPECT_EQ(sent[0].header.camera, 3);
    EXPECT_EQ(Field(sent[0].header.time), 0.0);

    char route[64] = {};
    // On entry the length is the room, on return the full size, so it is set again before each
    // call.
    int len = sizeof route;
    ASSERT_EQ(KivClient_ReadCamCruise(3, route, &len), 1);
    EXPECT_EQ(len, 17);
    EXPECT_EQ(std::string(route, 17), "route of camera 3");
    len = 0;  // no room: asks for the size, writes nothing
    std::memset(route, '#', sizeof route);
    EXPECT_EQ(KivClient_ReadCamCruise(3, nullptr, &len), 1);
    EXPECT_EQ(len, 17);
    len = 5;  // cut to the room; the full size is reported
    EXPECT_EQ(KivClient_ReadCamCruise(3, route, &len), 1);
    EXPECT_EQ(len, 17);
    // The sixth byte keeps its filler: the cut route gets no terminator.
    EXPECT_EQ(std::string(route, 6), "route#");
    len = 5;  // no server for camera 40: the room is cleared all the same
    EXPECT_EQ(KivClient_ReadCamCruise(40, route, &len), -1);
    EXPECT_EQ(len, 0);
}

// Action numbers get the slot x 65536 so the caller knows the server.
TEST_F(ControlTest, ActionsOfTwoServersCarryTheirSlots) {
    ServerSim first(WithActions(1, 8, 1));
    ServerSim second(WithActions(9, 16, 1));
    Connect(first);
    Connect(second);
    // The call is given no size, so the caller must provide all 1024 entries. They start zeroed,
    // which makes an entry that was not filled recognisable by action 0.
    std::vector<T_CharArray> actions(1024);
    ASSERT_EQ(KivClient_GetHandleActionEnabled(actions.data()), 1);
    // Both servers offer action 5; the slot keeps them apart: 65536 + 5 = 65541 from slot 1 and
    // 131072 + 5 = 131077 from slot 2.
    EXPECT_EQ(actions[0].action, 1 * 65536 + 5);
    EXPECT_EQ(actions[1].action, 2 * 65536 + 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(actions[1].rest), "action 5");
    EXPECT_EQ(actions[2].action, 0);
}

// 1030 records fill entries 0..1022 and leave the last record in 1023.
TEST_F(ControlTest, ActionRecordsBeyondTheTableOverwriteItsLastEntry) {
    // The first server fills entries 0..999 with actions 0..999, and the second goes on with
    // 1000..1029. For entries below 1023 the index therefore equals the action number without its
    // slot part.
    ServerSim first(WithActions(1, 8, 1000, 0));
    ServerSim second(WithActions(9, 16, 30, 1000));
    Connect(first);
    Connect(second);
    std::vector<T_CharArray> actions(1024);
    ASSERT_EQ(KivClient_GetHandleActionEnabled(actions.data()), 1);
    EXPECT_EQ(actions[999].action, 65536 + 999);
    EXPECT_EQ(actions[1022].action, 2 * 65536 + 1022);
    // Records 1023 to 1029 all land in this entry, each replacing the one before, so the last one,
    // 1029, remains.
    EXPECT_EQ(actions[1023].action, 2 * 65536 + 1029);

    KivClient_CloseAll();
    // With no server open the result is 0, not -1.
    EXPECT_EQ(KivClient_GetHandleActionEnabled(actions.data()), 0);
}

TEST_F(ControlTest, ExternalConsoleSwitchSendsSixteenWithoutPayload) {
    Scenario scenario = ServerFor(1, 8);
    scenario.commands.switchResult = 42;
    ServerSim sim(scenario);
    const int slot = Connect(sim);
    ASSERT_EQ(KivClient_ExtPultSwitchCam(slot, 6), 42);
    const auto sent = RequestsOf(sim, kivdll::kCmdExtPultSwitchCam);
    ASSERT_EQ(sent.size(), 1u);
    // Word 24 announces 16 although no payload follows: the message length is that of the header
    // alone, 80.
    EXPECT_EQ(sent[0].header.word24, 16);
    EXPECT_EQ(sent[0].header.length, 80);
    EXPECT_EQ(sent[0].header.camera, 6);
    // The next slot was never opened. This call reports that as -1, while KivCamTele below returns
    // 0 for it.
    EXPECT_EQ(KivClient_ExtPultSwitchCam(slot + 1, 6), -1);
}

TEST_F(ControlTest, CameraFunctionsForwardTheCallersValues) {
    Scenario scenario = ServerFor(1, 8);
    scenario.commands.teleResult = 17;
    scenario.commands.pointResult = 23;
    ServerSim sim(scenario);
    const int slot = Connect(sim);
    // Sixteen different values, so a shifted or shortened copy in the payload would show. Word 24
    // carries their size.
    const unsigned char params[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(KivClient_KivCamTele(slot, 2, 0x55, params), 17);
    const auto tele = RequestsOf(sim, kivdll::kCmdCamTele);
    EXPECT_EQ(tele.at(0).header.word24, 16);
    EXPECT_EQ(tele.at(0).header.word28, 0x55);
    EXPECT_EQ(tele.at(0).payload, std::vector<unsigned char>(params, params + 16));
    EXPECT_EQ(KivClient_KivCamTele(slot + 1, 2, 0x55, params), 0);  // failures are 0 here

    // The result is the server's own number, 23, whereas SetOperator on the next line gives a
    // plain 1.
    EXPECT_EQ(KivClient_SetPointOfInterest(2, 7, 8), 23);
    EXPECT_EQ(KivClient_SetOperator(2, 7, 8), 1);
    const auto op = RequestsOf(sim, kivdll::kCmdSetOperator);
    EXPECT_EQ(op.at(0).header.word28, 7);
    EXPECT_EQ(op.at(0).header.word32, 8);
    EXPECT_EQ(KivClient_SetFastDigitCam(2), 1);
    // Camera 9 lies outside the server's 1..8, so no server can be found for it.
    EXPECT_EQ(KivClient_SetFastDigitCam(9), -1);
    // An action number with a slot part is forwarded whole, as 196612. The server is chosen by the
    // slot argument, not by the 3 in the upper half.
    EXPECT_EQ(KivClient_Action(slot, 3 * 65536 + 4), 1);
    EXPECT_EQ(RequestsOf(sim, kivdll::kCmdAction).at(0).header.word24, 3 * 65536 + 4);
}

TEST_F(ControlTest, OperatorAnswerGoesToEveryServer) {
    ServerSim first(ServerFor(1, 8));
    ServerSim second(ServerFor(9, 16));
    EXPECT_EQ(KivClient_OperatorAns("TAG-0001", true, 9), 0);  // nobody to answer
    Connect(first);
    Connect(second);
    // The tag field holds 8 characters; what the caller gives beyond them is not sent.
    ASSERT_EQ(KivClient_OperatorAns("TAG-0001-and-more", true, 9), 1);
    for (const ServerSim* sim : {&first, &second}) {
        const auto sent = RequestsOf(*sim, kivdll::kCmdOperatorAnswer);
        // Each server must have been asked once: no server left out, and nothing from the call
        // made before any was open.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(std::string(sent[0].header.tag, 8), "TAG-0001");
        EXPECT_EQ(sent[0].header.word24, 1);
        EXPECT_EQ(sent[0].header.word28, 9);
    }
}

}  // namespace
}  // namespace kivtest
