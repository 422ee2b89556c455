// Valve and TTL requests through the core: the box's switches moved, read
// and measured, a long valve wait beside the regulation pass, and the
// chain's TTL lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core_request_support.h"
#include "model/valve_channels/switch_qvs_v.h"
#include "support/relayed_instruments.h"
#include "support/sent_frames.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using E = kvn_ERROR_CODE;
using V = kvn_VALVE_TYPE;
using test::message;
using test::ok;
using test::outcome_of;
using test::plain;
using test::wait_for;
using testing::Contains;
using testing::ElementsAre;

constexpr uint16_t kBox = 0x1301;
// Rotary switches A-C with 10, 6 and 2 positions; two-position switches 0
// and 3 usable.
const std::vector<int> kBoxConfig = {0x101, 0x201, 0x301, 0, 0x002, 0, 0, 0x102};
constexpr uint8_t kA = 16, kB = 17, kC = 18;

class CoreValveRequests : public test::CoreRequestTest {
protected:
    void SetUp() override {
        box = test::open_relayed_box(kBox, kBoxConfig);
        register_handle(box.handle);
    }
    bool was_sent(std::pair<uint8_t, uint8_t> command) {
        return wait_for([&] {
            const auto sent = test::box_commands(*box.relay);
            return std::find(sent.begin(), sent.end(), command) != sent.end();
        });
    }

    test::Relayed<QVS_handle> box;
};

TEST_F(CoreValveRequests, EverySwitchHasItsTypeAndRange) {
    struct Case {
        uint8_t position;
        V type;
        int32_t highest;
    };
    const Case cases[] = {
        {0, V::TwoPosition, 1}, {3, V::TwoPosition, 1}, {kA, V::Rotary, 9},
        {kB, V::Rotary, 5},     {kC, V::Rotary2, 1},
    };
    const auto [infos, types] = core->ValveChannelsInfo();
    ASSERT_EQ(infos.size(), std::size(cases));
    for (const Case &c : cases) {
        SCOPED_TRACE(int{c.position});
        const uint32_t v = valve(kBox, c.position);
        EXPECT_EQ(types[core->GetValveIndexfromID(v)], static_cast<int32_t>(c.type));
        EXPECT_EQ(core->Get_ValveRange(v), std::make_pair(0, c.highest));
        EXPECT_EQ(core->Get_ValvePosition(v), 0);
    }
}

TEST_F(CoreValveRequests, SwitchesAreMovedAndReadBack) {
    const uint32_t a = valve(kBox, kA);
    const uint32_t two = valve(kBox, 3);
    core->Set_ValvePosition(a, 5, 1, true);  // returns once the switch is there
    EXPECT_EQ(core->Get_ValvePosition(a), 5);
    EXPECT_TRUE(was_sent({0x11, 0x05}));  // switch A, mode 1, position 5
    core->Set_ValvePosition(two, 1, 0, false);
    EXPECT_TRUE(was_sent({0x18, 0x31}));
    EXPECT_TRUE(wait_for([&] { return core->Get_ValvePosition(two) == 1; }));
    EXPECT_EQ(outcome_of([&] { core->Set_ValvePosition(a, 10, 0, false); }),
              plain(E::Wrong_parameter));
    EXPECT_EQ(outcome_of([&] { core->Set_ValvePosition(a, 2, 256, false); }),
              plain(E::Wrong_parameter));
}

// A two-position switch keeps its class's mutex while it waits for its new
// state; a read of another switch waits for it, but without the core lock,
// so the regulation passes go on.
TEST_F(CoreValveRequests, ALongValveWaitDoesNotHoldUpTheRegulationPass) {
    const uint32_t first = valve(kBox, 0);
    const uint32_t other = valve(kBox, 3);
    box.relay->hold();  // the box never reports the new state: the wait runs out
    std::thread move([&] { core->Set_ValvePosition(first, 1, 0, true); });
    ASSERT_TRUE(was_sent({0x18, 0x01}));  // the move is in its wait
    const uint32_t before = core->GetCounter();
    std::atomic<bool> read{false};
    std::thread reader([&] {
        core->Get_ValvePosition(other);
        read = true;
    });
    reader.join();
    const uint32_t after = core->GetCounter();
    move.join();
    EXPECT_TRUE(read);
    EXPECT_GE(after, before + 2) << "passes went on while the read waited for the switch";
}

// The listing of the valves and an initialisation read the switches after
// the core lock: while a box's two-position wait keeps the switches' class
// mutex they wait for it, and the regulation passes go on meanwhile. The test
// holds that mutex itself, as such a wait does, for as long as it takes to
// see the passes go on.
TEST_F(CoreValveRequests, ListingAndInitialisationWaitForTheSwitchesWithoutHoldingUpThePasses) {
    create_simulated_qvs(kBox, 0, kBoxConfig);  // detection lists the box already open
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"valve listing", [&] { core->ValveChannelsInfo(); }},
        {"initialisation", [&] { core->CreateAll(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done{false};
        std::thread call;
        {
            std::scoped_lock wait(SwitchQVS_V::instanceMutex());
            call = std::thread([&] {
                c.call();
                done = true;
            });
            const uint32_t before = core->GetCounter();
            EXPECT_TRUE(wait_for([&] { return core->GetCounter() >= before + 3; }))
                << "the passes stopped while the call waited for the switches";
            EXPECT_FALSE(done) << "the call did not wait for the switches";
        }
        call.join();
    }
    const auto [infos, types] = core->ValveChannelsInfo();
    ASSERT_EQ(infos.size(), 5u);
    for (uint32_t k = 0; k < infos.size(); ++k) {
        EXPECT_EQ(infos[k].index, k);
        EXPECT_EQ(infos[k].serial, kBox);
        EXPECT_NE(types[k], static_cast<int32_t>(V::None));
    }
}

class CoreTtlRequests : public test::CoreRequestTest {};

TEST_F(CoreTtlRequests, LinesAreSetTriggeredAndRead) {
    test::SentFrames frames;
    constexpr uint16_t kChain = 0x1302;
    create_simulated_tessel(kChain, 0, {}, false);
    open_all();
    const uint32_t line0 = ttl(kChain, 0);
    const uint32_t line1 = ttl(kChain, 1);
    EXPECT_FALSE(core->Read_TTL(line0));
    core->Set_TTLMode(line1, kvn_TTL_MODE::Output2);
    core->Trigger_TTL(line1);
    EXPECT_EQ(outcome_of([&] { core->Read_TTL(line1); }),
              message(E::Wrong_command, "TTL channel is in output mode"));
    EXPECT_EQ(outcome_of([&] { core->Trigger_TTL(line0); }),
              message(E::Wrong_command, "TTL channel is in input mode"));
    EXPECT_EQ(outcome_of([&] { core->Set_TTLMode(line0, static_cast<kvn_TTL_MODE>(4)); }),
              message(E::Wrong_parameter, "Wrong parsed parameter"));
    ASSERT_TRUE(frames.wait_for_count(" a2", 1));
    EXPECT_THAT(frames.starting_with(" a1"), ElementsAre(test::frame_text({0xA1, 0x01, 0x02}, 64)));
    EXPECT_THAT(frames.starting_with(" a2"), ElementsAre(test::frame_text({0xA2, 0x01}, 64)));
}

}  // namespace
}  // namespace kvn
