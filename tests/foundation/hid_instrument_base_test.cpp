#include "foundation/hid_instrument_base.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/handle_framework.h"
#include "foundation/log_capture.h"
#include "support/fake_device.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;
using test::FakeBus;
using test::wait_for;

// A minimal handle: records what the device thread hands it.
class RecordingHandle final : public Handle_Framework, public HidInstrumentBase {
public:
    RecordingHandle(FakeBus& bus, const DeviceInfo& info, bool ready = true,
                    std::chrono::milliseconds wait = 1000ms)
        : Handle_Framework(1),
          HidInstrumentBase(bus.detect_function(), bus.initialize_function(), info, 64, 5ms),
          ready_(ready) {
        start_and_wait(wait);
    }
    ~RecordingHandle() override { end_thread(); }

    void parse_frame(Bytes report) override {
        std::scoped_lock lock(mutex_);
        if (!report.empty() && report[0] == 0xEE) throw std::runtime_error("bad report");
        parsed_.push_back(std::move(report));
    }
    bool get_is_initialized() override { return ready_; }
    void invalidate_data_on_disconnect() override {
        ++invalidations_;
        if (throw_on_invalidate_) throw std::runtime_error("no");
    }

    std::vector<Bytes> parsed() const {
        std::scoped_lock lock(mutex_);
        return parsed_;
    }
    int invalidations() const { return invalidations_; }
    void throw_on_invalidate() { throw_on_invalidate_ = true; }

private:
    std::atomic<bool> ready_;
    mutable std::mutex mutex_;
    std::vector<Bytes> parsed_;
    std::atomic<int> invalidations_{0};
    std::atomic<bool> throw_on_invalidate_{false};
};

class HidInstrumentBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::capture_log_in_queue(5);
        bus_.list({test::fake_info()});
    }
    void TearDown() override {
        Logging::set_verbosity(0);
        test::drain_log();
    }

    // Log texts seen so far (accumulated across calls).
    const std::vector<std::string>& texts() {
        for (const auto& line : test::drain_log()) texts_.push_back(test::text_of(line));
        return texts_;
    }
    bool logged(const std::string& text) {
        const auto& t = texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    long count_logged(const std::string& prefix) {
        const auto& t = texts();
        return std::count_if(t.begin(), t.end(),
                             [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }

    FakeBus bus_;
    std::vector<std::string> texts_;
};

TEST_F(HidInstrumentBaseTest, FramesAreWrittenWithReportIdZeroEvenWhenNothingArrives) {
    RecordingHandle handle(bus_, test::fake_info());
    handle.enqueue_frame({0x70, 0x0F});
    handle.enqueue_frame({0x01});
    auto device = bus_.device();
    ASSERT_TRUE(wait_for([&] { return device->written().size() == 2; }));
    EXPECT_EQ(device->written()[0], (Bytes{0x00, 0x70, 0x0F}));
    EXPECT_EQ(device->written()[1], (Bytes{0x00, 0x01}));
    EXPECT_TRUE(handle.parsed().empty());
    EXPECT_EQ(device->last_read_length(), 64u);
}

TEST_F(HidInstrumentBaseTest, ReportsAreDecodedInOrderAndFramesLogged) {
    RecordingHandle handle(bus_, test::fake_info());
    auto device = bus_.device();
    device->push_input({0x01, 0xAB});
    device->push_input({0x02});
    handle.enqueue_frame({0x70, 0x0F, 0x00});
    ASSERT_TRUE(wait_for([&] { return handle.parsed().size() == 2 && !device->written().empty(); }));
    EXPECT_EQ(handle.parsed()[0], (Bytes{0x01, 0xAB}));
    EXPECT_EQ(handle.parsed()[1], (Bytes{0x02}));
    ASSERT_TRUE(wait_for([&] { return count_logged("FRAME_OUT") == 1; }));
    EXPECT_TRUE(logged("FRAME_IN\t04d8:0012:0100:1A2B\t 01 ab"));
    EXPECT_TRUE(logged("FRAME_IN\t04d8:0012:0100:1A2B\t 02"));
    EXPECT_TRUE(logged("FRAME_OUT\t04d8:0012:0100:1A2B\t 70 0f 00"));
}

TEST_F(HidInstrumentBaseTest, FrameLinesAreNotComposedBelowTrace) {
    Logging::set_verbosity(4);
    RecordingHandle handle(bus_, test::fake_info());
    bus_.device()->push_input({0x01});
    ASSERT_TRUE(wait_for([&] { return handle.parsed().size() == 1; }));
    EXPECT_EQ(count_logged("FRAME_"), 0);
}

TEST_F(HidInstrumentBaseTest, LostDeviceIsReopenedAndQueuedFramesFollow) {
    RecordingHandle handle(bus_, test::fake_info());
    auto old_device = bus_.device();
    bus_.list({});
    old_device->set_failing(true);
    ASSERT_TRUE(wait_for([&] { return !handle.get_is_connected(); }));
    EXPECT_THROW(handle.throw_if_disconnected(), connection_lost_error);
    ASSERT_TRUE(wait_for([&] { return logged("DISCONNECTED\t04d8:0012:0100:1A2B"); }));
    EXPECT_GE(handle.invalidations(), 1);

    handle.enqueue_frame({0x42});
    auto new_device = std::make_shared<test::FakeDevice>();
    bus_.set_device(new_device);
    // Back under a new path; the serial string matches exactly.
    bus_.list({test::fake_info("fake/x", L"FFFF"), test::fake_info("fake/2")});
    ASSERT_TRUE(wait_for([&] { return handle.get_is_connected(); }));
    ASSERT_TRUE(wait_for([&] { return new_device->written().size() == 1; }));
    EXPECT_EQ(new_device->written()[0], (Bytes{0x00, 0x42}));
    EXPECT_TRUE(old_device->written().empty());
    EXPECT_EQ(bus_.opened_paths().back(), "fake/2");
    EXPECT_TRUE(logged("RECONNECTED\t04d8:0012:0100:1A2B"));
    EXPECT_EQ(count_logged("DISCONNECTED"), 1);  // nothing listed: quiet retries
}

TEST_F(HidInstrumentBaseTest, SerialWithLeadingZerosIsFoundByItsValue) {
    RecordingHandle handle(bus_, test::fake_info("fake/1", L"A1B"));
    bus_.device()->set_failing(true);
    ASSERT_TRUE(wait_for([&] { return !handle.get_is_connected(); }));
    bus_.set_device(std::make_shared<test::FakeDevice>());
    bus_.list({test::fake_info("fake/x", L"ZZZ"), test::fake_info("fake/3", L"0A1B")});
    ASSERT_TRUE(wait_for([&] { return handle.get_is_connected(); }));
    EXPECT_EQ(bus_.opened_paths().back(), "fake/3");
    EXPECT_TRUE(logged("RECONNECTED\t04d8:0012:0100:0A1B"));
}

TEST_F(HidInstrumentBaseTest, ReopenAttemptsAreAtLeastHalfASecondApart) {
    RecordingHandle handle(bus_, test::fake_info());
    bus_.list({test::fake_info()});
    bus_.set_open_fails(true);  // listed but cannot be opened
    bus_.device()->set_failing(true);
    ASSERT_TRUE(wait_for([&] { return !handle.get_is_connected(); }));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for([&] { return bus_.detections() >= 3; }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Three attempts after the loss are at least two intervals apart.
    EXPECT_GE(elapsed, 1000ms - 20ms);
    // Each failed reopen is one more disconnection.
    ASSERT_TRUE(wait_for([&] { return count_logged("DISCONNECTED") >= 3; }));
    EXPECT_GE(handle.invalidations(), 3);
}

TEST_F(HidInstrumentBaseTest, DecoderAndInvalidationFailuresStayOnTheThread) {
    RecordingHandle handle(bus_, test::fake_info());
    handle.throw_on_invalidate();
    bus_.device()->push_input({0xEE});  // the decoder throws
    ASSERT_TRUE(wait_for([&] { return !handle.get_is_connected(); }));
    ASSERT_TRUE(wait_for([&] { return handle.invalidations() >= 1; }));
    // The thread lives on and reconnects.
    ASSERT_TRUE(wait_for([&] { return handle.get_is_connected(); }));
    bus_.device()->push_input({0x05});
    ASSERT_TRUE(wait_for([&] { return handle.parsed().size() == 1; }));
}

TEST_F(HidInstrumentBaseTest, ScheduleNeverRunsAheadOfThePeriod) {
    RecordingHandle handle(bus_, test::fake_info());
    auto device = bus_.device();
    const long before = device->reads();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    const long cycles = device->reads() - before;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Cycles start at multiples of 5 ms: never more than elapsed / period + 1.
    EXPECT_LE(cycles, elapsed / 5ms + 2);
    EXPECT_GE(cycles, 10);  // and it does cycle
}

TEST_F(HidInstrumentBaseTest, InitialisationTimeoutStopsTheThread) {
    try {
        RecordingHandle handle(bus_, test::fake_info(), /*ready=*/false, 25ms);
        FAIL() << "construction should fail";
    } catch (const initialization_timeout_error&) {
    }
    EXPECT_TRUE(logged("INIT\t04d8:0012:0100:1A2B\tInitialization timeout"));
    const long reads = bus_.device()->reads();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(bus_.device()->reads(), reads);
    EXPECT_EQ(bus_.device().use_count(), 2);  // the bus and this copy: the handle let go
}

TEST_F(HidInstrumentBaseTest, FailedOpenFailsConstructionWithoutAThread) {
    bus_.set_open_fails(true);
    EXPECT_THROW(RecordingHandle(bus_, test::fake_info()), connection_failed_error);
    EXPECT_EQ(bus_.device()->reads(), 0);
}

// A client that never closes: the process ends while a device thread still
// runs and logs. Static teardown must not pull the logger from under it.
TEST(HidInstrumentBaseExit, ProcessEndsCleanlyWithADeviceThreadStillRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Logging::set_output_mode(false, true, true);
            Logging::set_verbosity(5);
            FakeBus bus;
            bus.list({test::fake_info()});
            RecordingHandle handle(bus, test::fake_info());
            for (int i = 0; i < 50; ++i) bus.device()->push_input({0x01});
            std::this_thread::sleep_for(20ms);
            std::exit(0);  // the handle is never destroyed
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HidIdentity, FourHexDigitsEachAndTheNarrowedSerial) {
    DeviceInfo info;
    info.vendor_id = 0x483;
    info.product_id = 0xA;
    info.release_number = 0;
    info.serial_number = std::wstring(L"12") + static_cast<wchar_t>(0x141);
    EXPECT_EQ(HidInstrumentBase::identity(info), "0483:000a:0000:12A");
}

}  // namespace
}  // namespace kvn
