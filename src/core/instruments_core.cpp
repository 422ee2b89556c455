#include "core/instruments_core.h"

#include <chrono>
#include <condition_variable>
#include <set>

#include "core/bypass_controller.h"
#include "core/regulation.h"
#include "core/regulation_schedule.h"
#include "foundation/no_destructor.h"

namespace kvn {
namespace {

// The cores not yet fully destroyed, by generation.
class Generations {
public:
    uint64_t born() {
        std::scoped_lock lock(mutex_);
        const uint64_t generation = next_++;
        alive_.insert(generation);
        return generation;
    }
    void died(uint64_t generation) {
        {
            std::scoped_lock lock(mutex_);
            alive_.erase(generation);
        }
        cv_.notify_all();
    }
    void wait_for_older(uint64_t generation) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return *alive_.begin() >= generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<uint64_t> alive_;
    uint64_t next_ = 1;
};

// Never destroyed: a core may still be alive, with its threads running,
// when the process exits or the library is unloaded.
Generations& generations() {
    static NoDestructor<Generations> value;
    return *value;
}

}  // namespace

std::recursive_mutex& InstrumentsCore::vectorMutex() {
    static NoDestructor<std::recursive_mutex> mutex;
    return *mutex;
}

std::mutex& InstrumentsCore::instanceMutex() {
    static NoDestructor<std::mutex> mutex;
    return *mutex;
}

std::shared_ptr<InstrumentsCore>& InstrumentsCore::instance() {
    static NoDestructor<std::shared_ptr<InstrumentsCore>> core;
    return *core;
}

InstrumentsCore::ReleasedLists::ReleasedLists() = default;
InstrumentsCore::ReleasedLists::ReleasedLists(ReleasedLists&&) noexcept = default;
InstrumentsCore::ReleasedLists& InstrumentsCore::ReleasedLists::operator=(ReleasedLists&&) noexcept =
    default;
InstrumentsCore::ReleasedLists::~ReleasedLists() = default;

InstrumentsCore::Generation::Generation() : value_(generations().born()) {}
InstrumentsCore::Generation::~Generation() { generations().died(value_); }
void InstrumentsCore::Generation::wait_for_older() const { generations().wait_for_older(value_); }

std::shared_ptr<InstrumentsCore> InstrumentsCore::Get() {
    std::scoped_lock lock(instanceMutex());
    std::shared_ptr<InstrumentsCore>& core = instance();
    if (!core) {
        core = std::make_shared<InstrumentsCore>(Key{});
    }
    return core;
}

bool InstrumentsCore::isInit() {
    std::shared_ptr<InstrumentsCore> core;
    {
        std::scoped_lock lock(instanceMutex());
        core = instance();
    }
    if (!core) {
        return false;
    }
    bool has_controllers = false;
    {
        std::scoped_lock lock(vectorMutex());
        has_controllers = !core->controllers.empty();
    }
    return has_controllers;  // the copy may be the last reference: no lock held
}

void InstrumentsCore::Close() {
    std::shared_ptr<InstrumentsCore> old;
    {
        std::scoped_lock lock(instanceMutex());
        old.swap(instance());
    }
    if (old) {
        old->retire();
    }
}  // the destructor runs here when no call still holds the core

InstrumentsCore::InstrumentsCore(Key) {
    // Last: a throw after the start would leave a running thread behind.
    regulationThread.start([this](StopSignal& stop) { RegulationLoop(stop); });
}

InstrumentsCore::~InstrumentsCore() { retire(); }

void InstrumentsCore::retire() {
    running.store(false);
    regulationThread.stop();
}

void InstrumentsCore::RegulationLoop(StopSignal& stop) {
    using namespace std::chrono;
    while (running.load()) {
        // A steady clock: a wall clock set back during a pass would stretch
        // the sleep.
        const auto start = steady_clock::now();
        regulation_pass();
        passCounter.fetch_add(1);
        const auto elapsed = duration_cast<microseconds>(steady_clock::now() - start);
        if (stop.wait_for(regulation_sleep(elapsed))) {
            return;
        }
    }
}

}  // namespace kvn
