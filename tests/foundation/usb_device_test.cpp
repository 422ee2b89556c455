/*
 * Exercises finding, opening, reading, writing and closing USB devices against a fake HID layer,
 * so no hardware is needed. The fixture resets the fake's shared state and lists four devices on
 * its bus. Tests then change that state to feed input or make calls fail, and read its counters to
 * see what reached the layer. The later tests follow the record of open paths, where a path stays
 * listed until the last device object using it is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/device.h"
#include "foundation/errors.h"
#include "foundation/fake_hidapi.h"

namespace kvn {
namespace {

class UsbDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_hid::reset();
        // Three entries share vendor 0x04D8, but only two have product 0. The one with product 2
        // is there to be filtered out.
        auto& bus = fake_hid::state().bus;
        bus.push_back({0x04D8, 0x0000, 0x0102, "/dev/hidraw0", L"1A2B", true});
        bus.push_back({0x04D8, 0x0002, 0x0001, "/dev/hidraw1", L"", false});
        bus.push_back({0x04D8, 0x0000, 0x0103, "/dev/hidraw2", L"", false});
        bus.push_back({0x0483, 0x000A, 0x0001, "/dev/hidraw3", L"77", true});
    }
};

TEST_F(UsbDeviceTest, ProductZeroIsFilteredFromHidapisWildcard) {
    // HIDAPI takes product 0 as "any product", so the query also returns /dev/hidraw1, and
    // detection has to drop it by comparing the ids itself.
    const auto found = detect_real_devices(0x04D8, 0x0000);
    EXPECT_EQ(fake_hid::state().enumerated_product_ids, std::vector<uint16_t>{0});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "/dev/hidraw0");
    EXPECT_EQ(found[0].serial_number, L"1A2B");
    EXPECT_EQ(found[0].release_number, 0x0102);
    EXPECT_EQ(found[1].path, "/dev/hidraw2");
    EXPECT_EQ(found[1].serial_number, L"");  // no serial string
}

TEST_F(UsbDeviceTest, NothingListedGivesAnEmptyList) {
    EXPECT_TRUE(detect_real_devices(0x1234, 0x0001).empty());
}

TEST_F(UsbDeviceTest, OpenReadWriteClose) {
    const auto info = detect_real_devices(0x0483, 0x000A).at(0);
    {
        auto device = initialize_real_device(info);
        // Nonblocking mode is set on opening, so the read below with no input waiting returns
        // empty at once.
        EXPECT_EQ(fake_hid::state().nonblocking_calls, 1);
        EXPECT_EQ(device->GetVersion(), 0x0001);
        EXPECT_TRUE(device->read(64).empty());
        fake_hid::state().input.push_back({1, 2, 3});
        EXPECT_EQ(device->read(64), (Bytes{1, 2, 3}));
        device->write({0x00, 0x70, 0x0F});
        ASSERT_EQ(fake_hid::state().written.size(), 1u);
        EXPECT_EQ(fake_hid::state().written[0], (std::vector<unsigned char>{0x00, 0x70, 0x0F}));
        EXPECT_EQ(fake_hid::state().closes, 0);
    }
    // Closing happens in the destructor, so the count rises only after the inner scope ends.
    EXPECT_EQ(fake_hid::state().closes, 1);
}

TEST_F(UsbDeviceTest, ReadsNeverAskForMoreThanTheBuffer) {
    auto device = initialize_real_device(detect_real_devices(0x0483, 0x000A).at(0));
    fake_hid::state().input.push_back(std::vector<unsigned char>(100, 0xAA));
    // The request is cut to kMaxReportLength, and the 100 bytes waiting are enough to fill it. The
    // smaller request below is passed on as it is.
    EXPECT_EQ(device->read(1000).size(), kMaxReportLength);
    device->read(8);
    EXPECT_EQ(fake_hid::state().read_lengths, (std::vector<std::size_t>{kMaxReportLength, 8}));
}

TEST_F(UsbDeviceTest, FailuresBecomeTheLibrarysErrors) {
    fake_hid::state().unopenable_paths.push_back("/dev/hidraw3");
    // A device that can't be opened is still listed; only opening it fails.
    const auto info = detect_real_devices(0x0483, 0x000A).at(0);
    EXPECT_THROW(initialize_real_device(info), connection_failed_error);
    EXPECT_EQ(fake_hid::state().closes, 0);  // nothing to close after a failed open

    fake_hid::state().unopenable_paths.clear();
    auto device = initialize_real_device(info);
    fake_hid::state().read_fails = true;
    // Trouble on an open device has its own error type, distinct from the one for a failed open.
    EXPECT_THROW(device->read(64), connection_lost_error);
    fake_hid::state().write_fails = true;
    EXPECT_THROW(device->write({0x00, 0x01}), connection_lost_error);
}

TEST_F(UsbDeviceTest, APathIsOpenUntilItsLastConnectionCloses) {
    const std::string path = "/dev/hidraw0";
    DeviceInfo first = detect_real_devices(0x04D8, 0x0000).at(0);
    DeviceInfo second = first;
    // Both records name the same path but differ in serial, so the answers below show which
    // connection is being reported.
    second.serial_number = L"ABC";  // the serial a probe found
    EXPECT_FALSE(is_device_path_open(path));
    EXPECT_EQ(open_device_serial_number(path), std::nullopt);

    auto a = initialize_real_device(first);
    auto b = initialize_real_device(second);
    EXPECT_TRUE(is_device_path_open(path));
    EXPECT_FALSE(is_device_path_open("/dev/hidraw2"));
    EXPECT_EQ(open_device_serial_number(path), std::wstring(L"1A2B")) << "the oldest connection";
    a.reset();
    // With the older connection gone, the path stays open and the next one's serial is reported.
    EXPECT_EQ(open_device_serial_number(path), std::wstring(L"ABC"));
    b.reset();
    EXPECT_FALSE(is_device_path_open(path));

    fake_hid::state().unopenable_paths.push_back(path);
    EXPECT_THROW(initialize_real_device(first), connection_failed_error);
    EXPECT_FALSE(is_device_path_open(path)) << "a failed open holds nothing";
}

TEST_F(UsbDeviceTest, AnOpeningOfAnUnopenedDeviceRefusesAHeldPath) {
    const auto info = detect_real_devices(0x0483, 0x000A).at(0);
    auto held = initialize_real_device(info);
    EXPECT_THROW(initialize_unopened_real_device(info), connection_failed_error);
    // The count shows that the refusal came before the HID layer was asked to open anything.
    EXPECT_EQ(fake_hid::state().opens, 1) << "no second connection was opened";
    auto other = initialize_unopened_real_device(detect_real_devices(0x04D8, 0x0002).at(0));
    // Releasing the holder frees the path, so the same call succeeds afterwards.
    held.reset();
    EXPECT_NE(initialize_unopened_real_device(info), nullptr);
}

TEST_F(UsbDeviceTest, OpenPathsAreQueriedSafelyWhileDevicesOpenAndClose) {
    const auto infos = detect_real_devices(0x04D8, 0x0000);
    std::atomic<bool> stop{false};
    std::vector<std::thread> openers;
    for (const DeviceInfo& info : infos) {
        // info is copied into each thread, while stop is shared by reference and must outlive the
        // threads, which the joins below ensure.
        openers.emplace_back([&stop, info] {
            while (!stop) {
                auto device = initialize_real_device(info);
            }
        });
    }
    // The answers are ignored, since either is right while the openers run. The point is that
    // queries and changes overlap.
    for (int k = 0; k < 2000; ++k) {
        is_device_path_open(infos[0].path);
        open_device_serial_number(infos[1].path);
    }
    // Must come before the joins, or the openers would loop forever.
    stop = true;
    for (auto& thread : openers) {
        thread.join();
    }
    for (const DeviceInfo& info : infos) {
        // Each round destroys its device, so once the threads have ended no path may remain
        // recorded.
        EXPECT_FALSE(is_device_path_open(info.path));
    }
}

}  // namespace
}  // namespace kvn
