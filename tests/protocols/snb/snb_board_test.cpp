// Simulated boards end to end: detection, opening through the family, the
// device thread, and removal and re-creation of the simulator.
#include <gtest/gtest.h>

#include <string>

#include "foundation/conversions.h"
#include "foundation/errors.h"
#include "protocols/snb/snb_family.h"
#include "protocols/snb/snb_handle.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

// The listed number takes the serial's hexadecimal digits as decimal ones: 4660 is 0x1234 and is
// listed as 1234, 0x0021 as 21. With a letter among the digits there is no such reading, so 0xFFFF
// stays as it is.
TEST(SnbBoard, ListedUnderTheDecimalReadingOfItsSerialAndRemovedByTheSerial) {
    struct Case {
        uint16_t created;
        uint16_t listed;
    };
    // 0x4D2 has a letter among its hexadecimal digits: listed unchanged.
    const Case cases[] = {{4660, 1234}, {1234, 1234}, {0x0021, 21}, {0xFFFF, 0xFFFF}};
    for (const Case& c : cases) {
        create_simulated_snb(c.created, 0, {2});
        const auto serials = SNB_handle::Detect();
        // The whole list is compared, so a simulator left behind by another test would fail this
        // one.
        EXPECT_EQ(serials, std::vector<uint16_t>{c.listed}) << c.created;
        // Where the two numbers differ, the listed one must remove nothing. This has to come
        // before the real removal, after which 0 would prove nothing.
        if (c.listed != c.created) {
            EXPECT_EQ(remove_simulated_snb(c.listed), 0u) << c.created;
        }
        EXPECT_EQ(remove_simulated_snb(c.created), 1u) << c.created;
        EXPECT_TRUE(SNB_handle::Detect().empty());
    }
}

TEST(SnbBoard, OpeningAnUnlistedSerialFails) {
    create_simulated_snb(4660, 0, {2});
    EXPECT_THROW(SNB_handle(4660), connection_failed_error);  // listed as 1234
    EXPECT_THROW(SNB_handle(77), connection_failed_error);
}

TEST(SnbBoard, ReportsEveryModelsFlowTemperatureAndBubble) {
    // A 0 in the list leaves its channel empty, and the list stops after seven entries, so
    // channels 1, 4 and 7 are the absent ones.
    create_simulated_snb(0x1234, 0x0107, {1, 0, 2, 4, 0, 12, 13});
    SNB_handle handle(1234);
    EXPECT_EQ(handle.GetChannelNumbers(), (std::vector<uint8_t>{0, 2, 3, 5, 6}));
    // The handle is opened with the listed number 1234 but reports the serial as the board sends
    // it, 0x1234; hex_to_dec leads from one to the other.
    EXPECT_EQ(handle.GetSerial(), 0x1234);
    EXPECT_EQ(hex_to_dec(handle.GetSerial()), 1234);
    EXPECT_EQ(handle.GetVersion(), 0x0107);

    struct Expected {
        uint8_t channel;
        const char* name;
        double flow;
    };
    const Expected expected[] = {
        {0, "KVN_SNB_XS_01    ", -0.001}, {2, "KVN_SNB_S_01     ", -1.0},
        {3, "KVN_SNB_M _01    ", -1.0},   {5, "KVN_SNB_M+_IPA_1 ", -1.0},
        {6, "KVN_SNB_L+_IPA_1 ", -1.0},
    };
    for (const Expected& e : expected) {
        const SensorData data = handle.DataRCL(e.channel);
        // The name keeps the zero bytes of its 32-byte field: 17 characters and 15 zeros. A
        // comparison with the bare literal would fail on the length.
        EXPECT_EQ(data.name, std::string(e.name) + std::string(15, '\0'));
        EXPECT_EQ(data.calibration, 0);
        EXPECT_NEAR(handle.ReadFlow(e.channel).first, e.flow, 1e-9);
        EXPECT_DOUBLE_EQ(handle.ReadTemperature(e.channel).first, 21.0);
        EXPECT_FALSE(handle.ReadAirBubble(e.channel));
    }
    for (uint8_t absent : {uint8_t{1}, uint8_t{4}, uint8_t{7}}) {
        EXPECT_THROW(handle.ReadFlow(absent), missing_channel_error);
    }
    // The status byte is the board's read counter: it moves.
    const uint8_t first = handle.ReadFlow(0).second;
    EXPECT_TRUE(test::wait_for([&] { return handle.ReadFlow(0).second != first; }));
    remove_simulated_snb(0x1234);
}

