// The codes every request shares: an empty list, an unknown id, a channel
// whose controller is gone, a lost instrument; and an index or an id naming
// the same channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "core/instruments_core.h"
#include "core_request_support.h"
#include "support/relayed_instruments.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using E = kvn_ERROR_CODE;
using test::all_requests;
using test::chain_of;
using test::outcome_of;
using test::plain;
using test::RequestCase;
using test::Targets;

class CoreRequestCodes : public test::CoreRequestTest {};

TEST_F(CoreRequestCodes, EveryRequestOnAnEmptyListFailsWithTwelve) {
    core = InstrumentsCore::Get();
    for (const RequestCase &c : all_requests()) {
        SCOPED_TRACE(c.name);
        for (const uint32_t value : {0u, 1u, 0x40C01200u}) {
            EXPECT_EQ(outcome_of([&] { c.call(*core, value); }), plain(E::No_modules_found));
        }
    }
    // It names no channel: with none, there is nothing to refuse.
    EXPECT_EQ(outcome_of([&] { core->Set_SessionPressureUnit("psi"); }), test::ok());
}

// A chain gives every kind of list: controller, pressure, sensor, TTL, valve.
const std::vector<int> kChain =
    chain_of({test::flowvx_module(3, 3), test::switchvx_module({1, 2, 0, 0, 0, 0})});

TEST_F(CoreRequestCodes, AValueThatIsNeitherAnIndexNorAKnownIdFailsWithThree) {
    constexpr uint16_t kSerial = 0x0E01;
    create_simulated_tessel(kSerial, 0, kChain, false);
    open_all();
    const uint32_t elsewhere =
        make_id(kvn_INSTRUMENT_TYPE::Tessel, kSerial + 1, ChannelKind::Pressure, 0);
    for (const RequestCase &c : all_requests()) {
        SCOPED_TRACE(c.name);
        for (const uint32_t value : {elsewhere, 0xFFFFFFFFu, 5u}) {
            EXPECT_EQ(outcome_of([&] { c.call(*core, value); }), plain(E::No_module_at_index));
        }
    }
}

// The head unit reports another serial than the one it was opened with: no
// controller of the chain's channels is known any more.
TEST_F(CoreRequestCodes, RequestsThatNeedTheChannelsControllerFailWithSixWhenItIsGone) {
    constexpr uint16_t kSerial = 0x0E02;
    const auto chain = test::open_relayed_chain(kSerial, kChain, false, [](Bytes &report) {
        if (report[0] == 0x80) {  // the head unit's identity
            report[11] = 0x7E;
            report[12] = 0x77;
        }
    });
    register_handle(chain.handle);
    ASSERT_EQ(core->ControllersInfo()[0].serial, 0x7E77);
    const Targets targets{0, pressure(kSerial), sensor(kSerial, 0), ttl(kSerial, 0),
                          core->ValveChannelsInfo().first.at(0).id};
    for (const RequestCase &c : all_requests()) {
        SCOPED_TRACE(c.name);
        const test::Outcome outcome = outcome_of([&] { c.call(*core, targets.of(c.list)); });
        if (c.needs_controller) {
            EXPECT_EQ(outcome, plain(E::Master_error));
        } else {
            EXPECT_NE(outcome.code, E::Master_error);
        }
    }
}

// A channel's controller is the one of its family with its serial: a chain
// and a pressure controller share serial 0x0E05, a second pressure
// controller has another. Whichever controller refuses, only its own
// channels fail the controller check.
TEST_F(CoreRequestCodes, EachChannelFindsTheControllerOfItsFamilyAndSerial) {
    constexpr uint16_t kShared = 0x0E05;
    constexpr uint16_t kOther = 0x0E06;
    create_simulated_qpc(kShared, 0, {4}, false);
    create_simulated_qpc(kOther, 0, {4}, false);
    create_simulated_tessel(kShared, 0, test::flowvx_module(4, 0), false);
    open_all();
    const uint32_t shared_qpc = pressure(kShared);
    const uint32_t other_qpc = pressure(kOther);
    const uint32_t chain = make_id(kvn_INSTRUMENT_TYPE::Tessel, kShared, ChannelKind::Pressure, 0);
    ASSERT_NE(shared_qpc, chain);
    const auto code_of = [&](uint32_t channel) {
        return outcome_of([&] { core->Get_Pressure(channel); }).code;
    };
    const auto waits_for = [&](uint32_t channel, E code) {
        return test::wait_for([&] { return code_of(channel) == code; });
    };
    const uint32_t shared_controller = controller(kShared);  // the first one listed: the QPC
    ASSERT_EQ(shared_controller,
              make_id(kvn_INSTRUMENT_TYPE::QPC, kShared, ChannelKind::Controller, 0));
    const uint32_t chain_controller =
        make_id(kvn_INSTRUMENT_TYPE::Tessel, kShared, ChannelKind::Controller, 0);

    core->Set_Power(shared_controller, kvn_POWER::Off);
    ASSERT_TRUE(waits_for(shared_qpc, E::Module_is_sleep));
    EXPECT_EQ(code_of(chain), E::OK) << "the chain's head unit is awake";
    EXPECT_EQ(code_of(other_qpc), E::OK) << "the other pressure controller is not paused";
    core->Set_Power(shared_controller, kvn_POWER::On);
    ASSERT_TRUE(waits_for(shared_qpc, E::OK));

    core->Set_Power(chain_controller, kvn_POWER::Off);
    ASSERT_TRUE(waits_for(chain, E::Module_is_sleep));
    EXPECT_EQ(code_of(shared_qpc), E::OK);
    EXPECT_EQ(code_of(other_qpc), E::OK);
}

