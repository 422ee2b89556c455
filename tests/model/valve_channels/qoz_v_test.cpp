// The air-flow module's bypass valve on its simulator.
#include "model/valve_channels/qoz_v.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/valve_channels/valve_channel_factory.h"
#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_handle.h"
#include "support/outcome.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::outcome_of;
using test::plain;
using test::wait_for;

TEST(QozVTest, TheBypassValveOfBothVariantsIsSetAndReadWithoutWaiting) {
    constexpr uint16_t kSerial = 4321;
    // Both variants use the same serial, so the simulator of one pass is removed before the next
    // pass creates its own.
    for (const bool oem : {false, true}) {
        SCOPED_TRACE(oem ? "OEM" : "regular");
        const auto type = oem ? kvn_INSTRUMENT_TYPE::QOZ_OEM : kvn_INSTRUMENT_TYPE::QOZ;
        create_simulated_qoz(kSerial, 0, {}, oem);
        {
            // The inner scope releases the valve and the handle before the simulator behind them
            // is removed.
            const auto handle = std::make_shared<QOZ_handle>(kSerial, oem);
            const auto valve = make_valve_channel(handle, kSerial, 0);
            for (int pass = 0; pass < 2; ++pass) {  // as built, then as refreshed
                EXPECT_EQ(valve->get_ValveType(), kvn_VALVE_TYPE::Bypass);
                EXPECT_EQ(valve->get_rangeMax(), 1.0);
                EXPECT_EQ(valve->get_limitMax(), 1.0);
                valve->update_valve_type();
            }
            // The id depends on the variant, as the instrument type is part of it, while version
            // and serial are those of the module itself.
            EXPECT_EQ(valve->id, make_id(type, kSerial, ChannelKind::Valve, 0));
            EXPECT_EQ(valve->get_version(), handle->GetVersion());
            EXPECT_EQ(valve->get_serial(), kSerial);

            EXPECT_EQ(valve->get_ValvePosition(), 0);
            valve->set_ValvePosition(1, 0, true);
            // The position is polled although the call passed true, since the valve need not have
            // arrived when the setter returns.
            EXPECT_TRUE(wait_for([&] { return valve->get_ValvePosition() == 1; }));
            valve->set_ValvePosition(0, 12345, false);  // the direction means nothing here
            EXPECT_TRUE(wait_for([&] { return valve->get_ValvePosition() == 0; }));
            // The range is 0 to 1, so 2 is the first value above it and -1 the first below. The
            // low byte of 256 is 0, a valid position, so it is refused only if the check comes
            // before any narrowing to a byte.
            for (const int refused : {2, -1, 256}) {
                EXPECT_EQ(outcome_of([&] { valve->set_ValvePosition(refused, 0, false); }),
                          plain(kvn_ERROR_CODE::Wrong_parameter));
                EXPECT_EQ(valve->get_detail(), "Parameter is out of range");
            }
        }
        remove_simulated_qoz(kSerial, oem);
    }
}

TEST(QozVTest, EachValveGuardsItselfWithAMutexOfItsOwn) {
    constexpr uint16_t kSerial = 4322;
    create_simulated_qoz(kSerial, 0, {}, false);
    {
        const auto handle = std::make_shared<QOZ_handle>(kSerial, false);
        const auto a = make_valve_channel(handle, kSerial, 0);
        const auto b = make_valve_channel(handle, kSerial, 0);
        // Both channels stand for the same valve of the same handle, yet the addresses must
        // differ: the lock belongs to the channel object, not to the class or the valve, so
        // holding one does not block calls on the other.
        EXPECT_NE(&a->object_mutex(), &b->object_mutex());
    }
    remove_simulated_qoz(kSerial, false);
}

}  // namespace
}  // namespace kvn
