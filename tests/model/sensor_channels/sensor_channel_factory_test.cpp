// The sensor factory: each family's handle makes its channel class, and only
// the air-flow channels answer the capability cross-cast.
#include "model/sensor_channels/sensor_channel_factory.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "foundation/errors.h"
#include "model/capabilities.h"
#include "model/sensor_channels/flowvx_q.h"
#include "model/sensor_channels/qoz_q.h"
#include "model/sensor_channels/snb_q.h"
#include "model/sensor_channels/zdr_p.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_handle.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_handle.h"
#include "sensor_test_support.h"

namespace kvn {
namespace {

using test::code_of;
using E = kvn_ERROR_CODE;

// The simulated devices stay registered until they are removed, so TearDown clears all six
// families these tests create. It also runs after a fatal assertion, so a test that stops halfway
// leaves no device for the next one.
class SensorChannelFactoryTest : public testing::Test {
protected:
    void TearDown() override {
        remove_all_simulated_snb();
        remove_all_simulated_tessel();
        remove_all_simulated_zdr();
        remove_all_simulated_qoz();
        remove_all_simulated_qpc();
        remove_all_simulated_qvs();
    }

    // A null result means that the channel's class does not derive from the capability. A null
    // channel would give false as well, so callers check the pointer first.
    template <class Capability>
    static bool has(const std::shared_ptr<SensorChannel_Framework>& channel) {
        return std::dynamic_pointer_cast<Capability>(channel) != nullptr;
    }
};

// The handles are opened inside the loop, through the stored functions, so each simulator is
// created only when its own case runs.
TEST_F(SensorChannelFactoryTest, EachFamilyMakesItsChannel) {
    struct Case {
        const char* family;
        std::function<std::shared_ptr<Handle_Framework>()> open;
        std::function<bool(const SensorChannel_Framework*)> is_class;
        bool airflow_capabilities;
    };
    // Each class test returns the cast pointer, which std::function turns into a bool: non-null is
    // true, so a channel of another class gives false.
    const Case cases[] = {
        {"board", [] { return test::open_board(0x0E01, {5}); },
         [](const SensorChannel_Framework* c) { return dynamic_cast<const SNB_Q*>(c); }, false},
        {"chain", [] { return test::open_chain(0x0E02, test::pressure_module(4, 5, 1280)); },
         [](const SensorChannel_Framework* c) { return dynamic_cast<const FlowVX_Q*>(c); }, true},
        {"oem chain",
         [] { return test::open_chain(0x0E03, test::pressure_module(4, 5, 258), true); },
         [](const SensorChannel_Framework* c) { return dynamic_cast<const FlowVX_Q*>(c); }, true},
        {"pressure sensor", [] { return test::open_sensor(0x0E04, 9); },
         [](const SensorChannel_Framework* c) { return dynamic_cast<const ZDR_P*>(c); }, false},
        {"airflow", [] { return test::open_airflow(0x0E05, false); },
         [](const SensorChannel_Framework* c) { return dynamic_cast<const QOZ_Q*>(c); }, true},
        {"oem airflow", [] { return test::open_airflow(0x0E06, true); },
         [](const SensorChannel_Framework* c) { return dynamic_cast<const QOZ_Q*>(c); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        // The serial passed here, 0x0E00, is deliberately none of the handles' own (0x0E01 to
        // 0x0E06). The Get_MasterSN check below therefore shows that the channel reports the
        // argument, not the serial of its handle. The handle itself is a temporary, so the test
        // keeps no reference to it.
        const std::shared_ptr<SensorChannel_Framework> channel =
            make_sensor_channel(c.open(), 0x0E00, 0);
        // This must be fatal, because the checks below dereference the channel.
        ASSERT_NE(channel, nullptr);
        EXPECT_TRUE(c.is_class(channel.get()));
        EXPECT_EQ(channel->Get_MasterSN(), 0x0E00);
        // The regulation finds the air-flow features by this cast alone.
        EXPECT_EQ(has<Capabilities::DifferentialPressure>(channel), c.airflow_capabilities);
        EXPECT_EQ(has<Capabilities::BarometricPressure>(channel), c.airflow_capabilities);
        EXPECT_EQ(has<Capabilities::BypassValve>(channel), c.airflow_capabilities);
        EXPECT_FALSE(has<Capabilities::StopRegulation>(channel));
    }
}

// code_of gives OK when nothing is thrown, so a channel made by mistake fails the comparison too.
TEST_F(SensorChannelFactoryTest, FamiliesWithoutSensorChannelsAreRefused) {
    create_simulated_qpc(0x0E11, 0, {1}, false);
    const auto qpc = std::make_shared<QPC_handle>(0x0E11, kvn_INSTRUMENT_TYPE::QPC);
    EXPECT_EQ(code_of([&] { make_sensor_channel(qpc, 0x0E11, 0); }), E::Failed_init_all_instr);
    create_simulated_qvs(0x0E12);
    const auto qvs = std::make_shared<QVS_handle>(0x0E12);
    EXPECT_EQ(code_of([&] { make_sensor_channel(qvs, 0x0E12, 0); }), E::Failed_init_all_instr);
    // A null handle is reported with the same code as an unsuitable family.
    EXPECT_EQ(code_of([&] { make_sensor_channel(nullptr, 0, 0); }), E::Failed_init_all_instr);
}

// Model 0 leaves channel 0 of the board empty, while channel 1 holds model 3. The constructor's
// missing_channel_error has to reach the caller as it is, not replaced by the factory's
// Failed_init_all_instr.
TEST_F(SensorChannelFactoryTest, ConstructorFailurePassesThrough) {
    const auto board = test::open_board(0x0E21, {0, 3});
    EXPECT_THROW(make_sensor_channel(board, 0x0E21, 0), missing_channel_error);
    // The failed attempt leaves the shared handle usable for the next index.
    EXPECT_NE(make_sensor_channel(board, 0x0E21, 1), nullptr);
}

}  // namespace
}  // namespace kvn
