#include "foundation/hid_instrument_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "failing_allocation.h"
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

// What a test handle does before and during its readiness wait.
struct HandleOptions {
    std::chrono::milliseconds wait = 1000ms;
    // Readiness comes at this readiness test (0: never) and once this many
    // reports have been decoded.
    int ready_at_test = 1;
    std::size_t ready_after_reports = 0;
    // Time the handle takes to set up its own members before it starts the
    // thread; complete is set once it has.
    std::chrono::milliseconds setup = 0ms;
    std::atomic<bool>* complete = nullptr;
    // The thread has polled this often before the wait begins.
    std::uint64_t polls_before_wait = 0;
    // Counts the readiness tests, also for a handle that fails to open.
    std::atomic<int>* tests = nullptr;
};

// A minimal handle: records what the device thread hands it.
class RecordingHandle final : public Handle_Framework, public HidInstrumentBase {
public:
    RecordingHandle(FakeBus& bus, const DeviceInfo& info, HandleOptions options = {})
        : Handle_Framework(1),
          HidInstrumentBase(bus.detect_function(), bus.initialize_function(), info, 64, 5ms),
          options_(options) {
        std::this_thread::sleep_for(options_.setup);
        if (options_.complete != nullptr) options_.complete->store(true);
        if (options_.polls_before_wait > 0) {
            start_device_thread();
            test::wait_for([&] { return poll_count() >= options_.polls_before_wait; });
        }
        start_and_wait(options_.wait);
    }
    ~RecordingHandle() override { end_thread(); }

    void parse_frame(Bytes report) override {
        std::scoped_lock lock(mutex_);
        if (!report.empty() && report[0] == 0xEE) throw std::runtime_error("bad report");
        if (!report.empty() && report[0] == 0xDD) end_thread();  // on its own thread
        parsed_.push_back(std::move(report));
    }
    bool get_is_initialized() override {
        const int test = ++readiness_tests_;
        if (options_.tests != nullptr) ++*options_.tests;
        std::scoped_lock lock(mutex_);
        return options_.ready_at_test != 0 && test >= options_.ready_at_test &&
               parsed_.size() >= options_.ready_after_reports;
    }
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
    const HandleOptions options_;
    mutable std::mutex mutex_;
    std::vector<Bytes> parsed_;
    std::atomic<int> readiness_tests_{0};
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
    // The data is forgotten just after the line is written.
    EXPECT_TRUE(wait_for([&] { return handle.invalidations() >= 1; }));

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
    // Written just after the device counts as connected again.
    EXPECT_TRUE(wait_for([&] { return logged("RECONNECTED\t04d8:0012:0100:0A1B"); }));
}

