// The simulator registries under concurrent creation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_handle.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_handle.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_handle.h"
#include "protocols/snb/snb_family.h"
#include "protocols/snb/snb_handle.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_handle.h"
#include "protocols/zdr/zdr_family.h"
#include "protocols/zdr/zdr_handle.h"

namespace kvn {
namespace {

// Hides the different signatures of the families' functions, so that one test body can run on each
// of them.
struct Family {
    std::string name;
    std::function<void(uint16_t)> create;
    std::function<std::vector<uint16_t>()> detect;
    std::function<void()> remove_all;
};

// The table is a local static, built on first use, so it exists whenever the test framework asks
// for a name. Creation goes through lambdas because a function pointer does not carry default
// arguments and some families need a second one.
const std::vector<Family>& families() {
    static const std::vector<Family> table = {
        {"Qpc", [](uint16_t s) { create_simulated_qpc(s, false); }, &QPC_handle::DetectQPC,
         &remove_all_simulated_qpc},
        {"Snb", [](uint16_t s) { create_simulated_snb(s); }, &SNB_handle::Detect,
         &remove_all_simulated_snb},
        {"Tessel", [](uint16_t s) { create_simulated_tessel(s, false); }, &Tessel_handle::Detect,
         &remove_all_simulated_tessel},
        {"Zdr", [](uint16_t s) { create_simulated_zdr(s); }, &ZDR_handle::Detect,
         &remove_all_simulated_zdr},
        {"Qvs", [](uint16_t s) { create_simulated_qvs(s); }, &QVS_handle::Detect,
         &remove_all_simulated_qvs},
        {"Qoz", [](uint16_t s) { create_simulated_qoz(s, false); }, &QOZ_handle::Detect,
         &remove_all_simulated_qoz},
    };
    return table;
}

// The parameter is an index into families(). The registries outlive a single test, so they are
// emptied before and after each one.
class SimulatorRegistryTest : public ::testing::TestWithParam<std::size_t> {
protected:
    const Family& family() const { return families()[GetParam()]; }
    void SetUp() override { family().remove_all(); }
    void TearDown() override { family().remove_all(); }
};

TEST_P(SimulatorRegistryTest, ConcurrentCreationsOfOneSerialLeaveExactlyOne) {
    constexpr uint16_t kSerial = 0x0042;
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        // Holds the threads back until all have been started, so that their creations overlap
        // instead of running one after another.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Capturing by reference is sound only because every thread is joined before go leaves
            // its scope at the end of the round.
            threads.emplace_back([&] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                family().create(kSerial);
            });
        }
        go = true;
        for (auto& thread : threads) {
            thread.join();
        }
        // Nothing is removed between rounds, so from the second round on the threads also compete
        // to replace an existing simulator. Only the size is compared, because the listed number
        // may differ from the created one, as with SNB boards.
        ASSERT_EQ(family().detect().size(), 1u) << "round " << round;
    }
}

// The end of the range is excluded and must equal the size of the table; a family added there is
// not tested until this number grows.
INSTANTIATE_TEST_SUITE_P(EveryFamily, SimulatorRegistryTest,
                         ::testing::Range<std::size_t>(0, 6),
                         [](const auto& info) { return families()[info.param].name; });

}  // namespace
}  // namespace kvn
