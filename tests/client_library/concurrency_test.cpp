// Many threads calling the exports at once, while connections are opened,
// repaired, reset and closed underneath them.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "client_library/include/KivDll.h"
#include "tests/client_library/test_support.h"
#include "tools/kiv-server-sim/server_sim.h"

namespace {

using namespace kivtest;

// Mixes five kinds of call from eight threads over two slots. The workers tally surprises in
// atomic counters, and the main thread judges the totals once the threads have ended.
TEST(ConcurrencyTest, ExportsFromManyThreadsStayConsistent) {
    KivClient_CloseAll();
    kivsim::Scenario scenario;
    scenario.server.word28 = 21;
    scenario.server.offerVersion = true;
    kivsim::ServerSim sim(scenario);
    // Slot 1 carries the preset version 702 and slot 2 has none, so DataEx below may answer 702 on
    // the first and 0 on the second, or -1 when the exchange fails.
    ASSERT_EQ(KivClient_OpenServerEx("", "127.0.0.1", sim.port(), 0, 0, 702), 1);
    ASSERT_EQ(KivClient_OpenServer("localhost", "", sim.port(), 0, 0), 2);
    ASSERT_EQ(WaitSettled(1), ssConnected);
    ASSERT_EQ(WaitSettled(2), ssConnected);

    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    std::atomic<int> unexpected{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            char tag[8] = {'T', 'H', 'R', 'E', 'A', 'D', '0', static_cast<char>('0' + t)};
            for (int round = 0; round < kRounds; ++round) {
                // Slot and call kind both come from round + t, and 2 and 5 share no factor, so
                // each kind reaches both slots: sums 0, 5 and 10 are case 0 on slots 1, 2 and 1.
                const int index = 1 + (round + t) % 2;
                TServerData out{};
                switch ((round + t) % 5) {
                    case 0: {
                        // Codes -3 to -6 are tolerated because a reset can hit before or during
                        // the exchange. A -1 or -2 would mean that the slot number itself was
                        // turned down, and both slots stay open here.
                        const int result = KivClient_Data(&out, tag, index);
                        // Connected: 21; reset or repairing: a failure code.
                        if (result == 21) {
                            ++answered;
                        } else if (result > -3 || result < -6) {
                            ++unexpected;
                        }
                        break;
                    }
                    case 1: {
                        const int result = KivClient_DataEx(&out, tag, index, nullptr);
                        if (result != -1 && result != 0 && result != 702) ++unexpected;
                        break;
                    }
                    case 2: {
                        TSocketState state = -1;
                        int sent = -1;
                        // The index comes back whatever the state is. sent starts at -1, so a
                        // value still negative afterwards counts as unexpected.
                        if (KivClient_StateEx(&state, index, &sent, nullptr) != index) ++unexpected;
                        if (state == 4 || sent < 0) ++unexpected;
                        break;
                    }
                    case 3:
                        if (KivClient_RepairConnection(index) != 1) ++unexpected;
                        break;
                    case 4:
                        // A single thread resets the connections, in rounds 4, 29, 54, 79, 104 and
                        // 129, which makes six resets during the run.
                        if (t == 0 && round % 25 == 4) sim.ResetConnections();
                        break;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(unexpected, 0);
    // Without this check a run in which every query failed with a tolerated code would pass.
    EXPECT_GT(answered, 0);

    // Both servers can be brought back afterwards.
    for (int index : {1, 2}) {
        KivClient_RepairConnection(index);
        EXPECT_EQ(WaitForState(index, ssConnected), ssConnected) << index;
    }
    EXPECT_EQ(KivClient_CloseAll(), 0);
    EXPECT_EQ(StateOf(1), ssClosed);
}

// The opener fills slots and empties the table after rounds 2, 5 and 8, six opens apart, while the
// querier works on slots 1 to 4 as they come and go.
TEST(ConcurrencyTest, OpenAndCloseAllRaceWithQueries) {
    KivClient_CloseAll();
    kivsim::ServerSim sim;
    std::atomic<bool> stop{false};
    std::thread opener([&] {
        for (int round = 0; round < 9; ++round) {
            KivClient_OpenServer("", "127.0.0.1", sim.port(), 0, 0);
            KivClient_OpenServer("localhost", "", sim.port(), 0, 0);
            if (round % 3 == 2) KivClient_CloseAll();
        }
        stop = true;
    });
    std::thread querier([&] {
        char tag[8] = {};
        while (!stop) {
            for (int index = 1; index <= 4; ++index) {
                // The results of the query and the repair are ignored, since the slot may be open,
                // connecting or gone at that moment.
                TServerData out{};
                KivClient_Data(&out, tag, index);
                KivClient_RepairConnection(index);
                TSocketState state = -1;
                KivClient_State(&state, index);
                EXPECT_NE(state, 4);
            }
        }
    });
    opener.join();
    querier.join();
    EXPECT_EQ(KivClient_CloseAll(), 0);
}

}  // namespace
