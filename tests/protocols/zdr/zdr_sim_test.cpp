/*
 * Tests the simulated ZDR sensor in two layers. The ZdrSim tests build a simulator directly and
 * talk to it through read and write, with no device thread between, so the effect of a write shows
 * in the very next report. The ZdrFamily tests go through the functions that create, list, open
 * and remove simulators by serial, and check what a removal does to one that is already open.
 */
#include <gtest/gtest.h>

#include <memory>

#include "foundation/errors.h"
#include "protocols/zdr/zdr_family.h"
#include "protocols/zdr/zdr_frames.h"
#include "protocols/zdr/zdr_sim.h"

namespace kvn {
namespace {

struct SensorCase {
    int sensor_type;
    uint8_t range_code;
    uint16_t raw;
};

// What each sensor type reports (a tenth of its full scale, zero at 8000).
const SensorCase kSensors[] = {{9, 5, 8196}, {10, 15, 8393}, {11, 100, 8393}};

std::shared_ptr<ZDR_sim> make_sim(int sensor_type, uint16_t serial = 0x1234,
                                  uint16_t version = 0x0203) {
    // The result of the lookup is dereferenced unchecked, so sensor_type must be one that
    // full_scale_of knows, such as 9, 10 or 11.
    return std::make_shared<ZDR_sim>(serial, version, *ZDR_sim::full_scale_of(sensor_type));
}

// Takes one report from the device, which also moves its counter on by one. A report that cannot
// be decoded comes back as a default Report, so the test goes on and fails at its own comparisons.
zdr::Report read_report(IDevice& device) {
    const Bytes bytes = device.read(64);
    EXPECT_EQ(bytes.size(), 64u);
    const auto report = zdr::decode_report(bytes);
    return report.value_or(zdr::Report{});
}

Bytes zero_request() {
    Bytes written(65, 0);  // report id 0, then the command
    written[1] = zdr::kZeroCommand;
    return written;
}

TEST(ZdrSim, EachSensorTypeReportsATenthOfItsFullScale) {
    for (const SensorCase& c : kSensors) {
        SCOPED_TRACE(c.sensor_type);
        auto sim = make_sim(c.sensor_type);
        const Bytes bytes = sim->read(64);
        ASSERT_EQ(bytes.size(), 64u);
        EXPECT_EQ(bytes[0], zdr::kReportMarker);
        EXPECT_EQ(bytes[7], 0);
        // The last coefficient ends at byte 23; the rest of the report is padding.
        for (std::size_t i = 24; i < bytes.size(); ++i) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        }
        const auto r = zdr::decode_report(bytes);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->version, 0x0203);
        EXPECT_EQ(r->serial, 0x1234);
        EXPECT_EQ(r->range_code, c.range_code);
        EXPECT_EQ(r->raw, c.raw);
        EXPECT_EQ(r->zero, 8000);
        EXPECT_EQ(r->e, 1.0f);
        EXPECT_EQ(r->f, 0.5f);
        EXPECT_EQ(r->g, 2.0f);
    }
}

TEST(ZdrSim, CounterAdvancesPerReportAndWraps) {
    auto sim = make_sim(9);
    // Had this read used up a report, the loop below would start at 1 instead of 0.
    EXPECT_TRUE(sim->read(63).empty());  // too small a read takes no report
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(read_report(*sim).counter, static_cast<uint8_t>(i));
    }
    // The loop took the counters 0 to 255, so the 257th report starts again at 0.
    EXPECT_EQ(read_report(*sim).counter, 0);
}

TEST(ZdrSim, ZeroRequestTakesThePresentReadingAsZero) {
    for (const SensorCase& c : kSensors) {
        SCOPED_TRACE(c.sensor_type);
        auto sim = make_sim(c.sensor_type);
        sim->write(zero_request());
        const zdr::Report r = read_report(*sim);
        EXPECT_EQ(r.zero, c.raw);
        EXPECT_EQ(r.raw, c.raw);
    }
}

TEST(ZdrSim, OtherFramesChangeNothing) {
    auto sim = make_sim(9);
    Bytes memory_write(65, 0);
    memory_write[1] = zdr::kMemoryWriteCommand;
    // Behind the report id come the command, two address bytes and then the value, here 0x77.
    memory_write[4] = 0x77;
    Bytes without_report_id(64, 0);
    without_report_id[1] = zdr::kZeroCommand;
    // The last two frames are cut short: one is empty, the other has the zero command in its
    // proper place but only two bytes. The frame without report id is one byte short of 65. None
    // of them may move the zero.
    for (const Bytes& frame : {memory_write, without_report_id, Bytes{}, Bytes{0x00, 0xB0}}) {
        sim->write(frame);
    }
    EXPECT_EQ(read_report(*sim).zero, 8000);
}

TEST(ZdrSim, RemovedSimulatorRefusesReadsAndWrites) {
    auto sim = make_sim(10);
    sim->disconnect();
    EXPECT_THROW(sim->read(64), connection_lost_error);
    EXPECT_THROW(sim->write(zero_request()), connection_lost_error);
}

