// The core's life: concurrent initialisations, Close while calls run and
// while another thread still holds the core, a new core after an old one, and
// a process that ends with a core open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "api/simulated_set.h"
#include "core/instruments_core.h"
#include "core_test_support.h"
#include "support/instrument_sims.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;
using test::chain_of;
using test::flowvx_module;

constexpr int kPressure1000 = 4;
constexpr int kFlowM = 4;

class CoreLifecycleTest : public ::testing::Test {
protected:
    void TearDown() override { InstrumentsCore::Close(); }
};

TEST_F(CoreLifecycleTest, ConcurrentInitialisationsOpenEachInstrumentOnce) {
    create_simulated_tessel(0x0701, 0, chain_of({flowvx_module(kPressure1000, kFlowM)}), false);
    create_simulated_qpc(0x0702, 0, {1, 2}, false);
    create_simulated_snb(0x0703);
    create_simulated_qvs(0x0704);
    auto core = InstrumentsCore::Get();
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            start.wait();
            core->CreateAll();
        });
    }
    go.set_value();
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::tuple<uint16_t, int32_t>> controllers;
    for (const kvn_CONTROLLER_INFO& info : core->ControllersInfo()) {
        controllers.emplace(info.serial, info.instrumentType);
    }
    EXPECT_EQ(core->ControllersInfo().size(), 4u);
    EXPECT_EQ(controllers.size(), 4u);
    std::set<uint32_t> ids;
    for (const kvn_CHANNEL_INFO& info : core->PressureChannelsInfo()) {
        ids.insert(info.id);
    }
    EXPECT_EQ(ids.size(), core->PressureChannelsInfo().size());
    EXPECT_EQ(ids.size(), 3u);
}

// Clients keep calling, each on the core it took, while the core is closed
// again and again; each closed core goes when its last caller lets it go.
TEST_F(CoreLifecycleTest, CloseWhileCallsRun) {
    create_simulated_tessel(
        0x0711, 0,
        chain_of({flowvx_module(kPressure1000, kFlowM), flowvx_module(kPressure1000, kFlowM)}),
        false);
    create_simulated_qvs(0x0712);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&, i] {
            while (!stop.load()) {
                auto core = InstrumentsCore::Get();
                try {
                    if (!InstrumentsCore::isInit()) {
                        core->CreateAll();
                    }
                    core->ControllersInfo();
                    core->SensorChannelsInfo();
                    core->GetPressureIndexfromID(1);
                    if (i == 0) {
                        core->Set_SensorRegulation(0, 0, 5);
                    } else {
                        core->Set_CustomSensorRegulation(1, 5, 100, 1);
                    }
                } catch (const sdk_error&) {
                    // a core closed before its lists were filled has none
                }
                rounds.fetch_add(1);
            }
        });
    }
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
        InstrumentsCore::Close();
        EXPECT_FALSE(InstrumentsCore::isInit());
    }
    stop.store(true);
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_GT(rounds.load(), 3);
}

// After Close, the core that a caller still holds runs no more passes and
// commands nothing, and its CreateAll opens nothing.
TEST_F(CoreLifecycleTest, CloseStopsTheRegulationOfACoreStillHeld) {
    auto core = InstrumentsCore::Get();
    auto chain =
        test::add_relayed_chain(*core, 0x0721, chain_of({flowvx_module(kPressure1000, kFlowM)}));
    core->Set_SensorRegulation(0, 0, 5);
    ASSERT_TRUE(test::wait_for([&] { return test::set_points(*chain.relay, 0).size() >= 2; }));

    InstrumentsCore::Close();
    std::this_thread::sleep_for(30ms);  // commands already queued go out
    const uint32_t passes = core->GetCounter();
    const std::size_t commands = test::set_points(*chain.relay, 0).size();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(core->GetCounter(), passes);
    EXPECT_EQ(test::set_points(*chain.relay, 0).size(), commands);

    create_simulated_qvs(0x0722);
    core->CreateAll();
    EXPECT_EQ(core->ControllersInfo().size(), 1u);
}

// A new core opens nothing while an older one still holds its devices.
TEST_F(CoreLifecycleTest, NewCoreWaitsUntilTheOldOneIsGone) {
    create_simulated_qvs(0x0731);
    auto old_core = InstrumentsCore::Get();
    old_core->CreateAll();
    InstrumentsCore::Close();

    std::atomic<bool> opened{false};
    std::thread client([&] {
        auto core = InstrumentsCore::Get();
        core->CreateAll();
        opened.store(core->ControllersInfo().size() == 1);
    });
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(opened.load()) << "opened while the old core held the box";
    old_core.reset();
    client.join();
    EXPECT_TRUE(opened.load());
}

// The core lives in storage that is never destroyed, so ending the process
// with its regulation and device threads running ends it cleanly.
TEST_F(CoreLifecycleTest, ProcessEndsCleanlyWithACoreOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            create_simulated_tessel(0x0741, 0, chain_of({flowvx_module(kPressure1000, kFlowM)}),
                                    false);
            create_simulated_qvs(0x0742);
            test::capture_log_in_queue(5);
            auto core = InstrumentsCore::Get();
            core->CreateAll();
            core->Set_CustomSensorRegulation(1, 5, 100, 0);
            test::wait_for_passes(*core, 2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// One child process: it opens a chain with flow sensors, then calls
// std::exit(0) from its main thread while four client threads still call the
// library, so that the exit handlers run beside those threads and the device
// threads.
[[noreturn]] void exit_while_clients_call() {
    alarm(30);  // a hang ends as SIGALRM, counted with the crashes
    test::register_chain();
    if (kvn_init() != kvn_OK) {
        std::_Exit(3);
    }
    std::atomic<int> started{0};
    for (int i = 0; i < 4; ++i) {
        std::thread([&started] {
            started.fetch_add(1);
            for (;;) {
                float value = 0;
                float minimum = 0;
                float maximum = 0;
                kvn_get_sensorValue(test::kChainFlow, &value);
                kvn_get_sensorRange(test::kChainFlow, &minimum, &maximum);
                kvn_get_sensorRange(test::kChainAirflow, &minimum, &maximum);
                kvn_init();
            }
        }).detach();
    }
    while (started.load() < 4) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(10ms);  // the calls under way
    std::exit(0);
}

// Ending the process while client threads call a chain sensor and kvn_init
// never crashes it: nothing a call reaches is destroyed by the exit handlers.
TEST_F(CoreLifecycleTest, ProcessEndsCleanlyWhileClientsCall) {
    constexpr int kRuns = 100;
    constexpr int kAtOnce = 10;  // children run side by side, to keep the test short
    int signalled = 0;
    int failed = 0;
    for (int run = 0; run < kRuns; run += kAtOnce) {
        std::fflush(nullptr);
        std::vector<pid_t> children;
        for (int k = 0; k < kAtOnce; ++k) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                exit_while_clients_call();
            }
            children.push_back(child);
        }
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (WIFSIGNALED(status)) {
                ++signalled;
            } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                ++failed;  // a sanitizer report, or the chain did not open
            }
        }
    }
    std::printf("exit with clients calling: %d of %d runs died by a signal, %d more failed\n",
                signalled, kRuns, failed);
    EXPECT_EQ(signalled, 0);
    EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace kvn
