// Which requests keep the core lock during their channel or controller call:
// with the called object's class mutex held by the test, a request that
// keeps the lock holds up the regulation passes, one that releases it does
// not. And a pressure command keeps the instance lock too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core_request_support.h"
#include "model/controllers/ankor.h"
#include "model/pressure_channels/flowvx_p.h"
#include "model/sensor_channels/flowvx_q.h"
#include "model/ttl_channels/flowvx_ttl.h"
#include "model/valve_channels/switch_tessel_v.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;
using test::ListKind;
using test::RequestCase;
using test::wait_for;

constexpr uint16_t kChain = 0x1501;

// The classes of the chain's controller and channels.
std::mutex &class_mutex_of(ListKind list) {
    switch (list) {
        case ListKind::Controller:
            return Ankor::instanceMutex();
        case ListKind::Pressure:
            return FlowVX_P::instanceMutex();
        case ListKind::Sensor:
            return FlowVX_Q::instanceMutex();
        case ListKind::Ttl:
            return FlowVX_Ttl::instanceMutex();
        case ListKind::Valve:
            break;
    }
    return SwitchTessel_V::instanceMutex();
}

// Their calls read a value without the object's mutex: nothing to wait for.
const std::set<std::string> kCallsWithoutTheMutex = {"Set_Purge", "Get_ValveRange"};

// A request run on a thread of its own.
class InFlight {
public:
    explicit InFlight(std::function<void()> call)
        : thread_([this, call = std::move(call)] {
              started_ = true;
              try {
                  call();
              } catch (...) {
              }
              done_ = true;
          }) {
        wait_for([&] { return started_.load(); });
        std::this_thread::sleep_for(50ms);  // time to reach the call
    }
    ~InFlight() { thread_.join(); }
    bool done() const { return done_.load(); }

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class CoreRequestLocks : public test::CoreRequestTest {};

TEST_F(CoreRequestLocks, OnlyTheReleasingRequestsLetTheRegulationGoOnDuringTheirCall) {
    create_simulated_tessel(
        kChain, 0,
        test::chain_of({test::flowvx_module(3, 3), test::switchvx_module({1, 2, 0, 0, 0, 0})}),
        false);
    open_all();
    const test::Targets targets{controller(kChain), pressure(kChain), sensor(kChain, 0),
                                ttl(kChain, 0), core->ValveChannelsInfo().first.at(0).id};
    for (const RequestCase &c : test::all_requests()) {
        SCOPED_TRACE(c.name);
        std::unique_lock hold(class_mutex_of(c.list));
        InFlight request([&] { c.call(*core, targets.of(c.list)); });
        const uint32_t before = core->GetCounter();
        if (c.releases_lock) {
            EXPECT_TRUE(wait_for([&] { return core->GetCounter() >= before + 2; }))
                << "the regulation waited for the request";
        } else {
            std::this_thread::sleep_for(300ms);
            EXPECT_LE(core->GetCounter(), before + 1) << "the pass ran during the call";
        }
        if (kCallsWithoutTheMutex.count(c.name) == 0) {
            EXPECT_FALSE(request.done()) << "did not reach the object's call";
        }
        hold.unlock();  // before the request's thread is joined
    }
}

// Every new exported call starts with Get: a pressure command in progress
// holds it up, a pressure reading does not.
TEST_F(CoreRequestLocks, APressureCommandKeepsTheInstanceLockForItsWholeRun) {
    create_simulated_tessel(kChain, 0, test::flowvx_module(4, 0), false);
    open_all();
    const uint32_t p = pressure(kChain);
    for (const bool command : {true, false}) {
        SCOPED_TRACE(command ? "command" : "reading");
        std::unique_lock hold(FlowVX_P::instanceMutex());
        InFlight request([&] {
            if (command) {
                core->Set_Pressure(p, 10.0f);
            } else {
                core->Get_Pressure(p);
            }
        });
        InFlight get([] { InstrumentsCore::Get(); });
        if (command) {
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(get.done());
        } else {
            EXPECT_TRUE(wait_for([&] { return get.done(); }));
        }
        EXPECT_FALSE(request.done());
        hold.unlock();
        EXPECT_TRUE(wait_for([&] { return get.done() && request.done(); }));
    }
}

}  // namespace
}  // namespace kvn
