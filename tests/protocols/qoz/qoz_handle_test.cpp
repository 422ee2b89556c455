// The air-flow module handle on its simulator, through the real device thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "foundation/errors.h"
#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_handle.h"
#include "support/busy_cores.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;
using test::wait_for;

constexpr uint16_t kSerial = 4321;

// Runs every test once per variant; the parameter is the OEM flag, used for the simulator and the
// handle alike because a handle does not open on the other variant.
class QozHandleTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The simulator must exist before the handle, whose constructor throws
        // connection_failed_error when no device has its serial and variant.
        create_simulated_qoz(kSerial, oem());
        handle = std::make_shared<QOZ_handle>(kSerial, oem());
    }
    void TearDown() override {
        // Lets go of the fixture's handle while its simulator is still registered, the reverse of
        // the order in SetUp.
        handle.reset();
        remove_all_simulated_qoz();
    }
    bool oem() const { return GetParam(); }

    std::shared_ptr<QOZ_handle> handle;
};

TEST_P(QozHandleTest, ReportsTheModulesReadings) {
    EXPECT_EQ(handle->GetSerial(), kSerial);
    EXPECT_EQ(handle->IsOem(), oem());
    // Readings arrive through the device thread, so the test first waits for the simulator's
    // default version, 256, as the sign that a report has come in. The plain checks that follow
    // depend on this wait.
    ASSERT_TRUE(wait_for([&] { return handle->GetVersion() == 256; }));
    EXPECT_EQ(handle->GetFlow(), -1.0f);
    EXPECT_EQ(handle->GetDifferentialPressure(), -1.0f);
    EXPECT_EQ(handle->GetBarometricPressure(), 101325.0f);
    EXPECT_EQ(handle->GetValve(), 0);
    const QOZ_handle::AllData all = handle->GetAll();
    EXPECT_EQ(all.barometric_pressure, 101325.0f);
    EXPECT_EQ(all.status, 0);

    // Simulated timestamps start at 1 and grow by 2, so they are odd. The device thread keeps
    // reading meanwhile, which is why the test asks for a change and not for a certain next value.
    const uint64_t first = handle->GetTimestamp();
    EXPECT_EQ(first % 2, 1u);
    EXPECT_TRUE(wait_for([&] { return handle->GetTimestamp() != first; }));
    EXPECT_EQ(handle->GetTimestamp() % 2, 1u);
}

TEST_P(QozHandleTest, ValveCommandTakesEffect) {
    handle->SetValve(1);
    // The new state is read back from a later data report, so it has to be waited for.
    EXPECT_TRUE(wait_for([&] { return handle->GetValve() == 1; }));
    handle->SetValve(0);
    EXPECT_TRUE(wait_for([&] { return handle->GetValve() == 0; }));
    try {
        handle->SetValve(2);
        FAIL() << "valve state 2 accepted";
    } catch (const sdk_error& e) {
        EXPECT_EQ(e.code(), kvn_ERROR_CODE::Wrong_parameter);
    }
}