TEST_F(CoreRequestCodes, AnIndexAndAnIdNameTheSameChannel) {
    constexpr uint16_t kSerial = 0x0E03;
    create_simulated_qpc(kSerial, 0, {1, 2, 3},
                         false);  // up to 25, 69 and 345 mbar
    open_all();
    const float highest[] = {25.0f, 69.0f, 345.0f};
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const uint32_t id = make_id(kvn_INSTRUMENT_TYPE::QPC, kSerial, ChannelKind::Pressure, k);
        EXPECT_EQ(core->Get_PressureRange(k), std::make_pair(0.0f, highest[k]));
        EXPECT_EQ(core->Get_PressureRange(id), std::make_pair(0.0f, highest[k]));
    }
    core->Set_Pressure(2, 100.0f);
    const uint32_t id2 = make_id(kvn_INSTRUMENT_TYPE::QPC, kSerial, ChannelKind::Pressure, 2);
    EXPECT_TRUE(test::wait_for([&] { return std::fabs(core->Get_Pressure(id2) - 100.0f) < 0.2f; }));
    EXPECT_LT(core->Get_Pressure(1), 1.0f) << "the other channels stay where they were";
    // A value as long as the list is an id, and no channel has that id.
    EXPECT_EQ(outcome_of([&] { core->Get_Pressure(3); }), plain(E::No_module_at_index));
    EXPECT_EQ(core->GetControllerIndexfromID(controller(kSerial)), 0u);
}

// The controller check asks the controller's status first: a lost
// instrument fails there, and the failure is recorded on the controller.
TEST_F(CoreRequestCodes, ALostInstrumentFailsWithOneAndItsStatusSaysSo) {
    constexpr uint16_t kSerial = 0x0E04;
    create_simulated_qpc(kSerial, 0, {4}, false);
    open_all();
    core->Set_PressureUnit(0, "psi");
    remove_simulated_qpc(kSerial, false);
    const test::Outcome lost =
        test::message(E::USB_error, "USB connection not initialized or closed");
    ASSERT_TRUE(test::wait_for([&] { return outcome_of([&] { core->Get_Pressure(0); }) == lost; }));
    EXPECT_EQ(outcome_of([&] { core->Set_Pressure(0, 1.0f); }), lost);
    EXPECT_EQ(core->Get_PressureUnit(0), "psi") << "a unit needs no device";
    const ChannelStatus status = core->Get_PressureStatus(0);
    EXPECT_EQ(status.type, kvn_INSTRUMENT_TYPE::QPC);
    EXPECT_EQ(status.controllerSerial, kSerial);
    ASSERT_TRUE(status.lastError.has_value());
    EXPECT_EQ(status.lastError->code(), E::USB_error);
    EXPECT_EQ(status.lastError->message(), "USB connection not initialized or closed");
}

// Two controllers share a serial in different families: a channel's
// controller is the first one of its serial and its type. The lost pressure
// controller, first in the list, fails its own channel's requests and
// records its failure, and neither reaches the chain's channels.
TEST_F(CoreRequestCodes, AChannelsControllerIsTheFirstOfItsSerialAndItsType) {
    constexpr uint16_t kSerial = 0x0E05;
    create_simulated_qpc(kSerial, 0, {4}, false);
    open_all();
    create_simulated_tessel(kSerial, 0, kChain, false);
    open_all();
    const auto controllers = core->ControllersInfo();
    ASSERT_EQ(controllers.size(), 2u);
    ASSERT_EQ(controllers[0].instrumentType, static_cast<int32_t>(kvn_INSTRUMENT_TYPE::QPC));
    ASSERT_EQ(controllers[1].instrumentType, static_cast<int32_t>(kvn_INSTRUMENT_TYPE::Tessel));
    ASSERT_EQ(controllers[1].serial, kSerial);
    const uint32_t qpc_channel = make_id(kvn_INSTRUMENT_TYPE::QPC, kSerial, ChannelKind::Pressure, 0);
    const uint32_t chain_channel =
        make_id(kvn_INSTRUMENT_TYPE::Tessel, kSerial, ChannelKind::Pressure, 0);

    remove_simulated_qpc(kSerial, false);
    const test::Outcome lost =
        test::message(E::USB_error, "USB connection not initialized or closed");
    ASSERT_TRUE(
        test::wait_for([&] { return outcome_of([&] { core->Get_Pressure(qpc_channel); }) == lost; }));
    EXPECT_EQ(outcome_of([&] { core->Get_Pressure(chain_channel); }), test::ok());
    EXPECT_EQ(outcome_of([&] { core->Get_SensorValue(0); }), test::ok());
    ASSERT_TRUE(core->Get_PressureStatus(qpc_channel).lastError.has_value());
    EXPECT_EQ(core->Get_PressureStatus(qpc_channel).lastError->code(), E::USB_error);
    EXPECT_FALSE(core->Get_PressureStatus(chain_channel).lastError.has_value());
    EXPECT_FALSE(core->Get_SensorStatus(0).lastError.has_value());
}

}  // namespace
}  // namespace kvn