TEST_F(HidInstrumentBaseTest, ReopenAttemptsAreAtLeastHalfASecondApart) {
    RecordingHandle handle(bus_, test::fake_info());
    bus_.list({test::fake_info()});
    bus_.set_open_fails(true);  // listed but cannot be opened
    bus_.device()->set_failing(true);
    ASSERT_TRUE(wait_for([&] { return !handle.get_is_connected(); }));
    ASSERT_TRUE(wait_for([&] { return bus_.detections() >= 4; }));
    const auto times = bus_.detection_times();
    for (std::size_t i = 1; i < times.size(); ++i) {
        // A late attempt only widens a gap; none may be narrower.
        EXPECT_GE(times[i] - times[i - 1], 450ms) << "attempt " << i;
    }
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

// A cycle that overruns is followed at once by the next until the schedule
// has caught up: polls keep to multiples of the period after the start.
TEST_F(HidInstrumentBaseTest, ScheduleCatchesUpAfterAnOverrunningCycle) {
    RecordingHandle handle(bus_, test::fake_info());
    auto device = bus_.device();
    const auto start = std::chrono::steady_clock::now();
    const long before = device->reads();
    device->hold_reads();
    device->wait_until_read_held();
    std::this_thread::sleep_for(300ms);  // one cycle of 60 periods
    device->release_reads();
    std::this_thread::sleep_for(200ms);
    const long polls = device->reads() - before;
    const auto periods = (std::chrono::steady_clock::now() - start) / 5ms;
    // Caught up: about one poll per period, the stall included. A schedule
    // that restarts from each cycle's end would have made about 40.
    EXPECT_GE(polls, periods * 7 / 10) << periods << " periods";
}

TEST_F(HidInstrumentBaseTest, InitialisationTimeoutStopsTheThreadThenLogs) {
    auto device = bus_.device();
    device->set_default_input({0x01});
    device->set_read_delay(10ms);  // the thread is nearly always inside a read
    // Log lines and reads in the order they happened.
    std::mutex timeline_mutex;
    std::vector<std::string> timeline;
    const auto catch_up = [&] {
        std::scoped_lock lock(timeline_mutex);
        for (const auto& line : test::drain_log()) timeline.push_back(test::text_of(line));
    };
    device->set_read_hook([&](const Bytes&) {
        catch_up();
        std::scoped_lock lock(timeline_mutex);
        timeline.push_back("read");
    });
    try {
        RecordingHandle handle(bus_, test::fake_info(), {25ms, 0});
        FAIL() << "construction should fail";
    } catch (const initialization_timeout_error&) {
    }
    device->set_read_hook(nullptr);
    catch_up();
    const auto init = std::find(timeline.begin(), timeline.end(),
                                "INIT\t04d8:0012:0100:1A2B\tInitialization timeout");
    ASSERT_NE(init, timeline.end());
    // The line comes once the thread has stopped: no read after it.
    EXPECT_EQ(std::find(init, timeline.end(), "read"), timeline.end());
    // It gave up only after as many polls as the wait stands for.
    EXPECT_GE(std::count(timeline.begin(), init, "read"), 25 / 5 + 1);
    const long reads = device->reads();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(device->reads(), reads);
    EXPECT_EQ(device.use_count(), 2);  // the bus and this copy: the handle let go
}

// Readiness is tested at once, then every period up to and including the
// whole wait, and given up one period after that last test, without another.
// (The thread has polled enough before, so only the wait decides.)
TEST_F(HidInstrumentBaseTest, ReadinessIsTestedAtOnceAndUpToTheWholeWait) {
    constexpr int kTests = 25 / 5 + 1;
    for (int ready_at : {1, kTests, 0}) {
        SCOPED_TRACE(testing::Message() << "ready at test " << ready_at);
        std::atomic<int> tests{0};
        HandleOptions options{25ms, ready_at};
        options.polls_before_wait = 20;
        options.tests = &tests;
        bool opened = false;
        try {
            RecordingHandle handle(bus_, test::fake_info(), options);
            opened = true;
        } catch (const initialization_timeout_error&) {
        }
        EXPECT_EQ(opened, ready_at != 0);
        EXPECT_EQ(tests.load(), ready_at == 0 ? kTests : ready_at);
    }
}

// The wait for readiness counts only while the device thread polls: a thread
// the machine runs late does not fail a device that answers.
TEST_F(HidInstrumentBaseTest, ReadinessWaitLastsAsManyPollsAsTheWaitStandsFor) {
    for (long held_read : {0L, 1L}) {
        SCOPED_TRACE(testing::Message() << "read " << held_read + 1 << " held");
        test::FakeBus bus;
        bus.list({test::fake_info()});
        auto device = bus.device();
        device->set_default_input({0x01});
        device->hold_reads_after(held_read);
        std::thread late([&] {
            device->wait_until_read_held();
            std::this_thread::sleep_for(200ms);  // many times the 25 ms wait
            device->release_reads();
        });
        HandleOptions options{25ms, 1, static_cast<std::size_t>(held_read + 1)};
        EXPECT_NO_THROW(RecordingHandle(bus, test::fake_info(), options));
        late.join();
    }
}

// The device thread must not run before the handle's own members exist: the
// device sees every poll come from one thread, once the handle is complete.
TEST_F(HidInstrumentBaseTest, DeviceThreadStartsOnceTheHandleIsComplete) {
    std::atomic<bool> complete{false};
    std::atomic<int> early_reads{0};
    bus_.device()->set_read_hook([&](const Bytes&) {
        if (!complete) ++early_reads;
    });
    HandleOptions options;
    options.setup = 100ms;  // long enough for a thread started early to poll
    options.complete = &complete;
    RecordingHandle handle(bus_, test::fake_info(), options);
    ASSERT_TRUE(wait_for([&] { return bus_.device()->reads() >= 3; }));
    EXPECT_EQ(early_reads.load(), 0);
    const auto readers = bus_.device()->readers();
    EXPECT_NE(readers.front(), std::this_thread::get_id());
    EXPECT_EQ(std::count(readers.begin(), readers.end(), readers.front()),
              static_cast<long>(readers.size()));
}

TEST_F(HidInstrumentBaseTest, EndingIsIdempotentAndSafeFromManyThreadsAtOnce) {
    RecordingHandle handle(bus_, test::fake_info());
    auto device = bus_.device();
    device->set_read_delay(20ms);  // the thread takes a while to stop
    ASSERT_TRUE(wait_for([&] { return device->reads() >= 2; }));
    std::atomic<int> arrived{0};
    std::vector<std::thread> enders;
    for (int i = 0; i < 8; ++i) {
        enders.emplace_back([&] {
            ++arrived;
            while (arrived < 8) std::this_thread::yield();
            handle.end_thread();
        });
    }
    for (auto& t : enders) t.join();
    const long reads = device->reads();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(device->reads(), reads);
    handle.end_thread();
}

// A handle ended from its own device thread (a decoder that drops the last
// owner) would be freed under its running thread: that ends the process.
TEST(HidInstrumentBaseDeathTest, EndingOnTheDeviceThreadEndsTheProcessLoudly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Logging::set_output_mode(false, true, false);
            Logging::set_verbosity(1);
            FakeBus bus;
            bus.list({test::fake_info()});
            RecordingHandle handle(bus, test::fake_info());
            bus.device()->push_input({0xDD});
            std::this_thread::sleep_for(2s);
        },
        "ERROR.*join itself");
}

