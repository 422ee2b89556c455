// Which operations of a controller or channel take its object mutex: with the
// mutex held by the test, those that lock wait for it and the others complete.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait_for.h"

namespace kvn::test {

template <class Object>
struct LockCase {
    const char* name;
    std::function<void(Object&)> op;  // its failures do not matter here
    bool locks;
};

constexpr bool kLocks = true;
constexpr bool kFree = false;

// The cases with the getters of the last recorded error added: every object
// copies it under its mutex, since a recorded operation may be writing it.
template <class Object>
std::vector<LockCase<Object>> with_error_getters(std::vector<LockCase<Object>> cases) {
    cases.push_back({"get_errorCode", [](Object& o) { o.get_errorCode(); }, kLocks});
    cases.push_back({"get_detail", [](Object& o) { o.get_detail(); }, kLocks});
    cases.push_back({"get_last_error", [](Object& o) { o.get_last_error(); }, kLocks});
    return cases;
}

template <class Object>
void expect_lock_kinds(Object& object, const std::vector<LockCase<Object>>& cases) {
    std::deque<std::atomic<bool>> done(cases.size());
    std::vector<std::thread> threads;
    {
        std::unique_lock hold(object.object_mutex());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            threads.emplace_back([&, i] {
                try {
                    cases[i].op(object);
                } catch (...) {
                }
                done[i] = true;
            });
        }
        EXPECT_TRUE(wait_for([&] {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                if (!cases[i].locks && !done[i]) return false;
            }
            return true;
        })) << "an operation that takes no lock waited for it";
        // Time for an operation that wrongly takes no lock to get through.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].locks) {
                EXPECT_FALSE(done[i]) << cases[i].name << " ran without the object's mutex";
            }
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

}  // namespace kvn::test