TEST(ZdrSim, IdentityOffersTheFamilysIdsAndHexSerial) {
    const DeviceInfo info = make_sim(9, 1234)->get_info();
    EXPECT_EQ(info.vendor_id, 0x04D8);
    EXPECT_EQ(info.product_id, 0x0012);
    EXPECT_EQ(info.release_number, 0);
    // The path holds the serial in decimal, the serial number holds it in upper-case hex without
    // padding: 1234 is 0x4D2.
    EXPECT_EQ(info.path, "sim/zdr/1234");
    EXPECT_EQ(info.serial_number, L"4D2");
}

// The family functions, seen through detection and opening.
class ZdrFamily : public testing::Test {
protected:
    void TearDown() override { remove_all_simulated_zdr(); }

    static bool listed(uint16_t serial) {
        for (uint16_t s : zdr::detect_serials()) {
            if (s == serial) {
                return true;
            }
        }
        return false;
    }

    // Opens by serial in the library's two steps, match and then initialize. A serial that is not
    // listed ends in connection_failed_error. The same serial may be opened more than once.
    static std::shared_ptr<IDevice> open(uint16_t serial) {
        return zdr::initialize(zdr::match(serial));
    }
};

TEST_F(ZdrFamily, ConfigurationPicksTheSensorOrIsRefused) {
    struct Case {
        std::vector<int> configuration;
        // 0 can mark a refusal because the accepted sensors report 5, 15 or 100.
        int range_code;  // 0: refused
    };
    // The first number alone picks the sensor: {10, 3} is accepted as 10, while {3, 10} is refused
    // although it contains a valid type.
    const Case cases[] = {{{9}, 5},  {{10}, 15}, {{11}, 100}, {{10, 3}, 15},
                          {{}, 0},   {{0}, 0},   {{8}, 0},    {{12}, 0},
                          {{-9}, 0}, {{3, 10}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.configuration));
        constexpr uint16_t kSerial = 0x0500;
        create_simulated_zdr(kSerial, 0, {9});  // a refusal must drop this one too
        if (c.range_code == 0) {
            try {
                create_simulated_zdr(kSerial, 0, c.configuration);
                ADD_FAILURE() << "accepted";
            } catch (const sdk_error& e) {
                EXPECT_EQ(e.code(), kvn_ERROR_CODE::Wrong_parameter);
            }
            EXPECT_FALSE(listed(kSerial));
        } else {
            create_simulated_zdr(kSerial, 0, c.configuration);
            // The serial held a type 9 sensor until now, so a range code of 15 or 100 also proves
            // that creating a sensor replaces the old one under that serial.
            EXPECT_EQ(read_report(*open(kSerial)).range_code, c.range_code);
        }
    }
}

TEST_F(ZdrFamily, VersionZeroStandsFor512) {
    create_simulated_zdr(0x0601, 0, {9});
    create_simulated_zdr(0x0602, 7, {9});
    EXPECT_EQ(open(0x0601)->GetVersion(), 512);
    EXPECT_EQ(read_report(*open(0x0601)).version, 512);
    EXPECT_EQ(open(0x0602)->GetVersion(), 7);
}

TEST_F(ZdrFamily, SerialAloneChoosesTheSensorByItsLowDigit) {
    // The digit is the last hex digit: 0 gives range code 5, 1 gives 15, and both 2 and F give
    // 100. F is 15, which modulo 3 would be 0 and pick the first sensor, so the digit is not
    // reduced that way.
    const std::pair<uint16_t, int> cases[] = {
        {0x0700, 5}, {0x0711, 15}, {0x0722, 100}, {0x073F, 100}};
    for (const auto& [serial, range_code] : cases) {
        SCOPED_TRACE(serial);
        create_simulated_zdr(serial);
        const zdr::Report r = read_report(*open(serial));
        EXPECT_EQ(r.range_code, range_code);
        EXPECT_EQ(r.version, 512);
    }
}

TEST_F(ZdrFamily, RemovalDisconnectsAndUnlists) {
    create_simulated_zdr(0x0801);
    create_simulated_zdr(0x0802);
    auto held = open(0x0801);
    EXPECT_EQ(remove_simulated_zdr(0x0801), 1u);
    // The return value counts the simulators removed, so a second removal gives 0 and does not
    // throw.
    EXPECT_EQ(remove_simulated_zdr(0x0801), 0u);
    EXPECT_FALSE(listed(0x0801));
    EXPECT_TRUE(listed(0x0802));
    // Removal by serial also reaches the simulator already opened, whereas
    // remove_all_simulated_zdr in the next test leaves it readable.
    EXPECT_THROW(held->read(64), connection_lost_error);
    EXPECT_THROW(open(0x0801), connection_failed_error);
}

TEST_F(ZdrFamily, RemoveAllUnlistsButKeepsOpenedSimulatorsWorking) {
    create_simulated_zdr(0x0901);
    auto held = open(0x0901);
    remove_all_simulated_zdr();
    EXPECT_FALSE(listed(0x0901));
    // `held` shares ownership of the simulator, which therefore lives on after it has left the
    // list.
    EXPECT_EQ(held->read(64).size(), 64u);
}

}  // namespace
}  // namespace kvn
