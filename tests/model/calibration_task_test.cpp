#include "model/calibration_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "support/wait_for.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;

TEST(CalibrationTaskTest, FlagIsUpBeforeTheBodyRunsAndFallsWhenItEnds) {
    CalibrationTask task;
    std::atomic<bool> release{false};
    std::atomic<bool> saw_flag_in_body{false};
    task.start([&](StopSignal& stop) {
        saw_flag_in_body = task.calibrating();
        while (!release && !stop.wait_for(1ms)) {
        }
    });
    EXPECT_TRUE(task.calibrating());  // at once, not when the thread gets going
    EXPECT_THROW(task.start([](StopSignal&) {}), std::logic_error);
    release = true;
    ASSERT_TRUE(test::wait_for([&] { return !task.calibrating(); }));
    EXPECT_TRUE(saw_flag_in_body.load());
    // A finished calibration can be followed by another.
    std::atomic<int> second{0};
    task.start([&](StopSignal&) { ++second; });
    ASSERT_TRUE(test::wait_for([&] { return !task.calibrating(); }));
    EXPECT_EQ(second.load(), 1);
}

TEST(CalibrationTaskTest, CancelEndsAWaitingBodyAndJoinsIt) {
    CalibrationTask task;
    std::atomic<bool> cancelled{false};
    task.start([&](StopSignal& stop) {
        for (int step = 0; step < 1000; ++step) {
            // Uncancelled, 1000 steps of 100 ms would last 100 s; cancelled shows that the body
            // left by the stop and not by finishing its loop.
            if (stop.wait_for(100ms)) {
                cancelled = true;
                return;
            }
        }
    });
    task.cancel_and_join();
    EXPECT_TRUE(cancelled.load());
    EXPECT_FALSE(task.calibrating());
}

TEST(CalibrationTaskTest, AnExceptionInTheBodyEndsItQuietlyWithTheFlagDown) {
    CalibrationTask task;
    task.start([](StopSignal&) { throw std::runtime_error("device gone"); });
    ASSERT_TRUE(test::wait_for([&] { return !task.calibrating(); }));
}

// A calibration whose thread cannot start is not under way: the failure
// reaches the caller and no flag stays up to refuse the next requests.
TEST(CalibrationTaskTest, AThreadThatCannotStartLeavesNoFlagUp) {
    CalibrationTask task([](WorkerThread&, WorkerThread::Body) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::atomic<bool> ran{false};
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        // Not "already running" the second time either.
        EXPECT_THROW(task.start([&](StopSignal&) { ran = true; }), std::system_error);
        EXPECT_FALSE(task.calibrating());
    }
    EXPECT_FALSE(ran.load());
}

// The owner's state outlives the thread: destroying the owner mid-run joins
// the thread before the state it uses is freed (ASan checks the rest).
TEST(CalibrationTaskTest, DestroyingTheOwnerMidCalibrationJoinsFirst) {
    struct Owner {
        std::mutex mutex;
        int samples = 0;
        CalibrationTask task;  // last: destroyed first
        ~Owner() { task.cancel_and_join(); }
    };
    auto owner = std::make_unique<Owner>();
    {
        std::scoped_lock lock(owner->mutex);
        // The body copies the raw pointer because owner.reset() empties the unique_ptr before
        // ~Owner runs, while the thread is still using the object.
        Owner* o = owner.get();
        owner->task.start([o](StopSignal& stop) {
            while (true) {
                {
                    std::scoped_lock step(o->mutex);
                    ++o->samples;
                }
                if (stop.wait_for(1ms)) return;
            }
        });
    }
    ASSERT_TRUE(test::wait_for([&] {
        std::scoped_lock lock(owner->mutex);
        return owner->samples > 3;
    }));
    // The mutex must be free here: the body may need it to finish a step before it sees the stop,
    // and joining under the lock would deadlock.
    owner.reset();
    SUCCEED();
}

}  // namespace
}  // namespace kvn
