/*
 * Runs StopSignal on its own, then WorkerThread, which hands its body a StopSignal to wait on. A
 * stop request ends the body's wait, the body returns, and stop() joins the thread. Bodies report
 * back through atomics captured by reference, so a worker has to be stopped, or its body finished,
 * before those locals go out of scope.
 */
#include "foundation/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/wait_for.h"

namespace kvn {
namespace {

using namespace std::chrono_literals;

TEST(StopSignalTest, StopCutsAWaitShortAndLaterWaitsReturnAtOnce) {
    StopSignal signal;
    EXPECT_FALSE(signal.wait_for(1ms));
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        signal.request_stop();
    });
    // Far longer than any test may take: only the stop can end it.
    EXPECT_TRUE(signal.wait_for(1h));
    stopper.join();
    // The request stays set: if the first wait had used it up, this one would hang for an hour.
    EXPECT_TRUE(signal.wait_for(1h));
    signal.reset();
    EXPECT_FALSE(signal.stop_requested());
}

TEST(WorkerThreadTest, StopEndsALongWaitAndJoins) {
    std::atomic<int> passes{0};
    std::atomic<bool> returned{false};
    WorkerThread worker;
    worker.start([&](StopSignal& stop) {
        while (!stop.wait_for(1h)) {
            ++passes;
        }
        returned = true;
    });
    worker.stop();
    EXPECT_TRUE(returned.load());
    // A pass is counted only after a wait that ran out, so even a stop that arrives before the
    // first wait leaves 0.
    EXPECT_EQ(passes.load(), 0);
    worker.stop();  // idempotent
}

TEST(WorkerThreadTest, ConcurrentStopsAllReturnAfterTheBodyEnded) {
    std::atomic<bool> returned{false};
    WorkerThread worker;
    worker.start([&](StopSignal& stop) {
        stop.wait_for(1h);
        // Keeps the body busy after the stop request, so a stop() that only signalled would return
        // while returned is still false.
        std::this_thread::sleep_for(20ms);
        returned = true;
    });
    std::vector<std::thread> stoppers;
    std::atomic<int> saw_returned{0};
    for (int i = 0; i < 8; ++i) {
        stoppers.emplace_back([&] {
            worker.stop();
            if (returned.load()) ++saw_returned;
        });
    }
    for (auto& t : stoppers) t.join();
    EXPECT_EQ(saw_returned.load(), 8);
}

TEST(WorkerThreadTest, RestartsAfterTheBodyReturnedButNotWhileItRuns) {
    WorkerThread worker;
    std::atomic<int> runs{0};
    worker.start([&](StopSignal&) { ++runs; });
    ASSERT_TRUE(test::wait_for([&] { return !worker.running(); }));
    EXPECT_EQ(runs.load(), 1);
    worker.start([&](StopSignal& stop) {
        ++runs;
        stop.wait_for(1h);
    });
    EXPECT_TRUE(worker.running());
    EXPECT_THROW(worker.start([](StopSignal&) {}), std::logic_error);
    worker.stop();
    EXPECT_EQ(runs.load(), 2);
}

TEST(WorkerThreadTest, AnExceptionLeavingTheBodyDoesNotEndTheProcess) {
    WorkerThread worker;
    worker.start([](StopSignal&) { throw std::runtime_error("boom"); });
    // Joins, so the throw has happened by the next line; an exception that left a std::thread
    // function would call std::terminate.
    worker.stop();
    SUCCEED();
}

TEST(WorkerThreadDeathTest, StoppingFromItsOwnThreadTerminates) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            WorkerThread worker;
            std::atomic<bool> done{false};
            worker.start([&](StopSignal&) {
                // If stop() returned, done would let the statement finish, which fails the death
                // test instead of hanging it.
                worker.stop();
                done = true;
            });
            while (!done) std::this_thread::sleep_for(1ms);
        },
        "");
}

TEST(WorkerThreadTest, KnowsItsOwnThread) {
    WorkerThread worker;
    // -1 marks a body that has not run yet, apart from the answers 0 and 1.
    std::atomic<int> seen{-1};
    EXPECT_FALSE(worker.is_current_thread());
    worker.start([&](StopSignal&) { seen = worker.is_current_thread() ? 1 : 0; });
    ASSERT_TRUE(test::wait_for([&] { return seen.load() != -1; }));
    EXPECT_EQ(seen.load(), 1);
    worker.stop();
}

}  // namespace
}  // namespace kvn
