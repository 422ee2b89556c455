/*
 * Tests ZDR_handle against simulated sensors, from opening through zeroing and memory writes to
 * removal and reconnection. The usual course is to register a sensor under a serial, open a handle
 * on it and compare its getters with what the simulator reports. Reports are read on a device
 * thread, so the effect of a command, a removal or a re-creation is awaited with wait_for and not
 * checked at once. The log serves as a second view, showing which frames really went out.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "protocols/zdr/zdr_family.h"
#include "protocols/zdr/zdr_frames.h"
#include "protocols/zdr/zdr_handle.h"
#include "support/busy_cores.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::wait_for;

class ZdrHandle : public testing::Test {
protected:
    // Registered simulators outlive the test body, so they are dropped here to keep them out of
    // the next test's detection.
    void TearDown() override { remove_all_simulated_zdr(); }
};

struct SensorCase {
    int sensor_type;
    uint8_t range_code;
    uint16_t raw;
    float bar;
};

TEST_F(ZdrHandle, EachSensorReadsItsPressureAndRange) {
    const SensorCase cases[] = {
        {9, 5, 8196, 0.0350389f}, {10, 15, 8393, 0.110915f}, {11, 100, 8393, 1.58097f}};
    for (const SensorCase& c : cases) {
        SCOPED_TRACE(c.sensor_type);
        // Each sensor type gets its own serial, 0x2A09 to 0x2A0B, so no case opens the sensor of
        // an earlier one.
        const uint16_t serial = static_cast<uint16_t>(0x2A00 + c.sensor_type);
        create_simulated_zdr(serial, 0x0105, {c.sensor_type});
        auto handle = std::make_unique<ZDR_handle>(serial);
        // The getters are read without waiting, because the constructor returns only after a first
        // report has arrived.
        EXPECT_EQ(handle->GetVersion(), 0x0105);
        EXPECT_EQ(handle->GetSerial(), serial);
        EXPECT_EQ(handle->range_code(), c.range_code);
        EXPECT_EQ(handle->raw(), c.raw);
        EXPECT_EQ(handle->zero(), 8000);
        // The zero fills the upper 16 bits and the range code the lower ones: for sensor type 9,
        // 8000 * 65536 + 5 = 524288005.
        EXPECT_EQ(handle->GetData(), 8000u * 65536u + c.range_code);
        EXPECT_NEAR(handle->GetPressure(), c.bar, c.bar * 5e-6);  // the figures given to six digits
    }
}

TEST_F(ZdrHandle, DetectListsSimulatedSensors) {
    create_simulated_zdr(0x2B01);
    create_simulated_zdr(0x2B02);
    const std::vector<uint16_t> serials = ZDR_handle::Detect();
    EXPECT_NE(std::find(serials.begin(), serials.end(), 0x2B01), serials.end());
    EXPECT_NE(std::find(serials.begin(), serials.end(), 0x2B02), serials.end());
}

// The core opens instruments in parallel, on a machine that may be busy: a
// sensor that answers must open however late its device thread gets to run,
// although its wait for the first report is only 25 ms.
TEST_F(ZdrHandle, ManySensorsOpenWhileEveryCoreIsBusy) {
    constexpr uint16_t kFirst = 0x3100;
    constexpr int kSensors = 32;
    for (int s = 0; s < kSensors; ++s) {
        create_simulated_zdr(static_cast<uint16_t>(kFirst + s));
    }
    // Started after the sensors are registered, the load lasts until the end of the test and so
    // covers all 8 * 32 = 256 opens.
    test::BusyCores busy;
    int failures = 0;
    for (int round = 0; round < 8; ++round) {
        std::vector<std::future<std::unique_ptr<ZDR_handle>>> opens;
        for (int s = 0; s < kSensors; ++s) {
            const auto serial = static_cast<uint16_t>(kFirst + s);
            // The async policy gives each open its own thread; the default policy could defer them
            // and run them one by one in get().
            opens.push_back(std::async(std::launch::async,
                                       [serial] { return std::make_unique<ZDR_handle>(serial); }));
        }
        for (auto& open : opens) {
            try {
                // get() rethrows what the constructor threw. A timeout is counted and the loop
                // goes on, so the final check shows how many opens failed; another exception ends
                // the test. The handle is a temporary and closes at the end of this statement,
                // which frees the serial for the next round.
                EXPECT_EQ(open.get()->GetSerial() >> 8, kFirst >> 8);
            } catch (const initialization_timeout_error&) {
                ++failures;
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(ZdrHandle, UnknownSerialFailsToOpen) {
    EXPECT_THROW(ZDR_handle(0x2BFF), connection_failed_error);
}

TEST_F(ZdrHandle, ZeroingMakesThePressureReadZero) {
    create_simulated_zdr(0x2C01, 0, {10});
    auto handle = std::make_unique<ZDR_handle>(0x2C01);
    ASSERT_GT(handle->GetPressure(), 0.1f);
    handle->SetZero();
    // The new zero shows once a later report has been decoded. Raw stays at 8393, so the
    // difference becomes 0 and with it each term of the polynomial, which is why the pressure can
    // be compared with exactly 0.
    EXPECT_TRUE(wait_for([&] { return handle->zero() == 8393; }));
    EXPECT_TRUE(wait_for([&] { return handle->GetPressure() == 0.0f; }));
}

// Reads the FRAME_OUT lines the device thread logs until one holds `until`.
std::vector<std::string> frames_out_until(const std::string& until) {
    std::vector<std::string> lines;
    // An empty log queue ends one poll, not the search: the lambda returns false, is called again
    // and goes on filling `lines`. If the frame never comes, the lines gathered so far are
    // returned, so the caller has to check their number.
    wait_for([&] {
        while (const auto line = Logging::get_next_log()) {
            const auto at = line->find("FRAME_OUT\t");
            if (at != std::string::npos) {
                // The bytes follow the last tab, each written as a space and two hex digits, so
                // `until` needs the leading space too, as in " b0".
                lines.push_back(line->substr(line->rfind('\t') + 1));
                if (lines.back().rfind(until, 0) == 0) {
                    return true;
                }
            }
        }
        return false;
    });
    return lines;
}

TEST_F(ZdrHandle, MemoryWriteNeedsTheGuardWord) {
    create_simulated_zdr(0x2D01, 0, {9});
    auto handle = std::make_unique<ZDR_handle>(0x2D01);
    Logging::set_output_mode(false, false, true);
    Logging::set_verbosity(5);

    try {
        // Flipping the lowest bit gives a guard word that is certain to be wrong.
        handle->SetData(0x1234, 0x56, ZDR_handle::kMemoryUnlock ^ 1);
        ADD_FAILURE() << "accepted a wrong guard word";
    } catch (const sdk_error& e) {
        EXPECT_EQ(e.code(), kvn_ERROR_CODE::No_module_at_index);
    }
    handle->SetData(0x0102, 0x03, ZDR_handle::kMemoryUnlock);
    // The zero command also marks the end for frames_out_until, which stops at its " b0" frame.
    handle->SetZero();
    // Frames go out in order, so the refused one would show before these.
    const std::vector<std::string> lines = frames_out_until(" b0");
    // Logging is shared by the whole process, so it is reset before the ASSERT below, which would
    // leave the test early on failure.
    Logging::set_verbosity(0);
    Logging::set_output_mode(false, false, false);

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(" a0 01 02 03 00", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].size(), 64u * 3) << "the whole report is written";
    EXPECT_EQ(lines[1].rfind(" b0 00", 0), 0u) << lines[1];
}

TEST_F(ZdrHandle, DecodesFieldsFromTheirOwnBytesAndIgnoresShortReports) {
    create_simulated_zdr(0x2E01, 0, {9});
    auto handle = std::make_unique<ZDR_handle>(0x2E01);
    // Without its simulator the device thread reads nothing more, so only the
    // reports given here are decoded.
    remove_simulated_zdr(0x2E01);
    ASSERT_TRUE(wait_for([&] { return !handle->get_is_connected(); }));

    const uint8_t counter_before = handle->counter();
    // Adding 0x80 modulo 256 gives a value that differs from any old counter, so an unchanged
    // counter proves that a report was ignored.
    const auto new_counter = static_cast<uint8_t>(counter_before + 0x80);
    zdr::Report r;
    r.counter = new_counter;
    r.version = 0x0102;
    // Not the serial the handle was opened with, so the check below shows that GetSerial follows
    // the decoded report.
    r.serial = 0x0304;
    r.range_code = 5;
    r.raw = 7804;  // below the zero: negative pressure
    r.zero = 8000;
    r.e = 1.0f;
    const zdr::Frame frame = zdr::encode_report(r);
    const Bytes report(frame.begin(), frame.end());

    handle->parse_frame(Bytes(report.begin(), report.end() - 1));
    EXPECT_EQ(handle->counter(), counter_before);
    EXPECT_EQ(handle->raw(), 8196);

    handle->parse_frame(report);
    EXPECT_EQ(handle->counter(), new_counter);
    EXPECT_EQ(handle->GetVersion(), 0x0102);
    EXPECT_EQ(handle->GetSerial(), 0x0304);
    EXPECT_EQ(handle->range_code(), 5);
    EXPECT_EQ(handle->raw(), 7804);
    EXPECT_EQ(handle->zero(), 8000);
    // 5 * (7804 - 8000) * 689.476 / 19660800 = -0.0343672. With e at 1 and f and g left at their
    // defaults, pressure equals scaled.
    EXPECT_NEAR(handle->scaled(), -0.0343672f, 1e-7);
    EXPECT_NEAR(handle->pressure(), -0.0343672f, 1e-7);
}

TEST_F(ZdrHandle, RemovalDisconnectsAndRecreationReconnects) {
    create_simulated_zdr(0x2F01, 0, {9});
    auto handle = std::make_unique<ZDR_handle>(0x2F01);
    ASSERT_EQ(handle->range_code(), 5);

    ASSERT_EQ(remove_simulated_zdr(0x2F01), 1u);
    ASSERT_TRUE(wait_for([&] { return !handle->get_is_connected(); }));
    EXPECT_THROW(handle->GetPressure(), connection_lost_error);
    EXPECT_THROW(handle->GetData(), connection_lost_error);
    EXPECT_THROW(handle->SetZero(), connection_lost_error);
    EXPECT_THROW(handle->SetData(0, 0, ZDR_handle::kMemoryUnlock), connection_lost_error);
    // The last values stay readable.
    EXPECT_EQ(handle->range_code(), 5);

    // A different sensor under the same serial: the new reports show it.
    create_simulated_zdr(0x2F01, 0, {11});
    ASSERT_TRUE(wait_for([&] { return handle->get_is_connected(); }));
    // Being connected again does not yet mean that a report of the new sensor has been decoded, so
    // the range code is awaited before the pressure is read.
    EXPECT_TRUE(wait_for([&] { return handle->range_code() == 100; }));
    EXPECT_NEAR(handle->GetPressure(), 1.58097f, 1e-5);
}

TEST_F(ZdrHandle, RemoveAllLeavesAnOpenHandleWorking) {
    create_simulated_zdr(0x3001, 0, {9});
    auto handle = std::make_unique<ZDR_handle>(0x3001);
    remove_all_simulated_zdr();
    const uint8_t before = handle->counter();
    // A moving counter shows that new reports still arrive. Unlike remove_simulated_zdr, removing
    // all does not disconnect a simulator that is already open.
    EXPECT_TRUE(wait_for([&] { return handle->counter() != before; }));
    EXPECT_TRUE(handle->get_is_connected());
    EXPECT_NO_THROW(handle->GetPressure());
}

}  // namespace
}  // namespace kvn