// Writing a device cycle's log line can fail (memory running out): the frame
// is still decoded or written, and the device stays connected.
enum class FailingLine { FrameIn, FrameOut, Reconnected };

class LoggingFailureTest : public HidInstrumentBaseTest,
                           public testing::WithParamInterface<FailingLine> {};

TEST_P(LoggingFailureTest, IsNoFailureOfTheDevice) {
    RecordingHandle handle(bus_, test::fake_info());
    auto device = bus_.device();
    switch (GetParam()) {
        case FailingLine::FrameIn:
            device->set_read_hook([](const Bytes& returned) {
                if (!returned.empty()) test::fail_next_allocation_on_this_thread();
            });
            device->push_input({0x01, 0x02});
            ASSERT_TRUE(wait_for([&] { return handle.parsed().size() == 1; }));
            break;
        case FailingLine::FrameOut:
            device->hold_reads();
            device->wait_until_read_held();
            handle.enqueue_frame({0x42});
            // Only the read of the cycle that writes the frame: a failure left
            // armed would hit the next cycle's own allocations instead.
            device->set_read_hook([armed = std::make_shared<std::atomic<bool>>(true)](const Bytes&) {
                if (armed->exchange(false)) test::fail_next_allocation_on_this_thread();
            });
            device->release_reads();
            ASSERT_TRUE(wait_for([&] { return device->written().size() == 1; }));
            break;
        case FailingLine::Reconnected:
            // The device is lost once and comes back as a new one.
            bus_.set_device(std::make_shared<test::FakeDevice>());
            bus_.set_open_hook([] { test::fail_next_allocation_on_this_thread(); });
            device->set_failing(true);
            ASSERT_TRUE(wait_for([&] { return bus_.opened_paths().size() == 2; }));
            break;
    }
    device->set_read_hook(nullptr);
    bus_.set_open_hook(nullptr);
    std::this_thread::sleep_for(30ms);  // a few more cycles
    EXPECT_TRUE(handle.get_is_connected());
    const int losses = GetParam() == FailingLine::Reconnected ? 1 : 0;
    EXPECT_EQ(count_logged("DISCONNECTED"), losses);
    EXPECT_EQ(handle.invalidations(), losses);
}

std::string line_name(const testing::TestParamInfo<FailingLine>& info) {
    switch (info.param) {
        case FailingLine::FrameIn: return "FrameIn";
        case FailingLine::FrameOut: return "FrameOut";
        case FailingLine::Reconnected: return "Reconnected";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(HidInstrumentBase, LoggingFailureTest,
                         testing::Values(FailingLine::FrameIn, FailingLine::FrameOut,
                                         FailingLine::Reconnected),
                         line_name);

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