TEST_P(QozHandleTest, ParameterRequestsAreAnsweredWithinTheirWait) {
    handle->SetRestrictorCoefficient(2.5f);
    EXPECT_EQ(handle->GetRestrictorCoefficient(), 2.5f);

    // Five values go out but the simulator keeps three, so 4 and 5 come back as zero.
    handle->SetCalibration({1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
    EXPECT_THAT(handle->GetCalibration(),
                ElementsAre(1.0f, 2.0f, 3.0f, 0.0f, 0.0f));

    // The simulated module answers an empty signature.
    const Electronic_signature_t signature =
        handle->GetElectronicSignature();
    EXPECT_EQ(signature.field1, 0);
    EXPECT_THAT(signature.field2, ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(signature.field3.size(), 7u);
    EXPECT_THAT(signature.field3, Each(0));
}

// An answer the module gives is never lost because the device thread of a
// busy machine runs late: the request waits as many polls as its time.
TEST_P(QozHandleTest, RequestsAreAnsweredWhileEveryCoreIsBusy) {
    // One request is answered before the load starts, so that a loss counted later can be put down
    // to the busy cores.
    handle->SetRestrictorCoefficient(2.5f);
    ASSERT_EQ(handle->GetRestrictorCoefficient(), 2.5f);
    test::BusyCores busy;
    int lost = 0;
    for (int i = 0; i < 60; ++i) {
        try {
            EXPECT_EQ(handle->GetRestrictorCoefficient(), 2.5f);
        } catch (const initialization_timeout_error&) {
            ++lost;
        }
    }
    EXPECT_EQ(lost, 0);
}

TEST_P(QozHandleTest, UnansweredRequestTimesOut) {
    // The simulated module never answers the part-number request.
    EXPECT_THROW(handle->GetPartNumber(), initialization_timeout_error);
    // ... and the handle goes on working.
    EXPECT_TRUE(handle->get_is_connected());
    // The next request must get its own answer after the one that timed out. Zero is what the
    // simulator holds, as this test sets no coefficient.
    EXPECT_EQ(handle->GetRestrictorCoefficient(), 0.0f);
}

TEST_P(QozHandleTest, NonFiniteValuesAreRefusedBeforeAnythingIsSent) {
    // Stores a finite value first; reading 1.5 back at the end shows that no refused call replaced
    // it.
    handle->SetRestrictorCoefficient(1.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::function<void()> refused[] = {
        [&] { handle->SetRestrictorCoefficient(inf); },
        [&] { handle->SetRestrictorCoefficient(nan); },
        [&] { handle->SetOverpressureThreshold(-inf); },
        [&] { handle->SetCalibration({1.0f, nan, 0.0f, 0.0f, 0.0f}); },
    };
    for (const auto& call : refused) {
        try {
            call();
            // ADD_FAILURE lets the loop go on to the remaining calls, where FAIL would return from
            // the test at the first one.
            ADD_FAILURE() << "a value that is not finite was accepted";
        } catch (const sdk_error& e) {
            EXPECT_EQ(e.code(), kvn_ERROR_CODE::Wrong_parameter);
        }
    }
    EXPECT_EQ(handle->GetRestrictorCoefficient(), 1.5f);
}

TEST_P(QozHandleTest, RemovalDisconnectsAndRecreationReconnects) {
    ASSERT_EQ(remove_simulated_qoz(kSerial, oem()), 1u);
    // The loss is noticed by the device thread, so the handle still counts as connected for a
    // moment after the removal. Without the wait the calls below could still succeed.
    ASSERT_TRUE(wait_for([&] { return !handle->get_is_connected(); }));
    EXPECT_THROW(handle->GetFlow(), connection_lost_error);
    EXPECT_THROW(handle->GetValve(), connection_lost_error);
    EXPECT_THROW(handle->SetValve(1), connection_lost_error);
    EXPECT_THROW(handle->GetCalibration(), connection_lost_error);
    EXPECT_THROW(handle->SetPartNumber({}), connection_lost_error);
    // The last values stay readable without a connection.
    EXPECT_EQ(handle->GetData().barometric_pressure, 101325.0f);

    create_simulated_qoz(kSerial, oem());
    // The handle is the one that lost its device: it finds the new simulator by itself, and the
    // caller does not open it again.
    ASSERT_TRUE(wait_for([&] { return handle->get_is_connected(); }));
    EXPECT_EQ(handle->GetFlow(), -1.0f);
    handle->SetValve(1);
    EXPECT_TRUE(wait_for([&] { return handle->GetValve() == 1; }));
}

TEST_P(QozHandleTest, ForgettingAllSimulatorsLeavesOpenHandlesWorking) {
    // Unlike remove_simulated_qoz, this empties the registry without disconnecting the devices.
    // Detection then finds nothing, yet the open handle goes on with the simulator it already has.
    remove_all_simulated_qoz();
    EXPECT_TRUE(QOZ_handle::Detect().empty());
    handle->SetValve(1);
    EXPECT_TRUE(wait_for([&] { return handle->GetValve() == 1; }));
    EXPECT_TRUE(handle->get_is_connected());
}

TEST_P(QozHandleTest, ShortAndUnknownReportsChangeNothing) {
    // Without its simulator the device thread delivers nothing more.
    remove_simulated_qoz(kSerial, oem());
    ASSERT_TRUE(wait_for([&] { return !handle->get_is_connected(); }));

    // Version 7 keeps the flow unscaled, so 42 goes in and comes out. The other values also differ
    // from the simulator's readings, which makes an accepted report easy to see.
    Bytes report = qoz::encode_data_report({7, 7, 42.0f, 1.0f, 2.0f, 1, 0});
    // One byte less than a full report; apart from that its content is valid.
    Bytes short_report(report.begin(), report.end() - 1);
    handle->parse_frame(short_report);
    EXPECT_EQ(handle->GetData().flow, -1.0f);
    // Neither an unknown answer id nor a range answer holding 1.0f may reach the stored data
    // report.
    handle->parse_frame(qoz::encode_answer(0x99, {1, 2, 3}));
    handle->parse_frame(qoz::encode_answer(qoz::kFlowrateRangeAnswer, {0x3F800000u}));
    EXPECT_EQ(handle->GetData().flow, -1.0f);

    // The full report is taken even without a connection, which shows that the earlier frames were
    // dropped for their length or id and not for the lost device.
    handle->parse_frame(report);
    EXPECT_EQ(handle->GetData().flow, 42.0f);
    EXPECT_EQ(handle->GetData().timestamp, 7u);
    EXPECT_EQ(handle->GetVersion(), 7);
}

INSTANTIATE_TEST_SUITE_P(Variants, QozHandleTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Oem" : "Regular"; });

class QozHandleOpenTest : public ::testing::Test {
protected:
    void TearDown() override { remove_all_simulated_qoz(); }
};

TEST_F(QozHandleOpenTest, EveryFirmwareVersionReportsTheSameFlow) {
    // 6 is an old version with scaled flows, while 7 and 300 send them as they are. Version 7 is
    // opened as the OEM variant, so both variants are covered.
    for (const uint16_t version : {uint16_t{6}, uint16_t{7}, uint16_t{300}}) {
        create_simulated_qoz(11, version, {0}, version == 7);
        QOZ_handle handle(11, version == 7);
        ASSERT_TRUE(wait_for([&] { return handle.GetVersion() == version; }));
        // At version 6 the flow travels as -0.001 and is multiplied back, which may be off by a
        // rounding step, so the comparison allows for it.
        EXPECT_FLOAT_EQ(handle.GetFlow(), -1.0f) << "version " << version;
    }
}

TEST_F(QozHandleOpenTest, UnknownSerialOrOtherVariantDoesNotOpen) {
    // Just the regular variant of 12 exists: 13 fails on the serial and the OEM handle on the
    // variant.
    create_simulated_qoz(12, false);
    EXPECT_THROW(QOZ_handle(13, false), connection_failed_error);
    EXPECT_THROW(QOZ_handle(12, true), connection_failed_error);
}

}  // namespace
}  // namespace kvn
