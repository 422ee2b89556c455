/*
 * Sets up simulated instruments of four families, opens a handle on each kind and passes it to
 * make_valve_channel, then checks by dynamic cast which channel class comes back. The ZDR handle
 * has no valve channel to build, so there the thrown error code is compared instead. The
 * simulators share one serial, which leaves the handle's class and variant to tell them apart.
 * Handles and channels live in an inner scope, so they are gone before the simulators are removed.
 */
#include "model/valve_channels/valve_channel_factory.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/valve_channels/qoz_v.h"
#include "model/valve_channels/switch_qvs_v.h"
#include "model/valve_channels/switch_tessel_v.h"
#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_handle.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_handle.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_handle.h"
#include "protocols/zdr/zdr_family.h"
#include "protocols/zdr/zdr_handle.h"
#include "support/outcome.h"

namespace kvn {
namespace {

TEST(ValveChannelFactoryTest, BuildsTheClassOfEachTypeAndRefusesOthersWithSeven) {
    constexpr uint16_t kSerial = 0x0330;
    const std::vector<int> electro_valves = {3, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    create_simulated_tessel(kSerial, 0, electro_valves, false);
    create_simulated_tessel(kSerial, 0, electro_valves, true);
    create_simulated_qvs(kSerial, 0, {0x101});
    create_simulated_qoz(kSerial, 0, {}, false);
    create_simulated_qoz(kSerial, 0, {}, true);
    create_simulated_zdr(kSerial);
    {
        for (const auto type : {kvn_INSTRUMENT_TYPE::Tessel, kvn_INSTRUMENT_TYPE::Tessel_OEM}) {
            const auto valve =
                make_valve_channel(std::make_shared<Tessel_handle>(kSerial, type), kSerial, 0);
            EXPECT_NE(std::dynamic_pointer_cast<SwitchTessel_V>(valve), nullptr);
        }
        const auto box = make_valve_channel(std::make_shared<QVS_handle>(kSerial), kSerial, 16);
        EXPECT_NE(std::dynamic_pointer_cast<SwitchQVS_V>(box), nullptr);
        for (const bool oem : {false, true}) {
            const auto valve =
                make_valve_channel(std::make_shared<QOZ_handle>(kSerial, oem), kSerial, 0);
            EXPECT_NE(std::dynamic_pointer_cast<QOZ_V>(valve), nullptr);
        }
        // The handle is opened outside the lambda, so a failure to open it ends the test instead
        // of passing for the factory's refusal.
        const auto sensor = std::make_shared<ZDR_handle>(kSerial);
        EXPECT_EQ(test::outcome_of([&] { make_valve_channel(sensor, kSerial, 0); }),
                  test::plain(kvn_ERROR_CODE::Failed_init_all_instr));
    }
    remove_all_simulated_tessel();
    remove_simulated_qvs(kSerial);
    remove_all_simulated_qoz();
    remove_simulated_zdr(kSerial);
}

}  // namespace
}  // namespace kvn
