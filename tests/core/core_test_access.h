// The tests' and benchmarks' view of the core: its channel lists and one
// regulation pass run on the calling thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "core/instruments_core.h"

namespace kvn {

struct CoreTestAccess {
    static std::shared_ptr<PressureChannel_Framework> pressure(InstrumentsCore& core,
                                                               std::size_t index) {
        std::scoped_lock lock(InstrumentsCore::vectorMutex());
        return core.pressureChannels.at(index);
    }
    static std::shared_ptr<SensorChannel_Framework> sensor(InstrumentsCore& core,
                                                           std::size_t index) {
        std::scoped_lock lock(InstrumentsCore::vectorMutex());
        return core.sensorChannels.at(index);
    }
    // One pass of the regulation, on the calling thread.
    static void run_pass(InstrumentsCore& core) { core.regulation_pass(); }
};

}  // namespace kvn