TEST(SnbBoard, CalibrationCommandIsReportedBack) {
    create_simulated_snb(0x0042, 0, {3, 5});
    SNB_handle handle(42);
    handle.SetCalibration(1, 1);
    // The new value comes back in an info reply handled by the device thread, so it has to be
    // waited for. Channel 0 is checked afterwards to show that the command reached only its own
    // channel.
    EXPECT_TRUE(test::wait_for([&] { return handle.DataRCL(1).calibration == 1; }));
    EXPECT_EQ(handle.DataRCL(0).calibration, 0);
    handle.SetCalibration(1, 0);
    EXPECT_TRUE(test::wait_for([&] { return handle.DataRCL(1).calibration == 0; }));
    remove_simulated_snb(0x0042);
}

TEST(SnbBoard, DefaultBoardOpensWithItsChannels) {
    create_simulated_snb(0x0B21);
    SNB_handle handle(0x0B21);  // a letter among its digits: listed unchanged
    EXPECT_EQ(handle.GetChannelNumbers().size(), 8u);
    EXPECT_EQ(handle.GetVersion(), 256);
    // Cutting at 17 characters leaves out the zero padding of the name field.
    EXPECT_EQ(handle.DataRCL(0).name.substr(0, 17), "KVN_SNB_M_IPA_01 ");
    EXPECT_EQ(handle.DataRCL(1).name.substr(0, 17), "KVN_SNB_S_IPA_01 ");
    remove_simulated_snb(0x0B21);
}

TEST(SnbBoard, RemovalDisconnectsAndRecreationReconnectsWithTheNewUnits) {
    create_simulated_snb(0x0099, 0, {2, 6});
    SNB_handle handle(99);
    ASSERT_EQ(handle.DataRCL(0).name.substr(0, 12), "KVN_SNB_S_01");

    EXPECT_EQ(remove_simulated_snb(0x0099), 1u);
    // Removal takes effect on the handle only when its device thread next meets the lost board,
    // hence the wait.
    ASSERT_TRUE(test::wait_for([&] { return !handle.get_is_connected(); }));
    EXPECT_THROW(handle.ReadFlow(0), connection_lost_error);
    EXPECT_TRUE(SNB_handle::Detect().empty());

    // The units swapped places: only fresh info requests can tell.
    create_simulated_snb(0x0099, 0, {6, 2});
    ASSERT_TRUE(test::wait_for([&] {
        // Until the board is back and its units are known, DataRCL may throw. That counts as not
        // yet, so the wait goes on instead of the test ending.
        try {
            return handle.DataRCL(0).name.substr(0, 12) == "KVN_SNB_L_01" &&
                   handle.DataRCL(1).name.substr(0, 12) == "KVN_SNB_S_01";
        } catch (const std::exception&) {
            return false;
        }
    }));
    EXPECT_DOUBLE_EQ(handle.ReadFlow(1).first, -1.0);
    remove_simulated_snb(0x0099);
}

// Unlike remove_simulated_snb, which disconnects an open handle, remove_all_simulated_snb only
// empties the list. The open handle keeps its board, and the moving read counter shows that
// reports still arrive.
TEST(SnbBoard, ForgettingAllSimulatorsLeavesOpenBoardsWorking) {
    create_simulated_snb(0x0055, 0, {2});
    SNB_handle handle(55);
    remove_all_simulated_snb();
    EXPECT_TRUE(SNB_handle::Detect().empty());
    // The serial is no longer registered, so there is nothing left to remove, although the board
    // itself is still in use.
    EXPECT_EQ(remove_simulated_snb(0x0055), 0u);
    const uint8_t first = handle.ReadFlow(0).second;
    EXPECT_TRUE(test::wait_for([&] { return handle.ReadFlow(0).second != first; }));
    EXPECT_TRUE(handle.get_is_connected());
}

}  // namespace
}  // namespace kvn
